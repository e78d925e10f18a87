// Batch normalization at inference, y = x w + bias per channel: the float forms element by element (any
// tensors, and 8-bit codes with an 8-bit weight and a 32-bit bias), and the integer form on crouton codes
// with its weight and bias preparation, plus the diagonal 1x1-convolution weights of a 16-bit weight.
// The preparation starts every bias from a defined value, and the integer form takes its weight and bias
// rows only where they exist.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>

#include "each_coord.h"
#include "element_access.h"
#include "impl_op.h"
#include "instnorm/instnorm.h"
#include "kxn/op_registration.h"
#include "layernorm_common.h"

namespace {

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;
using kxn::layernorm::block_index;
using kxn::layernorm::kRefused;
using kxn::ops::Coords;
using kxn::ops::read_real;
using kxn::ops::write_real;
constexpr const char *kFile = "batchnorm";
constexpr int kBadLayout = kxn::ops::kUnsupported;

std::array<unsigned, 4> dims4(const Tensor &t) {
    std::array<unsigned, 4> d{1, 1, 1, 1};
    const auto s = t.get_dims();
    for (std::size_t i = 0; i < std::min<std::size_t>(4, s.size()); ++i)
        d[i] = s[i];
    return d;
}
// The broadcast coordinates of an operand against extents x: the element's where the operand's extent is
// x's, else 0.
struct Broadcast {
    std::array<bool, 4> follow{};
    explicit Broadcast(const Tensor &p, const std::array<unsigned, 4> &x) {
        const auto d = dims4(p);
        for (unsigned i = 0; i < 4; ++i)
            follow[i] = d[i] == x[i];
    }
    Coords at(const long *c) const {
        Coords b{};
        for (unsigned i = 0; i < 4; ++i)
            b[i] = follow[i] ? c[i] : 0;
        return b;
    }
};
bool operands_fit(const Tensor &out, const Tensor &in, std::initializer_list<const Tensor *> params) {
    const auto o = dims4(out), x = dims4(in);
    bool ok = out.rank() <= 4 && in.rank() <= 4;
    for (unsigned i = 0; i < 4; ++i)
        ok = ok && o[i] >= x[i];
    for (const Tensor *p : params) {
        const auto d = dims4(*p);
        ok = ok && p->rank() <= 4 && std::uint64_t(d[0]) * d[1] * d[2] * d[3] != 0;
    }
    if (!ok) NN_LOG_ERROR("%s:%d::ERROR:operand dims do not cover the input's\n", kFile, __LINE__);
    return ok;
}
void announce(const Tensor &weight) {
    const auto w = dims4(weight);
    NN_LOG(1, "%s:45:WARNING:Batchnorm pad execute reference code! w=%zdx%zdx%zdx%zd\n", kFile,
           static_cast<std::ptrdiff_t>(w[0]), static_cast<std::ptrdiff_t>(w[1]), static_cast<std::ptrdiff_t>(w[2]),
           static_cast<std::ptrdiff_t>(w[3]));
}
// Nearest integer, ties to even, saturated to [lo, hi]; NaN gives 0.
std::int64_t rne_clamp(float v, std::int64_t lo, std::int64_t hi) {
    if (std::isnan(v)) return 0;
    const double r = std::nearbyint(double(v));
    return r <= double(lo) ? lo : r >= double(hi) ? hi : static_cast<std::int64_t>(r);
}

// --- float forms ---

int batchnorm_impl(Tensor &out, const Tensor &in, const Tensor &weight, const Tensor &bias) {
    announce(weight);
    if (!operands_fit(out, in, {&weight, &bias})) return kRefused;
    const auto o = dims4(out);
    const Broadcast bw(weight, o), bb(bias, o);
    kxn::codeop::each_coord(dims4(in), [&](const long *c) {
        const Coords cw = bw.at(c), cb = bb.at(c);
        const float y = std::fma(read_real(in, 4, c), read_real(weight, 4, cw.data()), read_real(bias, 4, cb.data()));
        write_real(out, 4, c, y);
    });
    return 0;
}

template <typename X, typename W, typename Bi>
int batchnorm_opt_impl(X &out, const X &in, const W &weight, const Bi &bias) {
    announce(weight);
    if (!operands_fit(out, in, {&weight, &bias})) return kRefused;
    const auto o = dims4(out);
    const Broadcast bw(weight, o), bb(bias, o);
    const float s_in = in.interface_scale(), recip = out.interface_scale_recip();
    const int z_in = in.interface_offset();
    const float z_out = static_cast<float>(out.interface_offset());
    kxn::codeop::each_coord(dims4(in), [&](const long *c) {
        const Coords cw = bw.at(c), cb = bb.at(c);
        const float x = static_cast<float>(int(*in.element_ptr(4, c)) - z_in) * s_in;
        const float y = std::fma(x, read_real(weight, 4, cw.data()), read_real(bias, 4, cb.data()));
        *out.element_ptr(4, c) = static_cast<std::uint8_t>(rne_clamp(std::fma(y, recip, z_out), 0, 255));
    });
    return 0;
}

// --- integer form: preparation ---

template <typename O, typename W> int preprocess_batchnorm_weight(O &out, const W &weight) {
    const unsigned B = weight.dim(0), H = weight.dim(1), Wd = weight.dim(2), D = weight.dim(3);
    if (std::uint64_t(B) * H * Wd * D == 0) return 0;
    if (out.dim(0) < B || out.dim(1) < H || out.dim(2) < Wd || out.dim(3) < 2ull * D) {
        NN_LOG_ERROR("%s:%d::ERROR:the integer weight cannot hold %ux%ux%u rows of %u channel pairs\n", kFile, __LINE__,
                     B, H, Wd, D);
        return kRefused;
    }
    const int z = weight.interface_offset();
    const auto *w = static_cast<const std::uint8_t *>(weight.storage);
    auto *o = static_cast<std::int16_t *>(out.storage);
    for (std::uint64_t b = 0; b < B; ++b)
        for (std::uint64_t h = 0; h < H; ++h)
            for (std::uint64_t x = 0; x < Wd; ++x) {
                const std::uint8_t *row = w + ((b * H + h) * Wd + x) * D;
                std::int16_t *dst = o + ((b * out.dim(1) + h) * out.dim(2) + x) * out.dim(3);
                for (std::uint64_t d = 0; d < D; ++d)
                    dst[2 * d] = dst[2 * d + 1] = static_cast<std::int16_t>(int(row[d]) - z);
            }
    return 0;
}

// Element 0 of a scalar operand, truncated toward zero to an integer (saturated; NaN gives 0).
std::int64_t trunc_int(float v) {
    if (std::isnan(v)) return 0;
    return static_cast<std::int64_t>(std::clamp(double(v), -2147483648.0, 2147483647.0));
}

template <typename O, typename RB, typename W>
int preprocess_batchnorm_bias(O &out, const RB &bias, const W &weight, const Tensor &a, const Tensor &b,
                              const Tensor &c) {
    float fa = 0, fb = 0, fc = 0;
    if (!kxn::layernorm::first_real(kFile, a, fa) || !kxn::layernorm::first_real(kFile, b, fb) ||
        !kxn::layernorm::first_real(kFile, c, fc))
        return kRefused;
    const std::int64_t ai = trunc_int(fa), bi = trunc_int(fb);
    const float q = static_cast<float>(bi) / fc;
    const std::int64_t k = kxn::layernorm::rafz_int32(double(q));
    const auto o = dims4(out);
    if (std::uint64_t(o[0]) * o[1] * o[2] * o[3] == 0) return 0;
    if (!operands_fit(out, out, {&bias, &weight})) return kRefused;
    const Broadcast bb(bias, o), bw(weight, o);
    const float recip = out.interface_scale_recip(), zo = static_cast<float>(out.interface_offset());
    const int zw = weight.interface_offset();
    const unsigned bias_depth = dims4(bias)[3];
    kxn::codeop::each_coord(o, [&](const long *e) {
        const Coords cb = bb.at(e), cw = bw.at(e);
        // Channels past the real bias start from a bias of 0, so that nothing carries over between executions.
        const float real = std::uint64_t(e[3]) < bias_depth ? read_real(bias, 4, cb.data()) : 0.0f;
        const std::int64_t base = rne_clamp(std::fma(real, recip, zo), INT32_MIN, INT32_MAX);
        const std::int64_t v = base + (zw - int(*weight.element_ptr(4, cw.data()))) * ai + k;
        *out.element_ptr(4, e) = static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
    });
    return 0;
}

// --- integer form: the batch norm ---

template <typename X> bool block_aligned(const X &x, unsigned bw) {
    const std::uint8_t *p = x.shape_ptr->pad_offsets;
    if (p[1] % 8 == 0 && p[2] % bw == 0 && p[3] % 32 == 0) return true;
    NN_LOG_ERROR("%s:%d::ERROR:padding offsets %u %u %u do not start on a block\n", kFile, __LINE__, unsigned(p[1]),
                 unsigned(p[2]), unsigned(p[3]));
    return false;
}

// The batch's first valid block and the table's strides, for the kernels.
template <unsigned BW, typename X> kxn::BatchNormDesc describe(const X &x) {
    const unsigned *P = x.shape_ptr->padded_dims;
    const std::uint8_t *p = x.shape_ptr->pad_offsets;
    kxn::BatchNormDesc d{};
    d.blocks = x.blocktab_ptr() + block_index<8, BW>(P, p[0], p[1] / 8, p[2] / BW, p[3] / 32);
    d.depth_groups = P[3] / 32;
    d.row_blocks = (P[2] / BW) * (P[3] / 32);
    d.w = x.dim(2);
    d.h = x.dim(1);
    d.d = x.dim(3);
    return d;
}

// Rows of `per_row` elements for `rows` batches inside t.
template <typename T> bool holds_batch_rows(const T &t, std::uint64_t rows, std::uint64_t per_row, const char *what) {
    const std::uint64_t row = std::uint64_t(t.dim(1)) * t.dim(2) * t.dim(3);
    if (t.dim(0) >= rows && row >= per_row && kxn::codeop::current_elements(t) <= kxn::codeop::storage_elements(t))
        return true;
    NN_LOG_ERROR("%s:%d::ERROR:the integer %s holds %u rows of %llu, the activations need %llu of %llu\n", kFile,
                 __LINE__, what, t.dim(0), static_cast<unsigned long long>(row), static_cast<unsigned long long>(rows),
                 static_cast<unsigned long long>(per_row));
    return false;
}

template <typename X, typename W, typename Bi>
int batchnorm_w1x1x1xd_impl(X &out, const X &in, const W &weight, const Bi &bias) {
    using E = typename X::element_type;
    constexpr unsigned BW = sizeof(E) == 1 ? 8 : 4;
    if (!block_aligned(in, BW) || !block_aligned(out, BW)) return kBadLayout;
    const float m = in.interface_scale() * weight.interface_scale() * out.interface_scale_recip();
    const std::uint32_t scale = kxn::batchnorm_scale_word(m);
    const std::uint32_t B = in.dim(0), D = in.dim(3);
    if (B == 0) return 0;
    for (unsigned i = 0; i < 4; ++i)
        if (in.dim(i) != out.dim(i)) {
            NN_LOG_ERROR("%s:%d::ERROR:input and output differ in shape\n", kFile, __LINE__);
            return kBadLayout;
        }
    if (!holds_batch_rows(weight, B, 2ull * D, "weight") || !holds_batch_rows(bias, B, D, "bias")) return kBadLayout;
    kxn::BatchNormDesc di = describe<BW>(in), dout = describe<BW>(out);
    const std::size_t batch_i = std::size_t(in.shape_ptr->padded_dims[1] / 8) * di.row_blocks,
                      batch_o = std::size_t(out.shape_ptr->padded_dims[1] / 8) * dout.row_blocks;
    const auto *w = static_cast<const std::int16_t *>(weight.storage);
    const auto *b = static_cast<const std::int32_t *>(bias.storage);
    const std::size_t wrow = std::size_t(weight.dim(1)) * weight.dim(2) * weight.dim(3),
                      brow = std::size_t(bias.dim(1)) * bias.dim(2) * bias.dim(3);
    for (std::uint32_t n = 0; n < B; ++n) {
        if constexpr (sizeof(E) == 1)
            batchnorm_b_w1x1x1xd(&dout, &di, 8, scale, w + n * wrow, b + n * brow);
        else
            batchnorm_h_w1x1x1xd(&dout, &di, scale, w + n * wrow, b + n * brow);
        di.blocks += batch_i;
        dout.blocks += batch_o;
    }
    return 0;
}

template <typename X> int batchnorm_weights_to_convweights(X &out, const X &in) {
    const unsigned D = out.dim(3);
    if (out.dim(0) != 1 || out.dim(1) != 1 || out.dim(2) != D) {
        NN_LOG_ERROR("%s:%d::ERROR:diagonal weights take the shape [1, 1, D, D], not [%u, %u, %u, %u]\n", kFile,
                     __LINE__, out.dim(0), out.dim(1), out.dim(2), D);
        return kRefused;
    }
    if (D == 0) return 0;
    if (kxn::codeop::current_elements(in) < D) {
        NN_LOG_ERROR("%s:%d::ERROR:the weight holds fewer than %u codes\n", kFile, __LINE__, D);
        return kRefused;
    }
    const auto z = static_cast<std::uint16_t>(std::clamp(in.interface_offset(), 0, 65535));
    weights_bn2conv_16(static_cast<std::uint16_t *>(out.storage), static_cast<const std::uint16_t *>(in.storage), 1, 1,
                       D, D, z);
    return 0;
}

using kxn::ops::ImplOp;
template <typename X, typename W>
using OptOp = ImplOp<&batchnorm_opt_impl<X, W, CT<QuantInt32>>, X, X, W, CT<QuantInt32>>;
template <typename RB, typename W>
using BiasOp = ImplOp<&preprocess_batchnorm_bias<CT<QuantInt32>, RB, W>, CT<QuantInt32>, RB, W, Tensor, Tensor, Tensor>;
template <typename X>
using IntOp = ImplOp<&batchnorm_w1x1x1xd_impl<X, CT<QuantInt16>, CT<QuantInt32>>, X, X, CT<QuantInt16>, CT<QuantInt32>>;

constexpr const char *kOpt = "v::Batchnorm.opt";
constexpr const char *kBias = "v::bn.preprocess_batchnorm_bias";
constexpr const char *kInt = "v::Batchnorm.w1x1x1xd.opt";

constexpr kxn::OpImplDef kBatchNormOps[] = {
    kxn::op_entry<ImplOp<&batchnorm_impl, Tensor, Tensor, Tensor, Tensor>>("v::Batchnorm", "Batchnorm@t*4"),
    kxn::op_entry<OptOp<CT<QuantUint8>, CT<QuantUint8>>>(kOpt, "Batchnorm.opt@fB*3.fs"),
    kxn::op_entry<OptOp<CT<QuantUint8_TCM>, CT<QuantUint8>>>(kOpt, "Batchnorm.opt@FB*2.fB.fs"),
    kxn::op_entry<OptOp<CT<QuantUint8>, CT<QuantUint8_TCM>>>(kOpt, "Batchnorm.opt@fB*2.FB.fs"),
    kxn::op_entry<OptOp<CT<QuantUint8_TCM>, CT<QuantUint8_TCM>>>(kOpt, "Batchnorm.opt@FB*3.fs"),
    kxn::op_entry<OptOp<CT<QUint8Crouton>, CT<QuantUint8>>>(kOpt, "Batchnorm.opt@cB*2.fB.fs"),
    kxn::op_entry<OptOp<CT<QUint8Crouton_TCM>, CT<QuantUint8>>>(kOpt, "Batchnorm.opt@CB*2.fB.fs"),
    kxn::op_entry<OptOp<CT<QUint8Crouton>, CT<QuantUint8_TCM>>>(kOpt, "Batchnorm.opt@cB*2.FB.fs"),
    kxn::op_entry<OptOp<CT<QUint8Crouton_TCM>, CT<QuantUint8_TCM>>>(kOpt, "Batchnorm.opt@CB*2.FB.fs"),
    kxn::op_entry<ImplOp<&preprocess_batchnorm_weight<CT<QuantInt16>, CT<QuantUint8>>, CT<QuantInt16>, CT<QuantUint8>>>(
        "v::bn.preprocess_batchnorm_weight", "bn.preprocess_batchnorm_weight@fh.fB"),
    kxn::op_entry<BiasOp<CT<QuantInt32>, CT<QuantUint8>>>(kBias, "bn.preprocess_batchnorm_bias@fs*2.fB.t*3"),
    kxn::op_entry<BiasOp<CT<QuantInt32>, CT<QuantUint8_TCM>>>(kBias, "bn.preprocess_batchnorm_bias@fs*2.FB.t*3"),
    kxn::op_entry<BiasOp<CT<QuantUint8>, CT<QuantUint8>>>(kBias, "bn.preprocess_batchnorm_bias@fs.fB*2.t*3"),
    kxn::op_entry<BiasOp<CT<QuantUint8>, CT<QuantUint8_TCM>>>(kBias, "bn.preprocess_batchnorm_bias@fs.fB.FB.t*3"),
    kxn::op_entry<BiasOp<CT<QuantInt8>, CT<QuantUint8>>>(kBias, "bn.preprocess_batchnorm_bias@fs.fb.fB.t*3"),
    kxn::op_entry<BiasOp<CT<QuantInt8>, CT<QuantUint8_TCM>>>(kBias, "bn.preprocess_batchnorm_bias@fs.fb.FB.t*3"),
    kxn::op_entry<IntOp<CT<QUint16Crouton>>>(kInt, "Batchnorm.w1x1x1xd.opt@cH*2.fh.fs"),
    kxn::op_entry<IntOp<CT<QUint16Crouton_TCM>>>(kInt, "Batchnorm.w1x1x1xd.opt@CH*2.fh.fs"),
    kxn::op_entry<IntOp<CT<QUint8Crouton>>>(kInt, "Batchnorm.w1x1x1xd.opt@cB*2.fh.fs"),
    kxn::op_entry<IntOp<CT<QUint8Crouton_TCM>>>(kInt, "Batchnorm.w1x1x1xd.opt@CB*2.fh.fs"),
    kxn::op_entry<ImplOp<&batchnorm_weights_to_convweights<CT<QuantUint16>>, CT<QuantUint16>, CT<QuantUint16>>>(
        "v::BatchNorm.opt.conv_weights", "BatchNorm.opt.conv_weights@fH*2"),
};
static_assert(std::size(kBatchNormOps) == 9 + 12);

} // namespace

KXN_OP_FILE("norm/batchnorm", kBatchNormOps)

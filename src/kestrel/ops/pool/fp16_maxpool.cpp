// fp16 crouton max pooling: the output size from the window and stride, then one of the fp16 pooling
// kernels chosen by window, stride and the input's start offset, one batch element at a time. An output
// whose rows start inside its first block row (a band of a larger output) takes the general walk at that
// row. Operands whose layout the kernels do not walk (an output region away from its blocks' left edge,
// batch or front padding, unequal batches or depths) are pooled element by element by the same rule.

#include <cstdint>
#include <iterator>

#include "fp16_maxpool.h"
#include "kxn/concrete_tensor.h"
#include "kxn/op_registration.h"
#include "kxn/shape_tensor.h"
#include "max_rule.h"
#include "pool/pool.h"
#include "twin_op.h"

namespace {

template <typename T> using CT = ConcreteTensor<T>;
using Shape = TensorShape<4>;
using kxn::crouton_desc;
using kxn::maxpool_path;

// Element by element, windows clipped to the input, from the lowest finite float.
template <typename Ttype>
int fp16_maxpool_elements(Ttype &out, const Ttype &in, std::uint64_t wh, std::uint64_t ww, std::uint64_t sh,
                          std::uint64_t sw) {
    const std::uint64_t ib = in.dim(0), ih = in.dim(1), iw = in.dim(2), id = in.dim(3);
    for (std::uint64_t b = 0; b < out.dim(0); ++b)
        for (std::uint64_t y = 0; y < out.dim(1); ++y)
            for (std::uint64_t x = 0; x < out.dim(2); ++x)
                for (std::uint64_t c = 0; c < out.dim(3); ++c) {
                    float acc = -3.4028235e38f;
                    if (b < ib && c < id)
                        for (std::uint64_t i = 0; i < wh && y * sh + i < ih; ++i)
                            for (std::uint64_t j = 0; j < ww && x * sw + j < iw; ++j) {
                                const long k[4] = {long(b), long(y * sh + i), long(x * sw + j), long(c)};
                                acc = kxn::ops::max_rule(acc, static_cast<float>(*in.element_ptr(4, k)));
                            }
                    const long k[4] = {long(b), long(y), long(x), long(c)};
                    *out.element_ptr(4, k) = Float16(acc);
                }
    return 0;
}

std::uint32_t pooled(std::uint32_t in, std::uint32_t window, std::uint32_t stride) {
    return stride <= 1 ? in - window + 1 : (in - window + stride) / stride;
}

} // namespace

namespace kxn::fp16_maxpool {

template <typename Ttype>
int fp16_maxpool_opt(Ttype &out, const Ttype &in, const TensorShape<4> &window, const TensorShape<4> &stride) {
    const std::uint32_t wh = window.dim(1), ww = window.dim(2), sh = stride.dim(1), sw = stride.dim(2);
    const std::uint8_t *ip = in.shape_ptr->pad_offsets, *op = out.shape_ptr->pad_offsets;
    if ((op[0] | op[2] | op[3]) != 0 || op[1] >= 8 || ip[0] != 0 || ip[3] != 0 || ip[1] >= 8 || ip[2] >= 4 ||
        out.dim(0) != in.dim(0) || out.dim(3) != in.dim(3))
        return fp16_maxpool_elements(out, in, wh, ww, sh, sw);
    const unsigned in_h = in.dim(1), in_w = in.dim(2);
    // A window past the input or a zero stride has no pooled size: the general kernel, which clips windows
    // to the input, fills the prepared output as the element rule would.
    const bool fits = sh != 0 && sw != 0 && wh != 0 && ww != 0 && wh <= in_h && ww <= in_w &&
                      out.dim(1) == pooled(in_h, wh, sh) && out.dim(2) == pooled(in_w, ww, sw);
    const maxpool_path path = fits ? kxn::maxpool_choice_f16(wh, ww, sh, sw, ip[1], ip[2]) : maxpool_path::f16_general;
    const std::uint32_t start = kxn::maxpool_f16_start_offset(ip[1], ip[2]);
    const std::uint32_t phase = 4 * (ip[1] % 8u) + ip[2] % 4u;
    const unsigned *PI = in.shape_ptr->padded_dims, *PO = out.shape_ptr->padded_dims;
    const std::uint32_t in_row = (PI[2] / 4) * (PI[3] / 32), out_row = (PO[2] / 4) * (PO[3] / 32);
    const std::uint64_t in_batch = std::uint64_t{PI[1] / 8} * in_row, out_batch = std::uint64_t{PO[1] / 8} * out_row;
    const std::uint64_t depth_blocks = (std::uint64_t{in.dim(3)} + 31) / 32;
    alignas(128) static thread_local unsigned char scratch[kxn::kMaxpoolScratchF16];
    for (unsigned b = 0; b < in.dim(0); ++b) {
        crouton_desc iv{in.storage + b * in_batch, PI[3] / 32, in_row, in_w, in_h, in.dim(3)};
        crouton_desc ov{out.storage + b * out_batch, PO[3] / 32, out_row, out.dim(2), out.dim(1), in.dim(3)};
        for (std::uint64_t i = 0; i < in_batch; i += 8)
            __builtin_prefetch(iv.blocktab + i);
        if (op[1] != 0) {
            kxn::maxpool_fp16_band(&ov, &iv, start, op[1], wh, ww, sh, sw);
            continue;
        }
        switch (path) {
        case maxpool_path::f16_2x2_s2:
        case maxpool_path::f16_3x3_s2:
            for (std::uint64_t d = 0; d < depth_blocks; ++d, ++iv.blocktab, ++ov.blocktab) {
                if (path == maxpool_path::f16_2x2_s2)
                    maxpool_fp16_2x2_stride2(&ov, &iv);
                else
                    maxpool_fp16_3x3_stride2(&ov, &iv);
            }
            break;
        case maxpool_path::f16_stride1:
            maxpool_fp16_stride1(&ov, &iv, wh, ww, phase, scratch);
            break;
        case maxpool_path::f16_s2_odd:
            maxpool_fp16_stride2_odd(&ov, &iv, start, wh, ww);
            break;
        case maxpool_path::f16_s2_even:
            maxpool_fp16_stride2_even(&ov, &iv, start, wh, ww);
            break;
        default:
            maxpool_fp16_general(&ov, &iv, start, wh, ww, sh, sw);
            break;
        }
    }
    return 0;
}

template int fp16_maxpool_opt(CT<Tdefs::F16Crouton> &, const CT<Tdefs::F16Crouton> &, const TensorShape<4> &,
                              const TensorShape<4> &);

} // namespace kxn::fp16_maxpool

namespace {

template <typename T> struct Vector {
    static int run(T &o, const T &i, const Shape &w, const Shape &s) {
        return kxn::fp16_maxpool::fp16_maxpool_opt<T>(o, i, w, s);
    }
};
using F16Op = kxn::ops::TwinImplOp<Vector, CT<Tdefs::F16Crouton>, CT<Tdefs::F16Crouton_TCM>, Shape, Shape>;

constexpr kxn::OpImplDef kFp16MaxPoolOps[] = {
    kxn::op_entry<F16Op>("v::MaxPool_valid", "MaxPool_valid@ce*2.s4*2"),
    kxn::op_entry<F16Op>("v::MaxPool_valid.tcm", "MaxPool_valid.tcm@Ce*2.s4*2"),
};
static_assert(std::size(kFp16MaxPoolOps) == 2);

} // namespace

KXN_OP_FILE("pool/fp16_maxpool", kFp16MaxPoolOps)

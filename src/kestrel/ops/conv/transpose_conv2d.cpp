// Transposed 2-D convolution: the 180-degree turn of a filter in its height-width plane that prepares it, and
// the scalar reference transposed convolution of valid geometry, each output position gathering the input
// positions whose strided footprint covers it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

#include "convtaps/convtaps.h"
#include "element_access.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/float16.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/quantize.h"
#include "kxn/tensor.h"
#include "kxn/typical_op.h"
#include "prep_spread.h"
#include "quant/fma_quantize.h"
#include "vmem/vmem.h"
#include "volume_common.h"

namespace {

using namespace kxn::conv::volume;
using kxn::ops::Coords;
using kxn::ops::read_real;
using kxn::ops::write_real;
template <typename T> using CT = ConcreteTensor<T>;

constexpr const char *kFile = "transpose_conv2d";

int refused(const char *what) {
    return refused_operands(kFile, 60, what);
}

// Input row k = h·W + w of I·O elements goes to output row H·W − 1 − k, each by the vector 2-D copy.
template <typename T, typename E> int rotate_filter_180_flat(T &out, const T &in) {
    const std::uint64_t hw = std::uint64_t(in.dim(0)) * in.dim(1);
    if (hw < 1) return 0;
    const std::uint64_t row = std::uint64_t(in.dim(2)) * in.dim(3) * sizeof(E);
    if (out.valid_storage_elements() < in.valid_storage_elements() || row > INT32_MAX) return refused("RotateHW180");
    if (row == 0) return 0;
    const auto *src = static_cast<const char *>(const_cast<T &>(in).raw_data());
    auto *dst = static_cast<char *>(out.raw_data());
    for (std::uint64_t k = 0; k < hw; ++k)
        vmemcpy_2d_general_asm(static_cast<std::int32_t>(row), 1, dst + (hw - 1 - k) * row,
                               static_cast<std::int32_t>(row), src + k * row, static_cast<std::int32_t>(row));
    return 0;
}

int rotate_filter_180(Tensor &out, const Tensor &in) {
    const long h_n = dim_or_1(in, 0), w_n = dim_or_1(in, 1), i_n = dim_or_1(in, 2), o_n = dim_or_1(in, 3);
    if (h_n <= 0 || w_n <= 0 || i_n <= 0 || o_n <= 0) return 0;
    if (!reaches(out, {h_n - 1, w_n - 1, i_n - 1, o_n - 1}) || !reaches(in, {h_n - 1, w_n - 1, i_n - 1, o_n - 1}))
        return refused("RotateHW180");
    for (long h = 0; h < h_n; ++h)
        for (long w = 0; w < w_n; ++w)
            for (long i = 0; i < i_n; ++i)
                for (long o = 0; o < o_n; ++o) {
                    const Coords from{h, w, i, o}, to{h_n - 1 - h, w_n - 1 - w, i, o};
                    write_real(out, 4, to.data(), read_real(in, 4, from.data()));
                }
    return 0;
}

// The input position that tap t of output position o gathers along an axis of stride s: (o − t) / s when o − t
// is a non-negative multiple of s, none (−1) otherwise.
long gathered(long o, long t, long s) {
    const long n = o - t;
    return n >= 0 && n % s == 0 ? n / s : -1;
}

// A flat single-precision operand's elements, row-major over its dims, in either memory; null for any other
// tensor.
const float *flat_floats(const Tensor &t) {
    const float *p = flat_elements<Tdefs::PlainFloat>(t);
    return p != nullptr ? p : flat_elements<Tdefs::PlainFloat_TCM>(t);
}

// A flat operand of 8-bit codes in either memory, with its quantization; codes null for any other tensor.
struct FlatCodes {
    std::uint8_t *codes = nullptr;
    kxn::QParms q{};
};
template <typename C> bool flat_codes_of(const Tensor &t, FlatCodes &f) {
    const auto *c = kxn::tensor_cast<const ConcreteTensor<C>>(&t);
    if (c == nullptr) return false;
    const kxn::ops::Coords origin{};
    f.codes = const_cast<std::uint8_t *>(c->element_ptr(ConcreteTensor<C>::Rank, origin.data()));
    f.q = c->interface_typed()->parms;
    return true;
}
FlatCodes flat_codes(const Tensor &t) {
    FlatCodes f;
    if (!flat_codes_of<Tdefs::QuantUint8>(t, f)) flat_codes_of<Tdefs::QuantUint8_TCM>(t, f);
    return f;
}

// A flat operand's real values as the element walk reads them: float elements in place, 8-bit codes through a
// table of the 256 values their interface gives (the same products, so the same floats), into `held`.
const float *flat_reals(const Tensor &t, std::vector<float> &held) {
    if (const float *p = flat_floats(t)) return p;
    const FlatCodes f = flat_codes(t);
    if (f.codes == nullptr) return nullptr;
    const std::size_t n = t.valid_storage_elements();
    float table[256];
    for (unsigned c = 0; c < 256; ++c)
        table[c] = kxn::dequantize(static_cast<std::uint8_t>(c), f.q);
    held.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        held[i] = table[f.codes[i]];
    return held.data();
}

// What one execution computes, in the operands' dims.
struct Transposed2d {
    long b_n, hi, wi, ci, ho, wo, co, kh, kw, sh, sw;
    bool taps; // whether any tap reads anything
};

// Output time of one output row on one thread, for the spread over the workers: about 8 multiply-adds per
// nanosecond, the gathered taps being some ceil(KH / SH) x ceil(KW / SW) of the filter's.
std::size_t row_nanos(const Transposed2d &g) {
    const std::size_t taps = std::size_t((g.kh + g.sh - 1) / g.sh) * std::size_t((g.kw + g.sw - 1) / g.sw);
    return (std::size_t(g.wo) * std::size_t(g.co) * (g.taps ? taps * std::size_t(g.ci) : 1)) / 8 + 1;
}

// The typed path of flat float input and filter: every output row's pixels in runs of one stride phase that
// gather the same taps, each run one kernel call whose chains are the general walk's, bit for bit. The rows go
// to the float output z or, for an output of codes, each through a row of floats of its own share into its codes,
// quantized as writing each element would. Output rows are independent: in a graph whose environment has vector
// workers they are dealt over them.
void transpose_conv2d_flat(const Transposed2d &g, float *z, const FlatCodes &codes, const float *x, const float *w,
                           long w_in, long w_out, const float *bias, const float *mult, kxn::OpGraph *graph) {
    const std::size_t row_n = std::size_t(g.wo) * std::size_t(g.co);
    const auto rows = [&](std::uint32_t first, std::uint32_t end) {
        std::vector<long> ky_taps, iy_taps;
        std::vector<const float *> in_at, w_at;
        std::vector<float> row_floats(z == nullptr ? row_n : 0);
        for (std::uint32_t row = first; row < end; ++row) {
            const long b = row / g.ho, oy = row % g.ho;
            ky_taps.clear();
            iy_taps.clear();
            for (long ky = 0; g.taps && ky < g.kh; ++ky) {
                const long iy = gathered(oy, ky, g.sh);
                if (iy >= 0 && iy < g.hi) {
                    ky_taps.push_back(ky);
                    iy_taps.push_back(iy);
                }
            }
            float *zrow = z != nullptr ? z + row * row_n : row_floats.data();
            for (long phase = 0; phase < g.sw && phase < g.wo; ++phase) {
                // The taps of output column ox are kx = lo, lo + SW, .. hi: those of its phase that land inside
                // the input, hi < lo when none does.
                const auto span = [&](long ox, long &lo, long &hi) {
                    const long first_kx = std::max(0L, ox - g.sw * (g.wi - 1));
                    lo = first_kx + ((phase - first_kx) % g.sw + g.sw) % g.sw;
                    const long last_kx = std::min(g.kw - 1, ox);
                    hi = last_kx - ((last_kx - phase) % g.sw + g.sw) % g.sw;
                    if (!g.taps || ky_taps.empty()) hi = lo - 1;
                };
                for (long ox = phase; ox < g.wo;) {
                    long lo, hi;
                    span(ox, lo, hi);
                    long n = 1;
                    for (long l2, h2; ox + n * g.sw < g.wo; ++n) {
                        span(ox + n * g.sw, l2, h2);
                        if (l2 != lo || h2 != hi) break;
                    }
                    in_at.clear();
                    w_at.clear();
                    for (std::size_t t = 0; t < ky_taps.size() && lo <= hi; ++t)
                        for (long kx = lo; kx <= hi; kx += g.sw) {
                            in_at.push_back(x + ((b * g.hi + iy_taps[t]) * g.wi + (ox - kx) / g.sw) * g.ci);
                            w_at.push_back(w + (ky_taps[t] * g.kw + kx) * w_in * w_out);
                        }
                    kxn::convtaps_f32(zrow + ox * g.co, std::size_t(g.sw * g.co), in_at.data(), std::size_t(g.ci),
                                      w_at.data(), std::size_t(w_out), in_at.size(), std::size_t(g.ci), bias, mult,
                                      std::size_t(g.co), std::size_t(n));
                    ox += n * g.sw;
                }
            }
            if (z == nullptr)
                kxn::quantize_f32_to_u8(codes.codes + row * row_n, zrow, row_n, codes.q.scale_recip, codes.q.offset);
        }
    };
    const auto units = static_cast<std::uint32_t>(g.b_n * g.ho);
    kxn::ops::spread_work(graph, 0, units, row_nanos(g), rows);
}

template <typename TO, typename TI>
int transpose_conv2d_ref_impl(TO &out, const TI &in, const TI &filter, const TI &bias, const TI &stride,
                              const TI &multiplier, kxn::OpGraph *graph) {
    const long b_n = dim_or_1(in, 0), hi = dim_or_1(in, 1), wi = dim_or_1(in, 2), ci = dim_or_1(in, 3);
    const long ho = dim_or_1(out, 1), wo = dim_or_1(out, 2), co = dim_or_1(out, 3);
    const long kh = dim_or_1(filter, 0), kw = dim_or_1(filter, 1);
    const long sh = dim_or_1(stride, 1), sw = dim_or_1(stride, 2);
    NN_LOG(1,
           "%s:84:WARNING:TransposeConv2d_valid using reference code! in(h x w x d)=%zdx%zdx%zd filt(h x w)=%zdx%zd "
           "stride(h x w)=%zdx%zd, (%s)\n",
           kFile, hi, wi, ci, kh, kw, sh, sw, __PRETTY_FUNCTION__);
    if (b_n == 0) return 0;
    if (sh <= 0 || sw <= 0) {
        NN_LOG_ERROR("%s:86::ERROR:TransposeConv2d: expected positive strides, got %ldx%ld\n", kFile, sh, sw);
        return kRefused;
    }
    if (ho <= 0 || wo <= 0 || co <= 0) return 0;
    const long k[3] = {1, kh, kw}, in_ext[3] = {1, hi, wi};
    const bool taps = kh > 0 && kw > 0 && ci > 0 && hi > 0 && wi > 0;
    if (!reaches(out, {b_n - 1, ho - 1, wo - 1, co - 1}) || !reaches(bias, {0, 0, 0, co - 1}) ||
        !reaches(multiplier, {0, 0, 0, co - 1}) || (taps && !reaches(filter, {kh - 1, kw - 1, ci - 1, co - 1})))
        return refused("TransposeConv2D");
    // Flat operands of floats or 8-bit codes take the typed path: codes become the floats the walk reads, and an
    // output of codes is quantized from the float results as writing each element would.
    std::vector<float> x_held, w_held;
    const float *x = flat_reals(in, x_held), *w = flat_reals(filter, w_held);
    auto *z = const_cast<float *>(flat_floats(out));
    const FlatCodes out_codes = z == nullptr ? flat_codes(out) : FlatCodes{};
    if (x != nullptr && w != nullptr && (z != nullptr || out_codes.codes != nullptr)) {
        const std::vector<float> bias_of = channel_values(bias, co), mult_of = channel_values(multiplier, co);
        const Transposed2d g{b_n, hi, wi, ci, ho, wo, co, kh, kw, sh, sw, taps};
        transpose_conv2d_flat(g, z, out_codes, x, w, filter.dim(2), filter.dim(3), bias_of.data(), mult_of.data(),
                              graph);
        return 0;
    }
    for (long b = 0; b < b_n; ++b)
        for (long oy = 0; oy < ho; ++oy)
            for (long ox = 0; ox < wo; ++ox)
                for (long oc = 0; oc < co; ++oc) {
                    const Coords ch{0, 0, 0, oc};
                    const long o[3] = {0, oy, ox}, s[3] = {1, sh, sw};
                    const float acc = accumulate_taps(
                        k, in_ext, ci, read_real(bias, 4, ch.data()),
                        [&](int a, long t) { return a == 0 ? 0 : gathered(o[a], t, s[a]); },
                        [&](long, long iy, long ix, long c) {
                            const Coords at{b, iy, ix, c};
                            return read_real(in, 4, at.data());
                        },
                        [&](long, long ky, long kx, long c) {
                            const Coords at{ky, kx, c, oc};
                            return read_real(filter, 4, at.data());
                        });
                    const Coords at{b, oy, ox, oc};
                    write_real(out, 4, at.data(), acc * read_real(multiplier, 4, ch.data()));
                }
    return 0;
}

// The transposed convolution's operator: the implementation over the restored tensors, with the graph it runs
// in handed on for the spread of its typed path.
class TransposeConv2dOp final : public kxn::TypicalOpIoBase<1, 5> {
public:
    explicit TransposeConv2dOp(kxn::Deserz &d) : kxn::TypicalOpIoBase<1, 5>(d) {}
    int execute(kxn::OpGraph *graph, kxn::OsS /*context*/) const override {
        Tensor *out = outputs[0].get();
        for (const Tensor *t : inputs)
            if (t == nullptr) return kxn::ops::kUnsupported;
        if (out == nullptr) return kxn::ops::kUnsupported;
        return transpose_conv2d_ref_impl<Tensor, Tensor>(*out, *inputs[0], *inputs[1], *inputs[2], *inputs[3],
                                                         *inputs[4], graph);
    }
    int prepare(kxn::OpIoPtrs const & /*io*/, bool /*flag*/) override { return 0; }
    unsigned get_op_flags() const override { return 4; }
    const char *get_description() const override { return ""; }
};

using namespace Tdefs;
using kxn::ops::ImplOp;

template <typename T, typename E> using FlatRotate = ImplOp<&rotate_filter_180_flat<CT<T>, E>, CT<T>, CT<T>>;

// The TCM rows take the TCM classes, whose restored tensors are of those classes.
constexpr kxn::OpImplDef kTransposeConv2dOps[] = {
    kxn::op_entry<FlatRotate<PlainFloat, float>>("v::RotateHW180", "RotateHW180@ff*2"),
    kxn::op_entry<FlatRotate<PlainFloat_TCM, float>>("v::RotateHW180", "RotateHW180@Ff*2"),
    kxn::op_entry<FlatRotate<PlainFloat16, Float16>>("v::RotateHW180", "RotateHW180@fe*2"),
    kxn::op_entry<FlatRotate<PlainFloat16_TCM, Float16>>("v::RotateHW180", "RotateHW180@Fe*2"),
    kxn::op_entry<ImplOp<&rotate_filter_180, Tensor, Tensor>>("v::RotateHW180", "RotateHW180@t*2"),
    kxn::op_entry<TransposeConv2dOp>("v::TransposeConv2D", "TransposeConv2D@t*6"),
};
static_assert(std::size(kTransposeConv2dOps) == 6);

} // namespace

KXN_OP_FILE("conv/transpose_conv2d", kTransposeConv2dOps)

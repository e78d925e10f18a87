// Rectifiers: Relu (max(x, 0)) and ReluMinMax (x clamped between a lower and an upper limit read from
// scalar operands on every execution), on float, 8-bit, 16-bit crouton and int32 tensors. The 8-bit forms
// clamp raw codes when input and output share one quantization; the int32 forms clamp in integers.
// Every other case takes the element-wise reference, announced by a warning once per execution.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "clip/clip.h"
#include "clip_ops.h"
#include "code_op.h"
#include "crouton_grid.h"
#include "element_access.h"
#include "eltwise/eltwise_f32.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"

namespace {

using namespace kxn::codeop;
constexpr const char *kFile = "relu";

// The processor's maxNum against zero: NaN gives +0, and so does -0.
inline float relu_of(float x) {
    return x > 0.0f ? x : 0.0f;
}
// max first, then min: a NaN value gives lower.
inline float clamp_of(float v, float lower, float upper) {
    const float m = v > lower ? v : lower;
    return m < upper ? m : upper;
}

// Round half to even, saturated to 32 bits (NaN gives 0).
std::int32_t round_sat_i32(float v) {
    if (std::isnan(v)) return 0;
    const float r = std::nearbyint(v);
    if (r >= 2147483648.0f) return INT32_MAX;
    if (r < -2147483648.0f) return INT32_MIN;
    return static_cast<std::int32_t>(r);
}

// A code of offset + y x recip in one rounding (fused), to nearest even, clamped to 0..top; NaN gives 0.
std::uint32_t requant_code(float y, float recip, std::int32_t offset, std::uint32_t top) {
    const float v = std::fmaf(y, recip, static_cast<float>(offset));
    if (std::isnan(v)) return 0;
    const float r = std::nearbyint(v);
    if (r <= 0.0f) return 0;
    if (r >= static_cast<float>(top)) return top;
    return static_cast<std::uint32_t>(r);
}

// The four extents a walk over t takes: its first four dims, a missing one counting as 1.
void four_dims(const Tensor &t, unsigned long (&e)[4]) {
    const unsigned r = t.rank();
    for (unsigned k = 0; k < 4; ++k)
        e[k] = k < r ? t.dim(k) : 1;
}

// The text of the implementing function in the reference warnings.
template <typename T> constexpr const char *class_text() {
    using namespace Tdefs;
    if constexpr (std::is_same_v<T, Tensor>) return "Tensor";
#define KXN_RELU_CLASS_TEXT(X)                                                                                         \
    else if constexpr (std::is_same_v<T, ConcreteTensor<X>>) return "ConcreteTensor<Tdefs::" #X ">";
    KXN_RELU_CLASS_TEXT(PlainFloat)
    KXN_RELU_CLASS_TEXT(PlainFloat_TCM)
    KXN_RELU_CLASS_TEXT(QUint8Crouton)
    KXN_RELU_CLASS_TEXT(QUint8Crouton_TCM)
    KXN_RELU_CLASS_TEXT(QuantUint8)
    KXN_RELU_CLASS_TEXT(QuantUint8_TCM)
    KXN_RELU_CLASS_TEXT(QUint16Crouton)
    KXN_RELU_CLASS_TEXT(QUint16Crouton_TCM)
    KXN_RELU_CLASS_TEXT(Int32)
    KXN_RELU_CLASS_TEXT(Int32_TCM)
    KXN_RELU_CLASS_TEXT(Int32Crouton)
    KXN_RELU_CLASS_TEXT(Int32Crouton_TCM)
#undef KXN_RELU_CLASS_TEXT
    else return "?";
}
template <typename TI, typename TX, bool Int32> const std::string &signature_text() {
    static const std::string s =
        std::string(Int32 ? "GraphStatus relu_minmax_int32_impl" : "int relu_minmax_impl") +
        "(TtypeI &, const TtypeI &, const TtypeX &, const TtypeX &) [TtypeI = " + class_text<TI>() +
        ", TtypeX = " + class_text<TX>() + "]";
    return s;
}

template <typename TI, typename TX, bool Int32> void warn_reference(const unsigned long (&e)[4]) {
    if (GetLogPriorityLevel() > 0)
        nyradsp_log(1,
                    Int32 ? "%s:247:WARNING:Reluxy using reference.... in: (%zd, %zd, %zd %zd) %s \n"
                          : "%s:168:WARNING:Reluxy using reference.... in: (%zd, %zd, %zd %zd) %s \n",
                    kFile, std::size_t(e[0]), std::size_t(e[1]), std::size_t(e[2]), std::size_t(e[3]),
                    signature_text<TI, TX, Int32>().c_str());
}

// A limit operand: element (0, 0, 0, 0) as a real value; false for a tensor without elements.
bool limit_of(const Tensor &t, float &v) {
    if (t.total_storage_elements() == 0) {
        NN_LOG_ERROR("%s:%d::ERROR:limit tensor has no element\n", kFile, __LINE__);
        return false;
    }
    v = kxn::ops::scalar_at_origin(t);
    return true;
}

// Entry lines, the limits read and checked (upper > lower, false for a NaN).
template <bool Int32>
bool prologue(const Tensor &out, const Tensor &in, const Tensor &lo, const Tensor &hi, float &lower, float &upper) {
    if (GetLogPriorityLevel() > 10) {
        unsigned long e[4];
        four_dims(in, e);
        nyradsp_log(11,
                    Int32 ? "%s:197:reluxy_int32 execute... dims=(%zdx%zdx%zdx%zd)\n"
                          : "%s:57:reluxy execute... dims=(%zdx%zdx%zdx%zd)\n",
                    kFile, std::size_t(e[0]), std::size_t(e[1]), std::size_t(e[2]), std::size_t(e[3]));
        nyradsp_log(11, Int32 ? "%s:198:in=%p out=%p\n" : "%s:58:in=%p out=%p\n", kFile, static_cast<const void *>(&in),
                    static_cast<const void *>(&out));
    }
    if (!limit_of(lo, lower) || !limit_of(hi, upper)) return false;
    if (!(upper > lower)) {
        // Lower first, as the line has always read.
        NN_LOG_ERROR(Int32 ? "%s:204::ERROR:reluXY limit %f not > %f\n" : "%s:64::ERROR:reluXY limit %f not > %f\n",
                     kFile, double(lower), double(upper));
        return false;
    }
    return true;
}

// Elementwise over in's current dims, each tensor addressed through its own layout: fn(out element,
// in element). False (logged) when out does not hold the walk.
template <typename TO, typename TI, typename Fn> bool each_element(TO &out, const TI &in, Fn &&fn) {
    unsigned long e[4];
    if (!ref_walk_fits(out, in, kFile, e)) return false;
    each_coord(e, [&](const long *c) { fn(out.element_ptr(4, c), in.element_ptr(4, c)); });
    return true;
}

template <typename T> bool same_dims(const T &a, const T &b) {
    for (unsigned k = 0; k < 4; ++k)
        if (a.dim(k) != b.dim(k)) return false;
    return true;
}

// A flat float walk: one kernel run over the elements when both tensors have one shape (span(out, in, n)
// computes fn of each), else element by element.
template <typename T, typename Fn, typename Span> int float_walk(T &out, const T &in, Fn &&fn, Span &&span) {
    if (same_dims(out, in)) {
        std::uint32_t n = 0;
        if (!flat_walk_fits(out, in, kFile, n)) return kBadShape;
        span(static_cast<float *>(out.storage), static_cast<const float *>(in.storage), n);
        return 0;
    }
    return each_element(out, in, [&](float *o, const float *i) { *o = fn(*i); }) ? 0 : kBadShape;
}

// The code of a limit in the common quantization (lower at -infinity: the lowest code).
std::int32_t limit_code(float limit, float scale, std::int32_t offset) {
    if (std::isinf(limit)) return limit < 0 ? INT32_MIN : INT32_MAX;
    return round_sat_i32(limit / scale + static_cast<float>(offset));
}
std::uint8_t to_u8(std::int32_t q) {
    return static_cast<std::uint8_t>(q < 0 ? 0 : q > 255 ? 255 : q);
}

} // namespace

template <typename T> int relu_impl(T &out, const T &in) {
    if (GetLogPriorityLevel() > 10) {
        unsigned long e[4];
        four_dims(in, e);
        nyradsp_log(11, "%s:28:relu execute... dims=(%zdx%zdx%zdx%zd)\n", kFile, std::size_t(e[0]), std::size_t(e[1]),
                    std::size_t(e[2]), std::size_t(e[3]));
        nyradsp_log(11, "%s:29:in=%p out=%p\n", kFile, static_cast<const void *>(&in), static_cast<const void *>(&out));
    }
    if constexpr (std::is_same_v<T, Tensor>) {
        out.set_dims(in);
        unsigned long e[4];
        if (!ref_walk_fits(out, in, kFile, e)) return kBadShape;
        each_coord(e, [&](const long *c) { kxn::ops::write_real(out, 4, c, relu_of(kxn::ops::read_real(in, 4, c))); });
        return 0;
    } else {
        return float_walk(out, in, relu_of, kxn::relu_flat_f32);
    }
}

template <typename TI, typename TX> int relu_minmax_impl(TI &out, const TI &in, const TX &lo, const TX &hi) {
    float lower = 0, upper = 0;
    if (!prologue<false>(out, in, lo, hi, lower, upper)) return -1;
    const auto clamp = [lower, upper](float v) { return clamp_of(v, lower, upper); };
    unsigned long e[4];
    four_dims(in, e);
    if constexpr (std::is_same_v<TI, Tensor>) {
        out.set_dims(in);
        if (!ref_walk_fits(out, in, kFile, e)) return kBadShape;
        warn_reference<TI, TX, false>(e);
        each_coord(e, [&](const long *c) { kxn::ops::write_real(out, 4, c, clamp(kxn::ops::read_real(in, 4, c))); });
        return 0;
    } else if constexpr (std::is_same_v<typename TI::element_type, float>) {
        warn_reference<TI, TX, false>(e);
        return float_walk(out, in, clamp, [lower, upper](float *o, const float *i, std::uint32_t n) {
            kxn::relu_minmax_flat_f32(o, i, n, lower, upper);
        });
    } else {
        using E = typename TI::element_type;
        constexpr bool crouton8 = TI::layout_type::family == Ldefs::Family::Crouton && sizeof(E) == 1;
        constexpr bool flat8 = TI::layout_type::family == Ldefs::Family::Flat && sizeof(E) == 1;
        const float s = in.interface_scale();
        const std::int32_t zi = in.interface_offset();
        if constexpr (crouton8 || flat8) {
            if (s == out.interface_scale() && zi == out.interface_offset()) {
                const std::uint8_t lowc = to_u8(limit_code(lower, s, zi));
                const std::uint8_t highc = to_u8(limit_code(upper, s, zi));
                if constexpr (flat8) {
                    std::uint32_t n = 0;
                    if (!flat_walk_fits(out, in, kFile, n)) return kBadShape;
                    kxn::clamp_codes_u8(static_cast<std::uint8_t *>(out.storage),
                                        static_cast<const std::uint8_t *>(in.storage), n, lowc, highc);
                    return 0;
                } else {
                    if (kxn::ops::same_placement(out, in) && out.blocktab_len() == in.blocktab_len()) {
                        for (unsigned b = 0; b < in.blocktab_len(); ++b)
                            kxn::clamp_codes_u8(static_cast<std::uint8_t *>(*out.blocktab_at(b)),
                                                static_cast<const std::uint8_t *>(*in.blocktab_at(b)), 2048, lowc,
                                                highc);
                        return 0;
                    }
                    // Grids that differ: the same clamp tile by tile through each tensor's own layout.
                    if (!covers(out, in)) return kBadShape;
                    tile_walk(out, in, 8, 8, 0, 0, [&](void *o, const void *i) {
                        kxn::clamp_codes_u8(static_cast<std::uint8_t *>(o), static_cast<const std::uint8_t *>(i), 2048,
                                            lowc, highc);
                    });
                    return 0;
                }
            }
        }
        warn_reference<TI, TX, false>(e);
        const float ro = out.interface_scale_recip();
        const std::int32_t zo = out.interface_offset();
        constexpr std::uint32_t top = sizeof(E) == 1 ? 255u : 65535u;
        const bool ok = each_element(out, in, [&](E *o, const E *i) {
            const float v = s * static_cast<float>(std::int32_t(*i) - zi);
            *o = static_cast<E>(requant_code(clamp(v), ro, zo, top));
        });
        return ok ? 0 : kBadShape;
    }
}

template <typename TI, typename TX> int relu_minmax_int32_impl(TI &out, const TI &in, const TX &lo, const TX &hi) {
    float lower = 0, upper = 0;
    if (!prologue<true>(out, in, lo, hi, lower, upper)) return 255;
    const std::int32_t loI = std::isinf(lower) && lower < 0 ? INT32_MIN : round_sat_i32(lower);
    const std::int32_t hiI = std::isinf(upper) && upper > 0 ? INT32_MAX : round_sat_i32(upper);
    if constexpr (TI::layout_type::family == Ldefs::Family::Flat) {
        const auto addr = [](const void *p) { return reinterpret_cast<std::uintptr_t>(p) % 128 == 0; };
        const std::uint64_t words = storage_elements(in);
        if (addr(out.storage) && addr(in.storage) && storage_elements(out) >= words && words <= UINT32_MAX) {
            kxn::clamp_words_i32(static_cast<std::int32_t *>(out.storage),
                                 static_cast<const std::int32_t *>(in.storage), words, loI, hiI);
            return 0;
        }
    }
    unsigned long e[4];
    four_dims(in, e);
    warn_reference<TI, TX, true>(e);
    // In integers here too: a float detour would change values above 2^24 with the data's alignment.
    return each_element(out, in,
                        [&](std::int32_t *o, const std::int32_t *i) { *o = *i < loI   ? loI
                                                                           : *i > hiI ? hiI
                                                                                      : *i; })
               ? 0
               : kBadShape;
}

namespace {

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;

template <typename T> using ReluOp = CodeOp<&relu_impl<T>, 4>;
template <typename T> using MinMaxOp = CodeOp<&relu_minmax_impl<T, Tensor>, 4>;
template <typename T> using MinMaxI32Op = CodeOp<&relu_minmax_int32_impl<T, Tensor>, 4>;

constexpr kxn::OpImplDef kReluOps[] = {
    kxn::op_entry<
        kxn::ops::GenericOnClassOp<&relu_impl<Tensor>, &relu_impl<CT<PlainFloat>>, CT<PlainFloat>, 4, Tensor>>(
        "v::Relu", "Relu@t*2"),
    kxn::op_entry<ReluOp<CT<PlainFloat>>>("v::Relu", "Relu@ff*2"),
    kxn::op_entry<ReluOp<CT<PlainFloat_TCM>>>("v::Relu", "Relu@Ff*2"),
    kxn::op_entry<MinMaxOp<Tensor>>("v::ReluMinMax", "ReluMinMax@t*4"),
    kxn::op_entry<MinMaxOp<CT<PlainFloat>>>("v::ReluMinMax", "ReluMinMax@ff*2.t*2"),
    kxn::op_entry<MinMaxOp<CT<PlainFloat_TCM>>>("v::ReluMinMax", "ReluMinMax@Ff*2.t*2"),
    kxn::op_entry<MinMaxOp<CT<QUint8Crouton>>>("v::ReluMinMax", "ReluMinMax@cB*2.t*2"),
    kxn::op_entry<MinMaxOp<CT<QUint8Crouton_TCM>>>("v::ReluMinMax", "ReluMinMax@CB*2.t*2"),
    kxn::op_entry<MinMaxOp<CT<QuantUint8>>>("v::ReluMinMax", "ReluMinMax@fB*2.t*2"),
    kxn::op_entry<MinMaxOp<CT<QuantUint8_TCM>>>("v::ReluMinMax", "ReluMinMax@FB*2.t*2"),
    kxn::op_entry<MinMaxOp<CT<QUint16Crouton>>>("v::ReluMinMax", "ReluMinMax@cH*2.t*2"),
    kxn::op_entry<MinMaxOp<CT<QUint16Crouton_TCM>>>("v::ReluMinMax", "ReluMinMax@CH*2.t*2"),
    kxn::op_entry<MinMaxI32Op<CT<Int32>>>("v::ReluMinMax", "ReluMinMax@fi*2.t*2"),
    kxn::op_entry<MinMaxI32Op<CT<Int32_TCM>>>("v::ReluMinMax", "ReluMinMax@Fi*2.t*2"),
    kxn::op_entry<MinMaxI32Op<CT<Int32Crouton>>>("v::ReluMinMax", "ReluMinMax@ci*2.t*2"),
    kxn::op_entry<MinMaxI32Op<CT<Int32Crouton_TCM>>>("v::ReluMinMax", "ReluMinMax@Ci*2.t*2"),
};
static_assert(std::size(kReluOps) == 16);

} // namespace

KXN_OP_FILE("activation/relu", kReluOps)

template int relu_minmax_impl(ConcreteTensor<Tdefs::QUint8Crouton> &, const ConcreteTensor<Tdefs::QUint8Crouton> &,
                              const Tensor &, const Tensor &);

// Verification operators: a graph compares a tensor it computed (dut) with a reference it also holds
// (ref) under one criterion while it runs. A failing check answers non-zero, which ends the run there.
// Every element is read through the tensor's own element access, so one walk serves every layout.

#include <sys/types.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "debug_op_util.h"
#include "kxn/concrete_tensor.h"
#include "kxn/deserz.h"
#include "kxn/dyn_validation.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/status.h"
#include "kxn/tensor.h"
#include "kxn/tile_access.h"
#include "kxn/typical_op.h"

using kxn::debug_ops::Coords;
using kxn::debug_ops::dims4;
using kxn::debug_ops::read_real;
using kxn::debug_ops::scalar_at_origin;
using kxn::debug_ops::trunc_to_i32;

namespace {

// Fills the leading %s of the log formats. The figures that follow it, such as the 124 in
// "%s:124:", are literal parts of each format string, so moving code does not change them.
constexpr const char *kFile = "close";
// Both defaults feed one allowance, frac * |dut| + eps. For a dut value of 10 that is 0.015 * 10 +
// 0.05 = 0.2, so a reference of 10.1 is accepted and one of 10.3 is not. close_impl also compares
// its arguments with these two constants exactly to decide whether to print the default-parameter
// warning.
constexpr float kDefaultEps = 0.05f;
constexpr float kDefaultFrac = 0.015f;
// Per-element lines stop after this many failures of one execution; counting goes on.
constexpr int kMaxFailureLines = 20000;

// The threshold matches the priority 11 handed to nyradsp_log below. Callers test it before
// gathering dims or building signature strings, so a run that does not log at that level skips
// this work.
bool debug_on() {
    return GetLogPriorityLevel() > 10;
}
// Gives a dimension the signed type that the %zd conversions read from the variable argument list,
// where no implicit conversion to the expected type takes place.
ssize_t z(unsigned long v) {
    return static_cast<ssize_t>(v);
}

// Calls f(c) for every coordinate c inside d[0..N), the last dim fastest; c[N..] stay 0. An f that answers
// bool ends the walk by answering false, and the walk then answers false.
template <unsigned N, unsigned K = 0, typename F> bool walk_from(const unsigned (&d)[N], Coords &c, F &f) {
    // Depth K fixes coordinate K and recurses for the rest; at K == N the coordinate is complete
    // and f is called. A dim of 0 at any level leaves its loop body unentered, so f is not called
    // there and the walk still answers true.
    if constexpr (K == N) {
        if constexpr (std::is_same_v<decltype(f(c.data())), bool>)
            return f(c.data());
        else
            return f(c.data()), true;
    } else {
        // The cast keeps the comparison signed, like the coordinate. For d = {2, 3} the calls come
        // as (0,0), (0,1), (0,2), (1,0), (1,1), (1,2).
        for (c[K] = 0; c[K] < long(d[K]); ++c[K])
            if (!walk_from<N, K + 1>(d, c, f)) return false;
        // Puts the coordinate back to 0 once its loop is done, so that a finished walk leaves no
        // stale index behind. A walk that was stopped early returns above and keeps the
        // coordinates where it stopped.
        c[K] = 0;
        return true;
    }
}
// N is deduced from the array's length, so the caller selects the number of walked dims by the
// array it passes: 3 for a column walk, 4 or 5 for whole tensors. f is handed on as an lvalue, so
// the same callable, with its captured totals, serves every call of the walk.
template <unsigned N, typename F> bool walk(const unsigned (&d)[N], F &&f) {
    Coords c{};
    return walk_from<N>(d, c, f);
}
// Copies the dims into a plain array because walk_from deduces its depth from an array bound.
template <typename F> bool walk4(const std::array<unsigned, 4> &d, F &&f) {
    const unsigned dims[4] = {d[0], d[1], d[2], d[3]};
    Coords c{};
    return walk_from<4>(dims, c, f);
}

// What one execution of the close comparison gathers. close_update_stats fills it through
// close_check_element, then close_impl turns it into log lines and a status. The worst_* values
// all describe one element, the failing one with the largest difference so far, and are replaced
// together.
struct CloseStats {
    long worst[5] = {};
    // Counts failing elements past the line cap as well; it also serves as the counter that stops
    // the per-element lines.
    std::int32_t fail_count = 0;
    float worst_diff = 0.0f;
    float worst_dut = 0.0f;
    float worst_ref = 0.0f;
    float worst_allow = 0.0f;
    // Set when a comparison gave NaN. Such an element is not counted as a failure, so close_impl
    // needs this flag to report it separately.
    std::uint32_t nan_seen = 0;
    std::uint8_t quantized = 0;
    // Filled for a quantized dut, with quant_scale; their product is the allowance that was
    // applied, and both appear in the failure message.
    float allowed_steps = 0.0f;
    float quant_scale = 0.0f;
};

// The real range of a quantized tensor and its default step allowance; false for unquantized types.
bool close_quant_range(const Tensor &t, float &lower, float &upper, float &scale, float &steps) {
    // On false the four output arguments are untouched, so the caller must set them first to the
    // values it wants for an unquantized type. On true all four are written. Example: QUInt8 with
    // scale 0.1 and offset 128 gives lower = 0.1 * -128 = -12.8, upper = 0.1 * 127 = 12.7 and
    // steps 2.5, hence an allowance of 0.25.
    const DTypeScaleOffset q = t.get_dtype_intfc();
    std::int32_t lo = 0, hi = 0;
    switch (q.dtype) {
    case DType::QUInt8:
        lo = 0, hi = 255, steps = 2.5f;
        break;
    case DType::QUInt16:
        lo = 0, hi = 65535, steps = 64.5f;
        break;
    case DType::QInt16:
        // A non-zero offset on the signed types is only warned about; the range below is still
        // computed with it.
        if (q.offset != 0) NN_LOG(1, "%s:60:WARNING:QInt16 with offset = %d\n", kFile, q.offset);
        lo = -32768, hi = 32767, steps = 64.5f;
        break;
    case DType::QInt8:
        if (q.offset != 0) NN_LOG(1, "%s:47:WARNING:QInt8 with offset = %d\n", kFile, q.offset);
        lo = -128, hi = 127, steps = 2.5f;
        break;
    case DType::QInt32: {
        if (q.offset != 0) NN_LOG(1, "%s:67:WARNING:QInt32 with offset = %d\n", kFile, q.offset);
        // The bounds are formed in float, not in int32: -2147483648 minus a positive offset would
        // not fit in 32 bits. This case fills its outputs and returns by itself because the shared
        // code after the switch takes integer limits.
        const float l = -2147483648.0f - static_cast<float>(q.offset);
        const float h = l + 4294967296.0f;
        lower = q.scale * l;
        upper = q.scale * h;
        scale = q.scale;
        steps = 256.5f;
        return true;
    }
    default:
        return false;
    }
    // The code differences fit in 32 bits for every offset the 8- and 16-bit types can meaningfully carry;
    // they are taken with wrap-around so that an absurd offset cannot overflow.
    const auto diff = [](std::int32_t a, std::int32_t b) {
        // Subtracting as unsigned makes overflow well defined; the cast back recovers the sign.
        // For lo = 0 and offset = 128 the unsigned result is 0xFFFFFF80, which reads as -128.
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
    };
    lower = q.scale * static_cast<float>(diff(lo, q.offset));
    upper = q.scale * static_cast<float>(diff(hi, q.offset));
    scale = q.scale;
    return true;
}

// Judges one element and records it in s. The relative part of the allowance scales with |a|, the
// dut value, not with the reference, so swapping the two tensors can change the verdict.
void close_check_element(CloseStats &s, const long *c, float a, float r, float eps, float frac) {
    const float diff = std::fabs(a - r);
    const float allowance = std::fmaf(frac, std::fabs(a), eps);
    // Two infinities of the same sign also subtract to NaN; they agree, so they are exempt from
    // the flag. They then leave at the next test, since a NaN difference is not >= anything.
    if (std::isnan(a - r) && !(std::isinf(a) && std::isinf(r))) s.nan_seen = 1;
    // Written as a negated >= so that a NaN difference returns here and does not reach the
    // worst-element fields. A difference exactly equal to the allowance counts as a failure.
    if (!(diff >= allowance)) return;
    if (diff > s.worst_diff) {
        s.worst_diff = diff;
        s.worst_dut = a;
        s.worst_ref = r;
        s.worst_allow = allowance;
        for (unsigned k = 0; k < 5; ++k)
            s.worst[k] = c[k];
    }
    if (s.fail_count < kMaxFailureLines) {
        if (c[4] == 0)
            NN_LOG(1, "%s:124:WARNING:[%zd,%zd,%zd,%zd])\tActual: %f\tExpected: %f\tDiff: %f\tAllowed diff: %f\n",
                   kFile, ssize_t(c[0]), ssize_t(c[1]), ssize_t(c[2]), ssize_t(c[3]), double(a), double(r),
                   double(diff), double(allowance));
        else
            NN_LOG(1, "%s:127:WARNING:[%zd,%zd,%zd,%zd,%zd])\tActual: %f\tExpected: %f\tDiff: %f\tAllowed diff: %f\n",
                   kFile, ssize_t(c[0]), ssize_t(c[1]), ssize_t(c[2]), ssize_t(c[3]), ssize_t(c[4]), double(a),
                   double(r), double(diff), double(allowance));
    }
    // The increment goes through unsigned arithmetic because overflowing a signed counter would be
    // undefined.
    s.fail_count = static_cast<std::int32_t>(static_cast<std::uint32_t>(s.fail_count) + 1u);
}

void close_update_stats(CloseStats &s, const Tensor &dut, const Tensor &ref, float eps, float frac, bool cap) {
    // These initial values are what an unquantized dut keeps, since close_quant_range then writes
    // nothing: the bounds span the finite floats.
    float lower = -FLT_MAX, upper = FLT_MAX, scale = 0.0f, steps = 0.0f;
    const bool quantized = close_quant_range(dut, lower, upper, scale, steps);
    if (quantized) {
        NN_LOG(1,
               "%s:148:WARNING:Modifying default tolerance values for a quant comparison. Consider using "
               "close_steps_quant instead.\n",
               kFile);
        s.quantized = 1;
        s.allowed_steps = steps;
        s.quant_scale = scale;
        // For a quantized dut the tolerances passed in are replaced by a fixed number of
        // quantization steps, and the relative part is dropped because the step size is the same
        // across the whole range.
        eps = scale * steps;
        frac = 0.0f;
    }
    // Capping limits the reference to what dut's type can represent. With the range -12.8 to 12.7
    // a reference of 20 is compared as 12.7, so a dut saturated at its top code is not counted as
    // wrong. dut itself is not clamped.
    const float clamp_lo = cap ? lower : -FLT_MAX;
    const float clamp_hi = cap ? upper : FLT_MAX;
    const unsigned rank = ref.rank();
    // The reads below take a rank of 4 or 5. close_impl refuses other ranks before calling, so
    // this guards the function when it is called on its own.
    if (rank != 4 && rank != 5) {
        NN_LOG_ERROR("%s:205::ERROR:Close: Can't update stats for tensor of rank %d\n", kFile, int(rank));
        return;
    }
    // A rank-4 tensor gets a fifth dim of 1, so one five-deep walk serves both ranks: c[4] then
    // stays 0, and read_real receives the true rank along with the coordinates.
    const unsigned d[5] = {dut.dim(0), dut.dim(1), dut.dim(2), dut.dim(3), rank == 5 ? dut.dim(4) : 1u};
    walk(d, [&](const long *c) {
        const float a = read_real(dut, rank, c);
        float r = read_real(ref, rank, c);
        // fmin/fmax answer the other operand for a NaN: a NaN reference becomes the bound.
        if (cap) r = std::fmax(clamp_lo, std::fmin(r, clamp_hi));
        close_check_element(s, c, a, r, eps, frac);
    });
}

void log_shapes(unsigned line_dut, unsigned line_ref, const char *fn, const Tensor &dut, const Tensor &ref) {
    // Leaves before the dims are read when the messages would not be printed.
    if (!debug_on()) return;
    const auto d = dims4(dut), r = dims4(ref);
    // The two callers pass either 306 and 308 or 316 and 318; these arguments do no more than
    // choose between the two fixed formats. A new caller with other numbers would get the second
    // format of each pair.
    nyradsp_log(11,
                line_dut == 306 ? "%s:306:%s, dut rank=%zd dims=%zdx%zdx%zdx%zd\n"
                                : "%s:316:%s, dut rank=%zd dims=%zdx%zdx%zdx%zd\n",
                kFile, fn, z(dut.rank()), z(d[0]), z(d[1]), z(d[2]), z(d[3]));
    nyradsp_log(11,
                line_ref == 308 ? "%s:308:%s, ref rank=%zd dims=%zdx%zdx%zdx%zd\n"
                                : "%s:318:%s, ref rank=%zd dims=%zdx%zdx%zdx%zd\n",
                kFile, fn, z(ref.rank()), z(r[0]), z(r[1]), z(r[2]), z(r[3]));
}

// The common end of the Close forms, which differ in their tolerances and in cap. Answers 1 for
// shapes that do not match, 7 for a rank other than 4 or 5, 3 when an element failed, 4 when none
// failed but a NaN turned up, and 0 otherwise.
int close_impl(const Tensor &dut, const Tensor &ref, float eps, float frac, bool cap) {
    // Only the low byte of the status decides whether the shapes agree. The step, noise and bit
    // checks below pass the whole status on; here it is replaced by 1.
    if ((kxn::check_dims(ref, dut) & 0xFF) != 0) return 1;
    // Exact float comparison works here because the wrappers pass these very constants. An
    // input-driven call that supplies the same two values gets the warning too.
    if (eps == kDefaultEps && frac == kDefaultFrac)
        NN_LOG(1,
               "%s:215:WARNING:Close is using default parameters, which may not be a valid check for your use case. "
               "If this was intentional, ignore this message.\n",
               kFile);
    // The shape check has to come first: the walk takes its limits from dut but reads ref at the
    // same coordinates.
    const unsigned rank = ref.rank();
    if (rank != 4 && rank != 5) {
        NN_LOG_ERROR("%s:226::ERROR:Close: Unsupported rank %d\n", kFile, int(rank));
        return 7;
    }
    CloseStats s;
    close_update_stats(s, dut, ref, eps, frac, cap);
    if (s.fail_count > 0) {
        if (s.quantized)
            NN_LOG(11,
                   "%s:235:Close: Data not close. Dut: %f\tRef:\t%f\tDiff: %f\tAllowed Diff: %f\tQuant Scale: %f\t "
                   "Allowed Steps: %f\n",
                   kFile, double(s.worst_dut), double(s.worst_ref), double(s.worst_diff), double(s.worst_allow),
                   double(s.quant_scale), double(s.allowed_steps));
        else
            NN_LOG(11, "%s:239:Close: Data not close. Dut: %f\tRef:\t%f\tDiff: %f\tAllowed Diff: %f\n", kFile,
                   double(s.worst_dut), double(s.worst_ref), double(s.worst_diff), double(s.worst_allow));
        return 3;
    }
    // Failures take precedence over NaN: status 4 is reached only when the branch above did not
    // return 3.
    return s.nan_seen ? 4 : 0;
}

int close_default_epsilon_wrapper(const Tensor &dut, const Tensor &ref) {
    NN_LOG(11, "%s:304:dut %p\n", kFile, static_cast<const void *>(&dut));
    log_shapes(306, 308, "int close_default_epsilon_wrapper(const Tensor &, const Tensor &)", dut, ref);
    return close_impl(dut, ref, kDefaultEps, kDefaultFrac, false);
}
// The three- and four-input forms and the capped form carry tolerance inputs in their signatures but, by
// their definition, never read them: they compare with the default tolerances (hence the default-parameter
// warning). Only the five-input form takes its tolerances from its inputs.
int close_with_epsilon_wrapper(const Tensor &dut, const Tensor &ref, const Tensor & /*unread_epsilon*/) {
    return close_impl(dut, ref, kDefaultEps, kDefaultFrac, false);
}
int close_with_epsilon_fraction_wrapper(const Tensor &dut, const Tensor &ref, const Tensor & /*unread_epsilon*/,
                                        const Tensor & /*unread_fraction*/) {
    return close_impl(dut, ref, kDefaultEps, kDefaultFrac, false);
}
int close_with_epsilon_capref(const Tensor &dut, const Tensor &ref, const Tensor & /*unread_epsilon*/) {
    // Differs from the forms above in its last argument, which turns on the clamping of the
    // reference to dut's range.
    return close_impl(dut, ref, kDefaultEps, kDefaultFrac, true);
}
int close_with_abs_rel_tolerance(const Tensor &dut, const Tensor &ref, const Tensor &absolute, const Tensor &relative,
                                 const Tensor &clamp) {
    // The absolute tolerance becomes eps and the relative one frac, so both add up in a single
    // allowance; an element does not have to meet them separately.
    const float a = scalar_at_origin(absolute);
    const float r = scalar_at_origin(relative);
    const std::int32_t c = trunc_to_i32(scalar_at_origin(clamp));
    // Any non-zero integer in c turns capping on.
    return close_impl(dut, ref, a, r, c != 0);
}

// Judges the whole tensor by one number, so a few large errors can be outweighed by many exact
// elements. Two elements with errors 1 and 0 give 1 / 2 = 0.5, which is still accepted because the
// limit is exclusive.
int close_mse_imp(const Tensor &dut, const Tensor &ref) {
    log_shapes(316, 318, "int close_mse_imp(const Tensor &, const Tensor &)", dut, ref);
    // The walk follows dut's dims and the mean divides by ref's count: different shapes would read past
    // one of them, so they are refused.
    const int shapes = kxn::check_dims(ref, dut);
    if ((shapes & 0xFF) != 0) return shapes;
    const auto rd = dims4(ref), d = dims4(dut);
    const std::int32_t n = static_cast<std::int32_t>(rd[0] * rd[1] * rd[2] * rd[3]);
    float sum = 0.0f;
    walk4(d, [&](const long *c) {
        const float e = read_real(dut, 4, c) - read_real(ref, 4, c);
        // The fused form adds the square with a single rounding. The sum is kept in single
        // precision, so the walk's order is part of the result.
        sum = std::fmaf(e, e, sum);
    });
    const float mse = sum / static_cast<float>(n);
    if (mse > 0.5f) {
        NN_LOG(11, "%s:337:mse %f, expected no more than %f\n", kFile, double(mse), 0.5);
        return 3;
    }
    return 0;
}

// --- step comparisons ---

// 32-bit |a - b| with wrap-around, as the codes' arithmetic is defined.
std::int32_t step_of(std::int32_t a, std::int32_t b) {
    // For a = 3 and b = 5, d is 0xFFFFFFFE, s reads -2, and 0u - d gives back 2. Negating as
    // unsigned avoids the undefined overflow that a signed negation can have.
    const std::uint32_t d = static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b);
    const auto s = static_cast<std::int32_t>(d);
    return s < 0 ? static_cast<std::int32_t>(0u - d) : s;
}

// The raw code of a tensor known to be of type T (checked when the operator was restored).
template <typename T> std::int32_t code_at(const Tensor &t, unsigned rank, const long *c) {
    // The cast is unchecked. It relies on check_typed having tested the layout when the operator
    // was constructed, so an operator that uses this must be paired with that check. Going through
    // the layout's own addressing lets a flat and a crouton tensor be read with the same
    // coordinates.
    const auto &l = static_cast<const LayoutTensor<typename T::layout> &>(t);
    return static_cast<std::int32_t>(*static_cast<const typename T::element_type *>(l.element_addr0(rank, c)));
}

// How many codes of dut lie more than allowed steps from ref's over the dims d (rank 4 or 5), and the
// largest step; the elements past the tolerance are logged up to the line cap.
struct StepTally {
    // Callers unpack this struct by position as [fails, max_step]; both fields have the same type,
    // so reordering them would swap the two numbers without a compile error.
    std::int32_t fails = 0;
    std::int32_t max_step = 0;
};
template <typename TType, typename RType, unsigned Rank>
StepTally tally_steps(const Tensor &dut, const Tensor &ref, const unsigned (&d)[Rank], std::int32_t allowed) {
    // Rank comes from the length of d and selects the coordinate count for the reads as well as
    // the log format. With allowed = 2, codes 130 and 128 are within tolerance, while 131 and 128
    // give step 3 and count as a failure.
    StepTally t;
    std::int32_t logged = 0;
    walk(d, [&](const long *c) {
        const std::int32_t a = code_at<TType>(dut, Rank, c);
        const std::int32_t r = code_at<RType>(ref, Rank, c);
        const std::int32_t step = step_of(a, r);
        // Taken before the tolerance test, so the maximum covers accepted elements too and is
        // meaningful in the report of a passing check.
        if (step > t.max_step) t.max_step = step;
        if (step <= allowed) return;
        if (logged < kMaxFailureLines) {
            if constexpr (Rank == 5)
                NN_LOG(11,
                       "%s:379:difference=%d, steps allowed=%d, at index [%zd,%zd,%zd,%zd,%zd], dut val: "
                       "%d, ref val: %d\n",
                       kFile, step, allowed, ssize_t(c[0]), ssize_t(c[1]), ssize_t(c[2]), ssize_t(c[3]), ssize_t(c[4]),
                       a, r);
            else
                NN_LOG(11,
                       "%s:436:difference=%d, steps allowed=%d, at index [%zd,%zd,%zd,%zd], dut val: %d, ref "
                       "val: %d\n",
                       kFile, step, allowed, ssize_t(c[0]), ssize_t(c[1]), ssize_t(c[2]), ssize_t(c[3]), a, r);
            // Counts printed lines separately from failures: the lines stop at the cap while fails
            // keeps growing.
            ++logged;
        }
        ++t.fails;
    });
    return t;
}

// Builds the signature text that the shape messages print for a template instance. A null dynamic
// leaves out the IsDynamic part, as the five-dim form has no such parameter.
std::string impl_text(const char *fn, const char *dut, const char *ref, const char *dynamic) {
    std::string s = "GraphStatus ";
    s += fn;
    s += "(const TType &, const RType &, const Tensor &) [TType = ConcreteTensor<Tdefs::";
    s += dut;
    s += ">, RType = ConcreteTensor<Tdefs::";
    s += ref;
    s += '>';
    if (dynamic != nullptr) {
        s += ", IsDynamic = ";
        s += dynamic;
    }
    s += ']';
    return s;
}

template <typename TType, typename RType, bool IsDynamic>
GraphStatus close_steps_quant(const Tensor &dut, const Tensor &ref, const Tensor &tolerance) {
    // Compares stored codes, not real values, in three stages: shapes, then quantization
    // parameters, then the tally. The order matters, because a step count means something only
    // when both tensors map codes to reals alike.
    if constexpr (!IsDynamic) {
        const int shapes = kxn::check_dims(ref, dut);
        if ((shapes & 0xFF) != 0) return shapes;
    } else {
        // The dynamic form walks dut's current dims and addresses ref by its own: ref must reach as far.
        const auto d = dims4(dut), r = dims4(ref);
        // A ref larger than dut is accepted here and only its leading part is compared. For dut
        // 1x4x4x8 and ref 1x8x8x8 the walk covers the 1x4x4x8 corner.
        for (unsigned k = 0; k < 4; ++k)
            if (d[k] > r[k]) return kxn::check_dims(ref, dut);
    }
    const DTypeScaleOffset dq = dut.get_dtype_intfc();
    // A copy that may be overwritten below, so that the mismatch message shows the parameters the
    // comparison really used.
    DTypeScaleOffset rq = ref.get_dtype_intfc();
    bool mismatch = false;
    // The choice is made at compile time from the registered types. When neither type is quantized
    // there is no parameter to compare and mismatch stays false.
    if constexpr (RType::quantized) {
        mismatch = static_cast<float>(dq.offset) != static_cast<float>(rq.offset) || dq.scale != rq.scale;
    } else if constexpr (TType::quantized) {
        // A plain reference counts as offset 0, scale 1.
        rq.offset = 0;
        rq.scale = 1.0f;
        // Against a plain integer reference the codes are comparable only if dut's codes already
        // are its real values, that is with offset 0 and scale 1.
        mismatch = dq.offset != 0 || dq.scale != 1.0f;
    }
    if (mismatch) {
        NN_LOG(11, "%s:409:quantized tensors have scale or offset mismatch\n", kFile);
        NN_LOG(11, "%s:410:dut offset and scale: %f, %f\n", kFile, double(dq.offset), double(dq.scale));
        NN_LOG(11, "%s:411:ref offset and scale: %f, %f\n", kFile, double(rq.offset), double(rq.scale));
        return 3;
    }
    const auto d = dims4(dut);
    // The signature string is put together only for this logging, so it is built inside the guard.
    if (debug_on()) {
        const std::string fn = impl_text("close_steps_quant", TType::name, RType::name, IsDynamic ? "true" : "false");
        const auto r = dims4(ref);
        // The rank is printed as a literal 4: check_typed admits no other rank for the operators
        // that run this function.
        nyradsp_log(11, "%s:415:%s, dut rank=%zd dims=%zdx%zdx%zdx%zd\n", kFile, fn.c_str(), z(4), z(d[0]), z(d[1]),
                    z(d[2]), z(d[3]));
        nyradsp_log(11, "%s:417:%s, ref rank=%zd dims=%zdx%zdx%zdx%zd\n", kFile, fn.c_str(), z(4), z(r[0]), z(r[1]),
                    z(r[2]), z(r[3]));
    }
    const std::int32_t allowed = trunc_to_i32(scalar_at_origin(tolerance));
    const unsigned d4[4] = {d[0], d[1], d[2], d[3]};
    // The pass and fail reports below print the same two totals; only the failing branch returns
    // 3.
    const auto [fails, max_step] = tally_steps<TType, RType>(dut, ref, d4, allowed);
    if (fails > 0) {
        NN_LOG(11, "%s:446:total number of elements that are further than %d steps: %d\n", kFile, allowed, fails);
        NN_LOG(11, "%s:447:maximum step difference: %d\n", kFile, max_step);
        return 3;
    }
    NN_LOG(11, "%s:449:total number of elements that are further than %d steps: %d\n", kFile, allowed, 0);
    NN_LOG(11, "%s:450:maximum step difference: %d\n", kFile, max_step);
    return 0;
}

template <typename TType, typename RType>
GraphStatus close_steps_5D_quant(const Tensor &dut, const Tensor &ref, const Tensor &tolerance) {
    const int shapes = kxn::check_dims(ref, dut);
    if ((shapes & 0xFF) != 0) return shapes;
    const DTypeScaleOffset dq = dut.get_dtype_intfc(), rq = ref.get_dtype_intfc();
    // A difference in quantization parameters answers 3, the same status as elements out of
    // tolerance; the log line tells the two apart.
    if (dq.offset != rq.offset || dq.scale != rq.scale) {
        NN_LOG(11, "%s:353:quantized tensors have scale or offset mismatch\n", kFile);
        return 3;
    }
    // Plain arrays, because tally_steps and walk take their rank from the array's length; with
    // five entries the walk includes the innermost dim.
    unsigned d[5], r[5];
    for (unsigned k = 0; k < 5; ++k) {
        d[k] = dut.dim(k);
        r[k] = ref.dim(k);
    }
    if (debug_on()) {
        const std::string fn = impl_text("close_steps_5D_quant", TType::name, RType::name, nullptr);
        nyradsp_log(11, "%s:357:%s, dut rank=%zd dims=%zdx%zdx%zdx%zdx%zd\n", kFile, fn.c_str(), z(5), z(d[0]), z(d[1]),
                    z(d[2]), z(d[3]), z(d[4]));
        nyradsp_log(11, "%s:359:%s, ref rank=%zd dims=%zdx%zdx%zdx%zdx%zd\n", kFile, fn.c_str(), z(5), z(r[0]), z(r[1]),
                    z(r[2]), z(r[3]), z(r[4]));
    }
    const std::int32_t allowed = trunc_to_i32(scalar_at_origin(tolerance));
    const auto [fails, max_step] = tally_steps<TType, RType>(dut, ref, d, allowed);
    NN_LOG(11, "%s:389:total number of elements that are further than %d steps: %d\n", kFile, allowed, fails);
    NN_LOG(11, "%s:390:maximum step difference: %d\n", kFile, max_step);
    // Both totals are logged whatever the outcome, so the status is the only thing left to decide.
    return fails > 0 ? 3 : 0;
}

int close_steps_plain(const Tensor &dut, const Tensor &ref, const Tensor &tolerance) {
    const int shapes = kxn::check_dims(ref, dut);
    if ((shapes & 0xFF) != 0) return shapes;
    // Kept as a float, unlike in the quantized forms: the values compared are those of read_real,
    // and a tolerance of 0.5 is meaningful for them.
    const float tol = scalar_at_origin(tolerance);
    const auto d = dims4(dut);
    if (d[0] == 0) {
        NN_LOG(11, "%s:724:total number of elements that are further than %f steps: %d\n", kFile, double(tol), 0);
        return 0;
    }
    std::int32_t fails = 0, logged = 0;
    // Shared by both ranks; it counts a failure and does not stop the walk, so the final report
    // gives the full total. A difference equal to tol is accepted.
    const auto check = [&](const long *c, unsigned rank) {
        const float a = read_real(dut, rank, c), r = read_real(ref, rank, c);
        const float diff = std::fabs(a - r);
        if (!(diff > tol)) return;
        if (logged < kMaxFailureLines) {
            if (rank == 5)
                NN_LOG(11,
                       "%s:696:difference=%f, steps allowed=%f, at index [%zd,%zd,%zd,%zd,%zd], dut val: %f, ref "
                       "val: %f\n",
                       kFile, double(diff), double(tol), ssize_t(c[0]), ssize_t(c[1]), ssize_t(c[2]), ssize_t(c[3]),
                       ssize_t(c[4]), double(a), double(r));
            else
                NN_LOG(11,
                       "%s:712:difference=%f, steps allowed=%f, at index [%zd,%zd,%zd,%zd], dut val: %f, ref val: "
                       "%f\n",
                       kFile, double(diff), double(tol), ssize_t(c[0]), ssize_t(c[1]), ssize_t(c[2]), ssize_t(c[3]),
                       double(a), double(r));
            ++logged;
        }
        ++fails;
    };
    const unsigned rank = dut.rank();
    // Any other rank is refused at its first element; a tensor without elements passes.
    const bool ranked = walk4(d, [&](const long *c) {
        if (rank == 4) {
            check(c, 4);
            return true;
        }
        if (rank != 5) return false;
        // The walk covers four dims, so for rank 5 its coordinate is copied into a five-entry one
        // and the innermost dim is run through here.
        long c5[5] = {c[0], c[1], c[2], c[3], 0};
        for (; c5[4] < long(dut.dim(4)); ++c5[4])
            check(c5, 5);
        return true;
    });
    // The callback answers false for an unsupported rank and for nothing else, so a stopped walk
    // can be translated directly into this status. Elements out of tolerance are reported through
    // fails instead.
    if (!ranked) return 31;
    NN_LOG(11, "%s:724:total number of elements that are further than %f steps: %d\n", kFile, double(tol), fails);
    return fails > 0 ? 3 : 0;
}

// --- signal-to-noise and bit-exact checks ---

int snr_threshold_impl(const Tensor &dut, const Tensor &ref, float threshold) {
    const int shapes = kxn::check_dims(ref, dut);
    if ((shapes & 0xFF) != 0) return shapes;
    const auto d = dims4(dut);
    NN_LOG(11, "%s:465:snr_threshold dims: [%zu, %zu, %zu, %zu]\n", kFile, std::size_t(d[0]), std::size_t(d[1]),
           std::size_t(d[2]), std::size_t(d[3]));
    float signal = 0.0f, noise = 0.0f;
    walk4(d, [&](const long *c) {
        const float s = read_real(ref, 4, c);
        signal = std::fmaf(s, s, signal);
        const float e = read_real(ref, 4, c) - read_real(dut, 4, c);
        noise = std::fmaf(e, e, noise);
    });
    NN_LOG(11, "%s:476:snr_threshold, signal: %f, noise: %f\n", kFile, double(signal), double(noise));
    // Without noise the logarithm would be minus infinity; identical tensors are given an infinite
    // ratio outright, which no finite threshold exceeds. This also covers an empty tensor, whose
    // sums stay 0.
    const float ratio = noise == 0.0f ? INFINITY : 10.0f * (std::log10(signal) - std::log10(noise));
    if (threshold > ratio) {
        NN_LOG(11, "%s:484:SNR of: %f is less than specified threshold of: %f\n", kFile, double(ratio),
               double(threshold));
        return 3;
    }
    NN_LOG(11, "%s:487:SNR of: %f is greater than specified threshold of: %f\n", kFile, double(ratio),
           double(threshold));
    return 0;
}

int snr_threshold_depth_impl(const Tensor &dut, const Tensor &ref, float threshold) {
    const int shapes = kxn::check_dims(ref, dut);
    if ((shapes & 0xFF) != 0) return shapes;
    const auto d = dims4(dut);
    if (d[0] == 0) return 0;
    // Three dims only: the walk visits columns and the callback runs over the depth itself. A bad
    // column therefore cannot be hidden by good ones, as it can be in the pooled form above.
    const unsigned columns[3] = {d[0], d[1], d[2]};
    // Each (batch, row, column) is judged over its depth; the first one below the threshold fails the check.
    const bool passed = walk(columns, [&](const long *c) {
        // Fresh sums for each column; carrying them over would mix its neighbours into its ratio.
        float signal = 0.0f, noise = 0.0f;
        for (long k[4] = {c[0], c[1], c[2], 0}; k[3] < long(d[3]); ++k[3]) {
            const float s = read_real(ref, 4, k);
            signal = std::fmaf(s, s, signal);
            const float e = read_real(ref, 4, k) - read_real(dut, 4, k);
            noise = std::fmaf(e, e, noise);
        }
        // An exact column passes whatever the threshold, and so does one of depth 0, for which the
        // loop adds nothing.
        if (noise == 0.0f) return true;
        const float ratio = 10.0f * (std::log10(signal) - std::log10(noise));
        if (!(threshold > ratio)) return true;
        NN_LOG(11, "%s:534:Location [%zu, %zu, %zu] SNR of: %f is less than specified threshold of: %f\n", kFile,
               std::size_t(c[0]), std::size_t(c[1]), std::size_t(c[2]), double(ratio), double(threshold));
        // Stops the walk, so the log names one location and later columns are not examined.
        return false;
    });
    return passed ? 0 : 3;
}

// Width in bits of one stored element, or 0 for a type that bit_exact_impl does not support. A
// type added here also needs a matching case in same_bits unless it is 32 bits wide.
unsigned bit_width(DType t) {
    switch (t) {
    case DType::QUInt8:
    case DType::QInt8:
        return 8;
    case DType::QUInt16:
    case DType::QInt16:
    case DType::Float16:
        return 16;
    case DType::Float32:
    case DType::Int32:
    case DType::QInt32:
        return 32;
    default:
        return 0;
    }
}
// Compares storage, not values: +0.0 and -0.0 differ, while two NaNs with the same pattern are
// equal. The default case reads four bytes, so width must be 8, 16 or 32; the caller has already
// turned 0 away.
bool same_bits(const void *a, const void *b, unsigned width) {
    switch (width) {
    case 8:
        return *static_cast<const std::uint8_t *>(a) == *static_cast<const std::uint8_t *>(b);
    case 16: {
        std::uint16_t x, y;
        // Copying the bytes out avoids reading through a pointer of the wrong type or alignment.
        std::memcpy(&x, a, 2);
        std::memcpy(&y, b, 2);
        return x == y;
    }
    default: {
        std::uint32_t x, y;
        std::memcpy(&x, a, 4);
        std::memcpy(&y, b, 4);
        return x == y;
    }
    }
}

int bit_exact_impl(const Tensor &dut, const Tensor &ref, float fraction) {
    const int shapes = kxn::check_dims(ref, dut);
    if ((shapes & 0xFF) != 0) return shapes;
    const DType dt = dut.get_dtype_intfc().dtype;
    // Must precede the comparison: a single width is used for both tensors, and equal bits of
    // different types would not mean equal values.
    if (ref.get_dtype_intfc().dtype != dt) {
        NN_LOG_ERROR("%s:565::ERROR:non matching tensor types in bit_exact.\n", kFile);
        return kxn::kStatusFailed;
    }
    const unsigned width = bit_width(dt);
    if (width == 0) {
        NN_LOG_ERROR("%s:574::ERROR:unsupported number of bits used in tensor in bit_exact.\n", kFile);
        return 7;
    }
    const auto d = dims4(dut);
    const std::uint32_t total = d[0] * d[1] * d[2] * d[3];
    const unsigned rank = dut.rank();
    std::uint32_t count = 0;
    // Only the first four dims are walked; further coordinates stay 0, inside every tensor.
    walk4(d, [&](const long *c) {
        // The addresses come from each tensor's own element access, so the two may arrange their
        // elements differently in memory.
        if (!same_bits(dut.element_addr(rank, c, nullptr), ref.element_addr(rank, c, nullptr), width)) ++count;
    });
    const float ratio = static_cast<float>(count) / static_cast<float>(total);
    // The limit is exclusive: with fraction 0 a single differing element fails, and with 0.25 one
    // in four is still accepted.
    if (ratio > fraction) {
        NN_LOG_ERROR("%s:648::ERROR:There are %lu non exact elements out of a total of %lu\n", kFile,
                     static_cast<unsigned long>(count), static_cast<unsigned long>(total));
        NN_LOG_ERROR("%s:650::ERROR:Fraction of non exact elements is: %f which is greater than the specified "
                     "threshold of: %f\n",
                     kFile, double(ratio), double(fraction));
        return 3;
    }
    return 0;
}

// --- operator classes ---

using kxn::debug_ops::as_layout;
using kxn::debug_ops::has_element_type;
using kxn::debug_ops::has_origin_element;
using kxn::debug_ops::refuse;

using In = const Tensor *const *;

// Inputs 0 and 1 hold elements; inputs from First on are read at their origin.
template <unsigned First, unsigned NI> void check_generic(In in) {
    // Run from the operator's constructor, before any execution. First equal to NI means that no
    // further input is inspected, which suits the forms whose extra inputs are not read.
    if (!has_element_type(in[0]) || !has_element_type(in[1])) refuse(kFile, "dut or ref holds no elements");
    for (unsigned k = First; k < NI; ++k)
        if (!has_origin_element(in[k])) refuse(kFile, "a tolerance input holds no element");
}
template <typename TType, typename RType, unsigned Rank> void check_typed(In in) {
    // A null from as_layout means that the tensor is not of the expected type. This test is what
    // the unchecked casts in code_at depend on, and the rank test is what lets the tally use a
    // fixed number of coordinates.
    if (as_layout<TType>(in[0]) == nullptr || as_layout<RType>(in[1]) == nullptr)
        refuse(kFile, "dut or ref is not of the operator's types");
    if (in[0]->rank() != Rank || in[1]->rank() != Rank) refuse(kFile, "dut or ref is not of the operator's rank");
    // The tolerance is read at its origin during execution, so it must have an element there.
    if (!has_origin_element(in[2])) refuse(kFile, "the tolerance input holds no element");
}

// The validation of the "_dyn" forms: they have no outputs to give a dynamic state to.
int close_validation(In /*in*/) {
    return 0;
}
int close_steps_quant_validation(In /*in*/) {
    return 0;
}

// One class template for all the checks: NI is the input count, Run the comparison, Check the
// constructor-time test and Flags the value reported by get_op_flags. There are no outputs, so the
// status from execute is the operator's whole result. Check has to cover whatever Run assumes
// about its inputs.
template <unsigned NI, auto Run, auto Check, unsigned Flags> class VerifyOp final : public kxn::TypicalOpIoBase<0, NI> {
public:
    // The base constructor runs first, so inputs is available when Check looks at it.
    explicit VerifyOp(kxn::Deserz &d) : kxn::TypicalOpIoBase<0, NI>(d) { Check(this->inputs.data()); }

    int execute(kxn::OpGraph * /*graph*/, kxn::OsS /*context*/) const override { return run(); }
    // Nothing is set up ahead of time; the comparison reads its inputs afresh on each execution.
    int prepare(kxn::OpIoPtrs const & /*io*/, bool /*flag*/) override { return 0; }
    unsigned get_op_flags() const override { return Flags; }
    const char *get_description() const override { return ""; }

private:
    int run() const { return Run(this->inputs.data()); }
};

// This and the following run_* functions unpack the input array into named arguments. They share
// one signature so that VerifyOp can take any of them as a template argument; the indices they use
// must stay below the operator's NI.
int run_close_eps(In in) {
    return close_with_epsilon_wrapper(*in[0], *in[1], *in[2]);
}
int run_close_eps_frac(In in) {
    return close_with_epsilon_fraction_wrapper(*in[0], *in[1], *in[2], *in[3]);
}
int run_close_default(In in) {
    return close_default_epsilon_wrapper(*in[0], *in[1]);
}
int run_close_abs_rel(In in) {
    return close_with_abs_rel_tolerance(*in[0], *in[1], *in[2], *in[3], *in[4]);
}
// Pairs the comparison with its validation function and lets the wrapper run them; the comparison
// itself is the same one that the static five-input form uses.
int run_close_dyn(In in) {
    return kxn::dyn_validation_general<&run_close_abs_rel, &close_validation>::wrapper_impl(in);
}
int run_close_mse(In in) {
    return close_mse_imp(*in[0], *in[1]);
}
int run_close_cap(In in) {
    return close_with_epsilon_capref(*in[0], *in[1], *in[2]);
}
template <typename T, typename R, bool Dyn> int run_steps(In in) {
    return close_steps_quant<T, R, Dyn>(*in[0], *in[1], *in[2]);
}
// Passes Dyn = true, which replaces the equal-shape requirement with the test that ref reaches at
// least as far as dut.
template <typename T, typename R> int run_steps_dyn(In in) {
    return kxn::dyn_validation_general<&run_steps<T, R, true>, &close_steps_quant_validation>::wrapper_impl(in);
}
template <typename T, typename R> int run_steps_5d(In in) {
    return close_steps_5D_quant<T, R>(*in[0], *in[1], *in[2]);
}
// Without a threshold input the limit is 40 dB, a signal power ten thousand times that of the
// noise.
int run_snr_default(In in) {
    return snr_threshold_impl(*in[0], *in[1], 40.0f);
}
int run_snr(In in) {
    return snr_threshold_impl(*in[0], *in[1], scalar_at_origin(*in[2]));
}
// A fraction of 0 means that every element has to match.
int run_bit_exact_default(In in) {
    return bit_exact_impl(*in[0], *in[1], 0.0f);
}
int run_bit_exact(In in) {
    return bit_exact_impl(*in[0], *in[1], scalar_at_origin(*in[2]));
}
int run_steps_plain(In in) {
    return close_steps_plain(*in[0], *in[1], *in[2]);
}
// The same 40 dB default as the pooled form, but required of each column.
int run_snr_depth_default(In in) {
    return snr_threshold_depth_impl(*in[0], *in[1], 40.0f);
}
int run_snr_depth(In in) {
    return snr_threshold_depth_impl(*in[0], *in[1], scalar_at_origin(*in[2]));
}

using CloseEpsOp = VerifyOp<3, &run_close_eps, &check_generic<3, 3>, 6>;
using CloseEpsFracOp = VerifyOp<4, &run_close_eps_frac, &check_generic<4, 4>, 6>;
using CloseDefaultOp = VerifyOp<2, &run_close_default, &check_generic<2, 2>, 6>;
using CloseAbsRelOp = VerifyOp<5, &run_close_abs_rel, &check_generic<2, 5>, 6>;
using CloseDynOp = VerifyOp<5, &run_close_dyn, &check_generic<2, 5>, 0>;
using CloseMseOp = VerifyOp<2, &run_close_mse, &check_generic<2, 2>, 6>;
using CloseCapOp = VerifyOp<3, &run_close_cap, &check_generic<3, 3>, 6>;
// The aliases tie a comparison to the check that makes it valid: run_steps and its dynamic form
// need rank 4, run_steps_5d needs rank 5. Changing one side without the other would let the tally
// read coordinates the tensors do not have.
template <typename T, typename R> using StepsDynOp = VerifyOp<3, &run_steps_dyn<T, R>, &check_typed<T, R, 4>, 6>;
template <typename T, typename R> using StepsOp = VerifyOp<3, &run_steps<T, R, false>, &check_typed<T, R, 4>, 6>;
template <typename T, typename R> using Steps5dOp = VerifyOp<3, &run_steps_5d<T, R>, &check_typed<T, R, 5>, 6>;
using SnrDefaultOp = VerifyOp<2, &run_snr_default, &check_generic<2, 2>, 6>;
using SnrOp = VerifyOp<3, &run_snr, &check_generic<2, 3>, 6>;
using BitExactDefaultOp = VerifyOp<2, &run_bit_exact_default, &check_generic<2, 2>, 6>;
using BitExactOp = VerifyOp<3, &run_bit_exact, &check_generic<2, 3>, 6>;
using StepsPlainOp = VerifyOp<3, &run_steps_plain, &check_generic<2, 3>, 6>;
using SnrDepthDefaultOp = VerifyOp<2, &run_snr_depth_default, &check_generic<2, 2>, 6>;
using SnrDepthOp = VerifyOp<3, &run_snr_depth, &check_generic<2, 3>, 6>;

namespace T = Tdefs;

// Associates each operator name and input signature with a class. One name can appear several
// times: "v::Close" is registered for two to five inputs, and one class can serve several
// signatures, as the first two Close_Steps_Quant_dyn entries do. The template types must suit the
// signature beside them, since code_at reads elements by those types.
constexpr kxn::OpImplDef kCloseOps[] = {
    kxn::op_entry<CloseEpsOp>("v::Close", "Close@t*3"),
    kxn::op_entry<CloseEpsFracOp>("v::Close", "Close@t*4"),
    kxn::op_entry<CloseDefaultOp>("v::Close", "Close@t*2"),
    kxn::op_entry<CloseAbsRelOp>("v::Close", "Close@t*5"),
    kxn::op_entry<CloseDynOp>("v::Close_dyn", "Close_dyn@t*5"),
    kxn::op_entry<StepsDynOp<T::QuantUint8, T::QuantUint8>>("v::Close_Steps_Quant_dyn", "Close_Steps_Quant_dyn@fB*2.t"),
    kxn::op_entry<StepsDynOp<T::QuantUint8, T::QuantUint8>>("v::Close_Steps_Quant_dyn",
                                                            "Close_Steps_Quant_dyn@FB.fB.t"),
    kxn::op_entry<StepsDynOp<T::QUint8Crouton, T::QuantUint8>>("v::Close_Steps_Quant_dyn",
                                                               "Close_Steps_Quant_dyn@cB.fB.t"),
    kxn::op_entry<StepsDynOp<T::QUint8Crouton, T::QuantUint8>>("v::Close_Steps_Quant_dyn",
                                                               "Close_Steps_Quant_dyn@CB.fB.t"),
    kxn::op_entry<StepsDynOp<T::QuantUint16, T::QuantUint16>>("v::Close_Steps_Quant_dyn",
                                                              "Close_Steps_Quant_dyn@fH*2.t"),
    kxn::op_entry<StepsDynOp<T::QuantUint16, T::QuantUint16>>("v::Close_Steps_Quant_dyn",
                                                              "Close_Steps_Quant_dyn@FH.fH.t"),
    kxn::op_entry<StepsDynOp<T::QUint16Crouton, T::QuantUint16>>("v::Close_Steps_Quant_dyn",
                                                                 "Close_Steps_Quant_dyn@cH.fH.t"),
    kxn::op_entry<StepsDynOp<T::QUint16Crouton, T::QuantUint16>>("v::Close_Steps_Quant_dyn",
                                                                 "Close_Steps_Quant_dyn@CH.fH.t"),
    kxn::op_entry<CloseMseOp>("v::Close_mse", "Close_mse@t*2"),
    kxn::op_entry<CloseCapOp>("v::Close_cap", "Close_cap@t*3"),
    kxn::op_entry<Steps5dOp<T::QuantUint8_5D, T::QuantUint8_5D>>("v::Close_Steps_Quant", "Close_Steps_Quant@f5B*2.t"),
    kxn::op_entry<Steps5dOp<T::QuantUint8_5D, T::QuantUint8_5D>>("v::Close_Steps_Quant", "Close_Steps_Quant@F5B.f5B.t"),
    kxn::op_entry<Steps5dOp<T::QuantUint16_5D, T::QuantUint16_5D>>("v::Close_Steps_Quant", "Close_Steps_Quant@f5H*2.t"),
    kxn::op_entry<Steps5dOp<T::QuantUint16_5D, T::QuantUint16_5D>>("v::Close_Steps_Quant",
                                                                   "Close_Steps_Quant@F5H.f5H.t"),
    kxn::op_entry<StepsOp<T::QuantUint8, T::QuantUint8>>("v::Close_Steps_Quant", "Close_Steps_Quant@fB*2.t"),
    kxn::op_entry<StepsOp<T::QuantUint8, T::QuantUint8>>("v::Close_Steps_Quant", "Close_Steps_Quant@FB.fB.t"),
    kxn::op_entry<StepsOp<T::QuantUint16, T::QuantUint16>>("v::Close_Steps_Quant", "Close_Steps_Quant@fH*2.t"),
    kxn::op_entry<StepsOp<T::QuantUint16, T::QuantUint16>>("v::Close_Steps_Quant", "Close_Steps_Quant@FH.fH.t"),
    kxn::op_entry<StepsOp<T::QUint8Crouton, T::QUint8Crouton>>("v::Close_Steps_Quant", "Close_Steps_Quant@cB*2.t"),
    kxn::op_entry<StepsOp<T::QUint8Crouton, T::QuantUint8>>("v::Close_Steps_Quant", "Close_Steps_Quant@cB.fB.t"),
    kxn::op_entry<StepsOp<T::QUint8Crouton, T::QUint8Crouton>>("v::Close_Steps_Quant", "Close_Steps_Quant@CB.cB.t"),
    kxn::op_entry<StepsOp<T::QUint8Crouton, T::QuantUint8>>("v::Close_Steps_Quant", "Close_Steps_Quant@CB.fB.t"),
    kxn::op_entry<StepsOp<T::QUint16Crouton, T::QUint16Crouton>>("v::Close_Steps_Quant", "Close_Steps_Quant@cH*2.t"),
    kxn::op_entry<StepsOp<T::QUint16Crouton, T::QuantUint16>>("v::Close_Steps_Quant", "Close_Steps_Quant@cH.fH.t"),
    kxn::op_entry<StepsOp<T::QUint16Crouton, T::QuantUint16>>("v::Close_Steps_Quant", "Close_Steps_Quant@CH.fH.t"),
    kxn::op_entry<StepsOp<T::QuantInt8, T::QuantInt8>>("v::Close_Steps_Quant", "Close_Steps_Quant@fb*2.t"),
    kxn::op_entry<StepsOp<T::QuantInt16, T::QuantInt16>>("v::Close_Steps_Quant", "Close_Steps_Quant@fh*2.t"),
    kxn::op_entry<StepsOp<T::QuantInt32, T::QuantInt32>>("v::Close_Steps_Quant", "Close_Steps_Quant@fs*2.t"),
    kxn::op_entry<StepsOp<T::QuantInt32, T::Int32>>("v::Close_Steps_Quant", "Close_Steps_Quant@fs.fi.t"),
    kxn::op_entry<StepsOp<T::Int32Crouton, T::Int32>>("v::Close_Steps_Quant", "Close_Steps_Quant@ci.fi.t"),
    kxn::op_entry<SnrDefaultOp>("v::SNR_Threshold", "SNR_Threshold@t*2"),
    kxn::op_entry<SnrOp>("v::SNR_Threshold", "SNR_Threshold@t*3"),
    kxn::op_entry<BitExactDefaultOp>("v::Bit_Exact", "Bit_Exact@t*2"),
    kxn::op_entry<BitExactOp>("v::Bit_Exact", "Bit_Exact@t*3"),
    kxn::op_entry<StepsPlainOp>("v::Close_Steps_Plain", "Close_Steps_Plain@t*3"),
    kxn::op_entry<SnrDepthDefaultOp>("v::SNR_Threshold_Depth", "SNR_Threshold_Depth@t*2"),
    kxn::op_entry<SnrDepthOp>("v::SNR_Threshold_Depth", "SNR_Threshold_Depth@t*3"),
};
// Turns a dropped or doubled table entry into a compile error; adding an operator on purpose means
// updating the count as well.
static_assert(std::size(kCloseOps) == 42, "the verification file registers 42 implementations");

} // namespace

// Hands the table to the registration macro under this file's name; an operator class that is left
// out of the table is not registered by it.
KXN_OP_FILE("debug/close", kCloseOps)

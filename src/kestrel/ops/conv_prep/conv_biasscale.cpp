// The scale and bias preparation in front of every matrix-unit convolution: the combined float scale, its Q16
// inverse, the matrix unit's scale words, the bias in accumulator units with the activation zero point folded
// in, and the interleaved bias-and-scale blocks the kernels read.
//
// Where the graph's tensors do not hold what an operator would read or write (an output smaller than the
// channels it receives, a bias row past its tensor), the operator logs and answers 7 without writing.
// Float-to-integer conversions saturate (NaN gives 0) instead of leaving the result to the compiler.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "conv_biasscale.h"
#include "element_access.h"
#include "hwy/cache_control.h"
#include "kept_results.h"
#include "kxn/concrete_tensor.h"
#include "kxn/dyn_validation.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "weight_op.h"

namespace kxn::conv {

namespace {

constexpr const char *kFile = "conv_biasscale";
// Lines whose texts are fixed with the convolution operators name their source, conv_opt.
constexpr const char *kOpSourceFile = "conv_opt";
constexpr int kRefused = kWeightOperandsRefused;

using u32 = std::uint32_t;
using i64 = std::int64_t;
template <typename T> using CT = ConcreteTensor<T>;
using namespace Tdefs;

constexpr u32 kAllOnesMarker = 0x3F7FFFFFu;

// The padded channel count of the kernels' groups of 32: 0 stays 0, 1 gives 32, 32 stays 32 and 33
// gives 64. The room checks and the padding loops both go through this function, so a buffer that
// passes a check also holds its padding.
u32 up32(u32 n) {
    return (n + 31) / 32 * 32;
}
u32 bits_of(float f) {
    return std::bit_cast<u32>(f);
}

u32 word_of(const Tensor &t) {
    return scalar_word(t);
}
// The same word read as signed, so a parameter such as a shift or a zero point can be negative.
std::int32_t int_of(const Tensor &t) {
    return static_cast<std::int32_t>(word_of(t));
}

// Truncates toward zero once the value is known to fit. The limits are tested before the cast
// because a cast of an out-of-range or NaN double to an integer is undefined in C++. Rounding is
// the caller's job: it passes a value that is already rounded or has its half added.
std::int32_t saturate_i32(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}
i64 saturate_i64(double v) {
    if (std::isnan(v)) return 0;
    // The limit sits a little below 2^63 (about 9.223e18), so the cast below it is in range;
    // values between the two go to the maximum as well.
    if (v >= 9.2e18) return std::numeric_limits<i64>::max();
    if (v <= -9.2e18) return std::numeric_limits<i64>::min();
    return static_cast<i64>(v);
}
// Ties go away from zero whatever the current rounding mode: 2.5 gives 3 and -2.5 gives -3.
double round_half_away(double v) {
    return std::round(v);
}
// A float plus a half of its sign, exact in a double: truncating it rounds half away from zero, as
// round_half_away does, without a library call (above 2^52 the float is an integer, which the half leaves).
double plus_half_away(float q) {
    const double v = static_cast<double>(q);
    // For example -2.5 becomes -3.0 and truncates to -3, while 2.4 becomes 2.9 and truncates to 2.
    // A NaN fails the comparison, stays NaN through the addition, and the saturating conversion
    // then turns it into 0.
    return v < 0 ? v - 0.5 : v + 0.5;
}
// Per-channel float quotients come in runs of this many channels, divided a vector at a time.
constexpr u32 kQuotientRun = 64;

// A flat tensor's elements, valid or not, from its origin.
template <typename T> auto *data_of(CT<T> &t) {
    return origin_of(t);
}
// The const form keeps input tensors read-only; neither form checks a range, so each operator
// compares its counts with storage() before it uses the pointer.
template <typename T> const auto *data_of(const CT<T> &t) {
    return origin_of(t);
}
// The element count that bounds checks are made against. It can differ from dim(3), which is the
// logical channel count, and a loop that trusts only the dimension could run past the buffer.
template <typename T> u32 storage(const CT<T> &t) {
    return t.total_storage_elements();
}

// Logs the shortfall and nothing more; the caller still has to return kRefused itself, which most
// do with a comma expression. The check belongs before the first write, so that a refused call
// leaves the output as it was.
bool refuse(const char *what, u32 need, u32 have) {
    NN_LOG_ERROR("%s:60::ERROR:%s: %u words needed, %u held\n", kFile, what, need, have);
    return true;
}

// The per-channel float scale of the weights, with its all-ones marker read as 1.0 everywhere.
struct WeightScale {
    const float *v;
    u32 n;
    bool ones;
    // The bits are compared as a signed integer, so +0, -0 and every value with the sign bit set
    // come out as 1.0 in one test. An index past the table also gives 1.0, which lets callers run
    // over padded channels without a check of their own.
    float at(u32 k) const {
        if (ones || k >= n) return 1.0f;
        const float a = v[k];
        return static_cast<std::int32_t>(bits_of(a)) <= 0 ? 1.0f : a;
    }
};
// The marker is looked for in the first element only and by exact bits, since as a float it lies
// so close to 1.0 that a tolerance would confuse the two. An empty table has no marker and is not
// read; at() then answers 1.0 for each index.
WeightScale weight_scale(const CT<PlainFloat> &w) {
    const u32 n = storage(w);
    const float *v = data_of(w);
    return {v, n, n != 0 && bits_of(v[0]) == kAllOnesMarker};
}

// --- combine_scales ---

template <typename Out>
int combine_with(CT<Out> &out, const CT<PlainFloat> &wscale, const CT<PlainFloat> &second, float s) {
    // The channel count comes from the second factor, not from the weight scales. A weight table
    // shorter than C is accepted, because its missing entries count as 1.0, but a second table
    // shorter than C is refused.
    const u32 C = second.dim(3), padded = up32(C);
    if (padded > storage(out) || C > storage(second)) return (refuse("combine_scales", padded, storage(out)), kRefused);
    const WeightScale a = weight_scale(wscale);
    const float *b = data_of(second);
    auto *o = data_of(out);
    // The channels that have both factors a vector at a time; those past either table one at a time.
    const u32 both = a.ones ? C : std::min(C, a.n);
    // The output cells may be declared as 32-bit integers (the updateable form), yet what is
    // stored is the float's bits, hence the cast through void. A null first factor stands for the
    // all-ones case.
    wprep_fast::scale_products(static_cast<float *>(static_cast<void *>(o)), a.ones ? nullptr : a.v, b, s, both);
    // Finishes the channels short of a weight scale and then the padding. With C = 40 and a
    // one-entry weight table that is not the marker, channel 0 is done above, channels 1 to 39
    // become b[k] * s, and 40 to 63 become plain s. A weight table longer than C still contributes
    // to the padding channels.
    for (u32 k = both; k < padded; ++k) {
        const float bk = k<C &&static_cast<std::int32_t>(bits_of(b[k]))> 0 ? b[k] : 1.0f;
        const float v = a.at(k) * bk * s;
        // Copies the bits rather than assigning: an assignment to an integer cell would convert
        // the float to a whole number.
        std::memcpy(&o[k], &v, 4);
    }
    return 0;
}

int conv_combine_scales(CT<PlainFloat> &out, const CT<PlainFloat> &w, const CT<PlainFloat> &b, const Tensor &t,
                        OpGraph *, OsS) {
    return combine_with(out, w, b, ops::scalar_at_origin(t));
}
// Takes the factor from the output's own interface scale and ignores the scalar tensor, so a
// changed output encoding changes the result without a new input. The output is typed as quantized
// integers but holds float bits, which a reader has to reinterpret.
int conv_combine_scales_updateable(CT<QuantInt32> &out, const CT<PlainFloat> &w, const CT<PlainFloat> &b,
                                   const Tensor &, OpGraph *, OsS) {
    return combine_with(out, w, b, out.interface_scale());
}

// --- invscale_to_qi32 ---

// One inverse scale computation: its input is the scales.
struct InverseCall {
    std::int32_t *out;
    u32 C, padded;
};
// The three members fill 8 + 4 + 4 bytes. A new member that introduces padding would put
// indeterminate bytes into the comparison, and equal calls could then look different.
static_assert(sizeof(InverseCall) == 16, "calls compare as bytes: no padding");
// One store per thread, so lookups and updates need no lock.
thread_local ops::KeptResults<InverseCall> t_kept_inverses;

// Computes 65536 / scale for each channel, rounded half away from zero, and fills up to the next
// multiple of 32 with zeros. A scale of 0.5 gives 131072 and a scale of 3.0 gives 21845 (from
// 21845.33). A scale of 2^-15 would give 2^31, one past the range, and is held at 2147483647, as
// is a scale of +0.
int inverse_wtscale_to_qint32(CT<QuantInt32> &out, const CT<PlainFloat> &scale, OpGraph *, OsS) {
    const u32 C = scale.dim(3), padded = up32(C);
    if (padded > storage(out) || C > storage(scale))
        return (refuse("invscale_to_qi32", padded, storage(out)), kRefused);
    const float *s = data_of(scale);
    std::int32_t *o = data_of(out);
    // The words of the scales of an earlier call, given again where the scales are the same.
    using Kept = ops::KeptResults<InverseCall>;
    const InverseCall call{o, C, padded};
    // Only the C scales that are read take part in the comparison; whatever lies behind them in
    // storage cannot influence the words and must not cause a miss.
    const Kept::Bytes scales{s, sizeof(float) * C};
    const Kept::Places places{{reinterpret_cast<std::uint8_t *>(o), sizeof(std::int32_t) * padded}};
    // Decided once, so the lookup here and the store at the end follow the same verdict.
    const bool keep = Kept::keeps({scales}, sizeof(std::int32_t) * padded);
    if (keep && t_kept_inverses.give_again(call, {scales}, places)) return 0;
    float unit[kQuotientRun], q[kQuotientRun];
    std::fill_n(unit, kQuotientRun, 65536.0f);
    // With C = 100 this makes a run of 64 and a run of 36, so the stack arrays never need more
    // than kQuotientRun entries. The quotients stay in q after rounding because the saturating
    // loop needs them again when a run has to be redone.
    for (u32 k0 = 0; k0 < C; k0 += kQuotientRun) {
        const u32 n = std::min(kQuotientRun, C - k0);
        wprep_fast::divide_f32(q, unit, s + k0, n);
        // Quotients outside the 32-bit range (or NaN) saturate: a run that holds one goes by the rule.
        if (wprep_fast::round_words(o + k0, q, nullptr, n, 0) != 0)
            for (u32 j = 0; j < n; ++j)
                o[k0 + j] = saturate_i32(plus_half_away(q[j]));
    }
    // The padding here is zero, unlike the converted biases, whose padding takes the output's
    // offset.
    std::fill(o + C, o + padded, 0);
    if (keep) t_kept_inverses.keep(call, {scales}, places);
    return 0;
}

// --- scale words ---

template <typename Out> int one_word_scales(CT<Out> &out, const CT<PlainFloat> &scale) {
    const u32 D = out.dim(3), C = std::min(scale.dim(3), storage(scale));
    if (D > storage(out)) return (refuse("scale_convert", D, storage(out)), kRefused);
    const float *s = data_of(scale);
    auto *o = data_of(out);
    const u32 held = std::min(C, D);
    wprep_fast::scale_words(o, s, held);
    for (u32 k = held; k < D; ++k)
        o[k] = static_cast<std::int32_t>(conv_scale_word(0.0f));
    return 0;
}

int conv_scale_precompute(CT<Int32> &out, const CT<PlainFloat> &scale, const Tensor &, OpGraph *, OsS) {
    return one_word_scales(out, scale);
}
int conv_scale_precompute_updateable(CT<QuantInt32> &out, const CT<PlainFloat> &scale, const Tensor &, OpGraph *, OsS) {
    return one_word_scales(out, scale);
}

// Pairs fill the output: D words hold D / 2 channels (a pair per channel index below D would run past it).
int conv_scale_precompute_v73(CT<Int32> &out, const CT<PlainFloat> &scale, const Tensor &flags, OpGraph *, OsS) {
    const u32 D = out.dim(3) / 2, C = std::min(scale.dim(3), storage(scale));
    const u32 need = D == 0 ? 0 : pair_position(D - 1) + 2;
    if (need > storage(out)) return (refuse("scale_convert_v73", need, storage(out)), kRefused);
    const u32 F = word_of(flags);
    const float *s = data_of(scale);
    std::int32_t *o = data_of(out);
    for (u32 k = 0; k < D; ++k) {
        const ScaleWordPair p = conv_scale_pair_v73(k < C ? s[k] : 0.0f, F);
        o[pair_position(k)] = static_cast<std::int32_t>(p.a);
        o[pair_position(k) + 1] = static_cast<std::int32_t>(p.b);
    }
    return 0;
}

// Serves both output layouts, and the parameters choose between them. F and W go unchanged into
// the word conversions; count_switch decides on pairs and, for single words, whether it equals 1
// is passed on as well.
template <typename Out>
int v73_scales(CT<Out> &out, const CT<PlainFloat> &scale, u32 F, u32 W, const Tensor &count_switch) {
    const u32 D = out.dim(3), C = std::min(scale.dim(3), storage(scale));
    const std::int32_t S = int_of(count_switch);
    // Pairs need both conditions. With 32 scales, 64 output words and a nonzero switch, 32
    // channels get a pair each. With 64 scales and 64 output words each channel gets a single word
    // whatever the switch says.
    const bool two_words = scale.dim(3) != D && S != 0;
    const u32 K = two_words ? D / 2 : D;
    const u32 need = two_words ? (K == 0 ? 0 : pair_position(K - 1) + 2) : D;
    if (need > storage(out)) return (refuse("scale_convert", need, storage(out)), kRefused);
    const float *s = data_of(scale);
    auto *o = data_of(out);
    for (u32 k = 0; k < K; ++k) {
        const float f = k < C ? s[k] : 0.0f;
        if (two_words) {
            const ScaleWordPair p = conv_v73_scale_pair(f, F, W);
            o[pair_position(k)] = static_cast<std::int32_t>(p.a);
            o[pair_position(k) + 1] = static_cast<std::int32_t>(p.b);
        } else {
            o[k] = static_cast<std::int32_t>(conv_v73_scale_word(f, F, W, S == 1));
        }
    }
    return 0;
}
int conv_v73_scale_precompute(CT<Int32> &out, const CT<PlainFloat> &scale, const Tensor &flags, const Tensor &format,
                              const Tensor &count, OpGraph *, OsS) {
    return v73_scales(out, scale, word_of(flags), word_of(format), count);
}
// The flags tensor is ignored here: the flag word is the output's interface offset, reinterpreted
// as unsigned. The format word and the switch still come from their tensors.
int conv_v73_scale_precompute_updateable(CT<QuantInt32> &out, const CT<PlainFloat> &scale, const Tensor &,
                                         const Tensor &format, const Tensor &count, OpGraph *, OsS) {
    return v73_scales(out, scale, static_cast<u32>(out.interface_offset()), word_of(format), count);
}

// --- bias conversions ---

// The bias's channel count.
u32 bias_channels(const Tensor &bias) {
    return bias.rank() == 4 ? bias.dim(3) : 1;
}

// Channels N .. ceil32(N) - 1 take the output's offset.
template <typename Out> bool bias_room(const CT<Out> &out, u32 N, const char *what) {
    if (up32(N) <= storage(out)) return true;
    refuse(what, up32(N), storage(out));
    return false;
}
// Writes the tail of the last group of 32: for N = 40 that is words 40 to 63, and for N = 32
// nothing. It relies on bias_room having accepted the same N.
template <typename Out> void pad_bias(CT<Out> &out, u32 N) {
    std::int32_t *o = data_of(out);
    std::fill(o + N, o + up32(N), out.interface_offset());
}

// One bias conversion of a float bias: its inputs are the bias, the weight scales it reads and the second
// divisors.
struct BiasCall {
    std::int32_t *out;
    float out_scale;
    std::int32_t shift, pad;
    u32 c, N, weight_scales;
};
// The pointer takes 8 bytes and the six 4-byte members 24. Keep the struct free of padding, and
// add to it any further parameter the result comes to depend on, or a kept result could be
// returned for a different call.
static_assert(sizeof(BiasCall) == 32, "calls compare as bytes: no padding");
thread_local ops::KeptResults<BiasCall> t_kept_biases;

int convert_both(CT<QuantInt32> &out, const Tensor &bias, const CT<PlainFloat> &wscale, const CT<PlainFloat> &second,
                 u32 c, const Tensor &shift) {
    const u32 N = bias_channels(bias);
    if (!bias_room(out, N, "convert_bias")) return kRefused;
    if (N > storage(second)) return (refuse("convert_bias", N, storage(second)), kRefused);
    const WeightScale ws = weight_scale(wscale);
    const float out_scale = out.interface_scale();
    const float *sec = data_of(second);
    const std::int32_t n = int_of(shift);
    std::int32_t *o = data_of(out);
    const ChannelReals bias_at(bias);
    // The words of an earlier call of the same float bias, weight scales (those below the channel count:
    // the marker is the first) and divisors, given again.
    using Kept = ops::KeptResults<BiasCall>;
    // Capped at N so that a longer weight table with the same leading entries still matches an
    // earlier call. The capped count is part of the key, since it decides which channels fall back
    // to a scale of 1.
    const u32 read_scales = std::min(ws.n, N);
    const BiasCall call{o, out_scale, n, out.interface_offset(), c, N, read_scales};
    const Kept::Inputs inputs{
        {bias_at.flat(), sizeof(float) * N}, {ws.v, sizeof(float) * read_scales}, {sec, sizeof(float) * N}};
    const Kept::Places places{{reinterpret_cast<std::uint8_t *>(o), sizeof(std::int32_t) * up32(N)}};
    // flat() can be null, and then the bias has no contiguous floats to compare, so the call is
    // neither looked up nor kept. The same null makes the loop below fetch the values one by one
    // through bias_at.
    const bool keep = bias_at.flat() != nullptr && Kept::keeps(inputs, sizeof(std::int32_t) * up32(N));
    if (keep && t_kept_biases.give_again(call, inputs, places)) return 0;
    // q = bias / s + c / second in floats, each quotient the division's own.
    float b[kQuotientRun], s[kQuotientRun], cs[kQuotientRun], q0[kQuotientRun], q1[kQuotientRun];
    std::fill_n(cs, kQuotientRun, static_cast<float>(c));
    for (u32 k0 = 0; k0 < N; k0 += kQuotientRun) {
        const u32 m = std::min(kQuotientRun, N - k0);
        const float *bk = bias_at.flat() != nullptr ? bias_at.flat() + k0 : b;
        if (bk == b)
            for (u32 j = 0; j < m; ++j)
                b[j] = bias_at[k0 + j];
        // s = out_scale times the weight scale, which is 1 past its table (and everywhere for the marker).
        const u32 scaled = ws.ones || k0 >= ws.n ? 0 : std::min(m, ws.n - k0);
        wprep_fast::scale_products(s, scaled == 0 ? nullptr : ws.v + k0, nullptr, out_scale, scaled);
        std::fill(s + scaled, s + m, out_scale);
        wprep_fast::divide_f32(q0, bk, s, m);
        wprep_fast::divide_f32(q1, cs, sec + k0, m);
        // Sums outside the 32-bit range (or NaN) take the 64-bit rule: a run that holds one goes by it.
        if (wprep_fast::round_words(o + k0, q0, q1, m, n) == 0) continue;
        for (u32 j = 0; j < m; ++j) {
            // The two quotients are added as floats, so the sum carries float rounding before the
            // half is added. The value is held in 64 bits until after the shift, because a sum
            // beyond 32 bits can come back into range there.
            const i64 r = saturate_i64(plus_half_away(q0[j] + q1[j]));
            // Keeps the low 32 bits of the shifted value and does not saturate a second time, in
            // contrast to the inverse scales. The casts go through unsigned types so that the cut
            // is a plain truncation of bits.
            o[k0 + j] = static_cast<std::int32_t>(static_cast<u32>(static_cast<std::uint64_t>(shift_right(r, n))));
        }
    }
    // The padding must be in place before the result is kept, because the kept range covers the
    // padded count.
    pad_bias(out, N);
    if (keep) t_kept_biases.keep(call, inputs, places);
    return 0;
}
int bias_convert_both(CT<QuantInt32> &out, const Tensor &bias, const CT<PlainFloat> &w, const CT<PlainFloat> &second,
                      const Tensor &c, const Tensor &shift, OpGraph *, OsS) {
    return convert_both(out, bias, w, second, word_of(c), shift);
}
// The output's interface offset stands in for the tensor c, which is left unread. The rest of the
// conversion is shared with the plain form.
int bias_convert_both_updateable(CT<QuantInt32> &out, const Tensor &bias, const CT<PlainFloat> &w,
                                 const CT<PlainFloat> &second, const Tensor &, const Tensor &shift, OpGraph *, OsS) {
    return convert_both(out, bias, w, second, static_cast<u32>(out.interface_offset()), shift);
}

// Divides the bias by the output scale times 2^n times the weight scale, with no second term. N is
// the type of the exponent operand, so one body serves a general tensor and an Int32 tensor.
template <typename N>
int bias_convert_v73(CT<QuantInt32> &out, const Tensor &bias, const CT<PlainFloat> &wscale, const N &exponent,
                     OpGraph *, OsS) {
    const u32 Nch = bias_channels(bias);
    if (!bias_room(out, Nch, "convert_bias")) return kRefused;
    const std::int32_t n = int_of(exponent);
    const WeightScale ws = weight_scale(wscale);
    // Zero and negative exponents leave the scale as it is. The cap at 200 changes no result:
    // 2^128 is already infinity in a float, and so is anything above it.
    const float s0 = n > 0 ? out.interface_scale() * std::ldexp(1.0f, std::min(n, 200)) : out.interface_scale();
    std::int32_t *o = data_of(out);
    const ChannelReals bias_at(bias);
    for (u32 k = 0; k < Nch; ++k) {
        const float s = ws.ones ? s0 : s0 * ws.at(k);
        const double q = static_cast<double>(bias_at[k] / s);
        // Only an exponent of exactly 16 rounds; any other truncates toward zero. With s0 = 0.0625
        // a bias of 0.1 gives 1.6, which becomes 2 for n = 16 and 1 for n = 8.
        o[k] = saturate_i32(n == 16 ? round_half_away(q) : std::trunc(q));
    }
    pad_bias(out, Nch);
    return 0;
}

// Produces only the c / divisor term. The first operand lends its channel count and its values are
// not read, so this amounts to a conversion with a bias of zero. The weight scales are looked at
// only for the marker in their first element.
template <typename Out, typename DivT>
int bias_convert_simple(CT<Out> &out, const Tensor &shape, const CT<DivT> &wscale, const CT<DivT> &divisor,
                        const Tensor &c_in, const Tensor &shift, OpGraph *, OsS) {
    const u32 C = shape.dim(3);
    if (!bias_room(out, C, "convert_bias.simple")) return kRefused;
    if (C > storage(divisor)) return (refuse("convert_bias.simple", C, storage(divisor)), kRefused);
    const float c = static_cast<float>(word_of(c_in));
    const std::int32_t n = int_of(shift);
    const float *div = data_of(divisor);
    const bool ones = storage(wscale) != 0 && bits_of(data_of(wscale)[0]) == kAllOnesMarker;
    std::int32_t *o = data_of(out);
    // Same order as in convert_both: divide in floats, round half away, saturate to 64 bits,
    // shift, then cut to 32 bits. For c = 128 and a divisor of 0.5 the shift receives 256.
    auto quotient = [&](float d) {
        return static_cast<std::int32_t>(
            static_cast<u32>(shift_right(saturate_i64(round_half_away(static_cast<double>(c / d))), n)));
    };
    // With the marker set, the first divisor speaks for all channels and the padding is zero, not
    // the output's offset. The test on C avoids reading a divisor when there are no channels.
    if (ones) {
        const std::int32_t q = C == 0 ? 0 : quotient(div[0]);
        std::fill(o, o + C, q);
        std::fill(o + C, o + up32(C), 0);
        return 0;
    }
    // Runs of equal divisors reuse the previous word and save the division and rounding. A NaN
    // never equals its neighbour, so it is computed each time and gives the same word.
    for (u32 k = 0; k < C; ++k)
        o[k] = k > 0 && div[k] == div[k - 1] ? o[k - 1] : quotient(div[k]);
    pad_bias(out, C);
    return 0;
}

// Shifts the padding channels along with the real ones, so the input must hold the rounded-up
// count too.
int bias_adjust(CT<QuantInt32> &out, const CT<QuantInt32> &in, const Tensor &shift, OpGraph *, OsS) {
    const u32 n = up32(in.dim(3));
    if (n > storage(out) || n > storage(in)) return (refuse("adjust_bias", n, storage(out)), kRefused);
    // The shift is given as a negative number: -4 becomes a left shift by 4, which multiplies by
    // 16. The mask keeps the amount within 0 to 31, where a shift of a 32-bit value is defined.
    const u32 k = static_cast<u32>(-int_of(shift)) & 31u;
    const std::int32_t *i = data_of(in);
    std::int32_t *o = data_of(out);
    for (u32 j = 0; j < n; ++j)
        o[j] = static_cast<std::int32_t>(static_cast<u32>(i[j]) << k);
    return 0;
}

// --- bias_scale_shuff ---

template <typename Out, typename Scale, typename Bias>
int scale_bias_shuff(CT<Out> &out, const CT<Scale> &scale, const CT<Bias> &bias, u32 mode, OpGraph *graph) {
    const u32 G = out.dim(1), J = out.dim(2), D = out.dim(3);
    if (D != 64 && D != 128) {
        NN_LOG_ERROR("%s:805::ERROR:Oops, old style bias scale dims\n", kOpSourceFile);
        return 255;
    }
    // Widened to 64 bits before multiplying, so that large dimensions cannot wrap and slip under
    // the storage check.
    const std::uint64_t blocks = std::uint64_t{G} * J;
    const u32 ss = scale.dim(3), bs = bias.dim(3), sw = D == 64 ? 32 : 64;
    if (blocks * D > storage(out))
        return (refuse("bias_scale_shuff", static_cast<u32>(blocks * D), storage(out)), kRefused);
    // Every source vector must lie inside its tensor.
    if (blocks != 0) {
        // The end of the furthest vector read, at the last g and the last j. For G = 2, J = 1 and
        // D = 128 that is 64 + 0 + 64 = 128 scale words and, below, 32 + 0 + 32 = 64 bias words.
        const std::uint64_t last_s = std::uint64_t{sw} * (G - 1) + std::uint64_t{J - 1} * ss + sw;
        const std::uint64_t last_b = std::uint64_t{32} * (G - 1) + std::uint64_t{J - 1} * bs + 32;
        if (last_s > storage(scale) || last_b > storage(bias))
            return (refuse("bias_scale_shuff", static_cast<u32>(std::max(last_s, last_b)), storage(bias)), kRefused);
    }
    const auto *s = data_of(scale);
    const auto *b = data_of(bias);
    auto *o = data_of(out);
    // The convolution's workers read the blocks at every run (see stream_unless_held).
    const bool elsewhere = readers_elsewhere(graph);
    bool streamed = false;
    // Every block is first assembled in v and then written whole, which suits both the plain copy
    // and the streamed one. The flag records whether any block really was streamed, as
    // stream_unless_held may decide otherwise for each.
    const auto put = [&](std::int32_t *blk, const std::int32_t *v) {
        if (!elsewhere)
            std::memcpy(blk, v, std::size_t{D} * 4);
        else if (stream_unless_held(blk, v, std::size_t{D} * 4))
            streamed = true;
    };
    for (u32 g = 0; g < G; ++g)
        for (u32 j = 0; j < J; ++j) {
            // Blocks are stored with j running fastest, whereas in the sources g steps by vectors
            // (sw scales, 32 biases) and j steps by a whole row of the tensor's last dimension.
            auto *blk = o + (std::size_t{j} + std::size_t{g} * J) * D;
            const auto *sv = s + std::size_t{sw} * g + std::size_t{j} * ss;
            const auto *bv = b + std::size_t{32} * g + std::size_t{j} * bs;
            std::int32_t v[128];
            // The short block is the two vectors back to back: 128 bytes are 32 words of scale,
            // then 32 words of bias.
            if (D == 64) {
                std::memcpy(v, sv, 128);
                std::memcpy(v + 32, bv, 128);
                put(blk, v);
                continue;
            }
            for (u32 c = 0; c < 32; ++c) {
                // Channel c of the group: its scale pair in the pair order, and its (bias, 0) slot by the mode.
                const u32 from = (c % 2) * 32 + (c / 2) * 2;
                // Mode 2 puts channels 0 to 15 in the first 64 words and 16 to 31 in the second,
                // in plain order: channel 17 has its scales at 66 and 67 and its bias at 98. Other
                // modes split by even and odd, which puts the same channel's scales at 80 and 81
                // and its bias at 112.
                const u32 to = mode == 2 ? (c / 16) * 64 + (c % 16) * 2 : from + (c % 2) * 32;
                const u32 scale_to = mode == 2 ? to : (c % 2) * 64 + (c / 2) * 2;
                v[scale_to] = static_cast<std::int32_t>(sv[from]);
                v[scale_to + 1] = static_cast<std::int32_t>(sv[from + 1]);
                const u32 bias_to = mode == 2 ? 32 + to : (c % 2) * 64 + 32 + (c / 2) * 2;
                v[bias_to] = static_cast<std::int32_t>(bv[c]);
                v[bias_to + 1] = 0;
            }
            if (mode != 2)
                for (u32 k = 0; k < 32; ++k) {
                    // Any other mode keeps the scale words as they came: 32 then 32.
                    v[k] = static_cast<std::int32_t>(sv[k]);
                    v[64 + k] = static_cast<std::int32_t>(sv[32 + k]);
                }
            put(blk, v);
        }
    // Streamed stores are weakly ordered, so they are flushed once after the last block and before
    // the operator returns. Otherwise a worker could be told the blocks are ready while some are
    // still on their way to memory.
    if (streamed) hwy::FlushStream();
    return 0;
}

template <u32 Mode, typename Out, typename Bias>
int shuff_fixed(CT<Out> &out, const CT<Int32> &scale, const CT<Bias> &bias, OpGraph *g, OsS) {
    return scale_bias_shuff(out, scale, bias, Mode, g);
}
template <typename Out, typename Bias>
int shuff_ex(CT<Out> &out, const CT<Int32> &scale, const CT<Bias> &bias, const Tensor &mode, OpGraph *g, OsS) {
    return scale_bias_shuff(out, scale, bias, word_of(mode), g);
}
// Reports the low byte of the output's dynamic state and touches no data. Its parameter list
// mirrors shuff_ex because the two are handed together to dyn_validation_general, which is given
// one set of arguments.
template <typename Out, typename Bias>
int shuff_validate(CT<Out> &out, const CT<Int32> &, const CT<Bias> &, const Tensor &, OpGraph *, OsS) {
    return static_cast<int>(static_cast<unsigned>(out.get_dynamic_state()) & 0xFFu);
}
template <typename Out, typename Bias>
int shuff_dyn(CT<Out> &out, const CT<Int32> &scale, const CT<Bias> &bias, const Tensor &mode, OpGraph *g, OsS s) {
    return dyn_validation_general<&shuff_ex<Out, Bias>, &shuff_validate<Out, Bias>>::wrapper_impl(out, scale, bias,
                                                                                                  mode, g, s);
}

// --- bias_weight_update ---

// One weight-sum update: its inputs are the placed weights and the bias.
struct SumCall {
    std::int32_t *out;
    std::int32_t z, M;
    u32 F, J, D, taps, din, dout;
};
// 8 bytes of pointer, 8 of z and M, and 24 of counts. Weight dimensions are part of the key
// because equal bytes under another shape give different sums.
static_assert(sizeof(SumCall) == 40, "calls compare as bytes: no padding");

// Subtracts from each bias the channel's weight sum times the zero point z. A bias of 1000, a sum
// of 50 and z = 3 give 850 in the plain case, or -150 when F has bit 0x80 and the bias counts as
// zero. D is the channel count and J the number of bias rows that share the same sums.
template <typename Out, typename W>
int sumweight_update(CT<Out> &out, const CT<W> &weights, std::int32_t z, std::int32_t M, u32 F,
                     const CT<QuantInt32> &bias, OpGraph *graph) {
    const u32 J = out.dim(2), D = out.dim(3);
    const std::uint64_t T = std::uint64_t{J} * D;
    // The bias must hold T words even when the flag says to ignore it, since the check does not
    // look at F.
    if (T > storage(out) || T > storage(bias))
        return (refuse("bias_weight_update", static_cast<u32>(T), storage(bias)), kRefused);
    std::int32_t *o = data_of(out);
    const std::int32_t *b = data_of(bias);
    const bool ignore_bias = (F & 0x80u) != 0;
    // A zero point of 0 makes the correction vanish, so the weights need not be read at all and
    // the result is the bias, or zeros when it is ignored.
    if (z == 0) {
        if (ignore_bias)
            std::fill(o, o + T, 0);
        else
            std::memcpy(o, b, T * 4);
        return 0;
    }
    // The words of an earlier call of the same placed weights and bias, given again: the sums read every byte
    // of the placement, so they are compared instead of summed.
    const u32 taps = weights.dim(0) * weights.dim(1);
    const std::size_t placed = layout_bytes<W>(taps, weights.dim(2), weights.dim(3));
    using Kept = ops::KeptResults<SumCall>;
    // Being inside the template, this gives each combination of output and weight type its own
    // store on each thread. The key does not name the weight layout, so one shared store could
    // mistake the same bytes in another layout for an earlier call.
    thread_local Kept kept;
    const SumCall call{o, z, M, F, J, D, taps, weights.dim(2), weights.dim(3)};
    static constexpr long kOrigin[4] = {0, 0, 0, 0};
    // A placement larger than the tensor's storage gets a null, empty input, so no bytes past the
    // end are compared. keep is then false as well, and the sums are computed afresh.
    const Kept::Inputs inputs{{placed <= weights.total_storage_bytes() ? weights.element_ptr(4, kOrigin) : nullptr,
                               placed <= weights.total_storage_bytes() ? placed : 0},
                              {b, T * 4}};
    const Kept::Places places{{reinterpret_cast<std::uint8_t *>(o), T * 4}};
    const bool keep = placed <= weights.total_storage_bytes() && Kept::keeps(inputs, T * 4);
    if (keep && kept.give_again(call, inputs, places)) return 0;
    const std::span<const std::int32_t> sums = weight_sums(weights, F, M == 2, D, graph);
    if (sums.size() != D) return (refuse("bias_weight_update", D, storage(bias)), kRefused);
    // r is chosen by M, and by bit 0x20 of F only when M is 1, and it reaches the result solely
    // through correction(). The simple path below does not use it.
    const u32 r = M == 2 ? 31 : (M == 1 && (F & 0x20u)) ? 19 : 23;
    if (M <= 0 && J == 1) {
        // The low 32 bits of sum * z, taken from the bias: one loop the compiler vectorises.
        const auto zw = static_cast<u32>(z);
        // The product and the difference are taken in unsigned arithmetic, where overflow wraps;
        // in signed arithmetic it would be undefined.
        for (u32 k = 0; k < D; ++k)
            o[k] =
                static_cast<std::int32_t>((ignore_bias ? 0u : static_cast<u32>(b[k])) - static_cast<u32>(sums[k]) * zw);
    } else {
        for (u32 k = 0; k < D; ++k) {
            // The correction depends on the channel alone, so it is computed once and subtracted
            // in all J rows. With D = 32, row 2 of channel 5 is word 2 * 32 + 5 = 69.
            const std::int32_t p = correction(sums[k], z, M, r);
            for (u32 j = 0; j < J; ++j) {
                const std::size_t at = std::size_t{j} * D + k;
                o[at] = static_cast<std::int32_t>((ignore_bias ? 0u : static_cast<u32>(b[at])) - static_cast<u32>(p));
            }
        }
    }
    if (keep) kept.keep(call, inputs, places);
    return 0;
}

template <typename Out, typename W, typename Z>
int sumweight_bias_update(CT<Out> &out, const CT<W> &w, const Z &zp, const Tensor &mode, const Tensor &flags,
                          const CT<QuantInt32> &bias, OpGraph *graph, OsS) {
    return sumweight_update(out, w, int_of(zp), int_of(mode), word_of(flags), bias, graph);
}
// The zero point is the output's interface offset and the zero-point operand is ignored; mode and
// flags are still read from their tensors.
template <typename Out, typename W, typename Z>
int sumweight_bias_update_updateable(CT<Out> &out, const CT<W> &w, const Z &, const Tensor &mode, const Tensor &flags,
                                     const CT<QuantInt32> &bias, OpGraph *graph, OsS) {
    return sumweight_update(out, w, out.interface_offset(), int_of(mode), word_of(flags), bias, graph);
}
template <typename Out, typename W, typename Z>
int sumweight_validate(CT<Out> &out, const CT<W> &, const Z &, const Tensor &, const Tensor &, const CT<QuantInt32> &,
                       OpGraph *, OsS) {
    return static_cast<int>(static_cast<unsigned>(out.get_dynamic_state()) & 0xFFu);
}
template <typename Out, typename W, typename Z>
int sumweight_bias_update_dyn(CT<Out> &out, const CT<W> &w, const Z &zp, const Tensor &mode, const Tensor &flags,
                              const CT<QuantInt32> &bias, OpGraph *g, OsS s) {
    return dyn_validation_general<&sumweight_bias_update<Out, W, Z>, &sumweight_validate<Out, W, Z>>::wrapper_impl(
        out, w, zp, mode, flags, bias, g, s);
}

// --- operator classes and registrations ---

constexpr unsigned kFlags = 4;

using CombineScales =
    WeightPrepOp<&conv_combine_scales, kFlags, CT<PlainFloat>, CT<PlainFloat>, CT<PlainFloat>, Tensor>;
using CombineScalesU =
    WeightPrepOp<&conv_combine_scales_updateable, kFlags, CT<QuantInt32>, CT<PlainFloat>, CT<PlainFloat>, Tensor>;
using InvScale = WeightPrepOp<&inverse_wtscale_to_qint32, kFlags, CT<QuantInt32>, CT<PlainFloat>>;
using ScaleConvert = WeightPrepOp<&conv_scale_precompute, kFlags, CT<Int32>, CT<PlainFloat>, Tensor>;
using ScaleConvert4 =
    WeightPrepOp<&conv_v73_scale_precompute, kFlags, CT<Int32>, CT<PlainFloat>, Tensor, Tensor, Tensor>;
using ScaleConvertU = WeightPrepOp<&conv_scale_precompute_updateable, kFlags, CT<QuantInt32>, CT<PlainFloat>, Tensor>;
using ScaleConvert4U =
    WeightPrepOp<&conv_v73_scale_precompute_updateable, kFlags, CT<QuantInt32>, CT<PlainFloat>, Tensor, Tensor, Tensor>;
using ScaleConvertV73 = WeightPrepOp<&conv_scale_precompute_v73, 0, CT<Int32>, CT<PlainFloat>, Tensor>;
using ConvertBias =
    WeightPrepOp<&bias_convert_both, kFlags, CT<QuantInt32>, Tensor, CT<PlainFloat>, CT<PlainFloat>, Tensor, Tensor>;
using ConvertBiasU = WeightPrepOp<&bias_convert_both_updateable, kFlags, CT<QuantInt32>, Tensor, CT<PlainFloat>,
                                  CT<PlainFloat>, Tensor, Tensor>;
using ConvertBiasV73 = WeightPrepOp<&bias_convert_v73<Tensor>, kFlags, CT<QuantInt32>, Tensor, CT<PlainFloat>, Tensor>;
using ConvertBiasV73T =
    WeightPrepOp<&bias_convert_v73<CT<Int32>>, kFlags, CT<QuantInt32>, Tensor, CT<PlainFloat>, CT<Int32>>;
using ConvertBiasSimple = WeightPrepOp<&bias_convert_simple<QuantInt32, PlainFloat>, kFlags, CT<QuantInt32>, Tensor,
                                       CT<PlainFloat>, CT<PlainFloat>, Tensor, Tensor>;
using ConvertBiasSimpleTcm =
    WeightPrepOp<&bias_convert_simple<QuantInt32_TCM, PlainFloat_TCM>, kFlags, CT<QuantInt32_TCM>, Tensor,
                 CT<PlainFloat_TCM>, CT<PlainFloat_TCM>, Tensor, Tensor>;
using AdjustBias = WeightPrepOp<&bias_adjust, kFlags, CT<QuantInt32>, CT<QuantInt32>, Tensor>;
template <u32 Mode, typename Bias>
using Shuff = WeightPrepOp<&shuff_fixed<Mode, Int32, Bias>, kFlags, CT<Int32>, CT<Int32>, CT<Bias>>;
template <typename Bias>
using ShuffEx = WeightPrepOp<&shuff_ex<Int32, Bias>, kFlags, CT<Int32>, CT<Int32>, CT<Bias>, Tensor>;
using ShuffVtcm =
    WeightPrepOp<&shuff_ex<Int32_TCM, QuantInt32_TCM>, kFlags, CT<Int32_TCM>, CT<Int32>, CT<QuantInt32_TCM>, Tensor>;
using ShuffDyn =
    WeightPrepOp<&shuff_dyn<Int32_TCM, QuantInt32_TCM>, kFlags, CT<Int32_TCM>, CT<Int32>, CT<QuantInt32_TCM>, Tensor>;
// Z is either a general Tensor or an Int32 tensor for the zero point, and each pair of update
// records below registers both. The flags and the bias close the operand list in the same order as
// in the implementations.
template <auto Impl, typename Out, typename W, typename Z>
using Update = WeightPrepOp<Impl, kFlags, CT<Out>, CT<W>, Z, Tensor, Tensor, CT<QuantInt32>>;
template <typename Out, typename W, typename Z> using Sum = Update<&sumweight_bias_update<Out, W, Z>, Out, W, Z>;
template <typename Out, typename W, typename Z>
using SumU = Update<&sumweight_bias_update_updateable<Out, W, Z>, Out, W, Z>;
template <typename Out, typename W, typename Z> using SumDyn = Update<&sumweight_bias_update_dyn<Out, W, Z>, Out, W, Z>;

using TI = CT<Int32>;
constexpr const char *kUpdate = "v::ConvLayer.opt.bias_weight_update";
constexpr const char *kUpdateU = "v::ConvLayer.opt.bias_weight_update_updateable";
constexpr const char *kShuff = "v::ConvLayer.opt.bias_scale_shuff";
constexpr const char *kScaleConvert = "v::ConvLayer.opt.scale_convert";
constexpr const char *kScaleConvertU = "v::ConvLayer.opt.scale_convert_updateable";
constexpr const char *kV73Bias = "v::ConvLayer.v73.opt.convert_bias";
constexpr const char *kSimple = "v::ConvLayer.opt.convert_bias.simple";

// Several records share a name and differ in their operand codes, as the two forms of
// scale_convert do with one or three tensors after the scales. The codes after the @ have to agree
// with the operand types of the class on the same row.
constexpr kxn::OpImplDef kBiasScaleOps[] = {
    kxn::op_entry<CombineScales>("v::ConvLayer.opt.combine_scales", "ConvLayer.opt.combine_scales@ff*3.t"),
    kxn::op_entry<CombineScalesU>("v::ConvLayer.opt.combine_scales_updateable",
                                  "ConvLayer.opt.combine_scales_updateable@fs.ff*2.t"),
    kxn::op_entry<InvScale>("v::invscale_to_qi32", "invscale_to_qi32@fs.ff"),
    kxn::op_entry<ScaleConvert>(kScaleConvert, "ConvLayer.opt.scale_convert@fi.ff.t"),
    kxn::op_entry<ScaleConvert4>(kScaleConvert, "ConvLayer.opt.scale_convert@fi.ff.t*2.ni"),
    kxn::op_entry<ScaleConvertU>(kScaleConvertU, "ConvLayer.opt.scale_convert_updateable@fs.ff.t"),
    kxn::op_entry<ScaleConvert4U>(kScaleConvertU, "ConvLayer.opt.scale_convert_updateable@fs.ff.t*2.ni"),
    kxn::op_entry<ScaleConvertV73>("v::ConvLayer.opt.scale_convert_v73", "ConvLayer.opt.scale_convert_v73@fi.ff.t"),
    kxn::op_entry<ConvertBias>("v::ConvLayer.opt.convert_bias", "ConvLayer.opt.convert_bias@fs.t.ff*2.t.ni"),
    kxn::op_entry<ConvertBiasU>("v::ConvLayer.opt.convert_bias_updateable",
                                "ConvLayer.opt.convert_bias_updateable@fs.t.ff*2.t.ni"),
    kxn::op_entry<ConvertBiasV73>(kV73Bias, "ConvLayer.v73.opt.convert_bias@fs.t.ff.ni"),
    kxn::op_entry<ConvertBiasV73T>(kV73Bias, "ConvLayer.v73.opt.convert_bias@fs.t.ff.fi"),
    kxn::op_entry<ConvertBiasSimple>(kSimple, "ConvLayer.opt.convert_bias.simple@fs.s4.ff*2.t.ni"),
    kxn::op_entry<ConvertBiasSimpleTcm>(kSimple, "ConvLayer.opt.convert_bias.simple@Fs.s4.Ff*2.t.ni"),
    kxn::op_entry<AdjustBias>("v::ConvLayer.opt.adjust_bias", "ConvLayer.opt.adjust_bias@fs*2.ni"),
    kxn::op_entry<Shuff<0, QuantInt32>>(kShuff, "ConvLayer.opt.bias_scale_shuff@fi*2.fs"),
    kxn::op_entry<Shuff<0, Int32>>(kShuff, "ConvLayer.opt.bias_scale_shuff@fi*3"),
    kxn::op_entry<Shuff<2, QuantInt32>>("v::ConvLayer.opt.bias_scale_shuff.a16w16",
                                        "ConvLayer.opt.bias_scale_shuff.a16w16@fi*2.fs"),
    kxn::op_entry<Shuff<2, Int32>>("v::ConvLayer.opt.bias_scale_shuff.a16w16",
                                   "ConvLayer.opt.bias_scale_shuff.a16w16@fi*3"),
    kxn::op_entry<ShuffEx<QuantInt32>>(kShuff, "ConvLayer.opt.bias_scale_shuff@fi*2.fs.t"),
    kxn::op_entry<ShuffEx<Int32>>(kShuff, "ConvLayer.opt.bias_scale_shuff@fi*3.t"),
    kxn::op_entry<ShuffVtcm>(kShuff, "ConvLayer.opt.bias_scale_shuff@Fi.fi.Fs.t"),
    kxn::op_entry<ShuffDyn>("v::ConvLayer.opt.bias_scale_shuff_dyn", "ConvLayer.opt.bias_scale_shuff_dyn@Fi.fi.Fs.t"),
#define KXN_UPDATE_PAIR(CLASS, NAME, TEXT, OUT, OUTCODE, W, WCODE)                                                     \
    kxn::op_entry<CLASS<OUT, W, Tensor>>(NAME, TEXT "@" OUTCODE "." WCODE ".ni*2.t.fs"),                               \
        kxn::op_entry<CLASS<OUT, W, TI>>(NAME, TEXT "@" OUTCODE "." WCODE ".fi.ni.t.fs")
#define KXN_UPDATE_ROWS(CLASS, NAME, TEXT)                                                                             \
    KXN_UPDATE_PAIR(CLASS, NAME, TEXT, QuantInt32, "fs", SWeights, "xwb"),                                             \
        KXN_UPDATE_PAIR(CLASS, NAME, TEXT, QuantInt32_TCM, "Fs", SWeights_TCM, "Xwb"),                                 \
        KXN_UPDATE_PAIR(CLASS, NAME, TEXT, QuantInt32, "fs", pkSWeights, "xpb"),                                       \
        KXN_UPDATE_PAIR(CLASS, NAME, TEXT, QuantInt32_TCM, "Fs", pkSWeights_TCM, "Xpb"),                               \
        KXN_UPDATE_PAIR(CLASS, NAME, TEXT, QuantInt32, "fs", shflSWeights, "xsb"),                                     \
        KXN_UPDATE_PAIR(CLASS, NAME, TEXT, QuantInt32_TCM, "Fs", shflSWeights_TCM, "Xsb")
    KXN_UPDATE_ROWS(Sum, kUpdate, "ConvLayer.opt.bias_weight_update"),
    // The plain form also writes a main-memory bias from TCM packed weights.
    KXN_UPDATE_PAIR(Sum, kUpdate, "ConvLayer.opt.bias_weight_update", QuantInt32, "fs", pkSWeights_TCM, "Xpb"),
    KXN_UPDATE_ROWS(SumU, kUpdateU, "ConvLayer.opt.bias_weight_update_updateable"),
    KXN_UPDATE_PAIR(SumDyn, "v::ConvLayer.opt.bias_weight_update_dyn", "ConvLayer.opt.bias_weight_update_dyn",
                    QuantInt32_TCM, "Fs", pkSWeights_TCM, "Xpb"),
    KXN_UPDATE_PAIR(SumDyn, "v::ConvLayer.opt.bias_weight_update_dyn", "ConvLayer.opt.bias_weight_update_dyn",
                    QuantInt32_TCM, "Fs", shflSWeights_TCM, "Xsb"),
#undef KXN_UPDATE_ROWS
#undef KXN_UPDATE_PAIR
};
// Catches a row lost or doubled by the macros: 23 written-out records, 14 plain updates (six pairs
// and the extra TCM-weights pair), 12 updateable ones and 4 dynamic ones, 53 in all. Adding a
// record means changing its term here.
static_assert(std::size(kBiasScaleOps) == 23 + 14 + 12 + 4, "scale, bias and shuffle records, then the updates");

} // namespace

} // namespace kxn::conv

KXN_OP_FILE("conv_prep/conv_biasscale", kxn::conv::kBiasScaleOps)

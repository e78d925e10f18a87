// The fixed-point normalization precalculation for 8-bit activations: gamma and beta turned into
// mantissa–shift pairs, the pairs broadcast to the activations' shape, and per normalized set of
// activations a scale and an offset as pairs, from the set's raw-code moments (y = x scale - offset then
// normalizes the set). The layout words that describe the sets come with the graph: they are checked
// against every tensor they index.

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <tuple>
#include <utility>

#include "each_coord.h"
#include "impl_op.h"
#include "instnorm/instnorm.h"
#include "kxn/op_registration.h"
#include "layernorm_common.h"
#include "mantissa_shift.h"

namespace {

using namespace Tdefs;
// Float gamma and beta become mantissa–shift pairs, single-extent axes of the pair tensors are
// expanded, and the precalculation combines the pairs with each set's code sums into a scale and
// an offset. A pair is split over two 16-bit tensors, mantissa and shift, which are read and
// written at the same index. The three steps are separate operators without shared state;
// precalc_for_norm expects pair tensors already as large as the activations. Each step refuses
// operands that do not fit before it writes anything.
template <typename T> using CT = ConcreteTensor<T>;
using kxn::layernorm::kRefused;
using kxn::mshift::Pair;
constexpr const char *kFile = "normalize_opt";
using Words = CT<QuantUint16>;

// An operator of four outputs over Impl(O &, O &, O &, O &, const In &...).
template <auto Impl, typename O, typename... In> class FourOutOp final : public kxn::TypicalOpIoBase<4, sizeof...(In)> {
public:
    explicit FourOutOp(kxn::Deserz &d) : kxn::TypicalOpIoBase<4, sizeof...(In)>(d) {}
    // The index sequence numbers the inputs so that run can cast each one to its own type from In.
    int execute(kxn::OpGraph * /*graph*/, kxn::OsS /*context*/) const override {
        return run(std::index_sequence_for<In...>{});
    }
    int prepare(kxn::OpIoPtrs const & /*io*/, bool /*flag*/) override { return 0; }
    unsigned get_op_flags() const override { return 4; }
    const char *get_description() const override { return ""; }

private:
    template <std::size_t... I> int run(std::index_sequence<I...>) const {
        // Outputs and inputs are all cast before Impl is called, so Impl gets valid references;
        // one tensor of another type makes the operator return kUnsupported with nothing written.
        std::array<O *, 4> o{};
        for (unsigned k = 0; k < 4; ++k)
            if ((o[k] = kxn::tensor_cast<O>(this->outputs[k].get())) == nullptr) return kxn::ops::kUnsupported;
        const std::tuple<const In *...> in{kxn::tensor_cast<const In>(this->inputs[I])...};
        if (((std::get<I>(in) == nullptr) || ...)) return kxn::ops::kUnsupported;
        return Impl(*o[0], *o[1], *o[2], *o[3], *std::get<I>(in)...);
    }
};

template <typename T> std::uint64_t elements(const T &t) {
    return kxn::codeop::current_elements(t);
}
// Row-major index in 64 bits. Coordinates (0, 1, 2, 3) in dims 1, 2, 3, 4 give ((0 * 2 + 1) * 3 +
// 2) * 4 + 3 = 23. d[0] does not enter, and coordinates must not be negative.
std::uint64_t flat4(const std::array<unsigned, 4> &d, const long *c) {
    const auto u = [c](unsigned k) { return static_cast<std::uint64_t>(c[k]); };
    return ((u(0) * d[1] + u(1)) * d[2] + u(2)) * d[3] + u(3);
}
template <typename T> std::array<unsigned, 4> dims_of(const T &t) {
    return {t.dim(0), t.dim(1), t.dim(2), t.dim(3)};
}

// There is no bounds check here: callers must have shown that both tensors hold element at.
void store(Words &m, Words &s, std::uint64_t at, Pair p) {
    static_cast<std::uint16_t *>(m.storage)[at] = kxn::mshift::word(p.m);
    static_cast<std::uint16_t *>(s.storage)[at] = kxn::mshift::word(p.s);
}

int preprocess_bg_for_norm(Words &gm, Words &gs, Words &bm, Words &bs, const CT<PlainFloat> &gamma,
                           const CT<PlainFloat> &beta) {
    // gamma drives the walk. The other five tensors may be larger, in which case only the region
    // of gamma's dims is read or written.
    const auto d = dims_of(gamma);
    for (const auto *t : {&gm, &gs, &bm, &bs})
        for (unsigned k = 0; k < 4; ++k)
            if (t->dim(k) < d[k] || beta.dim(k) < d[k]) {
                NN_LOG_ERROR("%s:%d::ERROR:beta and the pair tensors must cover gamma's dims\n", kFile, __LINE__);
                return kRefused;
            }
    const auto *g = static_cast<const float *>(gamma.storage);
    const auto *b = static_cast<const float *>(beta.storage);
    kxn::codeop::each_coord(d, [&](const long *c) {
        // A gamma of 1.0 becomes mantissa 16384 with shift -1, since 16384 * 2^(-15 + 1) = 1; the
        // shift is stored as 65535.
        const Pair pg = kxn::mshift::from_float(g[flat4(d, c)]);
        const Pair pb = kxn::mshift::from_float(b[flat4(dims_of(beta), c)]);
        // The index is worked out per tensor, because the same coordinate falls at different
        // places when dims differ.
        store(gm, gs, flat4(dims_of(gm), c), pg);
        store(bm, bs, flat4(dims_of(bm), c), pb);
    });
    return 0;
}

// Every axis of the input of extent 1 is read at 0; the others must be the output's.
int broadcast_bg_for_norm(Words &out, const Words &in) {
    const auto o = dims_of(out), i = dims_of(in);
    // Checking extents first keeps every input index below in range.
    for (unsigned k = 0; k < 4; ++k)
        if (i[k] != 1 && i[k] != o[k]) {
            NN_LOG_ERROR("%s:%d::ERROR:axis %u of extent %u does not broadcast to %u\n", kFile, __LINE__, k, i[k],
                         o[k]);
            return kRefused;
        }
    const auto *x = static_cast<const std::uint16_t *>(in.storage);
    auto *y = static_cast<std::uint16_t *>(out.storage);
    kxn::codeop::each_coord(o, [&](const long *c) {
        long ci[4];
        // Expanding 1x1x1x3 to 1x2x2x3, output (0, 1, 0, 2) reads input (0, 0, 0, 2).
        for (unsigned k = 0; k < 4; ++k)
            ci[k] = i[k] == 1 ? 0 : c[k];
        // Words are copied as they are, so the same operator serves mantissas and shifts; both
        // halves of a pair need the same expansion.
        y[flat4(o, c)] = x[flat4(i, ci)];
    });
    return 0;
}

// One set's scale and offset from its raw-code sums and its gamma and beta pairs.
struct SetResult {
    // The offset already contains -beta, as it is subtracted from x scale.
    Pair scale, offset;
};
// Computes scale = gamma / std and offset = scale mean - beta. Codes 1 and 3 have s1 = 4, s2 = 10
// and n = 2, so num = 20 - 16 = 4 and rstd = 2 / sqrt(4) = 1; gamma 1 and beta 0 then give scale 1
// and offset 2, mapping the codes to -1 and 1. n must not be 0.
SetResult precalc_set(std::uint64_t s1, std::uint64_t s2, std::uint64_t n, Pair gamma, Pair beta, float t) {
    using namespace kxn::mshift;
    const Pair inv_n = from_float(1.0f / float(n)), fn = from_float(float(n)), t2 = from_float(t * t);
    // The sum of squares is capped at 32 bits. A set of up to 66051 activations cannot exceed the
    // cap, as one square is at most 65025.
    const Pair p1 = from_uint(s1), p2 = from_uint(std::min<std::uint64_t>(s2, 0xFFFFFFFFu));
    const Pair mean = mul(p1, inv_n);
    // num is n s2 - s1^2, the variance times n^2, so t2 is compared with the squared deviation
    // times n^2. Both products are rounded to 15 bits, so a nearly constant set can come out as 0
    // or negative.
    const Pair num = sub(mul(fn, p2), mul(p1, p1));
    // No deviation to scale (num 0 or below, or under the threshold): the set maps to beta.
    if (num.m <= 0 || sub(t2, num).m > 0) return {Pair{}, neg(beta)};
    // rsqrt needs a positive mantissa, which the return above guarantees. Multiplying by n cancels
    // the n inside the root of num.
    const Pair rstd = mul(rsqrt(num), fn);
    const Pair scale = mul(gamma, rstd);
    return {scale, sub(mul(scale, mean), beta)};
}

int precalc_for_norm(Words &om, Words &os, Words &sm, Words &ss, const CT<QuantUint8> &x, const Words &gm,
                     const Words &gs, const Words &bm, const Words &bs, const CT<PlainFloat> &threshold,
                     const CT<Int32> &layout) {
    // Five layout words and one threshold are read without further tests below.
    if (elements(layout) < 5 || kxn::codeop::storage_elements(threshold) == 0) {
        NN_LOG_ERROR("%s:%d::ERROR:the layout holds fewer than 5 words or the threshold no element\n", kFile, __LINE__);
        return kRefused;
    }
    const auto *w = static_cast<const std::int32_t *>(layout.storage);
    const std::int64_t d0 = w[0], d1 = w[1], d2 = w[2], d3 = w[3], d4 = w[4];
    // The last word selects between the two arrangements; when it is not 1, d0 is ignored.
    const bool by_lane = d4 != 1;
    // No sets means success with the outputs untouched. This comes before the negative test, so a
    // negative count in this position also ends here.
    if (by_lane ? d2 <= 0 : d0 <= 0) return 0;
    // A negative word would turn into a huge extent in the unsigned casts that follow.
    if (std::min({d1, d2, d3, d4}) < 0 || (!by_lane && d0 < 0)) {
        NN_LOG_ERROR("%s:%d::ERROR:negative layout words %lld %lld %lld %lld %lld\n", kFile, __LINE__, (long long)d0,
                     (long long)d1, (long long)d2, (long long)d3, (long long)d4);
        return kRefused;
    }
    // [d0][d1][d2][d3] with sets (i0, i2), or [d1][d2][d3][d4] with sets (i2, i4); a set is (i1, i3).
    const std::uint64_t outer = std::uint64_t(by_lane ? 1 : d0), inner = std::uint64_t(by_lane ? d4 : 1);
    // Activations per set. The layout 1, 4, 2, 5, 3 has 4 * 5 = 20 per set, 2 * 3 = 6 sets and 120
    // activations in total.
    const std::uint64_t n = std::uint64_t(d1) * std::uint64_t(d3);
    // Five 31-bit factors can overflow 64 bits; saturating stops a wrapped product from matching a
    // small tensor.
    const std::uint64_t total =
        kxn::ops::saturated_product({outer, std::uint64_t(d1), std::uint64_t(d2), std::uint64_t(d3), inner});
    const std::uint64_t sets = kxn::ops::saturated_product({outer, std::uint64_t(d2), inner});
    // The activations must match the layout exactly, while pair tensors may be larger. The outputs
    // need only one element per set.
    bool ok = elements(x) == total;
    for (const Words *t : {&gm, &gs, &bm, &bs})
        ok = ok && elements(*t) >= total;
    for (const Words *t : {&om, &os, &sm, &ss})
        ok = ok && elements(*t) >= sets;
    if (!ok) {
        NN_LOG_ERROR("%s:%d::ERROR:layout words %lld %lld %lld %lld %lld do not match the tensors\n", kFile, __LINE__,
                     (long long)d0, (long long)d1, (long long)d2, (long long)d3, (long long)d4);
        return kRefused;
    }
    // An empty set would lead to 1 / 0 in precalc_set.
    if (n == 0) return 0;
    const auto *a = static_cast<const std::uint8_t *>(x.storage);
    // Stored words are unsigned; signed_word restores negative mantissas and shifts.
    const auto word = [](const Words &t, std::uint64_t i) {
        return kxn::mshift::signed_word(static_cast<const std::uint16_t *>(t.storage)[i]);
    };
    const float t = static_cast<const float *>(threshold.storage)[0];
    // The moments of up to 256 adjacent sets (i4) per kernel call, then each set's pairs.
    constexpr std::uint64_t kLanes = 256;
    std::uint64_t s1[kLanes], s2[kLanes];
    // Distance between neighbouring i1 at fixed other indices; neighbouring i3 are inner elements
    // apart. In the layout above that is 2 * 5 * 3 = 30 and 3.
    const std::size_t row_stride = std::size_t(d2) * std::size_t(d3) * inner;
    for (std::uint64_t i0 = 0; i0 < outer; ++i0)
        for (std::uint64_t i2 = 0; i2 < std::uint64_t(d2); ++i2)
            for (std::uint64_t l0 = 0; l0 < inner; l0 += kLanes) {
                // One index formula serves both arrangements, because either outer or inner is 1.
                const auto at = [&](std::uint64_t i1, std::uint64_t i3, std::uint64_t i4) {
                    return (((i0 * d1 + i1) * d2 + i2) * d3 + i3) * inner + i4;
                };
                // The last block may be short: 300 lanes run as 256 and 44.
                const auto lanes = static_cast<std::uint32_t>(std::min(kLanes, inner - l0));
                norm_set_sums_u8(s1, s2, a + at(0, 0, l0), row_stride, static_cast<std::uint32_t>(d1), inner,
                                 static_cast<std::uint32_t>(d3), lanes);
                for (std::uint32_t l = 0; l < lanes; ++l) {
                    // Gamma and beta are read only at the set's first activation, so they must be
                    // constant over the set.
                    const std::uint64_t first = at(0, 0, l0 + l);
                    const SetResult r = precalc_set(s1[l], s2[l], n, {word(gm, first), word(gs, first)},
                                                    {word(bm, first), word(bs, first)}, t);
                    // Results are packed by (i0, i2, i4). In the layout above, i2 = 1 and lane 2
                    // give (0 * 2 + 1) * 3 + 2 = 5, the last of the six sets.
                    const std::uint64_t pos = (i0 * d2 + i2) * inner + l0 + l;
                    // The first two outputs carry the offset and the last two the scale; consumers
                    // must bind them in that order.
                    store(om, os, pos, r.offset);
                    store(sm, ss, pos, r.scale);
                }
            }
    return 0;
}

// In the FourOutOp entries the first type is shared by all four outputs, and the rest must follow
// the parameter order of the function.
constexpr kxn::OpImplDef kNormalizeOptOps[] = {
    kxn::op_entry<FourOutOp<&preprocess_bg_for_norm, Words, CT<PlainFloat>, CT<PlainFloat>>>(
        "v::Preprocess_bg_for_norm", "Preprocess_bg_for_norm@fH*4.ff*2"),
    kxn::op_entry<kxn::ops::ImplOp<&broadcast_bg_for_norm, Words, Words>>("v::Broadcast_bg_for_norm",
                                                                          "Broadcast_bg_for_norm@fH*2"),
    kxn::op_entry<
        FourOutOp<&precalc_for_norm, Words, CT<QuantUint8>, Words, Words, Words, Words, CT<PlainFloat>, CT<Int32>>>(
        "v::Normalization.precalc", "Normalization.precalc@fH*4.fB.fH*4.ff.fi"),
};
static_assert(std::size(kNormalizeOptOps) == 3);

} // namespace

KXN_OP_FILE("norm/normalize_opt", kNormalizeOptOps)

// Vector requantizations: symmetric signed 16-bit codes to unsigned 8-bit codes with a 16-bit fixed-point
// multiplier, and unsigned 8-bit crouton codes to the integer part of their real values.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "graph_unary_op.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "quant/quant.h"
#include "quant_ops.h"

namespace kxn::quantops {

// Expresses in_scale / out_scale as m / 2^(15 + s), with s from 0 to 7. For scales 0.25 and 1 with
// offset 0, e is 124, s is 1 and m is 0.25 * 65536 = 16384. Only a result marked ok has usable
// words; the early returns after the first leave kind at its default.
Qi16Words make_qi16_words(float in_scale, float out_scale, std::int32_t out_offset) {
    Qi16Words w;
    const float ratio = in_scale / out_scale;
    // The ratio must lie between 2^-11 and one half. A NaN ratio fails both comparisons and passes
    // through, which is why it has its own test next.
    if (2.0f * in_scale > out_scale || ratio < 0x1p-11f) {
        w.kind = Qi16Words::Kind::infeasible;
        return w;
    }
    if (!(ratio == ratio)) return w; // a NaN ratio cannot be built into a multiplier
    // The factor just under 1 puts an exact power of two into the exponent below it. A ratio of
    // 0.5 then gives e = 125 and s = 0; without the factor e would be 126 and s would be -1,
    // refusing a ratio the range test admits.
    const std::int32_t e =
        static_cast<std::int32_t>((std::bit_cast<std::uint32_t>(ratio * 0.99993896484375f) >> 23) & 0xFF);
    // Small ratios take a larger s to keep more bits in m, up to the cap of 7. At the lowest
    // ratio, 2^-11, s is 7 and m is 2^11 = 2048.
    std::int32_t s = std::min(7, 125 - e);
    // The offset shifted left by s has to fit in 16 signed bits, so s gives way first. An offset
    // of 300 gives 38400 at s = 7, which is too large, and 19200 at s = 6, which fits. The
    // products are 64-bit so that they cannot overflow.
    while (s > 0 && (std::int64_t(out_offset) * (std::int64_t(1) << s) > 32767 ||
                     std::int64_t(out_offset) * (std::int64_t(1) << s) < -32768))
        --s;
    // The loop stops at s = 0 even when the offset does not fit there, so the offset itself is
    // tested again.
    if (s < 0 || out_offset > 32767 || out_offset < -32768) return w;
    // A float times a power of two is exact in double, so the only rounding is the one to an
    // integer.
    const double mr = std::round(static_cast<double>(ratio) * std::ldexp(1.0, 15 + s));
    w.m = static_cast<std::int16_t>(mr > 32767 ? 32767 : (mr < -32768 ? -32768 : mr));
    w.s = static_cast<std::uint32_t>(s);
    w.kind = Qi16Words::Kind::ok;
    return w;
}

} // namespace kxn::quantops

namespace {

using namespace kxn::quantops;
using kxn::OpGraph;
constexpr const char *kFile = "requantize_opt";

// The words made when the graph is compiled, with the parameters they were made for; an execution whose
// tensors have other parameters makes its own.
struct Qi16Prepared {
    // While this is false, for_operands ignores the stored words and makes new ones.
    bool ready = false;
    // The scales are kept and compared as bit patterns, so a match means exactly the same float,
    // and even a NaN matches itself.
    std::uint32_t in_scale_bits = 0, out_scale_bits = 0;
    std::int32_t out_offset = 0;
    Qi16Words words;

    static Qi16Prepared make(float in_scale, float out_scale, std::int32_t out_offset) {
        // The values are matched to the fields by position, so this list must follow the order of
        // the declarations.
        return {true, std::bit_cast<std::uint32_t>(in_scale), std::bit_cast<std::uint32_t>(out_scale), out_offset,
                make_qi16_words(in_scale, out_scale, out_offset)};
    }
    template <typename OutT, typename InT> void prepare(const OutT &out, const InT &in) {
        *this = make(in.interface_scale(), out.interface_scale(), out.interface_offset());
    }
    template <typename OutT, typename InT> Qi16Words for_operands(const OutT &out, const InT &in) const {
        const float is = in.interface_scale(), os = out.interface_scale();
        const std::int32_t oo = out.interface_offset();
        if (ready && in_scale_bits == std::bit_cast<std::uint32_t>(is) &&
            out_scale_bits == std::bit_cast<std::uint32_t>(os) && out_offset == oo)
            return words;
        return make_qi16_words(is, os, oo);
    }
};

// Treats the storage of both tensors as one flat run of elements and converts it in a single
// kernel call. That needs both layouts to order their elements alike, as the flat pairs in the
// table below do.
template <typename OutT, typename InT>
int requantize_qi16_qu8(OutT &out, const InT &in, OpGraph & /*graph*/, const Qi16Prepared &pre) {
    const Qi16Words w = pre.for_operands(out, in);
    if (w.kind == Qi16Words::Kind::infeasible) {
        NN_LOG_ERROR("%s:40::ERROR:Requantize_qi16_to_qu8 got infeasible scaling parameters!\n", kFile);
        return kUnsupported;
    }
    // This catches the refusals that are not about the range of the ratio, such as a NaN ratio or
    // an offset beyond 16 bits.
    if (w.kind != Qi16Words::Kind::ok) return kUnsupported;
    std::uint64_t n = 1;
    for (unsigned i = 0; i < 4; ++i)
        n *= in.max_dim(i);
    // The count comes from max_dim, not from the valid dims, so it is checked against the storage
    // of both sides before the kernel runs.
    if (n > out.total_storage_elements() || n > in.total_storage_elements()) return kUnsupported;
    kxn::requantize_i16_to_u8(static_cast<std::uint8_t *>(out.storage), static_cast<const std::int16_t *>(in.storage),
                              n, w.m, w.s, out.interface_offset());
    return 0;
}

// The scale with a small addend, so that whole-number products (3 x 0.1) truncate to that number.
constexpr float kNudge = std::bit_cast<float>(0x33D6BF95u);

template <typename OutT, typename InT> int requantize_qu8_int32(OutT &out, const InT &in, OpGraph & /*graph*/) {
    const auto *pad = in.shape_ptr->pad_offsets;
    // The padding before the data must be whole blocks, so that depth 0 starts a block and 32
    // depths can be read through one pointer.
    if (pad[1] % 8 != 0 || pad[2] % 8 != 0 || pad[3] % 32 != 0) {
        NN_LOG(1, "%s:80:WARNING:Oops: implementation is unaligned...\n", kFile);
        return kUnsupported;
    }
    const Dims4 d = dims4(in);
    if (d[1] == 0) return 0;
    // Runs of 32 depths stay inside one block of either tensor.
    if (!covers(dims4(out), d) || out.shape_ptr->pad_offsets[3] % 32 != 0) return kUnsupported;
    const float f = in.interface_scale() + kNudge;
    const std::int32_t offset = in.interface_offset();
    // Every batch (not only the first), a row of 32 depths at a time.
    std::int32_t vals[32];
    for (unsigned b = 0; b < d[0]; ++b)
        for (unsigned h = 0; h < d[1]; ++h)
            for (unsigned w = 0; w < d[2]; ++w)
                for (unsigned d0 = 0; d0 < d[3]; d0 += 32) {
                    // The last run may be short: a depth of 40 gives runs of 32 and 8.
                    const unsigned k = d[3] - d0 < 32 ? d[3] - d0 : 32u;
                    const long c[4] = {long(b), long(h), long(w), long(d0)};
                    const auto *src = in.element_ptr(4, c);
                    // All 32 lanes are computed, but lanes past k repeat the run's first code, so
                    // no input beyond the valid depth is read. Only the first k results are
                    // stored.
                    for (unsigned i = 0; i < 32; ++i)
                        vals[i] = kxn::quant_detail::trunc_sat(
                            static_cast<float>(static_cast<std::int32_t>(src[i < k ? i : 0]) - offset) * f);
                    auto *dst = out.element_ptr(4, c);
                    for (unsigned i = 0; i < k; ++i)
                        dst[i] = vals[i];
                }
    return 0;
}

using namespace Tdefs;
using kxn::dataprep::UnaryGraphOp;

#define KXN_RO(fn, O, I) UnaryGraphOp<&fn<CT<O>, CT<I>>, 4>

constexpr kxn::OpImplDef kRequantizeOptOps[] = {
    kxn::op_entry<KXN_RO(requantize_qi16_qu8, QuantUint8, QuantInt16)>("v::Requantize_qi16_to_qu8",
                                                                       "Requantize_qi16_to_qu8@fB.fh"),
    kxn::op_entry<KXN_RO(requantize_qi16_qu8, QuantUint8_TCM, QuantInt16_TCM)>("v::Requantize_qi16_to_qu8",
                                                                               "Requantize_qi16_to_qu8@FB.Fh"),
    kxn::op_entry<KXN_RO(requantize_qu8_int32, Int32Crouton, QUint8Crouton)>("v::Requantize_qu8_to_int32",
                                                                             "Requantize_qu8_to_int32@ci.cB"),
    kxn::op_entry<KXN_RO(requantize_qu8_int32, Int32Crouton_TCM, QUint8Crouton_TCM)>("v::Requantize_qu8_to_int32",
                                                                                     "Requantize_qu8_to_int32@Ci.CB"),
};

#undef KXN_RO

} // namespace

KXN_OP_FILE("quant/requantize_opt", kRequantizeOptOps)

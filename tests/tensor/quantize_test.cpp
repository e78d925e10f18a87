/*
 * Checks the float-to-code arithmetic of kxn/quantize.h against literal expected values. The tests
 * climb from saturating rounding, through quantize and dequantize with an offset and a scale, to
 * ElementCodec, which does the same work on raw bytes in memory. Most of them walk a table of edge
 * cases such as ties, NaN, infinities and the floats next to a range's end. No test changes state
 * that another reads, so they can run in any order.
 */
#include "kxn/quantize.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace {

using kxn::QParms;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// The integer limits serve twice, as expected results of saturation and as offsets at the edge of
// the range.
constexpr std::int32_t kI32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();

// Comparing bits tells 0.0 from -0.0, which == does not, and lets a NaN match itself.
std::uint32_t fbits(float f) {
    return std::bit_cast<std::uint32_t>(f);
}

TEST(Quantize, RoundToIntegerTiesToEvenWithSaturation) {
    // The rows near 2^23 sit where a half is the last fraction a float can hold. 8388606.5 must go
    // down to the even 8388606, whereas adding 0.5 and truncating would give 8388607.
    static const struct {
        float v;
        std::int32_t i32;
        std::int64_t i64;
    } cases[] = {
        {0.5f, 0, 0},
        {1.5f, 2, 2},
        {2.5f, 2, 2},
        {-0.5f, 0, 0},
        {-2.5f, -2, -2},
        {-3.5f, -4, -4},
        {2.4999998f, 2, 2},
        {8388606.5f, 8388606, 8388606},
        {8388607.5f, 8388608, 8388608},
        {2147483520.0f, 2147483520, 2147483520LL}, // largest float below 2^31
        {0x1p31f, kI32Max, 2147483648LL},
        {-0x1p31f, kI32Min, -2147483648LL},
        {-2147483904.0f, kI32Min, -2147483904LL}, // next float below -2^31
        {0x1p40f, kI32Max, 1LL << 40},
        {9223371487098961920.0f, kI32Max, 9223371487098961920LL}, // largest float below 2^63
        {0x1p63f, kI32Max, kI64Max},
        {-0x1p63f, kI32Min, kI64Min},
        {-0x1p70f, kI32Min, kI64Min},
        {kInf, kI32Max, kI64Max},
        {-kInf, kI32Min, kI64Min},
        {kNaN, -1, -1},
        {-kNaN, -1, -1},
    };
    for (const auto &c : cases) {
        // to_string prints six decimals, so the rows 2.4999998f and 2.5f both show as 2.500000.
        SCOPED_TRACE("value " + std::to_string(c.v));
        EXPECT_EQ(kxn::round_to_int32_sat(c.v), c.i32);
        EXPECT_EQ(kxn::round_to_int64_sat(c.v), c.i64);
    }
}

// One row per code type: parameters, input, expected code.
struct QCase {
    DType type;
    // Added after scaling and before rounding: with offset 128 and scale 0.5, an x of 1.0 gives
    // 1.0 * 2 + 128 = 130.
    std::int32_t offset;
    float scale;
    float x;
    // Wide enough for the codes of each type in the table, signed or unsigned, so one column
    // serves them all.
    std::int64_t code;
    const char *why;
};

// Turns the run-time type into the template argument and widens the code without changing its
// value, so that uint8 255 and int8 -1 stay distinct.
std::int64_t quantize_as(DType t, float x, const QParms &q) {
    switch (t) {
    case DType::QUInt8:
        return kxn::quantize<std::uint8_t>(x, q);
    case DType::QInt8:
        return kxn::quantize<std::int8_t>(x, q);
    case DType::QUInt16:
        return kxn::quantize<std::uint16_t>(x, q);
    case DType::QInt16:
        return kxn::quantize<std::int16_t>(x, q);
    case DType::QInt32:
        return kxn::quantize<std::int32_t>(x, q);
    default:
        // Recorded as a failure in its own right, because the 0 returned next could equal a row's
        // expected code.
        ADD_FAILURE() << "not a quantized type";
        return 0;
    }
}

// The value is first rounded and saturated to int32, then clamped to the code type. That order
// explains the NaN rows: NaN becomes -1, which signed types keep and unsigned types clamp to 0.
TEST(Quantize, CodesClampPerTypeAndNaNNeverReachesAnIntConversion) {
    static const QCase cases[] = {
        {DType::QUInt8, 128, 0.5f, 1.0f, 130, "offset and reciprocal"},
        {DType::QUInt8, 128, 0.5f, 1000.0f, 255, "clamped high"},
        {DType::QUInt8, 128, 0.5f, -1000.0f, 0, "clamped low"},
        {DType::QUInt8, 128, 0.5f, kNaN, 0, "NaN: -1 clamped to 0"},
        {DType::QUInt8, 128, 0.5f, -kInf, 0, "-inf"},
        {DType::QUInt8, 0, 1.0f, 1e30f, 255, "saturates to int32 first"},
        {DType::QUInt8, kI32Max, 1.0f, 0.0f, 255, "offset beyond the code range"},
        {DType::QInt8, 0, 1.0f, 127.5f, 127, "rounds to 128, clamped"},
        {DType::QInt8, 0, 1.0f, 2.5f, 2, "tie to even"},
        {DType::QInt8, 0, 1.0f, -2.5f, -2, "tie to even, negative"},
        {DType::QInt8, 0, 1.0f, -128.5f, -128, "tie to even at the low end"},
        {DType::QInt8, 0, 1.0f, -300.0f, -128, "clamped low"},
        {DType::QInt8, 0, 1.0f, kNaN, -1, "NaN"},
        {DType::QInt8, -3, 0.25f, 1.0f, 1, "negative offset"},
        {DType::QUInt16, 0, 1.0f, 65535.4f, 65535, "top code"},
        {DType::QUInt16, 0, 1.0f, 70000.0f, 65535, "clamped high"},
        {DType::QUInt16, 0, 1.0f, -0.6f, 0, "clamped low"},
        {DType::QUInt16, 32768, 2.0f, -3.0f, 32766, "-1.5 + 32768 ties to even"},
        {DType::QUInt16, 0, 1.0f, kNaN, 0, "NaN"},
        {DType::QInt16, 0, 1.0f, 32767.5f, 32767, "rounds to 32768, clamped"},
        {DType::QInt16, 0, 1.0f, -40000.0f, -32768, "clamped low"},
        {DType::QInt16, 0, 1.0f, kNaN, -1, "NaN"},
        {DType::QInt32, 10, 0.5f, 3.0f, 16, "no clamp beyond int32"},
        {DType::QInt32, 10, 0.5f, 1e10f, kI32Max, "saturates"},
        {DType::QInt32, 10, 0.5f, -1e10f, kI32Min, "saturates low"},
        {DType::QInt32, 10, 0.5f, kInf, kI32Max, "+inf"},
        {DType::QInt32, 10, 0.5f, kNaN, -1, "NaN"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(DType_name(c.type)) + ": " + c.why);
        EXPECT_EQ(quantize_as(c.type, c.x, kxn::make_qparms(c.offset, c.scale)), c.code);
    }
}

// x x recip + offset must be one fused operation: here the product alone rounds to exactly 0.5, and the
// separately rounded sum would tie down to the even 2^23.
TEST(Quantize, MultiplyAddIsFused) {
    // The parameters are built by hand because make_qparms would give a reciprocal of exactly 0.5.
    // The product would then be 0.5 + 2^-24, which a float holds, and both ways of adding would
    // reach 8388609. With this reciprocal the exact product lies just above 0.5, and only a fused
    // sum still sees the excess.
    const QParms q{8388608, 2.0f, 0.5f - 0x1p-25f};
    EXPECT_EQ(kxn::quantize<std::int32_t>(1.0f + 0x1p-23f, q), 8388609);
}

TEST(Quantize, ReciprocalOfZeroScaleIsInfinite) {
    const QParms q = kxn::make_qparms(3, 0.0f);
    EXPECT_TRUE(std::isinf(q.scale_recip));
    EXPECT_EQ(kxn::make_qparms(0, 3.0f).scale_recip, 1.0f / 3.0f);
}

// The result is (code - offset) * scale, for example (130 - 128) * 0.5 = 1.
TEST(Quantize, DequantizeSubtractsInIntegersExceptFor32BitCodes) {
    const QParms u8{128, 0.5f, 2.0f};
    EXPECT_EQ(kxn::dequantize<std::uint8_t>(130, u8), 1.0f);
    EXPECT_EQ(kxn::dequantize<std::uint8_t>(0, u8), -64.0f);
    EXPECT_EQ(kxn::dequantize<std::int8_t>(-128, QParms{-3, 0.25f, 4.0f}), -31.25f);
    // The difference, -32768 - 32767 = -65535, does not fit the code's own 16 bits, so it has to
    // be taken in a wider type.
    EXPECT_EQ(kxn::dequantize<std::int16_t>(-32768, QParms{32767, 1.0f, 1.0f}), -65535.0f);
    // 3 - 16777217 is exact in integers; in float the offset would first round to 16777216.
    EXPECT_EQ(kxn::dequantize<std::uint16_t>(3, QParms{16777217, 1.0f, 1.0f}), -16777214.0f);
    // 32-bit codes: both sides rounded to float before the difference.
    EXPECT_EQ(kxn::dequantize<std::int32_t>(16777217, QParms{1, 1.0f, 1.0f}), 16777215.0f);
    EXPECT_EQ(kxn::dequantize<std::int32_t>(kI32Max, QParms{0, 1.0f, 1.0f}), 0x1p31f);
    // An offset from the stream at the edge of the range wraps as 32-bit arithmetic does, without UB.
    EXPECT_EQ(kxn::dequantize<std::uint8_t>(0, QParms{kI32Min, 1.0f, 1.0f}), -0x1p31f);
}

// 65504 is the largest finite half. The saturating conversion turns anything above it into
// infinity, while rounding to nearest would still bring 65504.5 back to 65504.
TEST(Quantize, Float16WriteOverflowsEarly) {
    static const struct {
        float x;
        std::uint16_t h;
    } cases[] = {
        {65504.5f, 0x7C00}, {65504.0f, 0x7BFF}, {-65504.5f, 0xFC00}, {-65504.0f, 0xFBFF},
        {1.0f, 0x3C00},     {kInf, 0x7C00},     {-kInf, 0xFC00},     {kNaN, 0x7E00},
    };
    for (const auto &c : cases)
        EXPECT_EQ(kxn::float_to_fp16_sat(c.x).bits, c.h) << c.x;
    EXPECT_EQ(float_to_fp16_rne(65504.5f).bits, 0x7BFF); // the plain conversion rounds it down
    // The input's only payload bit lies below the ten fraction bits of a half. The expected code
    // still has a nonzero fraction, so the value stays a NaN and does not turn into infinity.
    EXPECT_EQ(kxn::float_to_fp16_sat(std::bit_cast<float>(0x7F800001u)).bits, 0x7D00);
}

TEST(Quantize, HashAndOrdering) {
    EXPECT_EQ(kxn::qparms_hash(QParms{0, 0.0f, kInf}), 0u);
    // The bits of 1.0f, 0x3F800000, shifted left by one give 0x7F000000; the remaining 0x00010661
    // is the share of offset 1.
    EXPECT_EQ(kxn::qparms_hash(QParms{1, 1.0f, 1.0f}), 0x7F010661u);
    // Offset product wraps; the scale's top bit shifts out.
    EXPECT_EQ(kxn::qparms_hash(QParms{-1, -2.0f, -0.5f}), 0x7FFEF99Fu);

    // Offsets decide first, as signed numbers, and scales only break a tie: -5 sorts before 3
    // although its scale is larger. A NaN scale on either side gives 1 in both directions and is
    // unequal even to itself, so such parameters have no consistent sort position.
    static const struct {
        std::int32_t oa;
        float sa;
        std::int32_t ob;
        float sb;
        int cmp;
        bool eq;
    } cases[] = {
        {0, 1.0f, 1, 1.0f, -1, false}, {1, 1.0f, 0, 1.0f, 1, false}, {-5, 9.0f, 3, 1.0f, -1, false},
        {0, 1.0f, 0, 2.0f, -1, false}, {0, 2.0f, 0, 1.0f, 1, false}, {0, 1.0f, 0, 1.0f, 0, true},
        {0, 0.0f, 0, -0.0f, 0, true},  {0, kNaN, 0, 1.0f, 1, false}, {0, 1.0f, 0, kNaN, 1, false},
        {0, kNaN, 0, kNaN, 1, false},
    };
    for (const auto &c : cases) {
        const QParms a{c.oa, c.sa, 1.0f}, b{c.ob, c.sb, 1.0f};
        SCOPED_TRACE(std::to_string(c.oa) + "/" + std::to_string(c.sa) + " vs " + std::to_string(c.ob) + "/" +
                     std::to_string(c.sb));
        EXPECT_EQ(kxn::qparms_compare(a, b), c.cmp);
        EXPECT_EQ(kxn::qparms_equal(a, b), c.eq);
    }
}

// Element read and write through memory, at an odd address, for every element type.
template <DType D> void round_trip(const QParms &q, float x, std::uint64_t code, float back) {
    using C = kxn::ElementCodec<D>;
    unsigned char buf[16];
    // The fill marks the bytes around the element; a write that is too wide or misplaced changes
    // one of the two checked below.
    std::memset(buf, 0xEE, sizeof buf);
    C::write(q, buf + 1, x);
    const unsigned size = kxn::dtype_element_size(D);
    // Starts at zero because only the element's bytes are copied in. A negative narrow code
    // therefore shows without sign extension: int8 -2 reads as 0xFE.
    std::uint64_t stored = 0;
    std::memcpy(&stored, buf + 1, size);
    EXPECT_EQ(stored, code) << DType_name(D) << " write " << x;
    EXPECT_EQ(buf[0], 0xEE);
    EXPECT_EQ(buf[1 + size], 0xEE);
    EXPECT_EQ(fbits(C::read(q, buf + 1)), fbits(back)) << DType_name(D) << " read";
}

TEST(ElementCodec, EachTypeReadsAndWritesItsCode) {
    const QParms null{0, 1.0f, 1.0f};
    const QParms q{128, 0.5f, 2.0f};
    round_trip<DType::QUInt8>(q, 1.0f, 130, 1.0f);
    round_trip<DType::QUInt8>(q, kNaN, 0, -64.0f);
    round_trip<DType::QInt8>(null, -2.5f, 0xFE, -2.0f);
    // 100.25 * 2 + 128 = 328.5 ties to the even 328, which reads back as (328 - 128) * 0.5 = 100.
    round_trip<DType::QUInt16>(q, 100.25f, 328, 100.0f);
    round_trip<DType::QInt16>(null, -40000.0f, 0x8000, -32768.0f);
    // The write saturates at the lowest int32. In the expected value, 128 is half the float
    // spacing beyond 2^31, so the sum ties back to -2^31 and the result is -2^30.
    round_trip<DType::QInt32>(q, -1e10f, 0x80000000u, 0.5f * (-0x1p31f - 128.0f));
    round_trip<DType::Float32>(null, -1.25f, 0xBFA00000u, -1.25f);
    round_trip<DType::Int32>(null, 2.5f, 2, 2.0f);
    round_trip<DType::Int32>(null, kNaN, 0xFFFFFFFFu, -1.0f);
    round_trip<DType::Int32>(null, 3e9f, 0x7FFFFFFFu, 0x1p31f);
    round_trip<DType::Float16>(null, 65504.5f, 0x7C00, kInf);
    round_trip<DType::Float16>(null, 0x1p-24f, 0x0001, 0x1p-24f);
    round_trip<DType::Int64>(null, 0x1p40f + 0x1p20f, (1ull << 40) + (1ull << 20), 0x1p40f + 0x1p20f);
    round_trip<DType::Int64>(null, -0.5f, 0, 0.0f);
    round_trip<DType::Int64>(null, kNaN, ~0ull, -1.0f);

    // Float32 stores the bits as they are, NaN payload included.
    unsigned char buf[4];
    // Arithmetic on this signalling NaN would normally set its quiet bit and give 0x7FC00123, so
    // the value must be stored as plain bits.
    kxn::ElementCodec<DType::Float32>::write(null, buf, std::bit_cast<float>(0x7F800123u));
    std::uint32_t w;
    std::memcpy(&w, buf, 4);
    EXPECT_EQ(w, 0x7F800123u);

    // UNKNOWN reads 0 and stores nothing.
    unsigned char none[4] = {1, 2, 3, 4};
    kxn::ElementCodec<DType::UNKNOWN>::write(null, none, 5.0f);
    EXPECT_EQ(none[0], 1);
    EXPECT_EQ(none[3], 4);
    EXPECT_EQ(kxn::ElementCodec<DType::UNKNOWN>::read(null, none), 0.0f);
}

} // namespace

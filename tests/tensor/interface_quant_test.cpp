// Interfaces: the per-type method table against the quantization edge values, hashes and ordering,
// restored interfaces shared by index, arena copies and the element accessors.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "kxn/deserz.h"
#include "kxn/graph.h"
#include "kxn/interface.h"
#include "support/tensor_writer.h"
#include "tensor_test_util.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The method entry's write, read back as the element type's code (sign-extended to 64 bits).
long long write_code(DType d, const Interface *ifc, float x) {
    unsigned char buf[8];
    // The filler makes a write that stores too few bytes show up as a wrong code instead of
    // passing on leftover zeros.
    std::memset(buf, 0xA5, sizeof buf);
    kxn::ifc_entry(d).write_float(ifc, buf, x);
    switch (d) {
    case DType::QUInt8:
        return buf[0];
    case DType::QInt8:
        // The cast makes the byte 0xFF read as -1 whether or not plain char is signed on the
        // platform.
        return static_cast<signed char>(buf[0]);
    case DType::QUInt16:
    case DType::Float16: {
        // For Float16 this returns the raw bit pattern, so its expected codes are written in hex.
        std::uint16_t v;
        std::memcpy(&v, buf, 2);
        return v;
    }
    case DType::QInt16: {
        std::int16_t v;
        std::memcpy(&v, buf, 2);
        return v;
    }
    case DType::QInt32:
    case DType::Int32: {
        std::int32_t v;
        std::memcpy(&v, buf, 4);
        return v;
    }
    // Reads eight bytes, which fits Int64. A Float32 write fills four of them, so that type is
    // tested apart from this helper.
    default: {
        long long v;
        std::memcpy(&v, buf, 8);
        return v;
    }
    }
}

TEST(InterfaceQuant, QuantizedWritesRoundClampAndSaturate) {
    const ScaleOffsetInterface<unsigned char> u8(128, 0.5f);
    const ScaleOffsetInterface<signed char> s8(0, 1.0f);
    const ScaleOffsetInterface<unsigned short> u16(0, 1.0f);
    const ScaleOffsetInterface<short> s16(0, 1.0f);
    const ScaleOffsetInterface<int> s32(0, 1.0f);
    struct Case {
        DType dtype;
        const Interface *ifc;
        float x;
        long long code;
    };
    // A code is x / scale + offset, rounded and then clamped to the element range. With offset 128
    // and scale 0.5, 1.0 gives 130, 1000.0 gives 2128 and is held at 255, and -1000.0 ends at 0.
    // Ties go to the even code, so 2.5 becomes 2 and 3.5 becomes 4. NaN becomes 0 for the unsigned
    // types and -1 for the signed ones.
    const Case cases[] = {
        {DType::QUInt8, &u8, 1.0f, 130},
        {DType::QUInt8, &u8, 1000.0f, 255},
        {DType::QUInt8, &u8, -1000.0f, 0},
        {DType::QUInt8, &u8, kNaN, 0},
        {DType::QInt8, &s8, 127.5f, 127},
        {DType::QInt8, &s8, 2.5f, 2},
        {DType::QInt8, &s8, 3.5f, 4},
        {DType::QInt8, &s8, -2.5f, -2},
        {DType::QInt8, &s8, -1000.0f, -128},
        {DType::QInt8, &s8, kNaN, -1},
        {DType::QUInt16, &u16, 70000.0f, 65535},
        {DType::QUInt16, &u16, -1.0f, 0},
        {DType::QUInt16, &u16, kNaN, 0},
        {DType::QInt16, &s16, 40000.0f, 32767},
        {DType::QInt16, &s16, -40000.0f, -32768},
        {DType::QInt16, &s16, kNaN, -1},
        {DType::QInt32, &s32, 3e9f, 2147483647},
        {DType::QInt32, &s32, -3e9f, -2147483648LL},
        {DType::QInt32, &s32, 1.5f, 2},
        {DType::QInt32, &s32, kNaN, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << DType_name(c.dtype) << " " << c.x);
        EXPECT_EQ(write_code(c.dtype, c.ifc, c.x), c.code);
    }
    // The typed forms agree with the table.
    EXPECT_EQ(u8.convert_from_float(1.0f), 130);
    EXPECT_EQ(s8.convert_from_float(kNaN), -1);
    // The way back is (130 - 128) * 0.5 = 1.0.
    EXPECT_EQ(u8.convert_to_float(130), 1.0f);
    const unsigned char code = 130;
    EXPECT_EQ(kxn::ifc_entry(DType::QUInt8).read_float(&u8, &code), 1.0f);
}

TEST(InterfaceQuant, PlainWritesThroughTheMethodTable) {
    // A table entry converts to an Interface pointer, so for a plain type the entry itself stands
    // in as the interface object passed to its own methods.
    const Interface *e[10];
    for (unsigned i = 0; i < 10; ++i)
        e[i] = &kxn::ifc_method_table[i];
    struct Case {
        DType dtype;
        float x;
        long long code;
    };
    // Integer writes round ties to even (-3.5 gives -4) and saturate: 1e19 is above the 64-bit
    // maximum of about 9.22e18. For Float16, 65504 is the largest finite value, and the table's
    // write turns anything tested beyond it into an infinity.
    const Case cases[] = {
        {DType::Int32, 2.5f, 2},
        {DType::Int32, -3.5f, -4},
        {DType::Int32, kNaN, -1},
        {DType::Int32, 1e10f, 2147483647},
        {DType::Int64, 2.5f, 2},
        {DType::Int64, 1e19f, std::numeric_limits<long long>::max()},
        {DType::Int64, kNaN, -1},
        {DType::Float16, 65504.5f, 0x7C00}, // the plain conversion would give 0x7BFF
        {DType::Float16, -65504.5f, 0xFC00},
        {DType::Float16, 65504.0f, 0x7BFF},
        {DType::Float16, 1.0f, 0x3C00},
        {DType::Float16, kNaN, 0x7E00},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << DType_name(c.dtype) << " " << c.x);
        EXPECT_EQ(write_code(c.dtype, e[static_cast<int>(c.dtype)], c.x), c.code);
    }
    EXPECT_EQ(Float16(65504.5f).bits, 0x7BFF);

    float f = 0;
    kxn::ifc_entry(DType::Float32).write_float(e[4], &f, 1.25f);
    EXPECT_EQ(f, 1.25f);
    EXPECT_EQ(kxn::ifc_entry(DType::Float32).read_float(e[4], &f), 1.25f);
    const std::uint16_t h = 0x3E00;
    EXPECT_EQ(kxn::ifc_entry(DType::Float16).read_float(e[8], &h), 1.5f);
    // A power of two converts to float exactly, so the equality below needs no tolerance.
    const long long big = 1LL << 40;
    EXPECT_EQ(kxn::ifc_entry(DType::Int64).read_float(e[9], &big), 1099511627776.0f);

    // The unknown type reads 0 and stores nothing.
    unsigned char buf[4] = {1, 2, 3, 4};
    kxn::ifc_method_table[0].write_float(e[0], buf, 5.0f);
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(kxn::ifc_method_table[0].read_float(e[0], buf), 0.0f);
}

TEST(InterfaceQuant, MethodTableEntries) {
    for (unsigned d = 0; d < 10; ++d) {
        SCOPED_TRACE(d);
        const kxn::IfcMethodEntry &e = kxn::ifc_method_table[d];
        EXPECT_EQ(e.info, DType_info(static_cast<DType>(d)));
        // Listed by hand rather than read from the kind bits, so a wrong information word cannot
        // hide a wrong table entry.
        const bool quantized = d == 1 || d == 2 || d == 3 || d == 6 || d == 7;
        // Plain entries have null hash and compare pointers, so code that goes through the table
        // must test them before calling.
        EXPECT_EQ(e.hash != nullptr, quantized);
        EXPECT_EQ(e.compare != nullptr, quantized);
        if (!quantized) {
            // Plain types share one parameter record, compared here by address. Its offset 0 and
            // scale 1 leave a value unchanged.
            EXPECT_EQ(e.parameters(&e), &Interface::null_parms);
        }
    }
    const ScaleOffsetInterface<short> s16(7, 0.75f);
    // A quantized entry returns the address of the parameters inside the object, so the result
    // lives no longer than the interface does.
    EXPECT_EQ(kxn::ifc_entry(DType::QInt16).parameters(&s16), &s16.parms);
    EXPECT_EQ(Interface::null_parms.offset, 0);
    EXPECT_EQ(Interface::null_parms.scale, 1.0f);
    EXPECT_EQ(Interface::null_parms.scale_recip, 1.0f);
}

TEST(InterfaceQuant, HashesAndOrdering) {
    // Offset 0 and scale 0.0 make the parameter part of the hash zero, which leaves the type code
    // alone.
    EXPECT_EQ(ScaleOffsetInterface<unsigned char>(0, 0.0f).interface_hash(), 1u);
    EXPECT_EQ(ScaleOffsetInterface<unsigned short>(0, 0.0f).interface_hash(), 2u);
    EXPECT_EQ(PlainInterface<float>::interface_hash(), 4u);
    EXPECT_EQ(PlainInterface<long long>::interface_hash(), 9u);
    const ScaleOffsetInterface<unsigned char> a(3, 1.0f);
    // Shifting the scale's bits left by one drops the sign bit. For offset 3 and scale 1.0 this is
    // 0x31323 ^ 0x7F000000 = 0x7F031323.
    EXPECT_EQ(kxn::ifc_entry(DType::QUInt8).hash(&a), (3u * 67169u) ^ (0x3F800000u << 1));
    // The table's hash covers the parameters alone; interface_hash also mixes in the type code, so
    // equal parameters on two element types hash differently.
    EXPECT_EQ(a.interface_hash(), ((3u * 67169u) ^ (0x3F800000u << 1)) ^ 1u);

    auto cmp = [](int off_a, float sc_a, int off_b, float sc_b) {
        const ScaleOffsetInterface<unsigned char> x(off_a, sc_a), y(off_b, sc_b);
        return kxn::ifc_entry(DType::QUInt8).compare(&x, &y);
    };
    // The scales here point the other way, so the result shows that they are not looked at once
    // the offsets differ.
    EXPECT_EQ(cmp(-1, 9.0f, 2, 1.0f), -1); // offsets first, signed
    EXPECT_EQ(cmp(2, 1.0f, -1, 9.0f), 1);
    EXPECT_EQ(cmp(4, 0.5f, 4, 0.5f), 0);
    EXPECT_EQ(cmp(4, 0.5f, 4, 0.75f), -1);
    EXPECT_EQ(cmp(4, 0.75f, 4, 0.5f), 1);
    // With equal offsets, a NaN scale on either side gives 1, so swapping the operands does not
    // flip the sign as it does for ordinary scales.
    EXPECT_EQ(cmp(4, kNaN, 4, 0.5f), 1);
    EXPECT_EQ(cmp(4, 0.5f, 4, kNaN), 1);
    EXPECT_FALSE(ScaleOffsetInterface<unsigned char>(4, kNaN).compare_eq(ScaleOffsetInterface<unsigned char>(4, kNaN)));
    EXPECT_TRUE(ScaleOffsetInterface<unsigned char>(4, 0.5f).compare_eq(ScaleOffsetInterface<unsigned char>(4, 0.5f)));
}

TEST(InterfaceQuant, RefObjPairsEntryAndObject) {
    const PlainInterface<float> pf;
    const kxn::InterfaceRef r = pf.get_refobj();
    EXPECT_EQ(r.entry, &kxn::ifc_method_table[4]);
    // A plain interface is replaced by its table entry: obj does not point at pf, so the reference
    // stays valid after pf is gone.
    EXPECT_EQ(static_cast<const void *>(r.obj), &kxn::ifc_method_table[4]);
    const ScaleOffsetInterface<unsigned char> q(1, 2.0f);
    EXPECT_EQ(q.get_refobj().entry, &kxn::ifc_method_table[1]);
    // A quantized reference points at the object itself, which must therefore outlive it.
    EXPECT_EQ(q.get_refobj().obj, &q);
    // Code 12 lies past the last table entry, 9, and falls back to entry 0 instead of indexing
    // outside the table.
    Interface odd{12u << 8 | 1u};
    EXPECT_EQ(odd.get_refobj().entry, &kxn::ifc_method_table[0]);
    EXPECT_EQ(static_cast<const void *>(odd.get_refobj().obj), &kxn::ifc_method_table[0]);
    EXPECT_EQ(PlainInterface<int>::get_dt_info(), 0x00040504u);
    EXPECT_EQ(PlainInterface<long long>::get_dt_info(), 0x00040908u);
    EXPECT_EQ(pf.info, 0x00060404u);
    EXPECT_EQ(PlainInterface<int>::convert_from_float(kNaN), -1);
    EXPECT_EQ(PlainInterface<long long>::convert_from_float(-1e30f), std::numeric_limits<long long>::min());
}

TEST(InterfaceQuant, ZeroStepSizeIsNotedAtDebugLevel) {
    OutputDef def{};
    def.offset = 3;
    def.scale = 0.0f;
    for (int level : {10, 11}) {
        SCOPED_TRACE(level);
        // The capture has to be in place before the interface is constructed, because the message
        // comes from the constructor.
        tt::LogCapture log(level);
        const ScaleOffsetInterface<unsigned char> ifc(def);
        EXPECT_EQ(log.contains("tensor:866:Oops: zero stepsize\n"), level > 10);
        EXPECT_EQ(ifc.parms.offset, 3);
        // Construction still completes: the reciprocal of a zero scale is infinity, and the offset
        // is kept.
        EXPECT_TRUE(std::isinf(ifc.parms.scale_recip));
    }
}

// --- restored and made interfaces ---

template <typename T> struct InterfaceRestore : ::testing::Test {};
using CodeTypes = ::testing::Types<unsigned char, signed char, unsigned short, short, int>;
// Runs the restore test once for each of the five quantized element types, as the record layout
// does not depend on the type.
TYPED_TEST_SUITE(InterfaceRestore, CodeTypes);

TYPED_TEST(InterfaceRestore, SameIndexSharesOneObject) {
    fx::graph::WordStream s;
    // The second argument is the index. Index 0 brings a new interface, and index 1 refers back to
    // the first one made, so the zero offset and scale in the second record are not used.
    fx::tensor::scale_offset_interface(s, 0, -5, 0.25f);
    fx::tensor::scale_offset_interface(s, 1, 0, 0.0f, false);
    fx::tensor::scale_offset_interface(s, 0, -5, 0.25f);
    Graph g;
    fx::graph::ExactBuffer buf(s);
    kxn::Deserializer d(buf.data(), buf.length(), &g);
    const Interface *w[3] = {};
    const Interface *a = kxn::read_scale_offset_interface<TypeParam>(d, &w[0]);
    const Interface *b = kxn::read_scale_offset_interface<TypeParam>(d, &w[1]);
    const Interface *c = kxn::read_scale_offset_interface<TypeParam>(d, &w[2]);
    EXPECT_EQ(a, b);
    // The third record repeats the first one's parameters but still gets its own object: sharing
    // goes by index, not by equal contents.
    EXPECT_NE(a, c);
    // The reader must stop exactly at the end, or whatever follows an interface in a stream would
    // be read out of step.
    EXPECT_EQ(d.read_pos, d.stream_end);
    const auto *so = static_cast<const ScaleOffsetInterface<TypeParam> *>(a);
    EXPECT_EQ(so->info, DType_info(ScaleOffsetInterface<TypeParam>::kDType));
    EXPECT_EQ(so->parms.offset, -5);
    EXPECT_EQ(so->parms.scale, 0.25f);
    EXPECT_EQ(so->parms.scale_recip, 4.0f);
    EXPECT_EQ(a->get_refobj().obj, a);
    // Four 4-byte fields with no padding: the information word, offset, scale and reciprocal.
    static_assert(sizeof(ScaleOffsetInterface<TypeParam>) == 16 && alignof(ScaleOffsetInterface<TypeParam>) == 4);
}

TEST(InterfaceMake, InfoWordsOfTheQuantizedReaders) {
    EXPECT_EQ(ScaleOffsetInterface<unsigned char>::get_dt_info(), 0x10101u);
    EXPECT_EQ(ScaleOffsetInterface<signed char>::get_dt_info(), 0x50701u);
    EXPECT_EQ(ScaleOffsetInterface<unsigned short>::get_dt_info(), 0x10202u);
    EXPECT_EQ(ScaleOffsetInterface<short>::get_dt_info(), 0x50302u);
    EXPECT_EQ(ScaleOffsetInterface<int>::get_dt_info(), 0x50604u);
}

TEST(InterfaceMake, ExemplarsBecomeSeparateArenaRecords) {
    Graph g;
    const ScaleOffsetInterface<unsigned short> ex(12, 0.125f);
    const auto *a = kxn::make_interface<ScaleOffsetInterface<unsigned short>>::from_exemplar(g, ex);
    const auto *b = kxn::make_interface<ScaleOffsetInterface<unsigned short>>::to_crate(g, ex);
    EXPECT_NE(a, b);
    // Comparing bytes works because the object has no padding that could hold stray values.
    EXPECT_EQ(std::memcmp(a, &ex, sizeof ex), 0);
    EXPECT_EQ(std::memcmp(b, &ex, sizeof ex), 0);
    EXPECT_EQ(kxn::graph_crate(g)->completed_count(), 2u);

    OutputDef def{};
    def.offset = 9;
    def.scale = 2.0f;
    const Interface *made = kxn::make_scale_offset_interface<signed char>(g, def);
    EXPECT_EQ(made->info, 0x50701u);
    EXPECT_EQ(static_cast<const ScaleOffsetInterface<signed char> *>(made)->parms.scale_recip, 0.5f);
    // A plain type ignores the definition's offset 9 and scale 2 and hands out the shared table
    // entry instead of making a record.
    EXPECT_EQ(kxn::make_plain_interface<DType::Float16>(g, def), &kxn::ifc_method_table[8]);
    fx::graph::WordStream empty;
    fx::graph::ExactBuffer buf(empty);
    kxn::Deserializer d(buf.data(), buf.length(), &g);
    const Interface *w = nullptr;
    // The stream is empty: a plain interface takes no words, as the type alone decides the result.
    EXPECT_EQ(kxn::read_plain_interface<DType::Int32>(d, &w), &kxn::ifc_method_table[5]);
}

// --- accessors ---

TEST(InterfaceAccessors, AssignmentRequantizesBetweenInterfaces) {
    const ScaleOffsetInterface<unsigned char> a_ifc(0, 1.0f), b_ifc(10, 0.5f);
    unsigned char a = 100, b = 0, c = 0;
    ScaleOffsetInterface<unsigned char>::Acsr A(&a, &a_ifc), B(&b, &b_ifc), C(&c, &b_ifc);
    // Both sides are unsigned char, but the code is not copied: the value goes through float so
    // that it survives the change of interface.
    B = A;
    EXPECT_EQ(b, 210); // 100 / 0.5 + 10
    EXPECT_EQ(B.as_float(), 100.0f);
    EXPECT_EQ(static_cast<float>(B), 100.0f);
    // The assignment yields the float it was given; the stored code is 3 / 0.5 + 10 = 16.
    EXPECT_EQ(C = 3.0f, 3.0f);
    EXPECT_EQ(c, 16);
    // set_value stores the code as it is, with no scaling, so 200 here stands for (200 - 10) * 0.5
    // = 95.
    C.set_value(200);
    EXPECT_EQ(C.value(), 200);

    // The read-only accessor takes the code when it is built, so the later write to a does not
    // reach it.
    const ScaleOffsetInterface<unsigned char>::AcsrRO ro(&a, &a_ifc);
    a = 7;
    EXPECT_EQ(ro.value(), 100); // a copy of the code
    EXPECT_EQ(ro.as_float(), 100.0f);
    B = ro;
    EXPECT_EQ(b, 210);
    const ScaleOffsetInterface<unsigned char>::AcsrRO from_acsr(C);
    EXPECT_EQ(from_acsr.as_float(), 95.0f);
}

TEST(InterfaceAccessors, PlainAssignmentCopiesTheCode) {
    const PlainInterface<int> ifc;
    int a = 7, b = 0;
    PlainInterface<int>::Acsr A(&a, &ifc), B(&b, &ifc);
    B = A;
    EXPECT_EQ(b, 7);
    // The expression returns the 2.5 passed in, not the 2 that was stored; reading back through
    // as_float shows the rounding.
    EXPECT_EQ(B = 2.5f, 2.5f);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(B.as_float(), 2.0f);
}

} // namespace

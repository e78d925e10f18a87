// Registration tables as large as the largest operator files: the build-time checks and the text packing
// stay within the compiler's constant-evaluation limits, and they still find what they must refuse.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string_view>

#include "kxn/op.h"
#include "kxn/op_registration.h"

namespace {

template <int K> struct ProbeOp : kxn::MetaOpBase {
    explicit ProbeOp(kxn::Deserz &d) : MetaOpBase(d) {}
    int execute(kxn::OpGraph *, kxn::OsS) const override { return K; }
    std::uint64_t payload[K + 1] = {};
};

constexpr std::size_t kEntries = 2000;
constexpr std::size_t kSigStride = 12; // "Probe@q" + four digits + NUL
constexpr std::size_t kClasses = 4;
constexpr std::string_view kNames[] = {"v::Probe0", "v::Probe1", "v::Probe2", "v::Probe3",
                                       "v::Probe4", "v::Probe5", "v::Probe6", "v::Probe7"};

constexpr auto kSigTexts = [] {
    std::array<char, kEntries * kSigStride> t{};
    for (std::size_t i = 0; i < kEntries; ++i) {
        const std::string_view prefix = "Probe@q";
        std::size_t at = i * kSigStride;
        for (char c : prefix)
            t[at++] = c;
        for (std::size_t div = 1000; div > 0; div /= 10)
            t[at++] = static_cast<char>('0' + i / div % 10);
    }
    return t;
}();

constexpr std::string_view signature(std::size_t i) {
    return {kSigTexts.data() + i * kSigStride, kSigStride - 1};
}

// Entry i: class ProbeOp<i % 4>, name i % 8, its own signature.
constexpr auto kBig = [] {
    constexpr kxn::OpImplDef kClassEntries[kClasses] = {
        kxn::op_entry<ProbeOp<0>>("", ""), kxn::op_entry<ProbeOp<1>>("", ""), kxn::op_entry<ProbeOp<2>>("", ""),
        kxn::op_entry<ProbeOp<3>>("", "")};
    std::array<kxn::OpImplDef, kEntries> t{};
    for (std::size_t i = 0; i < kEntries; ++i) {
        t[i] = kClassEntries[i % kClasses];
        t[i].name = kNames[i % std::size(kNames)];
        t[i].signature = signature(i);
    }
    return t;
}();

// The same table with one change, for the checks' verdicts.
template <typename F> constexpr std::array<kxn::OpImplDef, kEntries> changed(F change) {
    std::array<kxn::OpImplDef, kEntries> t = kBig;
    change(t);
    return t;
}

} // namespace

KXN_OP_FILE("test/op_table_scale_test", kBig)

namespace {

TEST(LargeOpTable, PacksEveryEntryAndSharesRepeatedNames) {
    const kxn::op_file_record *f = kxn::op_file<"test/op_table_scale_test">();
    ASSERT_EQ(f->count, kEntries);
    std::size_t names_bytes = 0;
    for (std::string_view n : kNames)
        names_bytes += n.size() + 1;
    EXPECT_EQ(f->names_length, names_bytes);
    EXPECT_EQ(f->signatures_length, kEntries * kSigStride);
    for (std::size_t i = 0; i < kEntries; ++i) {
        SCOPED_TRACE(i);
        const kxn::op_reg_parms &e = f->entries[i];
        ASSERT_EQ(std::string_view(f->names + (e.name_sig_offsets & 0xFFFFu)), kNames[i % std::size(kNames)]);
        ASSERT_EQ(std::string_view(f->signatures + (e.name_sig_offsets >> 16)), signature(i));
        ASSERT_EQ(e.ctor, kBig[i].ctor);
        ASSERT_EQ(e.size_align, kBig[i].size_align);
    }
}

TEST(LargeOpTable, BuildTimeChecksGiveTheirVerdictOnThousandsOfEntries) {
    using kxn::detail::entries_well_formed;
    using kxn::detail::signatures_unambiguous;
    // Evaluated by the compiler: a check that went quadratic would fail to compile here.
    constexpr bool plain = signatures_unambiguous(kBig) && entries_well_formed(kBig);
    // The last entry (class 3) takes the first entry's signature (class 0).
    constexpr bool clash = signatures_unambiguous(changed([](auto &t) { t[kEntries - 1].signature = t[0].signature; }));
    // Entry 1996 has the first entry's class: listing one class twice under a signature is allowed.
    constexpr bool same_class = signatures_unambiguous(changed([](auto &t) { t[1996].signature = t[0].signature; }));
    // An entry without a class never conflicts.
    constexpr bool inert = signatures_unambiguous(
        changed([](auto &t) { t[kEntries - 1] = kxn::op_inert_entry("v::Inert", t[0].signature); }));
    // A run of four equal signatures whose last entry (class 1) differs from the first three (class 0).
    constexpr bool run_clash = signatures_unambiguous(
        changed([](auto &t) { t[4].signature = t[8].signature = t[13].signature = t[0].signature; }));
    constexpr bool unsigned_ctor = entries_well_formed(changed([](auto &t) { t[1000].signature = {}; }));
    constexpr bool nul_in_name = entries_well_formed(changed([](auto &t) { t[1500].name = {"v::P\0", 5}; }));

    EXPECT_TRUE(plain);
    EXPECT_FALSE(clash);
    EXPECT_TRUE(same_class);
    EXPECT_TRUE(inert);
    EXPECT_FALSE(run_clash);
    EXPECT_FALSE(unsigned_ctor);
    EXPECT_FALSE(nul_in_name);
}

// The sorted check against the pairwise rule it replaces, on small tables with many repeats.
TEST(LargeOpTable, SignatureCheckAgreesWithThePairwiseRule) {
    constexpr std::size_t n = 24;
    constexpr std::string_view sigs[] = {"A@q", "B@q", "C@q", "D@q", "E@q", "F@q", "G@q", "H@q"};
    constexpr std::string_view classes[] = {"", "k1", "k2", "k3"};
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    for (int round = 0; round < 2000; ++round) {
        std::array<kxn::OpImplDef, n> t{};
        const std::size_t distinct = 1 + rng() % std::size(sigs);
        for (kxn::OpImplDef &d : t) {
            d.name = "v::X";
            d.signature = sigs[rng() % distinct];
            d.class_key = classes[rng() % std::size(classes)];
        }
        bool pairwise = true;
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < i; ++j)
                if (!t[i].class_key.empty() && !t[j].class_key.empty() && t[i].class_key != t[j].class_key &&
                    t[i].signature == t[j].signature)
                    pairwise = false;
        ASSERT_EQ(kxn::detail::signatures_unambiguous(t), pairwise) << "round " << round;
    }
}

} // namespace

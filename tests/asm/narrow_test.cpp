#include "narrow/narrow.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kernel_test_util.h"

namespace {

using kernel_test::seeded_rng;

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

// The widths under one face, so that every case runs on each.
struct Narrow {
    const char *name;
    unsigned out_bytes;
    void (*fast)(void *dst, const std::int32_t *src, std::size_t n, unsigned shift);
    void (*ref)(void *dst, const std::int32_t *src, std::size_t n, unsigned shift);
};

template <class T, void (*F)(T *, const std::int32_t *, std::size_t, unsigned)>
void erase(void *dst, const std::int32_t *src, std::size_t n, unsigned shift) {
    F(static_cast<T *>(dst), src, n, shift);
}

// Every kernel of the family's list.
const Narrow kNarrows[] = {
#define KXN_KERNEL(ret, name, types, targets, body, params, args)                                                      \
    {#name, sizeof(KXN_KERNEL_OUT types), erase<KXN_KERNEL_OUT types, kxn::name>,                                      \
     erase<KXN_KERNEL_OUT types, kxn::ref::name>},
#include "narrow/narrow_kernels.inc"
#undef KXN_KERNEL
};

// The reference pins the arithmetic: rounding half up, saturation at both ends, shifts of 0 and 31 and above.
TEST(NarrowReference, KnownValues) {
    struct Case {
        std::int32_t in;
        unsigned shift;
        std::int32_t i16, i8, u8;
    };
    const Case cases[] = {
        {1, 1, 1, 1, 1},
        {-1, 1, 0, 0, 0},
        {3, 1, 2, 2, 2},
        {-3, 1, -1, -1, 0},
        {5, 2, 1, 1, 1},
        {6, 2, 2, 2, 2},
        {-6, 2, -1, -1, 0},
        {-7, 2, -2, -2, 0},
        {kMax, 0, 32767, 127, 255},
        {kMin, 0, -32768, -128, 0},
        {kMax, 31, 1, 1, 1},
        {kMin, 31, -1, -1, 0},
        {kMax, 40, 1, 1, 1},
        {kMax, 16, 32767, 127, 255},
        {65535 * 2, 17, 1, 1, 1},
        {-129, 0, -129, -128, 0},
        {256, 0, 256, 127, 255},
        {255 << 4, 4, 255, 127, 255},
        {-32769 << 1, 1, -32768, -128, 0},
    };
    for (const Case &c : cases) {
        std::int16_t a;
        std::int8_t b;
        std::uint8_t u;
        kxn::ref::round_shift_narrow_i32_to_i16(&a, &c.in, 1, c.shift);
        kxn::ref::round_shift_narrow_i32_to_i8(&b, &c.in, 1, c.shift);
        kxn::ref::round_shift_narrow_i32_to_u8(&u, &c.in, 1, c.shift);
        EXPECT_EQ(a, c.i16) << c.in << " >> " << c.shift;
        EXPECT_EQ(b, c.i8) << c.in << " >> " << c.shift;
        EXPECT_EQ(u, c.u8) << c.in << " >> " << c.shift;
    }
}

KERNEL_TARGET_SUITE(NarrowKernel);

// Inputs that sit on the edges: the extremes, each side of every output range, and the half-way points of
// the shift.
std::int32_t pick_input(std::mt19937 &rng, unsigned shift) {
    const unsigned s = shift > 31 ? 31 : shift;
    const std::int64_t edges[] = {kMin, kMax, 0, -1, 1, 127, 128, -128, -129, 255, 256, 32767, 32768, -32768, -32769};
    std::int64_t v;
    switch (rng() % 4) {
    case 0:
        v = edges[rng() % std::size(edges)] * (std::int64_t(1) << s) + std::int64_t(rng() % 3) - 1;
        break;
    case 1:
        v = s == 0 ? std::int64_t(rng() % 3) - 1
                   : (std::int64_t(std::int32_t(rng())) >> s << s) + (std::int64_t(1) << (s - 1));
        break;
    default:
        v = std::int32_t(rng());
    }
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, kMin, kMax));
}

// Every length up to a few vectors and some longer ones, at every element offset: the fast form agrees
// with the reference bit for bit and writes nothing outside its n outputs.
TEST_P(NarrowKernel, MatchesReferenceAtEveryLengthAndOffset) {
    auto rng = seeded_rng();
    const unsigned shifts[] = {0, 1, 2, 7, 8, 15, 16, 23, 30, 31, 32, 100};
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 70; ++n)
        lengths.push_back(n);
    for (std::size_t n : {127, 128, 129, 255, 256, 257, 1000, 4099})
        lengths.push_back(n);
    constexpr std::size_t kGuard = 64;
    for (const Narrow &k : kNarrows)
        for (unsigned shift : shifts)
            for (std::size_t n : lengths)
                for (std::size_t off : {0, 1, 3}) {
                    std::vector<std::int32_t> src(n + off);
                    for (auto &v : src)
                        v = pick_input(rng, shift);
                    const std::size_t bytes = (n + off) * k.out_bytes + 2 * kGuard;
                    std::vector<unsigned char> fast(bytes), want(bytes);
                    for (auto &b : fast)
                        b = static_cast<unsigned char>(rng());
                    want = fast;
                    k.fast(fast.data() + kGuard + off * k.out_bytes, src.data() + off, n, shift);
                    k.ref(want.data() + kGuard + off * k.out_bytes, src.data() + off, n, shift);
                    for (std::size_t i = 0; i < bytes; ++i)
                        ASSERT_EQ(fast[i], want[i])
                            << k.name << " n " << n << " shift " << shift << " offset " << off << " byte " << i
                            << " (outputs start at " << kGuard + off * k.out_bytes << ")";
                }
}

} // namespace

// Forcing the fallback really changes the target the kernels run on, and releasing it restores the best:
// otherwise the fallback runs of these suites would test the best target twice.
TEST(KernelDispatch, FallbackIsForcedAndReleased) {
    const std::string best = kxn::dispatch::target_name();
    EXPECT_FALSE(best.empty());
    kxn::dispatch::use_fallback_target(true);
    const std::string fallback = kxn::dispatch::target_name();
    kxn::dispatch::use_fallback_target(false);
    EXPECT_EQ(kxn::dispatch::target_name(), best);
    if (kxn::dispatch::vector_target_available())
        EXPECT_NE(fallback, best);
    else
        EXPECT_EQ(fallback, best);
}

// Each compiled target that the processor runs is the one the kernels run on while it is forced, the static
// fallback is among them, and the best is back afterwards: the suites' per-target runs each test what
// their name says.
TEST(KernelDispatch, EveryTargetIsForcedAndReleased) {
    const std::string best = kxn::dispatch::target_name();
    const auto targets = kxn::dispatch::compiled_targets();
    ASSERT_FALSE(targets.empty());
    kxn::dispatch::use_fallback_target(true);
    const std::string fallback = kxn::dispatch::target_name();
    kxn::dispatch::use_fallback_target(false);
    EXPECT_EQ(kxn::dispatch::target_name(targets.back()), fallback) << "the fallback is the last compiled target";
    EXPECT_TRUE(kxn::dispatch::target_supported(targets.back()));
    EXPECT_FALSE(kxn::dispatch::target_supported(0));
    // The suites are instantiated on the runnable ones: every compiled target the processor has, in order.
    std::vector<std::int64_t> runnable;
    for (std::int64_t t : targets)
        if (kxn::dispatch::target_supported(t)) runnable.push_back(t);
    EXPECT_EQ(kxn::dispatch::runnable_compiled_targets(), runnable);
    bool best_seen = false;
    for (std::int64_t t : runnable) {
        kxn::dispatch::use_target(t);
        EXPECT_EQ(kxn::dispatch::target_name(), std::string(kxn::dispatch::target_name(t)));
        kxn::dispatch::use_target(0);
        EXPECT_EQ(kxn::dispatch::target_name(), best);
        // The first target the processor runs is the one chosen without forcing.
        if (!best_seen) {
            EXPECT_EQ(best, kxn::dispatch::target_name(t));
        }
        best_seen = true;
    }
    EXPECT_TRUE(best_seen);
}

// The shared check names the first word where two forms part, in hexadecimal as it says: a form that writes
// 0x12345678 where the other leaves the guard shows both words as they are.
TEST(KernelListCheck, NamesTheFirstDifferingWordInHex) {
    struct Call {
        std::size_t at;
    };
    const auto writes = [](void *out, const Call &c) { static_cast<std::uint32_t *>(out)[c.at] = 0x12345678u; };
    const auto leaves = [](void *, const Call &) {};
    const ::testing::AssertionResult r = kernel_test::forms_agree<Call>(writes, leaves, Call{3}, 8);
    ASSERT_FALSE(r);
    EXPECT_STREQ(r.message(), "word 3 of 8: 0x12345678 where the reference wrote 0x5a5a5a5a");
    EXPECT_TRUE(kernel_test::forms_agree<Call>(leaves, leaves, Call{3}, 8));
}

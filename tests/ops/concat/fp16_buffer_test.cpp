// The fp16 frame buffer over successive executions, the caller feeding each execution's buffer and count
// back as the next one's state and count, against a model of its meaning: a list of the held frames,
// oldest first, to which each execution appends the new frame after dropping the `stride` oldest when the
// list is full; the buffer shows the list's frames side by side along the concat axis, from row 0 (mode 1)
// or ending at the last row (mode 2), zero elsewhere.

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "support/op_tester.h"

namespace {

using fx::OpTester;
using fx::TensorArg;
using Dims = std::vector<std::uint32_t>;
using Codes = std::vector<std::uint16_t>;

constexpr std::uint32_t kW = 8, kD = 16, kFrame = kW * kD;

// Frame n: finite codes that name the frame and the position.
Codes frame_codes(unsigned n) {
    Codes c(kFrame);
    for (std::uint32_t i = 0; i < kFrame; ++i)
        c[i] = static_cast<std::uint16_t>(0x3C00 + n * 0x100 + i);
    return c;
}

TensorArg fp16(const Dims &d, const Codes &c) {
    return TensorArg("fe", d).data<std::uint16_t>(c);
}
TensorArg int32(std::int32_t v) {
    return TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({v});
}

struct Params {
    std::int32_t max_frames = 4, axis = 1, stride = 1, mode = 1;
};

// The buffer of rows (axis 1) that the held frames give.
Codes layout(const std::deque<Codes> &frames, const Params &p) {
    Codes out(std::size_t(p.max_frames) * kFrame, 0);
    const std::size_t first = p.mode == 2 ? p.max_frames - frames.size() : 0;
    for (std::size_t f = 0; f < frames.size(); ++f)
        std::copy(frames[f].begin(), frames[f].end(), out.begin() + std::ptrdiff_t((first + f) * kFrame));
    return out;
}

OpTester buffer_case(const Codes &state, std::int32_t count, const Codes &frame, const Params &p, const Codes &want,
                     std::int32_t want_count, const TensorArg *reset = nullptr) {
    const Dims bd{1, std::uint32_t(p.max_frames), kW, kD}, fd{1, 1, kW, kD};
    OpTester t(reset != nullptr ? "buffer_reset_fp16" : "buffer_fp16");
    t.param(fp16(bd, state)).param(int32(count)).param(fp16(fd, frame));
    if (reset != nullptr) t.param(*reset);
    t.param(int32(p.max_frames)).param(int32(p.axis)).param(int32(p.stride)).param(int32(p.mode));
    t.output(fp16(bd, want)).output(int32(want_count));
    return t;
}

// Five executions from an empty buffer, each output fed back as the next state: counts 1, 2, 3, 4, 4, the
// fifth dropping the oldest frame and putting the new one at row 3 (mode 1) or filling from the end (mode 2).
TEST(FrameBuffer, FiveExecutionsSlideTheWindow) {
    for (std::int32_t mode : {1, 2}) {
        Params p;
        p.mode = mode;
        std::deque<Codes> held;
        Codes state(std::size_t(p.max_frames) * kFrame, 0);
        std::int32_t count = 0;
        const std::int32_t counts[] = {1, 2, 3, 4, 4};
        for (unsigned e = 0; e < 5; ++e) {
            SCOPED_TRACE("mode " + std::to_string(mode) + ", execution " + std::to_string(e + 1));
            if (held.size() == std::size_t(p.max_frames)) held.pop_front();
            held.push_back(frame_codes(e));
            const Codes want = layout(held, p);
            ASSERT_EQ(static_cast<std::int32_t>(held.size()), counts[e]);
            ASSERT_TRUE(buffer_case(state, count, frame_codes(e), p, want, counts[e]).run());
            state = want;
            count = counts[e];
        }
        // The last buffer: frames 1 .. 4, the new frame in the last row in both modes.
        const Codes newest = frame_codes(4), oldest_kept = frame_codes(1);
        EXPECT_TRUE(std::equal(newest.begin(), newest.end(), state.begin() + 3 * kFrame));
        EXPECT_TRUE(std::equal(oldest_kept.begin(), oldest_kept.end(), state.begin()));
    }
}

TEST(FrameBuffer, ModeTwoFillsRowsFromTheEnd) {
    Params p;
    p.mode = 2;
    Codes want(4 * kFrame, 0);
    const Codes f0 = frame_codes(0);
    std::copy(f0.begin(), f0.end(), want.begin() + 3 * kFrame);
    EXPECT_TRUE(buffer_case(Codes(4 * kFrame, 0), 0, f0, p, want, 1).run());
    const Codes f1 = frame_codes(1);
    Codes second(4 * kFrame, 0);
    std::copy(f0.begin(), f0.end(), second.begin() + 2 * kFrame);
    std::copy(f1.begin(), f1.end(), second.begin() + 3 * kFrame);
    EXPECT_TRUE(buffer_case(want, 1, f1, p, second, 2).run());
}

// Mode 0 reads the state right-aligned, as mode 2 does, and writes from row 0, as mode 1 does.
TEST(FrameBuffer, ModeZeroReadsLikeModeTwoAndWritesLikeModeOne) {
    Params right, left, zero;
    right.mode = 2;
    left.mode = 1;
    zero.mode = 0;
    const std::deque<Codes> held{frame_codes(0), frame_codes(1)};
    std::deque<Codes> next = held;
    next.push_back(frame_codes(2));
    EXPECT_TRUE(buffer_case(layout(held, right), 2, frame_codes(2), zero, layout(next, left), 3).run());
}

// Frames two rows thick: the offsets count whole frames of the frame's extent on the axis, so the window
// slides by two rows per frame.
TEST(FrameBuffer, ThickFramesSlideByTheirExtent) {
    const Dims bd{1, 6, kW, kD}, fd{1, 2, kW, kD};
    auto rows = [](unsigned first, unsigned n) {
        Codes c;
        for (unsigned r = 0; r < n; ++r) {
            const Codes f = frame_codes(first + r);
            c.insert(c.end(), f.begin(), f.end());
        }
        return c;
    };
    // Three frames' room; the buffer holds frames (rows 0-1, 2-3) and 4-5 arrives: full, drop one.
    for (std::int32_t mode : {1, 2}) {
        const Codes state = rows(0, 6);
        OpTester t("buffer_fp16");
        t.param(fp16(bd, state)).param(int32(3)).param(fp16(fd, rows(6, 2)));
        t.param(int32(3)).param(int32(1)).param(int32(1)).param(int32(mode));
        Codes expect = rows(2, 4);
        const Codes f = rows(6, 2);
        expect.insert(expect.end(), f.begin(), f.end());
        t.output(fp16(bd, expect)).output(int32(3));
        EXPECT_TRUE(t.run()) << "mode " << mode;
    }
}

// Stride 2 on a full buffer of 4: count 3, the two newest held frames and the new one.
TEST(FrameBuffer, StrideTwoOnAFullBufferDropsTwo) {
    for (std::int32_t mode : {1, 2}) {
        Params p;
        p.stride = 2;
        p.mode = mode;
        std::deque<Codes> held{frame_codes(0), frame_codes(1), frame_codes(2), frame_codes(3)};
        const Codes state = layout(held, p);
        held.pop_front();
        held.pop_front();
        held.push_back(frame_codes(4));
        EXPECT_TRUE(buffer_case(state, 4, frame_codes(4), p, layout(held, p), 3).run()) << "mode " << mode;
    }
}

// The output is cleared on every execution: rows past the new count are zero whatever the state held
// there.
TEST(FrameBuffer, SlotsPastTheNewCountAreZero) {
    Params p;
    Codes state(4 * kFrame, 0x1234);
    std::deque<Codes> held{Codes(state.begin(), state.begin() + kFrame), frame_codes(7)};
    EXPECT_TRUE(buffer_case(state, 1, frame_codes(7), p, layout(held, p), 2).run());
}

// The values pass through a float: every NaN becomes 0x7D00, signed zeros and infinities stay.
TEST(FrameBuffer, NaNBecomes7D00AndNegativeZeroStays) {
    Params p;
    Codes state(4 * kFrame, 0);
    const Codes specials{0x7E00, 0xFE01, 0x7C01, 0x7FFF, 0x8000, 0x0000, 0x7C00, 0xFC00, 0x0001, 0x83FF};
    const Codes after{0x7D00, 0x7D00, 0x7D00, 0x7D00, 0x8000, 0x0000, 0x7C00, 0xFC00, 0x0001, 0x83FF};
    for (std::size_t i = 0; i < specials.size(); ++i)
        state[i] = specials[i];
    Codes want(4 * kFrame, 0);
    for (std::size_t i = 0; i < after.size(); ++i)
        want[i] = after[i];
    const Codes f = frame_codes(2);
    std::copy(f.begin(), f.end(), want.begin() + kFrame);
    EXPECT_TRUE(buffer_case(state, 1, f, p, want, 2).run());
}

// A count above max_frames counts as a full buffer: the stride oldest of the last max_frames rows go, and
// nothing is read outside the state.
TEST(FrameBuffer, CountAboveCapacityCountsAsFull) {
    for (std::int32_t mode : {1, 2}) {
        Params p;
        p.mode = mode;
        std::deque<Codes> held{frame_codes(0), frame_codes(1), frame_codes(2), frame_codes(3)};
        const Codes state = layout(held, p);
        held.pop_front();
        held.push_back(frame_codes(9));
        for (std::int32_t count : {5, 1000000}) {
            EXPECT_TRUE(buffer_case(state, count, frame_codes(9), p, layout(held, p), 4).run())
                << "mode " << mode << " count " << count;
        }
    }
}

// Parameters the buffer's tensors do not fit: nothing is read or written outside them. A capacity of 10
// frames over a buffer of 4 rows in mode 2 puts frames 7 .. 10 of the window in rows 0 .. 3, whose sources
// (state rows 7 .. 9) do not exist, so only the new frame arrives; a stride past the held frames leaves
// nothing, with the count the arithmetic gives (4 + 1 - 6).
TEST(FrameBuffer, FramesOutsideTheTensorsCopyNothing) {
    Params wide;
    wide.max_frames = 10;
    wide.mode = 2;
    const Dims bd{1, 4, kW, kD}, fd{1, 1, kW, kD};
    Codes want(4 * kFrame, 0);
    const Codes f = frame_codes(3);
    std::copy(f.begin(), f.end(), want.begin() + 3 * kFrame);
    OpTester t("buffer_fp16");
    t.param(fp16(bd, Codes(4 * kFrame, 0x3C00))).param(int32(9)).param(fp16(fd, f));
    t.param(int32(wide.max_frames)).param(int32(1)).param(int32(1)).param(int32(2));
    t.output(fp16(bd, want)).output(int32(10));
    EXPECT_TRUE(t.run());

    Params far;
    far.stride = 6;
    const std::deque<Codes> full{frame_codes(0), frame_codes(1), frame_codes(2), frame_codes(3)};
    EXPECT_TRUE(buffer_case(layout(full, far), 4, frame_codes(4), far, Codes(4 * kFrame, 0), -1).run());
}

// The reset form: a reset flag whose real value is not zero empties the buffer, leaving the new frame
// alone with count 1; a flag of real value zero (code equal to the offset) keeps the held frames.
TEST(FrameBuffer, ResetFlagEmptiesTheBuffer) {
    Params p;
    const std::deque<Codes> full{frame_codes(0), frame_codes(1), frame_codes(2)};
    const Codes state = layout(full, p);
    const TensorArg set = TensorArg("fB", {1, 1, 1, 1}).data<std::uint8_t>({6}).quant(0.25f, 5);
    const TensorArg clear = TensorArg("fB", {1, 1, 1, 1}).data<std::uint8_t>({5}).quant(0.25f, 5);
    EXPECT_TRUE(buffer_case(state, 3, frame_codes(5), p, layout({frame_codes(5)}, p), 1, &set).run());
    std::deque<Codes> kept = full;
    kept.push_back(frame_codes(5));
    EXPECT_TRUE(buffer_case(state, 3, frame_codes(5), p, layout(kept, p), 4, &clear).run());
}

// Every registration (each memory-class combination of the buffer, count and frame operands) runs the
// same case.
TEST(FrameBuffer, EveryRegistrationRuns) {
    Params p;
    const std::deque<Codes> two{frame_codes(0), frame_codes(1)};
    std::deque<Codes> three = two;
    three.push_back(frame_codes(2));
    const TensorArg clear = TensorArg("fB", {1, 1, 1, 1}).data<std::uint8_t>({0});
    for (bool reset : {false, true}) {
        std::vector<std::string> ran;
        EXPECT_TRUE(buffer_case(layout(two, p), 2, frame_codes(2), p, layout(three, p), 3, reset ? &clear : nullptr)
                        .run_each_variant(&ran));
        EXPECT_EQ(ran.size(), 32u) << (reset ? "reset" : "plain");
    }
}

} // namespace

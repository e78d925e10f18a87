// Validations on several threads at once: the shared context's text may interleave, the statuses may not.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/core_validation_run.h"

namespace cv = nyra::corevalidation;
using support::CoreValidationRun;
using support::OpConfigBuilder;

namespace {

// Drives one shared validator slot from eight threads at once and counts each status that differs
// from the expected one. Every thread builds its configurations before its loop and only passes
// them on afterwards, so the threads share just the slot, the logger behind it and the atomic
// counter. The main thread joins them all before it reads the counter and the collected lines.
TEST(CoreValidationThreads, EightThreadsGetTheirOwnStatuses) {
    CoreValidationRun run(1);
    constexpr int kThreads = 8;
    constexpr int kRounds = 10000;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each thread its own pair of configurations: one accepted, one refused at a thread-specific step.
            OpConfigBuilder good(t % 2 == 0 ? "Softmax" : "PoolMax2d", "good" + std::to_string(t));
            OpConfigBuilder bad(t % 2 == 0 ? "Softmax" : "PoolMax2d", "bad" + std::to_string(t));
            for (OpConfigBuilder *b : {&good, &bad}) {
                if (t % 2 == 0) {
                    b->input(NYRA_DATATYPE_FLOAT_32, {2, static_cast<uint32_t>(t + 1)});
                    // The tensors have rank 2, so axis 1 is the last one there is and axis 2 lies
                    // just past it.
                    b->scalarU32("axis", b == &good ? 1u : 2u);
                    b->output(NYRA_DATATYPE_FLOAT_32, {2, static_cast<uint32_t>(t + 1)});
                } else {
                    b->input(NYRA_DATATYPE_FLOAT_32, {1, 5, 5, 3});
                    b->tensorU32("filter_size", {3, 3});
                    b->tensorU32("stride", {2, 2});
                    b->tensorU32("pad_amount", {0, 0, 0, 0}, {2, 2});
                    // Height 5 with filter 3, stride 2 and no padding gives (5 - 3) / 2 + 1 = 2,
                    // so 3 is the refused height.
                    b->output(NYRA_DATATYPE_FLOAT_32, {1, b == &good ? 2u : 3u, 2, 3});
                }
            }
            const Nyra_OpConfig_t &g = good.config();
            const Nyra_OpConfig_t &x = bad.config();
            OpConfigBuilder unknown("Unknown" + std::to_string(t));
            const Nyra_OpConfig_t &u = unknown.config();
            for (int i = 0; i < kRounds; ++i) {
                if (cv::coreValidateOpConfig(&run.slot(), &g) != 0) ++wrong;
                if (cv::coreValidateOpConfig(&run.slot(), &x) != 3110) ++wrong;
                if (i % 16 == 0 && cv::coreValidateOpConfig(&run.slot(), &u) != NYRA_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND)
                    ++wrong;
            }
        });
    }
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
    // Every refusal reached the logger, whatever thread's section its text named.
    EXPECT_EQ(run.lines(1).size(), size_t{kThreads} * kRounds * 2);
}

} // namespace

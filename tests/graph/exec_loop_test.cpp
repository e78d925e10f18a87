// The main executor's profile records, on entries run without a graph: each record brackets its own entry's
// call, starts after any wait on its checkpoint word (the wait counted apart) and carries its entry and tag.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "host/cpu.h"
#include "kxn/graph_exec.h"
#include "kxn/runlists.h"

namespace {

struct Call {
    std::uint64_t at = 0; // the counter when the entry's function began
};

// Records when it was called, then keeps the core for a while so that its end lies clearly after that.
int timed(void const *data, kxn::OpGraph *, kxn::OsS) {
    auto *call = static_cast<Call *>(const_cast<void *>(data));
    call->at = host::cycles_ordered();
    const std::uint64_t until = call->at + 2000;
    while (host::cycles() < until)
        host::cpu_relax();
    return 0;
}

// a - b as a signed distance of two low counter words.
std::int64_t after(std::uint32_t a, std::uint32_t b) {
    return static_cast<std::int32_t>(a - b);
}

TEST(MainExecutor, EachRecordBracketsItsEntryAndStartsAfterItsWait) {
    constexpr std::uint32_t kEntries = 5, kWaiting = 3;
    std::vector<Call> calls(kEntries);
    std::vector<kxn::Executable::ExecType> entries(kEntries);
    std::uint32_t gate = 1, done_word = 1;
    for (std::uint32_t i = 0; i < kEntries; ++i)
        entries[i] = {&timed, &calls[i]};
    entries[1].signal_word = &done_word;
    entries[kWaiting].wait_word = &gate;
    kxn::OpTraceBuffer trace;
    trace.resize(kEntries);

    std::uint64_t opened = 0;
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        opened = host::cycles_ordered();
        __atomic_store_n(&gate, 0u, __ATOMIC_SEQ_CST);
    });
    std::uint32_t next = 0, stop = 0;
    std::uint64_t waited = 0;
    const int r = kxn::continue_execution_fast(nullptr, trace, entries.data(), kEntries, &next, &stop, &waited, 256u);
    opener.join();
    ASSERT_EQ(r, 0);
    EXPECT_EQ(next, kEntries);
    EXPECT_EQ(done_word, 0u);
    ASSERT_GT(waited, 0u);

    const kxn::Event *rec = trace.first;
    for (std::uint32_t i = 0; i < kEntries; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rec[i].tag, 256u);
        EXPECT_EQ(rec[i].entry, reinterpret_cast<std::uintptr_t>(&entries[i]));
        const auto at = static_cast<std::uint32_t>(calls[i].at);
        EXPECT_GE(after(at, rec[i].start_cycles), 0);
        EXPECT_GE(after(rec[i].end_cycles, at), 2000);
        if (i == 0) continue;
        EXPECT_GE(after(rec[i].start_cycles, rec[i - 1].end_cycles), 0) << "records overlap";
    }
    // The wait lies between the entry before and the waiting one; it is not the waiting entry's time: that
    // record starts only once the gate has opened (an order of readings, which no preemption can change).
    EXPECT_EQ(static_cast<std::uint64_t>(after(rec[kWaiting].start_cycles, rec[kWaiting - 1].end_cycles)), waited);
    EXPECT_GE(after(rec[kWaiting].start_cycles, static_cast<std::uint32_t>(opened)), 0);
}

// Started from the caller's own reading, the executor's first record starts there and the reading it gives
// back is the last record's end: the caller's time of the list is the records' span.
TEST(MainExecutor, FromACallersReadingTheRecordsSpanTheList) {
    constexpr std::uint32_t kEntries = 3;
    std::vector<Call> calls(kEntries);
    std::vector<kxn::Executable::ExecType> entries(kEntries);
    for (std::uint32_t i = 0; i < kEntries; ++i)
        entries[i] = {&timed, &calls[i]};
    kxn::OpTraceBuffer trace;
    trace.resize(kEntries);
    std::uint32_t next = 0, stop = 0;
    std::uint64_t waited = 0, end = 0;
    const std::uint64_t start = host::cycles_ordered();
    ASSERT_EQ(kxn::continue_execution_fast_from(nullptr, trace, entries.data(), kEntries, &next, &stop, &waited, 256u,
                                                start, &end),
              0);
    const std::uint64_t after_call = host::cycles_ordered();
    EXPECT_EQ(next, kEntries);
    EXPECT_EQ(trace.first[0].start_cycles, static_cast<std::uint32_t>(start));
    EXPECT_EQ(static_cast<std::uint32_t>(end), trace.first[kEntries - 1].end_cycles);
    EXPECT_GE(end, start + kEntries * 2000);
    EXPECT_LE(end, after_call);
}

} // namespace

// The smaller host platform services: vector-unit lock, hardware description, PMU registers, clocks,
// cache counts, drivers, and the KAP debug channel, mappings and power requests.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/fakes.h"
#include "host/kap.h"
#include "host/ostra.h"
#include "host/settings.h"
#include "support/poll.h"

namespace {

using std::chrono::milliseconds;

using support::eventually;

// Settings and fakes are shared by the whole process, so each test here works on the live objects
// and undoes its changes afterwards: the settings from a copy, and the hooks, drivers, sinks and
// injected answers through reset_fakes.
class HostPlatformTest : public ::testing::Test {
protected:
    void SetUp() override { saved = host::settings(); }
    void TearDown() override {
        host::settings() = saved;
        host::reset_fakes();
    }
    host::Settings saved;
};

TEST_F(HostPlatformTest, VexaLockCountsUnits) {
    host::settings().vexa_units = 2;
    // The unit count is read from bit 8 upwards, so 2 units answer 0x200.
    EXPECT_EQ(ostra_vexa_get_units(), 2u << 8);

    std::atomic<int> holding{0};
    // Two flags, so that one holder can be let go while the others keep their units.
    std::atomic<bool> release_first{false}, release_rest{false};
    auto holder = [&](std::atomic<bool> *release) {
        // Lock and unlock run on the same thread, because a unit belongs to the thread that took
        // it.
        EXPECT_EQ(ostra_vexa_lock(1), 0);
        holding.fetch_add(1);
        while (!release->load())
            std::this_thread::sleep_for(milliseconds(1));
        EXPECT_EQ(ostra_vexa_unlock(), 0);
        holding.fetch_sub(1);
    };
    std::thread a(holder, &release_first);
    std::thread b(holder, &release_rest);
    ASSERT_TRUE(eventually([&] { return holding.load() == 2; }));

    std::thread c(holder, &release_rest);
    // That something does not happen cannot be polled for, so the test gives c a fixed time in
    // which a wrong grant would raise the count to 3. A slow start of c can only hide a wrong
    // grant, not fail a correct lock.
    std::this_thread::sleep_for(milliseconds(30));
    EXPECT_EQ(holding.load(), 2) << "a third thread got one of two units";
    release_first = true;
    a.join();
    // a is joined, so its decrement is already in and the count stands at 1 until c gets the unit.
    // A count of 2 can therefore only mean b and c.
    EXPECT_TRUE(eventually([&] { return holding.load() == 2; })) << "the freed unit went to the waiter";
    release_rest = true;
    b.join();
    c.join();
    EXPECT_EQ(holding.load(), 0);
}

// Units taken under a larger count still count after the setting shrinks: a new holder waits until fewer
// than the new count are held, whichever units are free. Rounds of new threads, so that the units freed
// first are not always the same ones.
TEST_F(HostPlatformTest, VexaLockCountsUnitsHeldBeforeTheCountShrank) {
    for (int round = 0; round < 4; ++round) {
        host::settings().vexa_units = 4;
        std::atomic<int> holding{0}, released{0};
        // One flag per holder, so that the units come back one at a time and in a known order.
        std::atomic<bool> release[4] = {false, false, false, false};
        auto holder = [&](int k) {
            EXPECT_EQ(ostra_vexa_lock(1), 0);
            holding.fetch_add(1);
            while (!release[k].load())
                std::this_thread::sleep_for(milliseconds(1));
            // The count of holders drops before the unlock and released rises after it, so once
            // released reaches k + 1 the unit has really been given back.
            holding.fetch_sub(1);
            EXPECT_EQ(ostra_vexa_unlock(), 0);
            released.fetch_add(1);
        };
        std::vector<std::thread> holders;
        for (int k = 0; k < 4; ++k) {
            holders.emplace_back(holder, k);
            // Each holder must have its unit before the next one starts, so all four are held when
            // the setting shrinks.
            ASSERT_TRUE(eventually([&] { return holding.load() == k + 1; }));
        }

        // Four units are now held with two allowed, so late has to wait until three of them are
        // back.
        host::settings().vexa_units = 2;
        std::atomic<bool> got{false};
        std::thread late([&] {
            EXPECT_EQ(ostra_vexa_lock(1), 0);
            got = true;
            EXPECT_EQ(ostra_vexa_unlock(), 0);
        });
        // The first release leaves 3 units held and the second leaves 2. Neither is below the new
        // count of 2, so late must still be waiting after both.
        for (int k = 0; k < 2; ++k) {
            release[k] = true;
            ASSERT_TRUE(eventually([&] { return released.load() == k + 1; }));
            // Leaves late time to take a unit wrongly before the check that it has none.
            std::this_thread::sleep_for(milliseconds(20));
            EXPECT_FALSE(got.load()) << "round " << round << ": " << 3 - k << " units held, two allowed";
        }
        // The third release leaves one unit held, which is below two. The fourth holder keeps its
        // unit until late has got in, which shows that late need not wait for all the old units.
        release[2] = true;
        EXPECT_TRUE(eventually([&] { return got.load(); })) << "one unit held of two";
        release[3] = true;
        late.join();
        for (std::thread &t : holders)
            t.join();
    }
}

TEST_F(HostPlatformTest, VexaLockIsPerThread) {
    // With a single unit, one that is counted twice or not given back leaves nothing for the next
    // lock, so the mistake shows.
    host::settings().vexa_units = 1;
    EXPECT_NE(ostra_vexa_unlock(), 0) << "nothing held";
    ASSERT_EQ(ostra_vexa_lock(1), 0);
    ASSERT_EQ(ostra_vexa_lock(1), 0) << "a holder locking again keeps its one unit";
    ASSERT_EQ(ostra_vexa_unlock(), 0);
    // Two locks followed by one unlock leave nothing held: locks of one thread do not nest, and a
    // further unlock is refused.
    EXPECT_NE(ostra_vexa_unlock(), 0);

    // A thread that ends holding a unit gives it back.
    std::thread([] { ostra_vexa_lock(1); }).join();
    std::atomic<bool> got{false};
    std::thread t([&] {
        got = ostra_vexa_lock(1) == 0;
        ostra_vexa_unlock();
    });
    // The only unit was last held by the thread that ended, so this lock can succeed only if the
    // end of that thread freed it.
    ASSERT_TRUE(eventually([&] { return got.load(); }));
    t.join();
}

TEST_F(HostPlatformTest, HardwareDescriptionFollowsTheSettings) {
    host::settings().vexa_units = 4;
    host::settings().hw_threads = 6;
    host::settings().chip_family_id = 99;
    // 4 units shifted up by 8 bits are 0x400.
    EXPECT_EQ(ostra_vexa_get_units(), 0x400u);
    unsigned threads = 0;
    EXPECT_EQ(ostra_sysenv_get_max_hw_threads(&threads), 0);
    EXPECT_EQ(threads, 6u);
    EXPECT_EQ(KAP_get_chip_family_id(), 99u);
}

TEST_F(HostPlatformTest, PmuRegisterFileKeepsWhatIsWritten) {
    // All sixteen registers are written before the first is read, each with its own value, so two
    // indexes that shared storage would show up as a mismatch.
    for (int reg = 0; reg < 16; ++reg)
        ostra_pmu_set(reg, 0x1000u + static_cast<unsigned>(reg));
    for (int reg = 0; reg < 16; ++reg)
        EXPECT_EQ(ostra_pmu_get(reg), 0x1000u + static_cast<unsigned>(reg));
    // Indexes just outside 0 to 15 are accepted by both calls: the write leaves nothing to read
    // back, and the read gives 0.
    ostra_pmu_set(16, 1);
    ostra_pmu_set(-1, 1);
    EXPECT_EQ(ostra_pmu_get(16), 0u);
    EXPECT_EQ(ostra_pmu_get(-1), 0u);
    host::reset_fakes();
    EXPECT_EQ(ostra_pmu_get(OSTRA_PMUCFG), 0u);
}

TEST_F(HostPlatformTest, ClocksAdvance) {
    const std::uint64_t c0 = ostra_get_pcycles();
    const std::uint64_t t0 = ostra_timer_get_ticks();
    // The argument is in microseconds: 20000 is 20 ms.
    KAP_timer_sleep(20000);
    const std::uint64_t t1 = ostra_timer_get_ticks();
    EXPECT_GT(ostra_get_pcycles(), c0);
    // 19.2 ticks per microsecond; the sleep lasts at least its 20 ms.
    EXPECT_GE(t1 - t0, 19200u * 19u);
    // 19200 ticks make one millisecond. The lower bound of 19 ms is 364800 ticks, one millisecond
    // less than the sleep; the upper bound is 60000 ms, wide enough for a heavily loaded machine.
    EXPECT_LT(t1 - t0, 19200u * 60000u) << "more than a minute for a 20 ms sleep: wrong rate";
}

TEST_F(HostPlatformTest, CacheMaintenanceAndGrowSizeAreRecorded) {
    char buf[64];
    EXPECT_EQ(ostra_mem_cache_clean(buf, sizeof buf, OSTRA_CACHE_INVALIDATE, OSTRA_CACHE_DATA), 0);
    EXPECT_EQ(ostra_mem_cache_phys_clean(0, 0, OSTRA_CACHE_CLEAN_INVALIDATE), 0);
    EXPECT_EQ(host::call_counts().cache_clean, 1u);
    EXPECT_EQ(host::call_counts().cache_phys_clean, 1u);
    // Both cache calls write the same last_cache_op while their counts are separate, so the later
    // call's operation is the one that remains.
    EXPECT_EQ(host::call_counts().last_cache_op, OSTRA_CACHE_CLEAN_INVALIDATE);
    KAP_mem_set_grow_size(0x400000, ~0ull);
    EXPECT_EQ(host::call_counts().last_grow_min, 0x400000u);
    // The upper limit has all 64 bits set, so a record cut to 32 bits would compare unequal.
    EXPECT_EQ(host::call_counts().last_grow_max, ~0ull);
}

TEST_F(HostPlatformTest, DriversExistOnlyWhenInstalled) {
    EXPECT_LT(u2g_client_open("/dev/ceng"), 0);
    // With no driver installed, no handle is valid, so a call on an arbitrary one must fail as
    // well.
    EXPECT_LT(ostra_qdi_qhi3(0, 3, 261), 0);

    std::vector<int> methods;
    void *seen0 = nullptr, *seen1 = nullptr;
    // The handler notes the method and both pointers and answers 17, so the checks below can tell
    // that its answer comes back unchanged. It captures locals by reference and must not be called
    // after this test ends.
    host::install_driver({"/dev/ceng", [&](int method, void *a0, void *a1) {
                              methods.push_back(method);
                              seen0 = a0;
                              seen1 = a1;
                              return 17;
                          }});
    EXPECT_LT(u2g_client_open("/dev/other"), 0);
    const int handle = u2g_client_open("/dev/ceng");
    ASSERT_GE(handle, 0);
    int a = 0, b = 0;
    // The three calls differ in how many pointers they pass on: none, one (seen0) or two (seen0
    // and seen1).
    EXPECT_EQ(ostra_qdi_qhi3(0, handle, 261), 17);
    EXPECT_EQ(ostra_qdi_qhi4(0, handle, 259, &a), 17);
    EXPECT_EQ(seen0, &a);
    EXPECT_EQ(ostra_qdi_qhi5(0, handle, 257, &a, &b), 17);
    EXPECT_EQ(seen0, &a);
    EXPECT_EQ(seen1, &b);
    EXPECT_EQ(methods, (std::vector<int>{261, 259, 257}));
    EXPECT_LT(ostra_qdi_qhi3(0, handle + 1, 261), 0) << "not the driver's handle";
    EXPECT_EQ(u2g_client_close(handle), 0);

    host::remove_driver();
    EXPECT_LT(u2g_client_open("/dev/ceng"), 0);
    // Once the driver is removed, the number that used to be its handle no longer reaches the
    // handler.
    EXPECT_LT(ostra_qdi_qhi3(0, handle, 261), 0);
}

TEST_F(HostPlatformTest, DebugLinesReachTheSink) {
    std::vector<host::DebugLine> lines;
    host::set_debug_sink([&](const host::DebugLine &l) { lines.push_back(l); });
    ASSERT_NE(KAP_debug_v2, nullptr);
    // KAP_debug_v2 formats its arguments, while KAP_debug takes finished text as its first
    // argument, so the %d in the next call must arrive untouched.
    EXPECT_EQ(KAP_debug_v2(2, "src/log.cpp", 61, "%s:%d:%s", "file", 42, "text\n"), 0);
    EXPECT_EQ(KAP_debug("100%d as-is\n", 2, "src/log.cpp", 61), 0);
    // A long line must reach the sink whole, so formatting may not cut it to a shorter fixed
    // length.
    const std::string long_text(5000, 'x');
    KAP_debug_v2(2, "p", 1, "%s", long_text.c_str());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].level, 2);
    EXPECT_EQ(lines[0].file, "src/log.cpp");
    EXPECT_EQ(lines[0].line, 61);
    EXPECT_EQ(lines[0].text, "file:42:text\n");
    EXPECT_EQ(lines[1].text, "100%d as-is\n");
    EXPECT_EQ(lines[2].text, long_text);

    // Setting a sink returns the one it replaces. With an empty sink, lines go to stderr instead.
    host::DebugSink previous = host::set_debug_sink(nullptr);
    EXPECT_TRUE(static_cast<bool>(previous));
    testing::internal::CaptureStderr();
    KAP_debug("to stderr\n", 2, "src/log.cpp", 61);
    KAP_debug_v2(2, "src/log.cpp", 61, "%d more", 2);
    // A null file name is accepted, since the printed line does not use it.
    KAP_debug("100%d as-is", 2, nullptr, 0);
    // Empty text still prints a line, so this call and the next account for the last two newlines
    // expected below.
    KAP_debug("", 2, "f", 1);
    KAP_debug_v2(2, "f", 1, "%s", "");
    // The caller's position stays out of the printed line; a missing newline is added, never doubled.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "to stderr\n2 more\n100%d as-is\n\n\n");
    // Still the three lines from before: none of the five printed ones went to the removed sink.
    EXPECT_EQ(lines.size(), 3u);
}

// The mapping's permissions as /proc/self/maps shows them ("rw-s"), or "" when not mapped.
std::string permissions_of(std::uint64_t addr) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        // Each line of the file starts with "lo-hi perms" in hexadecimal. The upper end is
        // exclusive, so an address equal to hi belongs to the next mapping, if there is one.
        unsigned long long lo = 0, hi = 0;
        // Four permission letters and the terminating zero.
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%llx-%llx %4s", &lo, &hi, perms) == 3 && addr >= lo && addr < hi) return perms;
    }
    return "";
}

TEST_F(HostPlatformTest, MmapMapsTheDescriptorWithTheProtectionWord) {
    constexpr std::size_t kSize = 3 * 4096;
    const int fd = memfd_create("host_kap_test", 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, kSize), 0);
    // Reading these bytes through a mapping shows that it is backed by the descriptor and not by
    // fresh memory.
    ASSERT_EQ(pwrite(fd, "seed", 4, 0), 4);

    ASSERT_NE(KAP_mmap2, nullptr);
    ASSERT_NE(KAP_munmap2, nullptr);
    struct Case {
        std::uint32_t prot;
        const char *perms;
    };
    // In these words bit 0 gives read and bit 1 gives write access: 0x11 and 0x21 are read-only,
    // 0x13 and 0x23 writable. Changing the upper digit from 1 to 2 leaves the permissions as they
    // are.
    const Case cases[] = {{0x11, "r--s"}, {0x13, "rw-s"}, {0x21, "r--s"}, {0x23, "rw-s"}};
    for (const Case &c : cases) {
        // KAP_mmap2 is a replaceable pointer and KAP_mmap a plain function with the same
        // signature; both must behave alike.
        for (KapMmap2Fn map : {KAP_mmap2, &KAP_mmap}) {
            SCOPED_TRACE(c.prot);
            const std::uint64_t addr = map(nullptr, kSize, c.prot, 0, fd, 0);
            // Failure is reported as all ones, not as null.
            ASSERT_NE(addr, ~0ull);
            EXPECT_EQ(host::call_counts().last_mmap_prot, c.prot);
            EXPECT_EQ(permissions_of(addr), c.perms);
            const char *p = reinterpret_cast<const char *>(addr);
            EXPECT_EQ(std::memcmp(p, "seed", 4), 0);
            EXPECT_EQ(KAP_munmap2(addr, kSize), 0);
        }
    }

    const std::uint64_t addr = KAP_mmap(nullptr, kSize, 0x23, 0, fd, 0);
    ASSERT_NE(addr, ~0ull);
    // Writes into the second page and reads it back through the descriptor, which works only when
    // the mapping is shared with the file.
    std::memcpy(reinterpret_cast<char *>(addr) + 4096, "shared", 6);
    char back[6] = {};
    ASSERT_EQ(pread(fd, back, sizeof back, 4096), 6);
    EXPECT_EQ(std::memcmp(back, "shared", 6), 0);
    EXPECT_EQ(KAP_munmap(addr, kSize), 0);
    EXPECT_EQ(permissions_of(addr), "");

    // A bad descriptor and a length of zero are both refused with the all-ones answer.
    EXPECT_EQ(KAP_mmap(nullptr, kSize, 0x23, 0, -1, 0), ~0ull);
    EXPECT_EQ(KAP_mmap(nullptr, 0, 0x23, 0, fd, 0), ~0ull);
    close(fd);
}

TEST_F(HostPlatformTest, PowerRequestsAreRecorded) {
    int client = 0;
    const KapPowerRequest on{KAP_POWER_TEML, 1};
    EXPECT_EQ(KAP_power_set(&client, &on), 0);
    host::set_power_set_result(5);
    const KapPowerRequest off{KAP_POWER_TEML, 0};
    EXPECT_EQ(KAP_power_set(&client, &off), 5);
    const host::PowerRecord &r = host::power_record();
    // The request answered with 5 is counted and recorded like the successful one.
    EXPECT_EQ(r.calls, 2u);
    EXPECT_EQ(r.last_type, KAP_POWER_TEML);
    EXPECT_EQ(r.last_power_up, 0);
    EXPECT_EQ(r.last_context, &client);

    ASSERT_NE(KAP_power_destroy_client, nullptr);
    EXPECT_EQ(KAP_power_destroy_client(&client), 0);
    // r is a reference to the live record, so it shows the release made after it was bound.
    EXPECT_EQ(r.destroy_calls, 1u);
}

TEST_F(HostPlatformTest, ResetRestoresEveryHook) {
    // The hooks are writable pointers. Their initial values are kept so that the test can check
    // that reset puts back the same functions, not merely something non-null.
    const KapDebugV2Fn v2 = KAP_debug_v2;
    const KapMmap2Fn mmap2 = KAP_mmap2;
    const KapMunmap2Fn munmap2 = KAP_munmap2;
    const KapPowerDestroyClientFn destroy = KAP_power_destroy_client;
    KAP_debug_v2 = nullptr;
    KAP_mmap2 = nullptr;
    KAP_munmap2 = nullptr;
    KAP_power_destroy_client = nullptr;
    int sunk = 0;
    host::set_debug_sink([&](const host::DebugLine &) { ++sunk; });
    host::install_driver({"/dev/ceng", [](int, void *, void *) { return 0; }});
    host::set_power_set_result(9);
    host::fail_next_thread_creates(3);

    host::reset_fakes();
    EXPECT_EQ(KAP_debug_v2, v2);
    EXPECT_EQ(KAP_mmap2, mmap2);
    EXPECT_EQ(KAP_munmap2, munmap2);
    EXPECT_EQ(KAP_power_destroy_client, destroy);
    EXPECT_LT(u2g_client_open("/dev/ceng"), 0);
    const KapPowerRequest on{KAP_POWER_TEML, 1};
    // 0 instead of the injected 9 shows that the answer was reset too.
    EXPECT_EQ(KAP_power_set(nullptr, &on), 0);
    // Without a sink the line goes to stderr; capturing it keeps it out of the test's own output.
    testing::internal::CaptureStderr();
    KAP_debug("x\n", 2, "f", 1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(sunk, 0);
}

} // namespace

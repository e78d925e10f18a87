#include "kxn/os_services.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "host/fakes.h"
#include "host/kap.h"
#include "host/ostra.h"
#include "host/settings.h"
#include "kxn/log.h"

namespace {

class OsServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_settings = host::settings();
        SetLogCallback(nullptr, 2);
        host::set_debug_sink([this](const host::DebugLine &l) { lines.push_back(l.text); });
    }
    void TearDown() override {
        host::settings() = saved_settings;
        SetLogCallback(nullptr, 2);
        host::reset_fakes();
    }
    bool logged(const std::string &text) const {
        for (const auto &l : lines)
            if (l == text) return true;
        return false;
    }
    host::Settings saved_settings;
    std::vector<std::string> lines;
};

void set_pmu_registers(std::uint32_t cfg, std::uint32_t evt, std::uint32_t evt1) {
    ostra_pmu_set(OSTRA_PMUCFG, cfg);
    ostra_pmu_set(OSTRA_PMUEVTCFG, evt);
    ostra_pmu_set(OSTRA_PMUEVTCFG1, evt1);
}

TEST_F(OsServicesTest, PmuSetEventPlacesBitsByMode) {
    struct Case {
        bool sixteen;
        unsigned idx;
        unsigned event;
        std::uint32_t evt, evt1, cfg;
    };
    const Case cases[] = {
        // 8-bit slots: counters 0-3 in PMUEVTCFG, 4-7 in PMUEVTCFG1, 2 bits each in PMUCFG.
        {false, 0, 0x3FF, 0x000000FF, 0, 0x3},
        {false, 3, 0x1C2, 0xC2000000, 0, 0x40},
        {false, 5, 0x2AB, 0, 0x0000AB00, 0x800},
        {false, 13, 0x2AB, 0, 0x0000AB00, 0x800}, // index wraps at 8
        {false, 7, 0x155, 0, 0x55000000, 0x4000},
        {false, 2, 0x7FF, 0x00FF0000, 0, 0x30}, // bits above 9 are not part of the event
        // 16-bit slots: the slot's upper byte is 1, 2, 5, 6 by counter; PMUCFG fields 4 bits apart.
        {true, 0, 0x2AB, 0x000001AB, 0, 0x2},
        {true, 1, 0x3CD, 0x02CD0000, 0, 0x30},
        {true, 2, 0x1EF, 0, 0x000005EF, 0x100},
        {true, 3, 0x012, 0, 0x06120000, 0},
        {true, 6, 0x1EF, 0, 0x000005EF, 0x100}, // index wraps at 4
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.sixteen ? "16-bit" : "8-bit") + " idx " + std::to_string(c.idx));
        set_pmu_registers(0, 0, 0);
        PmuRegs regs(c.sixteen, true);
        regs.set_event(c.idx, c.event);
        EXPECT_EQ(regs.pmuevtcfg, c.evt);
        EXPECT_EQ(regs.pmuevtcfg1, c.evt1);
        EXPECT_EQ(regs.pmucfg, c.cfg);
        EXPECT_EQ(regs.get_event(c.idx % (c.sixteen ? 4 : 8)), c.event & 0x3FFu);
        // Only the saved copy changes.
        EXPECT_EQ(ostra_pmu_get(OSTRA_PMUEVTCFG), 0u);
    }
}

TEST_F(OsServicesTest, PmuSetEventLeavesOtherBitsAlone) {
    set_pmu_registers(~0u, ~0u, ~0u);
    PmuRegs eight(false, true);
    eight.set_event(5, 0);
    EXPECT_EQ(eight.pmuevtcfg, ~0u);
    EXPECT_EQ(eight.pmuevtcfg1, 0xFFFF00FFu);
    EXPECT_EQ(eight.pmucfg, 0xFFFFF3FFu);

    PmuRegs sixteen(true, true);
    sixteen.set_event(1, 0);
    EXPECT_EQ(sixteen.pmuevtcfg, 0x0200FFFFu);
    EXPECT_EQ(sixteen.pmuevtcfg1, ~0u);
    EXPECT_EQ(sixteen.pmucfg, 0xFFFFFFCFu);
}

TEST_F(OsServicesTest, PmuGetEventReadsRegistersAndRejectsHighIndex) {
    set_pmu_registers(0x0000C000u | 0x2u, 0x000000ABu, 0x7F000000u);
    PmuRegs eight(false, true);
    EXPECT_EQ(eight.get_event(0), 0x2ABu);
    EXPECT_EQ(eight.get_event(7), 0x37Fu);
    EXPECT_EQ(eight.get_event(8), 0xFFFFFFFFu);
    PmuRegs sixteen(true, true);
    EXPECT_EQ(sixteen.get_event(4), 0xFFFFFFFFu);

    // Without the second register it is neither read nor written.
    PmuRegs single(false, false);
    EXPECT_EQ(single.pmuevtcfg1, 0u);
    single.set_event(0, 0x155);
    single.pmuevtcfg1 = 0x12345678;
    single.write_regs();
    EXPECT_EQ(ostra_pmu_get(OSTRA_PMUEVTCFG), 0x00000055u);
    EXPECT_EQ(ostra_pmu_get(OSTRA_PMUCFG), 0x0000C001u);
    EXPECT_EQ(ostra_pmu_get(OSTRA_PMUEVTCFG1), 0x7F000000u);

    PmuRegs both(true, true);
    both.set_event(3, 0x3EE);
    both.write_regs();
    EXPECT_EQ(ostra_pmu_get(OSTRA_PMUEVTCFG1), 0x06EE0000u); // the whole upper half is the slot
    EXPECT_EQ(ostra_pmu_get(OSTRA_PMUCFG), 0x0000F001u);
}

TEST_F(OsServicesTest, Nrand48MatchesPosix) {
    const std::uint16_t seeds[][3] = {
        {0, 0, 0}, {0x330E, 0, 0}, {0xFFFF, 0xFFFF, 0xFFFF}, {0x1234, 0xABCD, 0x5678}, {1, 0, 0x8000}};
    for (const auto &seed : seeds) {
        std::uint16_t ours[3] = {seed[0], seed[1], seed[2]};
        unsigned short theirs[3] = {seed[0], seed[1], seed[2]};
        for (int i = 0; i < 1000; ++i) {
            const int v = os_nrand48(ours);
            ASSERT_EQ(v, nrand48(theirs))
                << "draw " << i << " from seed " << seed[0] << "," << seed[1] << "," << seed[2];
            ASSERT_GE(v, 0);
            ASSERT_EQ(std::memcmp(ours, theirs, sizeof ours), 0);
        }
    }
}

TEST_F(OsServicesTest, TimePointsInMicrosecondsNeverNegative) {
    const std::uint64_t before = ostra_timer_get_ticks();
    TimePoint early;
    const std::uint64_t after = ostra_timer_get_ticks();
    EXPECT_GE(early.usecs, before * 10 / 192);
    EXPECT_LE(early.usecs, after * 10 / 192);

    TimePoint a, b;
    a.usecs = 1000;
    b.usecs = 250;
    EXPECT_EQ(a.usec_after(b), 750u);
    EXPECT_EQ(b.usec_after(a), 0u);
    EXPECT_EQ(a.usec_after(a), 0u);
}

TEST_F(OsServicesTest, PcyclePointStartsOnlyWhenAsked) {
    PcyclePoint idle(false);
    idle.stop();
    EXPECT_EQ(idle.start, 0u);
    EXPECT_EQ(idle.end, 0u);

    PcyclePoint running(true);
    EXPECT_NE(running.start, 0u);
    EXPECT_EQ(running.end, 0u);
    running.stop();
    EXPECT_GE(running.end, running.start);
}

TEST_F(OsServicesTest, CacheOperationsPassTheirCodes) {
    char buf[64];
    host::CallCounts &counts = host::call_counts();
    const unsigned cleans = counts.cache_clean;
    os_dcache_cleaninv(buf, sizeof buf);
    EXPECT_EQ(counts.last_cache_op, OSTRA_CACHE_CLEAN_INVALIDATE);
    os_dcache_inv(buf, sizeof buf);
    EXPECT_EQ(counts.last_cache_op, OSTRA_CACHE_INVALIDATE);
    EXPECT_EQ(counts.cache_clean, cleans + 2);
    const unsigned phys = counts.cache_phys_clean;
    os_cleang();
    EXPECT_EQ(counts.cache_phys_clean, phys + 1);
}

TEST_F(OsServicesTest, ThreadCountsFromUnitsAndHardwareThreads) {
    struct Case {
        unsigned units, hw, teml;
    };
    const Case cases[] = {{4, 6, 0}, {4, 7, 1}, {2, 4, 0}, {2, 5, 1}, {0, 3, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.units) + "/" + std::to_string(c.hw));
        host::settings().vexa_units = c.units;
        host::settings().hw_threads = c.hw;
        host::call_counts() = {};
        lines.clear();
        unsigned vexa = 99, teml = 99, sarn = 99;
        os_get_thread_counts(&vexa, &teml, &sarn);
        EXPECT_EQ(vexa, c.units);
        EXPECT_EQ(teml, c.teml);
        EXPECT_EQ(sarn, 0u);
        EXPECT_EQ(get_vexa_units(), c.units);
        EXPECT_EQ(get_vexa_units_thunk(), c.units);
        EXPECT_EQ(host::call_counts().last_grow_min, 0x400000u);
        EXPECT_EQ(host::call_counts().last_grow_max, ~0ull);
        // The totals line is level 3 and the preemption note debug (11), both below the default level.
        EXPECT_EQ(lines, std::vector<std::string>{});
    }
    struct Level {
        int priority;
        bool totals, preemption;
    };
    for (const Level &l : {Level{3, true, false}, Level{10, true, false}, Level{11, true, true}}) {
        SCOPED_TRACE("priority " + std::to_string(l.priority));
        SetLogPriorityLevel(l.priority);
        lines.clear();
        host::settings().vexa_units = 4;
        host::settings().hw_threads = 7;
        unsigned vexa, teml, sarn;
        os_get_thread_counts(&vexa, &teml, &sarn);
        EXPECT_EQ(logged("os_ostra:990:Total threads: 7, vexa threads: 4, teml threads: 1, sarn threads: 0\n"),
                  l.totals);
        EXPECT_EQ(logged("os_ostra:995:WARNING:Using cooperative preemption\n"), l.preemption);
    }
}

TEST_F(OsServicesTest, ClockVotingOnlyWarns) {
    EXPECT_FALSE(nn_os_set_clk_level(1, 2, 3));
    EXPECT_FALSE(nn_os_set_clk_teml(1, 2, 3, 4, 5, 6));
    os_init();
    os_deinit(nullptr);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "os_ostra:851:WARNING:Voting for clocks is not enabled by default\n",
                         "os_ostra:902:WARNING:Voting for clocks is not enabled by default\n",
                         "os_ostra:918:WARNING:Voting for clocks and mem_grow_size is not enabled by default\n",
                         "os_ostra:944:WARNING:Voting for clocks and mem_grow_size is not enabled by default, no need "
                         "to deinit\n",
                     }));
    lines.clear();
    SetLogPriorityLevel(0);
    EXPECT_FALSE(nn_os_set_clk_level(0, 0, 0));
    EXPECT_TRUE(lines.empty());
}

class MemFd {
public:
    explicit MemFd(std::size_t size) : fd_(memfd_create("nn_dma_mmap_test", 0)) {
        if (fd_ >= 0 && ftruncate(fd_, static_cast<off_t>(size)) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~MemFd() {
        if (fd_ >= 0) close(fd_);
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

TEST_F(OsServicesTest, MmapProtectionWordsReachThePlatform) {
    constexpr unsigned kSize = 4096;
    MemFd mem(kSize);
    ASSERT_GE(mem.fd(), 0);
    struct Case {
        int access;
        bool uncached;
        std::uint32_t prot;
    };
    const Case cases[] = {
        {1, false, 0x11}, {2, false, 0x13}, {3, false, 0x13},  {4, false, 0x21}, {5, false, 0x23},
        {0, false, 0x23}, {6, false, 0x23}, {-1, false, 0x23}, {0, true, 0x13},  {4, true, 0x13},
    };
    const KapMmap2Fn mmap2 = KAP_mmap2;
    for (bool with_mmap2 : {true, false}) {
        KAP_mmap2 = with_mmap2 ? mmap2 : nullptr;
        for (const Case &c : cases) {
            SCOPED_TRACE("access " + std::to_string(c.access) + (c.uncached ? " uncached" : "") +
                         (with_mmap2 ? " KAP_mmap2" : " KAP_mmap"));
            host::call_counts().last_mmap_prot = 0;
            const std::uint64_t addr = nn_dma_mmap(mem.fd(), kSize, c.access, c.uncached);
            EXPECT_EQ(host::call_counts().last_mmap_prot, c.prot);
            ASSERT_NE(addr, 0u);
            EXPECT_EQ(nn_dma_munmap(addr, kSize), 0);
        }
    }
    KAP_mmap2 = mmap2;
}

TEST_F(OsServicesTest, MmapSharesTheBufferAndReportsFailureAsZero) {
    constexpr unsigned kSize = 8192;
    MemFd mem(kSize);
    ASSERT_GE(mem.fd(), 0);
    const std::uint64_t addr = nn_dma_mmap(mem.fd(), kSize, 0, false);
    ASSERT_NE(addr, 0u);
    char *p = reinterpret_cast<char *>(addr);
    std::memcpy(p + 100, "shared", 6);
    char back[6] = {};
    ASSERT_EQ(pread(mem.fd(), back, sizeof back, 100), 6);
    EXPECT_EQ(std::memcmp(back, "shared", 6), 0);
    EXPECT_EQ(nn_dma_munmap(addr, kSize), 0);

    lines.clear();
    EXPECT_EQ(nn_dma_mmap(-1, kSize, 1, false), 0u);
    EXPECT_TRUE(logged("os_ostra:1229:WARNING:shmem mmap for FD -1 [8192 B] ostra_va 0x0\n"));
}

TEST_F(OsServicesTest, DlopenReportsLoaderError) {
    EXPECT_EQ(os_dlopen("/nonexistent/libnothing_here.so"), nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("os_ostra:1279::ERROR:Error attempting to load dynamic library "
                             "/nonexistent/libnothing_here.so: ",
                             0),
              0u)
        << lines[0];
    EXPECT_NE(lines[0].find("libnothing_here.so"), lines[0].rfind("libnothing_here.so")); // loader's own text

    void *libc = os_dlopen("libc.so.6");
    ASSERT_NE(libc, nullptr);
    EXPECT_NE(os_dlsym(libc, "strlen"), nullptr);
    EXPECT_EQ(os_dlsym(libc, "no_such_symbol_anywhere"), nullptr);
    EXPECT_EQ(os_dlclose(libc), 0);
}

// A compression-engine driver stand-in that records what it was given.
struct CengDriver {
    std::uint32_t version[3] = {1, 0, 23};
    int version_result = 0;
    int result = 0;
    std::vector<int> methods;
    CengConfigParams params{};
    void *arg0 = nullptr;
    void *arg1 = nullptr;

    void install() {
        host::install_driver({"/dev/ceng", [this](int method, void *a0, void *a1) {
                                  methods.push_back(method);
                                  arg0 = a0;
                                  arg1 = a1;
                                  if (method == kCengGetVersion) {
                                      if (version_result >= 0) std::memcpy(a0, version, sizeof version);
                                      return version_result;
                                  }
                                  if (method == kCengConfigure) std::memcpy(&params, a0, sizeof params);
                                  return result;
                              }});
    }
};

TEST_F(OsServicesTest, CengVersionMustBeAbove1_0_22) {
    struct Case {
        std::uint32_t major, minor, patch;
        bool accepted;
    };
    const Case cases[] = {
        {1, 0, 22, false}, {0, 9, 99, false}, {1, 0, 0, false}, {0, 0, 0, false},
        {1, 0, 23, true},  {1, 1, 0, true},   {2, 0, 0, true},  {0, 99, 99, false},
    };
    SetLogPriorityLevel(11);
    CengDriver driver;
    driver.install();
    const int handle = ceng_open();
    ASSERT_GE(handle, 0);
    for (const Case &c : cases) {
        const std::string v = std::to_string(c.major) + "." + std::to_string(c.minor) + "." + std::to_string(c.patch);
        SCOPED_TRACE(v);
        driver.version[0] = c.major;
        driver.version[1] = c.minor;
        driver.version[2] = c.patch;
        lines.clear();
        EXPECT_EQ(ceng_check_version(handle), c.accepted);
        EXPECT_EQ(driver.methods.back(), 259);
        std::vector<std::string> expected{"os_ostra:1016:CENG Driver version: " + v + "\n"};
        if (!c.accepted) expected.push_back("os_ostra:1026:CENG version incompatible with DLBC\n");
        EXPECT_EQ(lines, expected);
    }
    driver.version_result = -5;
    lines.clear();
    EXPECT_FALSE(ceng_check_version(handle));
    EXPECT_EQ(lines, std::vector<std::string>{"os_ostra:1013:CENG failed get version\n"});
}

TEST_F(OsServicesTest, CengMissingDriverOpensNegative) {
    EXPECT_LT(ceng_open(), 0);
    EXPECT_FALSE(ceng_check_version(-1));
}

TEST_F(OsServicesTest, CengCallsPassMethodsAndArguments) {
    SetLogPriorityLevel(11);
    CengDriver driver;
    driver.install();
    const int handle = ceng_open();
    ASSERT_GE(handle, 0);

    driver.result = 7;
    const std::uint32_t value = 0xA0001000;
    const std::uintptr_t address = 0x123456789ABCull;
    int unread = 0;
    char aperture[32];
    EXPECT_EQ(ceng_configure(handle, 3, &value, &unread, 0x100002000ull, &address, aperture), 7);
    EXPECT_EQ(driver.methods.back(), 257);
    EXPECT_EQ(driver.params.format, 3);
    EXPECT_EQ(driver.params.value, value);
    EXPECT_EQ(driver.params.size, 0x2000u); // low 32 bits
    EXPECT_EQ(driver.params.address, address);
    EXPECT_EQ(driver.arg1, aperture);

    driver.result = 0;
    EXPECT_EQ(ceng_release_aperture(handle, 9), 0);
    EXPECT_EQ(driver.methods.back(), 258);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(driver.arg0), 9u);

    char stats[16];
    lines.clear();
    EXPECT_EQ(ceng_get_compression_stat(handle, stats), 0);
    EXPECT_EQ(driver.methods.back(), 260);
    EXPECT_EQ(driver.arg0, stats);
    ceng_clear_stats(handle);
    EXPECT_EQ(driver.methods.back(), 261);
    EXPECT_TRUE(lines.empty());

    driver.result = -1;
    EXPECT_EQ(ceng_get_compression_stat(handle, stats), -1);
    ceng_clear_stats(handle);
    EXPECT_EQ(lines, (std::vector<std::string>{"os_ostra:1074:CENG: failed to get compression ratio\n",
                                               "os_ostra:1066:CENG: failed to clear stats\n"}));
    EXPECT_EQ(ceng_close(handle), 0);
}

TEST_F(OsServicesTest, NoOpSettersAndDecoderSetup) {
    os_set_mc_enabled(true);
    os_set_core_id(1);
    os_set_num_cores(2);
    os_set_vtcm_pointer(nullptr, 0u);
    os_set_l2tcm_pointer(nullptr, 0u);
    os_set_mcaddrs_pointer(nullptr);
    os_set_mc_shared_buffer(0u, 0u);
    os_set_dlsym_func(nullptr);
    nn_os_set_prof_filename("prof.json");
    nn_os_set_error_injection("op", 1, 2, 3, true);
    EXPECT_EQ(os_flarcd_setup_hardware(), -1);
    EXPECT_EQ(os_flarcd_setup_hardware(nullptr, 800000000u, 800000000u), -1);
    EXPECT_TRUE(lines.empty());
}

TEST_F(OsServicesTest, WordLoadsZeroExtend) {
    alignas(4) std::uint8_t b = 0;
    alignas(4) std::uint16_t h = 0;
    alignas(4) std::uint32_t w = 0;
    nn_atomic_store_u8(&b, 0xFF);
    nn_atomic_store_u16(&h, 0xFFFE);
    nn_atomic_store_u32(&w, 0xFFFFFFFD);
    EXPECT_EQ(nn_atomic_load_u8(&b), 0xFFu);
    EXPECT_EQ(nn_load_u8(&b), 0xFFu);
    EXPECT_EQ(nn_atomic_load_acquire_u8(&b), 0xFFu);
    EXPECT_EQ(nn_atomic_load_u16(&h), 0xFFFEu);
    EXPECT_EQ(nn_load_u16(&h), 0xFFFEu);
    EXPECT_EQ(nn_atomic_load_acquire_u16(&h), 0xFFFEu);
    EXPECT_EQ(nn_atomic_load_u32(&w), 0xFFFFFFFDu);
    EXPECT_EQ(nn_load_u32(&w), 0xFFFFFFFDu);
    EXPECT_EQ(nn_atomic_load_acquire_u32(&w), 0xFFFFFFFDu);
    nn_store_u8(&b, 1);
    nn_store_u16(&h, 2);
    nn_store_u32(&w, 3);
    EXPECT_EQ(b + h + w, 6u);
}

} // namespace

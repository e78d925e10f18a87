// Compression-engine apertures of a graph against a fake driver: the spill/fill layout, which options set up
// which apertures, the weights aperture and its refusals, and the release of everything with the graph.
// Without a driver (the machine has none) nothing is configured.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/crm.h"
#include "host/fakes.h"
#include "kxn/c_api.h"
#include "kxn/dlbc.h"
#include "kxn/environment.h"
#include "kxn/graph.h"
#include "kxn/graph_env_setup.h"
#include "kxn/os_services.h"
#include "kxn/runtime_allocator.h"
#include "nyra/kestrel_nn.h"
#include "support/graph_writer.h"
#include "support/log_capture.h"
#include "support/pickle_writer.h"

namespace {

constexpr std::uint32_t kMiB = 1u << 20;

struct Configured {
    std::uint32_t format;
    std::uintptr_t address;
    std::uint32_t size;
};

// Answers the version check with a usable version, hands out aperture ids 10, 11, ... and records what it
// was asked; refuse_format makes configure fail for that format.
struct FakeCeng {
    // Holds accepted requests in call order; a refused one returns before the push, so the size
    // counts successes.
    std::vector<Configured> configured;
    std::vector<std::uintptr_t> released;
    int closes = 0;
    int next_id = 10;
    // The formats used here are small non-negative numbers, so -1 matches none of them and nothing
    // is refused.
    int refuse_format = -1;

    // The installed handler captures this, so the object must stay at its address until the driver
    // is replaced or the fakes are reset. Fields changed after install take effect at the next
    // call.
    void install() {
        host::install_driver({"/dev/ceng", [this](int method, void *a0, void *) {
                                  if (method == kCengGetVersion) {
                                      // 1.0.23 is accepted; DriverOfAnOldVersionIsClosed reports
                                      // 1.0.22 and loses its handle.
                                      const std::uint32_t v[3] = {1, 0, 23};
                                      std::memcpy(a0, v, sizeof v);
                                      return 0;
                                  }
                                  if (method == kCengConfigure) {
                                      CengConfigParams p;
                                      std::memcpy(&p, a0, sizeof p);
                                      // A refusal uses up no id: after one refusal the next
                                      // success still gets the id that was due.
                                      if (static_cast<int>(p.format) == refuse_format) return -5;
                                      configured.push_back({p.format, p.address, p.size});
                                      return next_id++;
                                  }
                                  // The id travels as the pointer value itself, not as memory
                                  // behind it, hence the cast instead of a copy.
                                  if (method == kCengReleaseAperture)
                                      released.push_back(reinterpret_cast<std::uintptr_t>(a0));
                                  return 0;
                              }});
    }
};

// Owns the environment, the graph and the fake driver. The driver is declared last and so would be
// destroyed first, which is why TearDown drops the graph explicitly while the driver can still
// take its releases.
class Dlbc : public ::testing::Test {
protected:
    void SetUp() override {
        host::crm_reset();
        env.reset(KestrelNNEnv::create(false, 0));
        ASSERT_NE(env, nullptr);
    }
    void TearDown() override {
        // The order matters: the graph was built on *env and releases its apertures through the
        // fake, so it goes before both.
        graph.reset();
        env.reset();
        host::reset_fakes();
        host::crm_reset();
    }

    // A graph made from options, with its allocator's spill/fill base and aperture sizes as given.
    void make_graph(std::vector<std::pair<std::string, std::string>> options, std::uint32_t s0, std::uint32_t s1,
                    std::uint32_t s2) {
        // These pairs borrow character pointers from options. The loop binds by reference, since
        // pointers into a per-iteration copy would dangle by the time Graph reads them.
        std::vector<optionpair> opts;
        for (const auto &[n, v] : options)
            opts.push_back({n.c_str(), v.c_str()});
        graph = std::make_unique<Graph>(*env, 77, opts.data(), static_cast<unsigned>(opts.size()));
        // The tests set allocator fields directly, which needs the concrete type. The assertion
        // below returns from make_graph alone; the calling test would go on with a null ra.
        ra = dynamic_cast<fa::RuntimeAllocator *>(graph->allocator.get());
        ASSERT_NE(ra, nullptr);
        // Written after construction, so a test has to call the set-up itself for these values to
        // count. kBase is a bare number with no memory mapped behind it here.
        ra->spill_fill_address = reinterpret_cast<void *>(kBase);
        ra->aperture_sizes[0] = s0;
        ra->aperture_sizes[1] = s1;
        ra->aperture_sizes[2] = s2;
    }

    // Gives the weights a 4096-byte range and a 64-byte metadata buffer. Call it after make_graph,
    // which sets ra; the buffer is a fixture member and so outlives the graph.
    void give_weights_pool() {
        ra->weights_aperture = {reinterpret_cast<void *>(kWeights), 4096};
        ra->second_aperture_address = weights_metadata;
        ra->second_aperture_size = sizeof weights_metadata;
    }

    static constexpr std::uintptr_t kBase = 0x40000000;
    // A multiple of 256, so the unit numbers checked later are exact: 0x7000100 / 256 = 0x70001,
    // and the end 0x7001100 gives 0x70011.
    static constexpr std::uintptr_t kWeights = 0x7000100;
    unsigned char weights_metadata[64] = {};
    std::unique_ptr<KestrelNNEnv> env;
    std::unique_ptr<Graph> graph;
    fa::RuntimeAllocator *ra = nullptr;
    FakeCeng driver;
};

TEST_F(Dlbc, SpillFillAperturesAreLaidOutWithGaps) {
    driver.install();
    make_graph({{"enable_dlbc", "1"}}, kMiB, 0, 2 * kMiB);
    ASSERT_GE(graph->ceng_handle, 0);
    kxn::dlbc_setup(*graph);
    EXPECT_EQ(graph->dlbc.apertures[0].address, kBase);
    // A zero-sized aperture gets no address and adds no gap to the ones after it.
    EXPECT_EQ(graph->dlbc.apertures[1].address, 0u);
    // 0x40000000 + 0x100000 + 0x10000 = 0x40110000: one 64 KiB gap after aperture 0, none for the
    // empty aperture 1.
    EXPECT_EQ(graph->dlbc.apertures[2].address, kBase + kMiB + 65536);
    ASSERT_EQ(driver.configured.size(), 2u);
    EXPECT_EQ(driver.configured[0].format, 0u);
    EXPECT_EQ(driver.configured[0].size, kMiB);
    // The format follows the aperture's index, not the call's: aperture 2 asks for format 3
    // although it is the second request.
    EXPECT_EQ(driver.configured[1].format, 3u);
    EXPECT_EQ(driver.configured[1].address, kBase + kMiB + 65536);
    // Bit i stands for aperture i, so 0 and 2 active give 0b101.
    EXPECT_EQ(graph->address_mask, 0b101u);
    EXPECT_EQ(graph->get_compression_enable(), 2u);
    EXPECT_NE(graph->dlbc.apertures[0].metadata, nullptr);

    // The execution's set-up does not configure active apertures again.
    EXPECT_EQ(kxn::dlbc_env_setup(*graph), 0);
    EXPECT_EQ(driver.configured.size(), 2u);

    graph.reset();
    EXPECT_EQ(driver.released, (std::vector<std::uintptr_t>{10, 11}));
}

TEST_F(Dlbc, OptionsSelectTheApertures) {
    struct Case {
        const char *what;
        const char *enable, *combined;
        std::uint32_t compressed;
        std::uint32_t spill_fill_configured; // spill/fill apertures configured by themselves
        bool weights;
    };
    // Sizes are 1 MiB, 1 MiB and 0, so two is the most spill/fill calls a row can have. Combining
    // replaces them by the weights aperture just when the weights are compressed; with plain
    // weights the combined option acts like enable_dlbc.
    const Case cases[] = {
        {"both off", "0", "0", 0, 0, false},
        {"enabled", "1", "0", 0, 2, false},
        {"combined, plain weights", "0", "1", 0, 2, false},
        {"combined, compressed weights", "1", "1", 1, 0, true},
        {"enabled, compressed weights", "1", "0", 1, 2, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Assigning in place clears the records and restarts the ids at 10 while keeping the
        // address that an installed handler captured.
        driver = FakeCeng{};
        driver.install();
        make_graph({{"enable_dlbc", c.enable}, {"combine_weight_spill_fill_dlbc_apertures", c.combined}}, kMiB, kMiB,
                   0);
        graph->weights_compressed = c.compressed;
        give_weights_pool();
        support::LogCapture log(12);
        kxn::dlbc_setup(*graph);
        // Totals per row are 0, 2, 2, 0 + 1 = 1 and 2 + 1 = 3 configure calls.
        const std::size_t weight_calls = c.weights ? 1 : 0;
        ASSERT_EQ(driver.configured.size(), c.spill_fill_configured + weight_calls);
        EXPECT_EQ(graph->dlbc_weights_active, c.weights);
        if (c.weights && std::string(c.combined) == "1") {
            // The weights aperture takes the first sized spill/fill aperture's place; the second is noted.
            EXPECT_EQ(graph->address_mask, 0b001u);
            EXPECT_EQ(graph->perf.dlbc_aperture_words[0], 1u);
            EXPECT_TRUE(log.contains("graph:392:Multiple compression formats detected, but coalesced apertures "
                                     "enabled. Defaulting to coalesced apertures\n"));
        } else {
            EXPECT_EQ(graph->address_mask, c.spill_fill_configured == 2 ? 0b011u : 0u);
        }
        if (c.weights) {
            // The range is kept in 256-byte units with an exclusive end: 0x70001 to 0x70011, 16
            // units for 4096 bytes.
            EXPECT_EQ(graph->dlbc_weights_start_unit, kWeights / 256);
            EXPECT_EQ(graph->dlbc_weights_end_unit, (kWeights + 4096) / 256);
        }
        // Dropped before the next row reassigns driver, so this row's releases do not land in the
        // next row's records.
        graph.reset();
    }
}

TEST_F(Dlbc, NoSpillMemoryNoApertures) {
    driver.install();
    make_graph({{"enable_dlbc", "1"}}, kMiB, kMiB, 0);
    // Overrides the base that make_graph wrote, while the sizes stay non-zero.
    ra->spill_fill_address = nullptr;
    kxn::dlbc_setup(*graph);
    EXPECT_TRUE(driver.configured.empty());
    // Offsets must not be added to a null base: that would give aperture 1 the address 0x110000
    // instead of 0.
    EXPECT_EQ(graph->dlbc.apertures[1].address, 0u);
    EXPECT_EQ(graph->address_mask, 0u);
}

TEST_F(Dlbc, RefusedAperturesStayUnused) {
    driver.refuse_format = 2; // aperture 1
    driver.install();
    make_graph({{"enable_dlbc", "1"}}, kMiB, kMiB, kMiB);
    support::LogCapture log;
    kxn::dlbc_setup(*graph);
    // One refusal does not stop the loop: aperture 2 is still configured after aperture 1 failed.
    EXPECT_EQ(graph->address_mask, 0b101u);
    EXPECT_TRUE(log.contains("graph:1820::ERROR:Error with creating aperture\n"));
    EXPECT_TRUE(log.contains("graph:348::ERROR:Error with creating aperture\n"));
    // Each execution's set-up tries the refused one again.
    driver.refuse_format = -1;
    EXPECT_EQ(kxn::dlbc_env_setup(*graph), 0);
    EXPECT_EQ(graph->address_mask, 0b111u);
}

TEST_F(Dlbc, WeightsApertureRefusals) {
    driver.install();
    // No options and no spill sizes, so the results below come from the weights aperture alone.
    make_graph({}, 0, 0, 0);
    graph->weights_compressed = 1;
    support::LogCapture log;
    EXPECT_EQ(kxn::dlbc_weight_setup(*graph), 30); // no weights pool
    give_weights_pool();
    graph->weights_compression_format = 4;
    // The pool is in place by now, so this code comes from the format, not from a missing pool.
    EXPECT_EQ(kxn::dlbc_weight_setup(*graph), 34);
    EXPECT_TRUE(log.contains("graph:374::ERROR:Unsupported weight compression format\n"));
    graph->weights_compression_format = 1;
    // Refusing driver format 0 hits the request made for weights_compression_format 1, so the two
    // numberings are not the same.
    driver.refuse_format = 0;
    // The execution's set-up passes the weights error on to its caller, unlike a refused
    // spill/fill aperture, after which it can still return 0.
    EXPECT_EQ(kxn::dlbc_env_setup(*graph), 30);
    EXPECT_TRUE(log.contains("graph:406::ERROR:Error acquiring Weights Pool aperture in DLBC Setup\n"));
    EXPECT_FALSE(graph->dlbc_weights_active);
    driver.refuse_format = -1;
    EXPECT_EQ(kxn::dlbc_env_setup(*graph), 0);
    EXPECT_TRUE(graph->dlbc_weights_active);
    EXPECT_EQ(graph->get_compression_enable(), std::uint64_t{1} << 32);
    graph.reset();
    // One id in all: the failed attempts were given none, so nothing is released for them.
    EXPECT_EQ(driver.released, (std::vector<std::uintptr_t>{10}));
}

TEST_F(Dlbc, WithoutADriverNothingIsConfigured) {
    make_graph({{"enable_dlbc", "1"}}, kMiB, kMiB, kMiB);
    EXPECT_LT(graph->ceng_handle, 0);
    kxn::dlbc_setup(*graph);
    EXPECT_EQ(graph->address_mask, 0u);
    EXPECT_EQ(graph->get_compression_enable(), 0u);
    // Compressed weights cannot be expanded: the execution's set-up reports it.
    graph->weights_compressed = 1;
    // With a pool present, the 30 below is due to the missing driver and not to missing weights
    // memory.
    give_weights_pool();
    support::LogCapture log;
    EXPECT_EQ(kxn::dlbc_env_setup(*graph), 30);
}

TEST_F(Dlbc, DriverOfAnOldVersionIsClosed) {
    driver.install();
    make_graph({}, 0, 0, 0);
    // The driver version is checked when the graph is made: an old one is closed at once.
    EXPECT_GE(graph->ceng_handle, 0);
    // The first graph goes while the driver it was opened on is still installed; the next install
    // takes over the same path.
    graph.reset();
    host::install_driver({"/dev/ceng", [](int method, void *a0, void *) {
                              if (method == kCengGetVersion) {
                                  const std::uint32_t v[3] = {1, 0, 22};
                                  std::memcpy(a0, v, sizeof v);
                              }
                              return 0;
                          }});
    make_graph({{"enable_dlbc", "1"}}, kMiB, 0, 0);
    EXPECT_LT(graph->ceng_handle, 0);
}

TEST_F(Dlbc, RestoredGraphRoutesItsSpillMemory) {
    // Installed before the deserialize call, which makes the graph and configures its apertures
    // without a separate dlbc_setup call here.
    driver.install();
    fx::pickle::PickleSpec spec;
    spec.pools.pools.push_back({4096, 256, fx::tensor::kClassSpill, {}});
    const fx::graph::WordStream p = fx::pickle::pickle(spec);
    const fx::graph::ExactBuffer buf(p);
    std::uint64_t handle = 0;
    // Opens an environment of its own through the C interface; the fixture's env and graph play no
    // part in this test.
    ASSERT_EQ(kestrel_nn_open("&kesnn_workers=0", &handle), 0);
    const optionpair opts[] = {{"enable_dlbc", "1"}};
    std::uint32_t g = 0;
    ASSERT_EQ(kestrel_nn_deserialize(handle, &g, 0, reinterpret_cast<const std::uint8_t *>(buf.data()), buf.length(),
                                     opts, 1),
              0);
    {
        // This shared reference ends with the block. Held any longer, it would keep the graph
        // alive past kestrel_nn_delete, and the release expected below would not have happened
        // yet.
        const auto restored = std::dynamic_pointer_cast<Graph>(kxn::c_api_find_graph(g));
        ASSERT_NE(restored, nullptr);
        const auto *alloc = dynamic_cast<const fa::RuntimeAllocator *>(restored->allocator.get());
        ASSERT_NE(alloc, nullptr);
        ASSERT_EQ(driver.configured.size(), 1u);
        EXPECT_EQ(driver.configured[0].format, 0u);
        EXPECT_EQ(driver.configured[0].address, reinterpret_cast<std::uintptr_t>(alloc->spill_fill_address));
        EXPECT_EQ(driver.configured[0].size, 65536u); // the spill size rounded to 64 KiB
        EXPECT_EQ(restored->address_mask, 1u);
    }
    EXPECT_EQ(kestrel_nn_delete(handle, g), 0);
    EXPECT_EQ(driver.released, (std::vector<std::uintptr_t>{10}));
    kestrel_nn_close(handle);
}

} // namespace

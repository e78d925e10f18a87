#include "kxn/flarcd_loader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fakelibs/flarcd_fake.h"
#include "host/fakes.h"
#include "kxn/log.h"

namespace {

// The nine wrappers in lookup order, each called with the same argument words; results are compared as
// words. The fake libraries answer flarcd_fake_answer(id, ...) with the wrapper's place as id.
constexpr FlarcdWord kA = 0x1234, kB = 0xAB, kC = 0x5C;

struct Wrapper {
    const char *name;
    unsigned id;
    std::uint64_t (*call)();
    std::uint64_t missing;
};

constexpr std::uint64_t kMinusOne = 0xFFFFFFFFu;

const Wrapper kWrappers[] = {
    {"surface_lock", 1, [] { return std::uint64_t{static_cast<std::uint32_t>(flarcd_surface_lock(kA, kB))}; },
     kMinusOne},
    {"surface_unlock", 2, [] { return std::uint64_t{static_cast<std::uint32_t>(flarcd_surface_unlock(kA, kB))}; },
     kMinusOne},
    {"aperture_info", 3, [] { return std::uint64_t{static_cast<std::uint32_t>(flarcd_aperture_info(kA, kB))}; },
     kMinusOne},
    {"free_surface", 4, [] { return std::uint64_t{static_cast<std::uint32_t>(flarcd_free_surface(kA, kB))}; },
     kMinusOne},
    {"get_framesize", 5, [] { return std::uint64_t{flarcd_get_framesize(kA, kB)}; }, kMinusOne},
    {"get_chroma_offset", 6, [] { return std::uint64_t{flarcd_get_chroma_offset(kA, kB)}; }, kMinusOne},
    {"vote_clk_bw", 7, [] { return std::uint64_t{static_cast<std::uint32_t>(flarcd_vote_clk_bw(kA, kB, kC))}; },
     kMinusOne},
    {"alloc_surface_virtual", 8,
     [] { return std::uint64_t{reinterpret_cast<std::uintptr_t>(flarcd_alloc_surface_virtual(kA, kB))}; }, 0},
    {"alloc_surface", 9, [] { return std::uint64_t{reinterpret_cast<std::uintptr_t>(flarcd_alloc_surface(kA, kB))}; },
     0},
};

std::uint64_t forwarded(const Wrapper &w) {
    return flarcd_fake_answer(w.id, kA, kB, w.id == 7 ? kC : 0);
}

// With a library loaded, expects every wrapper but `absent` to forward; the others answer their missing
// values.
void expect_wrappers(bool loaded, const char *absent = nullptr) {
    for (const Wrapper &w : kWrappers) {
        const bool missing = !loaded || (absent && std::string(w.name) == absent);
        EXPECT_EQ(w.call(), missing ? w.missing : forwarded(w)) << w.name;
    }
}

class FlarcdLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        host::reset_fakes();
        flarcd_library_unload();
        SetLogCallback(nullptr, 12); // the loader reports at level 11
        host::set_debug_sink([this](const host::DebugLine &l) { lines.push_back(l.text); });
    }
    void TearDown() override {
        flarcd_library_unload();
        SetLogCallback(nullptr, 2);
        host::reset_fakes();
    }
    bool logged(const std::string &text) const {
        for (const auto &l : lines)
            if (l == text) return true;
        return false;
    }
    // A fake decoder built from tests/fakelibs; empty when the build did not say where they are.
    static std::string fake_library(const char *name) {
        const char *dir = std::getenv("NYRA_TEST_FAKELIB_DIR");
        return dir && *dir ? std::string(dir) + "/lib" + name + ".so" : std::string();
    }

    std::vector<std::string> lines;
};

#define REQUIRE_FAKE_LIBRARY(var, name)                                                                                \
    const std::string var = fake_library(name);                                                                        \
    if (var.empty()) GTEST_SKIP() << "NYRA_TEST_FAKELIB_DIR is not set"

TEST_F(FlarcdLoaderTest, DefaultLibraryIsNotThere) {
    expect_wrappers(false); // before any load

    flarcd_library_load();
    EXPECT_TRUE(logged("flarc_d_Wrapper_loader:63:Unable to open FLARC-D Library\n"));
    EXPECT_EQ(flarcd_library().handle, nullptr);
    expect_wrappers(false);
}

TEST_F(FlarcdLoaderTest, LibraryWithAllEntryPointsLoads) {
    REQUIRE_FAKE_LIBRARY(full, "flarcd_full");
    REQUIRE_FAKE_LIBRARY(missing_one, "flarcd_missing_one");

    flarcd_library_load(full);
    ASSERT_NE(flarcd_library().handle, nullptr);
    EXPECT_FALSE(logged("flarc_d_Wrapper_loader:68:Unable to load FLARC-D Library functions\n"));
    EXPECT_TRUE(flarcd_resolve_entry_points());
    expect_wrappers(true);

    // A second load keeps the library that is open.
    flarcd_library_load(missing_one);
    expect_wrappers(true);

    flarcd_library_unload();
    EXPECT_FALSE(logged("flarc_d_Wrapper_loader:77:Unable to close FLARC-D Library\n"));
    EXPECT_EQ(flarcd_library().handle, nullptr);
    expect_wrappers(false);
}

TEST_F(FlarcdLoaderTest, LibraryMissingAnEntryPointIsRefused) {
    REQUIRE_FAKE_LIBRARY(missing_one, "flarcd_missing_one");

    flarcd_library_load(missing_one);
    EXPECT_TRUE(logged("flarc_d_Wrapper_loader:68:Unable to load FLARC-D Library functions\n"));
    EXPECT_FALSE(flarcd_resolve_entry_points());
    // The library stays open; the names found before and after the missing one stay usable.
    EXPECT_NE(flarcd_library().handle, nullptr);
    expect_wrappers(true, "get_framesize");

    flarcd_library_unload();
    expect_wrappers(false);
}

} // namespace

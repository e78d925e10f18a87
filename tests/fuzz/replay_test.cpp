// Every seed of the fuzz targets, the composed inputs of faults that fuzzing found among them, runs through
// the entry function its target calls, as does every file kept in tests/fuzz/corpus/<target>/.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/fuzz_entries.h"
#include "support/fuzz_seeds.h"

namespace {

using Entry = int (*)(const std::uint8_t *, std::size_t);

std::vector<fx::fuzz::Seed> kept_inputs(const std::string &target) {
    std::vector<fx::fuzz::Seed> inputs;
    const std::filesystem::path dir = std::filesystem::path(__FILE__).parent_path() / "corpus" / target;
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) return inputs;
    for (const auto &f : std::filesystem::directory_iterator(dir)) {
        if (!f.is_regular_file()) continue;
        std::ifstream in(f.path(), std::ios::binary);
        inputs.push_back(
            {f.path().filename().string(), std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {})});
    }
    return inputs;
}

void replay(const std::string &target, std::vector<fx::fuzz::Seed> seeds, Entry entry) {
    std::vector<fx::fuzz::Seed> kept = kept_inputs(target);
    seeds.insert(seeds.end(), kept.begin(), kept.end());
    ASSERT_FALSE(seeds.empty());
    for (const fx::fuzz::Seed &s : seeds) {
        SCOPED_TRACE(target + "/" + s.name);
        EXPECT_EQ(entry(s.bytes.data(), s.bytes.size()), 0);
    }
}

TEST(FuzzReplay, RestoreAndExecuteTakesEverySeed) {
    replay("pickle_restore", fx::fuzz::pickle_seeds(), &fx::fuzz::restore_and_execute);
}

TEST(FuzzReplay, ContextBinaryReaderTakesEverySeed) {
    replay("context_binary", fx::fuzz::context_seeds(), &fx::fuzz::read_context_binary);
}

TEST(FuzzReplay, ContextCreationTakesEverySeed) {
    replay("context_create", fx::fuzz::creation_seeds(), &fx::fuzz::create_context_from_binary);
}

} // namespace

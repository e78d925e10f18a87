// Every seed of the fuzz targets, the composed inputs of faults that fuzzing found among them, runs through
// the entry function its target calls, as does every file kept in tests/fuzz/corpus/<target>/.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/backend_validation_run.h"
#include "support/fuzz_entries.h"
#include "support/fuzz_seeds.h"
#include "support/native_op_configs.h"
#include "support/op_config_codec.h"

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

TEST(FuzzReplay, OpValidationAndTranslationTakeEverySeed) {
    replay("op_validation", fx::fuzz::validation_seeds(), &fx::fuzz::validate_and_translate);
}

// The validation target's seeds start where fuzzing should: the decoded configuration of each accepted one
// gets the original's answer from both stages (refused only by the types the backend has no validator of),
// so that mutations begin inside translation's reach.
TEST(FuzzSeeds, EveryAcceptedConfigurationDecodesToOneValidationAccepts) {
    support::BackendValidationRun run;
    for (const auto &[type, fill] : support::validOpConfigs()) {
        SCOPED_TRACE(type);
        support::OpConfigBuilder b(type);
        fill(b);
        const std::vector<std::uint8_t> bytes = fx::opcodec::encode(b.config());
        const fx::opcodec::DecodedConfig decoded(bytes.data(), bytes.size());
        EXPECT_TRUE(decoded.settings().fp16Exempt);
        EXPECT_EQ(decoded.settings().dspArch, 73u);
        run.setModel(nyra::validation::kSocModelFp16Exempt);
        const std::uint64_t original = nyra::validation::validateNativeOps(b.config());
        EXPECT_EQ(nyra::validation::validateNativeOps(decoded.config()), original);
        EXPECT_TRUE(original == 0 || nyra::validation::findOpValidator(
                                         &nyra::validation::NativeOpValidatorRegistry::instance().validatorMap,
                                         type.c_str()) == nullptr);
        // Encoding the decoded configuration gives the same bytes.
        EXPECT_EQ(fx::opcodec::encode(decoded.config()), bytes);
    }
}

} // namespace

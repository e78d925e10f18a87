// Ranks and sizes that the validators work out from a configuration's 32-bit fields (rank + 1, summed pads,
// products of dimensions and parameters): a result past 32 bits is refused by the core stage, and so by
// validateNativeOps before the backend's validators see it, where a 32-bit sum or product would have wrapped
// into a value the output matches. The neighbours that fit are still accepted.
//
// A rank of 2^32 - 1 is a field of the record only: its dimension array is short, so a validator that read it
// to its rank would be caught by the address sanitizer.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/backend_validation_run.h"
#include "support/core_validation_run.h"
#include "support/data_movement_cases.h"
#include "support/native_op_configs.h"

namespace nv = nyra::validation;
using support::OpConfigBuilder;

namespace {

constexpr uint32_t kMaxRank = 0xFFFFFFFFu;
constexpr auto U8 = NYRA_DATATYPE_UINT_8, I32 = NYRA_DATATYPE_INT_32, F32 = NYRA_DATATYPE_FLOAT_32,
               UQ8 = NYRA_DATATYPE_UFIXED_POINT_8;

const std::string kOutputRank0 = "Output[0] has incorrect Rank 0.\n";
std::string sizeLine(const std::string &operand) {
    return operand + " needs a size that no 32-bit dimension holds.\n";
}

// What validateNativeOps makes of the configuration after the core stage's answer.
using Native = support::data_movement::Outcome;

struct Case {
    const char *type;
    const char *what;
    std::function<void(OpConfigBuilder &)> build;
    std::string coreError; // "" when the core stage accepts
    Native native;
};

// The last input's or output's rank field set to a value its dimension array does not hold.
void lastInputRank(OpConfigBuilder &b, uint32_t rank) {
    b.inputAt(b.config().v1.numOfInputs - 1).v1.rank = rank;
}

// The accepted configuration of the type with the pads of its first axis, (p0, p1), replaced by
// (2^32 - 1, p0 + p1 + 1): their 32-bit sum is the accepted one's.
std::function<void(OpConfigBuilder &)> wrappedPads(const char *type) {
    return [type](OpConfigBuilder &b) {
        support::validOpConfigs().at(type)(b);
        const Nyra_OpConfig_t &c = b.config();
        for (uint32_t i = 0; i < c.v1.numOfParams; ++i) {
            if (std::string(c.v1.params[i].name) != "pad_amount") continue;
            auto *words = static_cast<uint32_t *>(b.paramAt(i).tensorParam.v1.clientBuf.data);
            words[1] += words[0] + 1;
            words[0] = kMaxRank;
            return;
        }
        ADD_FAILURE() << type << " has no pad_amount";
    };
}

std::vector<Case> cases() {
    const auto &valid = support::validOpConfigs();
    // Both stages accept it where the backend has a validator of the type.
    const auto accepted = [&](const char *type) {
        const bool backend = nv::findOpValidator(&nv::NativeOpValidatorRegistry::instance().validatorMap, type);
        return Case{type, "the accepted configuration", valid.at(type), "",
                    backend ? Native::kAccepted : Native::kNoBackendValidator};
    };
    const auto im2col = [](std::vector<uint32_t> input, std::vector<uint32_t> kernel, std::vector<uint32_t> pad,
                           std::vector<uint32_t> output) {
        return [=](OpConfigBuilder &b) {
            b.input(F32, input);
            b.tensorU32("kernel_size", kernel);
            b.tensorU32("stride", {1, 1});
            b.tensorU32("pad_amount", pad, {2, 2});
            b.output(F32, output);
        };
    };
    const auto concat = [](uint32_t a, uint32_t c, uint32_t sum) {
        return [=](OpConfigBuilder &b) {
            b.input(UQ8, {a, 2});
            b.input(UQ8, {c, 2});
            b.scalarU32("axis", 0);
            b.output(UQ8, {sum, 2});
        };
    };
    std::vector<Case> all;
    const auto padded = [&](const char *type, std::string error) {
        all.push_back(accepted(type));
        all.push_back(Case{type, "first pads 2^32 - 1 and one more than the accepted sum", wrappedPads(type),
                           std::move(error), Native::kCoreRefuses});
    };
    padded("Conv1d", sizeLine("Output[0]"));
    padded("Conv2d", sizeLine("Output[0]"));
    padded("Conv3d", sizeLine("Output[0]"));
    padded("DepthWiseConv1d", sizeLine("Output[0]"));
    padded("DepthWiseConv2d", sizeLine("Output[0]"));
    padded("TransposeConv1d", sizeLine("Output[0]"));
    padded("TransposeConv2d", sizeLine("Output[0]"));
    padded("TransposeConv3d", sizeLine("Output[0]"));
    padded("PoolAvg2d", sizeLine("Output[0]"));
    padded("PoolAvg3d", sizeLine("Output[0]"));
    padded("PoolMax2d", sizeLine("Output[0]"));
    padded("PoolMax3d", sizeLine("Output[0]"));
    padded("L2Pool2d", sizeLine("Output[0]"));
    padded("SpaceToBatch", sizeLine("Param[1]"));
    padded("Col2Im", sizeLine("Output[0]"));
    std::vector<Case> rest = {
        accepted("OneHot"),
        {"OneHot", "input rank 2^32 - 1, output rank 0 (rank + 1 wraps to 0)",
         [](OpConfigBuilder &b) {
             b.input(I32, {2, 3});
             lastInputRank(b, kMaxRank);
             b.scalarU32("depth", 5);
             b.output(U8, {});
         },
         kOutputRank0, Native::kCoreRefuses},
        accepted("Pack"),
        {"Pack", "input rank 2^32 - 1, output rank 0",
         [](OpConfigBuilder &b) {
             b.input(U8, {4, 5});
             lastInputRank(b, kMaxRank);
             b.scalarU32("axis", 0);
             b.output(U8, {});
         },
         kOutputRank0, Native::kCoreRefuses},
        accepted("Gather"),
        {"Gather", "indices rank 2^32 - 1 on data rank 2, output rank 0 (2 + r - 1 wraps to 0)",
         [](OpConfigBuilder &b) {
             b.input(UQ8, {4, 5});
             b.input(I32, {2, 3});
             lastInputRank(b, kMaxRank);
             b.scalarI32("axis", 1);
             b.output(UQ8, {});
         },
         kOutputRank0, Native::kCoreRefuses},
        accepted("Im2Col"),
        {"Im2Col", "padded height 5 + (2^32 - 1) + 1", im2col({1, 5, 5, 3}, {3, 3}, {kMaxRank, 1, 0, 0}, {1, 27, 9}),
         sizeLine("Output[0]"), Native::kCoreRefuses},
        {"Im2Col", "65536 x 65536 blocks", im2col({1, 65536, 65536, 1}, {1, 1}, {0, 0, 0, 0}, {1, 1, 0}),
         sizeLine("Output[0]"), Native::kCoreRefuses},
        {"Im2Col", "65536 x 65536 columns", im2col({1, 65536, 65536, 1}, {65536, 65536}, {0, 0, 0, 0}, {1, 0, 1}),
         sizeLine("Output[0]"), Native::kCoreRefuses},
        {"Im2Col", "65535 x 65536 blocks fit", im2col({1, 65535, 65536, 1}, {1, 1}, {0, 0, 0, 0}, {1, 1, 4294901760u}),
         "", Native::kNoBackendValidator},
        {"Im2Col", "a 3 x 3 kernel without the 5 x 5 input it needs",
         im2col({1, 2, 5, 3}, {3, 3}, {0, 0, 0, 0}, {1, 27, 0}), sizeLine("Output[0]"), Native::kCoreRefuses},
        accepted("Pad"),
        {"Pad", "4 + (2^32 - 1) + 2",
         [](OpConfigBuilder &b) {
             b.input(U8, {1, 4});
             b.scalarU32("scheme", 0);
             b.tensorU32("pad_amount", {0, 0, kMaxRank, 2}, {2, 2});
             b.output(U8, {1, 5});
         },
         sizeLine("Output[0]"), Native::kCoreRefuses},
        accepted("Tile"),
        {"Tile", "2 x 2^31",
         [](OpConfigBuilder &b) {
             b.input(U8, {2, 3});
             b.tensorU32("multiples", {0x80000000u, 1});
             b.output(U8, {0, 3});
         },
         sizeLine("Output[0]"), Native::kCoreRefuses},
        {"Tile", "(2^32 - 1) x (2^32 - 1), past 2^63",
         [](OpConfigBuilder &b) {
             b.input(U8, {kMaxRank, 3});
             b.tensorU32("multiples", {kMaxRank, 1});
             b.output(U8, {1, 3});
         },
         sizeLine("Output[0]"), Native::kCoreRefuses},
        accepted("Concat"),
        {"Concat", "2^31 + 2^31", concat(0x80000000u, 0x80000000u, 0), sizeLine("Input[1]"), Native::kCoreRefuses},
        {"Concat", "(2^31 - 1) + 2^31 fits", concat(0x7FFFFFFFu, 0x80000000u, kMaxRank), "", Native::kAccepted},
        accepted("Reshape"),
        {"Reshape", "65536 x 65536 x 2 elements to none",
         [](OpConfigBuilder &b) {
             b.input(U8, {65536, 65536, 2});
             b.output(U8, {0});
         },
         sizeLine("Output[0]"), Native::kCoreRefuses},
        accepted("Split"),
        {"Split", "2^31 + 2^31 + 6 columns from 6",
         [](OpConfigBuilder &b) {
             b.input(U8, {4, 6});
             b.scalarU32("axis", 1);
             b.tensorU32("split_index", {2, 4});
             b.output(U8, {4, 0x80000000u});
             b.output(U8, {4, 0x80000000u});
             b.output(U8, {4, 6});
         },
         sizeLine("Output[2]"), Native::kCoreRefuses},
        accepted("ExtractPatches"),
        {"ExtractPatches", "65536 x 65536 patch values a channel",
         [](OpConfigBuilder &b) {
             b.input(U8, {1, 4, 4, 1});
             b.tensorU32("size", {65536, 65536});
             b.tensorU32("stride", {1, 1});
             b.tensorU32("rate", {1, 1});
             b.scalarU32("padding", 1);
             b.output(U8, {1, 4, 4, 0});
         },
         sizeLine("Output[0]"), Native::kCoreRefuses},
        accepted("SpaceToDepth"),
        {"SpaceToDepth", "2^30 channels x 2 x 2",
         [](OpConfigBuilder &b) {
             b.input(U8, {1, 4, 6, 0x40000000u});
             b.tensorU32("block_size", {2, 2});
             b.output(U8, {1, 2, 3, 0});
         },
         sizeLine("Output[0]"), Native::kCoreRefuses},
        {"Col2Im", "65536 x 65536 kernel columns",
         [](OpConfigBuilder &b) {
             b.input(F32, {1, 0, 1});
             b.output(F32, {1, 65536, 65536, 1});
             b.tensorU32("kernel_size", {65536, 65536});
             b.tensorU32("stride", {1, 1});
             b.tensorU32("pad_amount", {0, 0, 0, 0}, {2, 2});
         },
         sizeLine("Output[0]"), Native::kCoreRefuses},
    };
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
}

TEST(SizeRange, EachStepOfASizeStaysInThirtyTwoBits) {
    using nyra::corevalidation::Size32;
    struct Step {
        const char *what;
        Size32 size;
        int64_t exact; // -1: out of range
    };
    const Size32 top = kMaxRank, big = 0x80000000u;
    const Step steps[] = {
        {"(2^32 - 1) + 0", top + 0u, 0xFFFFFFFFll},
        {"(2^32 - 1) + 1", top + 1u, -1},
        {"2^31 + 2^31", big + big, -1},
        {"0 - 1", Size32(0u) - 1u, -1},
        {"5 - 5", Size32(5u) - 5u, 0},
        {"65535 x 65537", Size32(65535u) * 65537u, 0xFFFFFFFFll},
        {"65536 x 65536", Size32(65536u) * 65536u, -1},
        {"(2^32 - 1) x (2^32 - 1), past 2^63", top * top, -1},
        {"(2^32 - 1) x 0", top * 0u, 0},
        {"7 / 2", Size32(7u) / 2u, 3},
        {"7 / 0", Size32(7u) / 0u, -1},
        {"(0 - 1) + 2, once out of range", Size32(0u) - 1u + 2u, -1},
        {"(65536 x 65536) / 65536", Size32(65536u) * 65536u / 65536u, -1},
        {"(0 - 1) x 0", (Size32(0u) - 1u) * 0u, -1},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(s.size.fits(), s.exact >= 0);
        if (s.exact >= 0) {
            EXPECT_EQ(s.size.value(), static_cast<uint32_t>(s.exact));
            EXPECT_TRUE(s.size == static_cast<uint32_t>(s.exact));
        } else {
            EXPECT_FALSE(s.size == s.size.value());
        }
    }
}

TEST(SizeRange, CoreStageRefusesWhatNoThirtyTwoBitFieldHolds) {
    for (const Case &c : cases()) {
        SCOPED_TRACE(std::string(c.type) + ": " + c.what);
        support::CoreValidationRun run;
        OpConfigBuilder b(c.type);
        c.build(b);
        const uint64_t status = run.validate(b);
        if (c.coreError.empty()) {
            EXPECT_EQ(status, 0u);
            EXPECT_EQ(run.lines(1), std::vector<std::string>{});
        } else {
            EXPECT_EQ(status, 3110u);
            EXPECT_EQ(run.lines(1), (std::vector<std::string>{c.coreError, "Op specific validation failed.\n"}));
        }
    }
}

TEST(SizeRange, NativeValidationStopsAtTheCoreStage) {
    for (const Case &c : cases()) {
        SCOPED_TRACE(std::string(c.type) + ": " + c.what);
        support::BackendValidationRun run;
        run.setModel(nv::kSocModelFp16Exempt);
        OpConfigBuilder b(c.type);
        c.build(b);
        EXPECT_EQ(run.native(b), c.native == Native::kAccepted ? 0u : 3110u);
        const auto lines = run.lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), support::data_movement::finalLine({c.type, c.what, c.build, c.native}));
        // The backend's map is consulted only after the core stage accepted the configuration.
        const bool consulted = std::find(lines.begin(), lines.end(), " <V> Validating Op Config op0.\n") != lines.end();
        EXPECT_EQ(consulted, c.native != Native::kCoreRefuses);
    }
}

} // namespace

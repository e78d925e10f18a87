#ifndef TESTS_SUPPORT_VALIDATOR_SWEEP_H
#define TESTS_SUPPORT_VALIDATOR_SWEEP_H

// A backend validator run over every data type at every operand position it compares: the types that the
// combination lines name and four that none does. A caller gives the accepted combinations with their labels
// as its op's tables list them; every other combination must be refused with 3110 and no error line.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/backend_validation_run.h"

namespace support {

inline const std::vector<uint32_t> &sweepTypes() {
    static const std::vector<uint32_t> types = {
        NYRA_DATATYPE_INT_32,          NYRA_DATATYPE_INT_64,         NYRA_DATATYPE_UINT_8,
        NYRA_DATATYPE_UINT_16,         NYRA_DATATYPE_UINT_32,        NYRA_DATATYPE_FLOAT_16,
        NYRA_DATATYPE_FLOAT_32,        NYRA_DATATYPE_SFIXED_POINT_8, NYRA_DATATYPE_SFIXED_POINT_16,
        NYRA_DATATYPE_SFIXED_POINT_32, NYRA_DATATYPE_UFIXED_POINT_8, NYRA_DATATYPE_UFIXED_POINT_16,
        NYRA_DATATYPE_BOOL_8,          NYRA_DATATYPE_INT_8,          NYRA_DATATYPE_UINT_64,
        NYRA_DATATYPE_SFIXED_POINT_4,  NYRA_DATATYPE_UNDEFINED,
    };
    return types;
}

// Data types of the inputs in order, then output 0.
using TypeTuple = std::vector<uint32_t>;
using AcceptedTable = std::map<TypeTuple, std::string>;

inline std::string bannerLine(const std::string &label, const std::string &name = "op0") {
    return " <V> Validating Op " + name + " with precision " + label + "\n";
}

inline size_t countOf(const std::vector<std::string> &lines, const std::string &line) {
    size_t n = 0;
    for (const auto &l : lines)
        n += l == line;
    return n;
}

inline uint64_t viaMap(BackendValidationRun &run, OpConfigBuilder &b) {
    const Nyra_OpConfig_t &c = b.config();
    run.clear();
    return nyra::validation::validateOpConfigWithValidatorMap(
        &nyra::validation::NativeOpValidatorRegistry::instance().validatorMap, &c);
}

// Every tuple of `inputs` + 1 positions; rank-1 operands pass every rank rule of these families. `extra`
// completes a configuration (a parameter, say).
// The models a sweep runs under: 30, which answers FP16 without a look-up, and a table model of architecture
// 73 whose first core has FP16.
inline std::vector<uint32_t> fp16Models() {
    std::vector<uint32_t> models = {nyra::validation::kSocModelFp16Exempt};
    const int32_t m = socModelWith(true, 73);
    EXPECT_GT(m, 0);
    if (m > 0) models.push_back(static_cast<uint32_t>(m));
    return models;
}

template <typename Extra>
void sweepDataTypes(const char *type, size_t inputs, const AcceptedTable &accepted, Extra extra,
                    uint32_t model = nyra::validation::kSocModelFp16Exempt) {
    BackendValidationRun run;
    run.setModel(model);
    const auto &types = sweepTypes();
    TypeTuple t(inputs + 1, 0);
    std::vector<size_t> at(inputs + 1, 0);
    size_t seen = 0;
    for (;;) {
        for (size_t i = 0; i <= inputs; ++i)
            t[i] = types[at[i]];
        OpConfigBuilder b(type);
        for (size_t i = 0; i < inputs; ++i)
            b.input(static_cast<Nyra_DataType_t>(t[i]), {2});
        b.output(static_cast<Nyra_DataType_t>(t[inputs]), {2});
        extra(b);
        const uint64_t st = viaMap(run, b);
        const auto lines = run.lines();
        const auto it = accepted.find(t);
        const bool ok = it != accepted.end();
        bool right = run.lines(1).empty() && st == (ok ? 0u : 3110u);
        if (ok) {
            ++seen;
            right = right && countOf(lines, bannerLine(it->second)) == 1 &&
                    countOf(lines, backend_lines::kFp16Query) == (it->second == "FP16" ? 1u : 0u);
        } else {
            right = right && countOf(lines, backend_lines::kFp16Query) == 0;
        }
        if (!right) {
            std::string what;
            for (uint32_t x : t)
                what += " 0x" + std::to_string(x);
            ADD_FAILURE() << type << what << " status " << st << " model " << model;
        }
        size_t k = 0;
        while (k <= inputs && ++at[k] == types.size())
            at[k++] = 0;
        if (k > inputs) break;
    }
    EXPECT_EQ(seen, accepted.size()) << type;
}
inline void sweepDataTypes(const char *type, size_t inputs, const AcceptedTable &accepted) {
    for (uint32_t model : fp16Models())
        sweepDataTypes(
            type, inputs, accepted, [](OpConfigBuilder &) {}, model);
}

// With the SoC model at 0 every "FP16" combination stops at the support test: the query, the refusal and no
// banner.
inline void expectFp16RowsRefusedAtModelZero(const char *type, const AcceptedTable &accepted) {
    BackendValidationRun run;
    run.setModel(0);
    for (const auto &[t, label] : accepted) {
        if (label != "FP16") continue;
        OpConfigBuilder b(type);
        for (size_t i = 0; i + 1 < t.size(); ++i)
            b.input(static_cast<Nyra_DataType_t>(t[i]), {2});
        b.output(static_cast<Nyra_DataType_t>(t.back()), {2});
        EXPECT_EQ(viaMap(run, b), 3110u) << type;
        const auto lines = run.lines();
        EXPECT_EQ(countOf(lines, backend_lines::kFp16Query), 1u) << type;
        EXPECT_EQ(run.lines(1), std::vector<std::string>{backend_lines::kFp16Refused}) << type;
        EXPECT_EQ(countOf(lines, bannerLine(label)), 0u) << type;
    }
}

// The rank rule of one accepted combination: with every operand at the bound it passes; one operand above it
// is refused with the rank line, for output 0 after the output stage line exactly when its check stands
// after it; rank 0 on input 0 passes unless the rule starts at 1. Without a rule rank 7 passes.
enum class RankPlace { kNone, kBefore, kAfter };
struct RankRule {
    uint32_t bound;
    bool floorOne;
    RankPlace place;
};
inline uint64_t runWithRanks(BackendValidationRun &run, const char *type, const TypeTuple &types, size_t odd,
                             uint32_t oddRank, uint32_t rank) {
    OpConfigBuilder b(type);
    for (size_t i = 0; i < types.size(); ++i) {
        const std::vector<uint32_t> dims(i == odd ? oddRank : rank, 2);
        if (i + 1 < types.size())
            b.input(static_cast<Nyra_DataType_t>(types[i]), dims);
        else
            b.output(static_cast<Nyra_DataType_t>(types[i]), dims);
    }
    return viaMap(run, b);
}
inline void expectRankRule(const char *type, const TypeTuple &types, RankRule rule) {
    const std::string kOutputStage = " <V> Check additional output constraints\n";
    const auto rankLine = [](uint32_t r) {
        return " <E> [4294967295] has incorrect Rank " + std::to_string(r) + ".\n";
    };
    BackendValidationRun run;
    run.setModel(nyra::validation::kSocModelFp16Exempt);
    SCOPED_TRACE(testing::Message() << type << " 0x" << std::hex << types[0] << " -> 0x" << types.back());
    const size_t outPos = types.size() - 1;
    if (rule.place == RankPlace::kNone) {
        EXPECT_EQ(runWithRanks(run, type, types, 0, 7, 7), 0u);
        return;
    }
    EXPECT_EQ(runWithRanks(run, type, types, 0, rule.bound, rule.bound), 0u);
    for (size_t p = 0; p <= outPos; ++p) {
        SCOPED_TRACE(p);
        EXPECT_EQ(runWithRanks(run, type, types, p, rule.bound + 1, rule.bound), 3110u);
        EXPECT_EQ(run.lines(1), std::vector<std::string>{rankLine(rule.bound + 1)});
        const auto lines = run.lines();
        const bool stageFirst = p == outPos && rule.place == RankPlace::kAfter;
        EXPECT_EQ(countOf(lines, kOutputStage), stageFirst ? 1u : 0u);
        if (stageFirst) {
            EXPECT_EQ(lines[lines.size() - 2], kOutputStage);
        }
    }
    EXPECT_EQ(runWithRanks(run, type, types, 0, 0, 1), rule.floorOne ? 3110u : 0u);
    EXPECT_EQ(run.lines(1), rule.floorOne ? std::vector<std::string>{rankLine(0)} : std::vector<std::string>{});
}

} // namespace support

#endif

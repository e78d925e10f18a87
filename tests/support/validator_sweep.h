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
template <typename Extra>
void sweepDataTypes(const char *type, size_t inputs, const AcceptedTable &accepted, Extra extra) {
    BackendValidationRun run;
    run.setModel(nyra::validation::kSocModelFp16Exempt);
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
            ADD_FAILURE() << type << what << " status " << st;
        }
        size_t k = 0;
        while (k <= inputs && ++at[k] == types.size())
            at[k++] = 0;
        if (k > inputs) break;
    }
    EXPECT_EQ(seen, accepted.size()) << type;
}
inline void sweepDataTypes(const char *type, size_t inputs, const AcceptedTable &accepted) {
    sweepDataTypes(type, inputs, accepted, [](OpConfigBuilder &) {});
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

} // namespace support

#endif

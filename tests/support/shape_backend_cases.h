#ifndef TESTS_SUPPORT_SHAPE_BACKEND_CASES_H
#define TESTS_SUPPORT_SHAPE_BACKEND_CASES_H

// Case tables for the backend validators of the shape, layout, reduction and resize ops, run through the
// validator map: a case builds a configuration and names its status and error lines; a row matrix runs every
// pair of data types and compares with the op's accepted pairs and their labels under the SoC models that
// matter (30 without a query, an architecture-73 model with FP16, and 0 where every "FP16" row is refused).

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/backend_validation_run.h"

namespace support::shape_cases {

namespace nv = nyra::validation;

inline constexpr uint64_t kFail = 3110;

inline constexpr uint32_t kI32 = NYRA_DATATYPE_INT_32, kU8 = NYRA_DATATYPE_UINT_8, kU32 = NYRA_DATATYPE_UINT_32,
                          kF16 = NYRA_DATATYPE_FLOAT_16, kF32 = NYRA_DATATYPE_FLOAT_32,
                          kSq8 = NYRA_DATATYPE_SFIXED_POINT_8, kSq16 = NYRA_DATATYPE_SFIXED_POINT_16,
                          kSq32 = NYRA_DATATYPE_SFIXED_POINT_32, kUq8 = NYRA_DATATYPE_UFIXED_POINT_8,
                          kUq16 = NYRA_DATATYPE_UFIXED_POINT_16, kB8 = NYRA_DATATYPE_BOOL_8;

inline Nyra_DataType_t dt(uint32_t t) {
    return static_cast<Nyra_DataType_t>(t);
}

// The tensor with another tensor type.
inline Nyra_Tensor_t kind(Nyra_Tensor_t t, Nyra_TensorType_t type) {
    t.v1.type = type;
    return t;
}

// A scalar parameter of any data type holding the value's bytes.
template <typename T> size_t scalarOf(OpConfigBuilder &b, const std::string &name, uint32_t type, T value) {
    Nyra_Scalar_t s;
    std::memset(&s, 0, sizeof s);
    s.dataType = dt(type);
    std::memcpy(&s.uint32Value, &value, sizeof value);
    return b.scalar(name, s);
}

inline std::string rankLine(uint32_t rank) {
    return " <E> [4294967295] has incorrect Rank " + std::to_string(rank) + ".\n";
}
inline std::string valueLine(int64_t value, int64_t expected) {
    return " <E> [4294967295] has incorrect Value " + std::to_string(value) + ", expected equal to " +
           std::to_string(expected) + ".\n";
}
inline std::string rangeLine(int64_t value, int64_t low, int64_t high) {
    return " <E> [4294967295] has incorrect Value " + std::to_string(value) + ", expected > " + std::to_string(low) +
           " & < " + std::to_string(high) + ".\n";
}
inline const std::string kDynamicAxesLine = " <E> Tensor has incorrect dynamic dimensions \n\n";
inline const std::string kOutputStage = " <V> Check additional output constraints\n";
inline const std::string kQuantStage = " <V> Check quantized parameter constraints\n";
inline const std::string kParamStage = " <V> check parameter constraints\n";

inline std::string banner(const std::string &label) {
    return " <V> Validating Op op0 with precision " + label + "\n";
}

inline uint64_t viaMap(BackendValidationRun &run, OpConfigBuilder &b) {
    const Nyra_OpConfig_t &c = b.config();
    run.clear();
    return nv::validateOpConfigWithValidatorMap(&nv::NativeOpValidatorRegistry::instance().validatorMap, &c);
}

inline size_t count(const std::vector<std::string> &lines, const std::string &line) {
    size_t n = 0;
    for (const auto &l : lines)
        n += l == line;
    return n;
}

// The lines after the last announcement line (the row's own checks, in order).
inline std::vector<std::string> afterAnnouncement(const std::vector<std::string> &lines) {
    size_t at = lines.size();
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].rfind(" <V> Checking input and output constraints for ", 0) == 0) at = i + 1;
    return {lines.begin() + static_cast<std::ptrdiff_t>(std::min(at, lines.size())), lines.end()};
}

inline uint32_t fp16Model73() {
    const int32_t model = socModelWith(true, 73);
    EXPECT_GT(model, 0) << "the SoC table has an architecture-73 model with FP16";
    return static_cast<uint32_t>(model);
}

using Build = std::function<void(OpConfigBuilder &)>;

struct Case {
    const char *what;
    Build build;
    uint64_t status;
    std::vector<std::string> errors;
};

inline void runCases(const char *type, const std::vector<Case> &cases, uint32_t model = nv::kSocModelFp16Exempt) {
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << type << ": " << c.what);
        BackendValidationRun run;
        run.setModel(model);
        OpConfigBuilder b(type);
        c.build(b);
        EXPECT_EQ(viaMap(run, b), c.status);
        EXPECT_EQ(run.lines(1), c.errors);
    }
}

// Every data type a validator compares, and some that no row names.
inline const uint32_t kAllTypes[] = {
    NYRA_DATATYPE_INT_8,           NYRA_DATATYPE_INT_16,          NYRA_DATATYPE_INT_32,
    NYRA_DATATYPE_INT_64,          NYRA_DATATYPE_UINT_8,          NYRA_DATATYPE_UINT_16,
    NYRA_DATATYPE_UINT_32,         NYRA_DATATYPE_UINT_64,         NYRA_DATATYPE_FLOAT_16,
    NYRA_DATATYPE_FLOAT_32,        NYRA_DATATYPE_FLOAT_64,        NYRA_DATATYPE_SFIXED_POINT_8,
    NYRA_DATATYPE_SFIXED_POINT_16, NYRA_DATATYPE_SFIXED_POINT_32, NYRA_DATATYPE_UFIXED_POINT_8,
    NYRA_DATATYPE_UFIXED_POINT_16, NYRA_DATATYPE_BOOL_8,
};

// (input 0, output 0) -> the label of the row that accepts the pair.
using PairTable = std::map<std::pair<uint32_t, uint32_t>, std::string>;

// A table where output 0 carries input 0's type: type -> label.
inline PairTable sameTypes(std::initializer_list<std::pair<uint32_t, const char *>> rows) {
    PairTable t;
    for (const auto &[type, label] : rows)
        t[{type, type}] = label;
    return t;
}

// Runs every pair through the op, the configuration laid out by `setup` (which adds the operands of those
// types and anything else an accepted configuration needs). Accepted pairs announce their label once and ask
// about FP16 exactly for "FP16"; under model 0 those are refused with the refusal line and nothing else. The
// other pairs are refused with no error line and no question.
inline void expectPairs(const char *type, const std::function<void(OpConfigBuilder &, uint32_t, uint32_t)> &setup,
                        const PairTable &accepted) {
    const uint32_t models[] = {nv::kSocModelFp16Exempt, fp16Model73(), 0};
    for (uint32_t model : models) {
        BackendValidationRun run;
        run.setModel(model);
        for (uint32_t i : kAllTypes) {
            for (uint32_t o : kAllTypes) {
                SCOPED_TRACE(testing::Message() << type << " model " << model << " " << std::hex << i << " -> " << o);
                OpConfigBuilder b(type);
                setup(b, i, o);
                const auto it = accepted.find({i, o});
                const uint64_t st = viaMap(run, b);
                const auto lines = run.lines();
                if (it == accepted.end()) {
                    EXPECT_EQ(st, kFail);
                    EXPECT_TRUE(run.lines(1).empty());
                    EXPECT_EQ(count(lines, backend_lines::kFp16Query), 0u);
                    continue;
                }
                const bool fp16 = it->second == "FP16";
                EXPECT_EQ(count(lines, backend_lines::kFp16Query), fp16 ? 1u : 0u);
                if (fp16 && model == 0) {
                    EXPECT_EQ(st, kFail);
                    EXPECT_EQ(run.lines(1), std::vector<std::string>{backend_lines::kFp16Refused});
                    EXPECT_EQ(count(lines, banner(it->second)), 0u);
                    continue;
                }
                EXPECT_EQ(st, 0u);
                EXPECT_TRUE(run.lines(1).empty());
                EXPECT_EQ(count(lines, banner(it->second)), 1u);
            }
        }
    }
}

// The usual layout: input 0 and output 0 of the given types and dimensions.
inline std::function<void(OpConfigBuilder &, uint32_t, uint32_t)> plainPair(std::vector<uint32_t> in,
                                                                            std::vector<uint32_t> out) {
    return [in, out](OpConfigBuilder &b, uint32_t i, uint32_t o) {
        b.input(static_cast<Nyra_DataType_t>(i), in);
        b.output(static_cast<Nyra_DataType_t>(o), out);
    };
}

} // namespace support::shape_cases

#endif

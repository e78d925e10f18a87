#ifndef TESTS_VALIDATION_SHAPE_CORE_CASES_H
#define TESTS_VALIDATION_SHAPE_CORE_CASES_H

// Tables of configurations through the core entry for the shape, layout and reduction validators: each row
// is accepted (no error line) or refused with its validator's one line, which the entry follows with its own.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/core_validation_run.h"

namespace shapecases {

using Dims = std::vector<uint32_t>;
using Build = std::function<void(support::OpConfigBuilder &)>;

inline constexpr uint64_t kFail = 3110;
inline const auto F32 = NYRA_DATATYPE_FLOAT_32;
inline const auto F16 = NYRA_DATATYPE_FLOAT_16;
inline const auto I32 = NYRA_DATATYPE_INT_32;
inline const auto U32 = NYRA_DATATYPE_UINT_32;
inline const auto U8 = NYRA_DATATYPE_UINT_8;
inline const auto BOOL8 = NYRA_DATATYPE_BOOL_8;

struct Case {
    const char *what;
    Build build;
    std::string error; // "" for an accepted configuration
};

inline void runCases(const char *type, const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(type) + ": " + c.what);
        support::CoreValidationRun run;
        support::OpConfigBuilder b(type);
        c.build(b);
        const uint64_t status = run.validate(b);
        if (c.error.empty()) {
            EXPECT_EQ(status, 0u);
            EXPECT_EQ(run.lines(1), std::vector<std::string>{});
        } else {
            EXPECT_EQ(status, kFail);
            EXPECT_EQ(run.lines(1), (std::vector<std::string>{c.error, "Op specific validation failed.\n"}));
        }
    }
}

// A version-2 tensor whose listed dimensions are dynamic.
inline Nyra_Tensor_t dyn(support::OpConfigBuilder &b, Nyra_DataType_t type, Dims dims, std::vector<uint8_t> flags) {
    return b.dynamic(b.tensor(type, std::move(dims)), std::move(flags));
}

} // namespace shapecases

#endif

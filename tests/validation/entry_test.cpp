// The core validation entry: well-formedness, the validator map, the closing lines and the core logger.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <new>
#include <set>
#include <string>

#include "support/core_validation_run.h"

namespace cv = nyra::corevalidation;
using support::CoreValidationRun;
using support::OpConfigBuilder;

namespace {

constexpr uint64_t kFail = 3110;

// A valid Tanh, the shape most rows start from.
void tanhOperands(OpConfigBuilder &b) {
    b.input(NYRA_DATATYPE_FLOAT_32, {1, 4});
    b.output(NYRA_DATATYPE_FLOAT_32, {1, 4});
}

struct WellFormedRow {
    const char *what;
    std::function<void(OpConfigBuilder &)> change;
    std::vector<std::string> errors; // the level-1 lines, "Op config was not well formed.\n" last
};

TEST(CoreEntry, WellFormednessRefusals) {
    const std::string nwf = "Op config was not well formed.\n";
    const WellFormedRow rows[] = {
        {"version 2", [](OpConfigBuilder &b) { b.setVersion(2); }, {"Op config missing name.\n", nwf}},
        {"no name", [](OpConfigBuilder &b) { b.setName(nullptr); }, {"Op config missing name.\n", nwf}},
        {"no package",
         [](OpConfigBuilder &b) { b.setPackageName(nullptr); },
         {"Op config op0 missing package name.\n", nwf}},
        {"no type", [](OpConfigBuilder &b) { b.setTypeName(nullptr); }, {"Op config op0 missing opType.\n", nwf}},
        {"rank without dimensions",
         [](OpConfigBuilder &b) { b.inputAt(0).v1.dimensions = nullptr; },
         {"Tensor of id 1 has NULL dimensions.\n", "Input tensor 1 failed common validation.\n", nwf}},
        {"rank 0 with dimensions",
         [](OpConfigBuilder &b) {
             Nyra_Tensor_t &o = b.outputAt(0);
             o.v1.rank = 0;
         },
         {"Tensor of id 2 has rank 0 and must have NULL dimensions.\n", "Output tensor 2 failed common validation.\n",
          nwf}},
        {"string data",
         [](OpConfigBuilder &b) { b.inputAt(0).v1.dataType = NYRA_DATATYPE_STRING; },
         {"Tensor of id 1 has invalid datatype: NYRA_DATATYPE_STRING.\n", "Input tensor 1 failed common validation.\n",
          nwf}},
        {"version-1 sparse format on a dense-only type",
         [](OpConfigBuilder &b) { b.inputAt(0).v1.dataFormat = NYRA_TENSOR_DATA_FORMAT_SPARSE; },
         {"Tensor is incorrectly sparse\n", nwf}},
        {"dynamic dimensions on a static-only type",
         [](OpConfigBuilder &b) {
             b.inputAt(0) = b.dynamic(b.inputAt(0), {0, 1});
         },
         {"Tensor incorrectly has dynamic dimensions.\n", nwf}},
        {"null parameter array",
         [](OpConfigBuilder &b) { b.nullParamArray(1); },
         {"Null param passed at index 0.\n", nwf}},
        {"unnamed parameter", [](OpConfigBuilder &b) { b.unnamedParam(); }, {"Param at index 0 missing name.\n", nwf}},
        {"memory-handle tensor parameter",
         [](OpConfigBuilder &b) { b.memHandleParam("multiples", {2}); },
         {"NULL buffer provided to param multiples.\n", nwf}},
        {"tensor parameter without dimensions",
         [](OpConfigBuilder &b) {
             b.paramAt(b.tensorU32("perm", {0, 1})).tensorParam.v1.dimensions = nullptr;
         },
         {"Tensor of id 3 has NULL dimensions.\n", "Tensor param 3 failed common validation.\n", nwf}},
        // A count over a null array is refused before any element is read.
        {"input count 1 over a null array",
         [](OpConfigBuilder &b) { b.nullInputArray(1); },
         {"Null input tensors passed with count 1.\n", nwf}},
        {"output count 1 over a null array",
         [](OpConfigBuilder &b) { b.nullOutputArray(1); },
         {"Null output tensors passed with count 1.\n", nwf}},
    };
    for (const WellFormedRow &row : rows) {
        SCOPED_TRACE(row.what);
        CoreValidationRun run;
        OpConfigBuilder b("Tanh");
        tanhOperands(b);
        row.change(b);
        EXPECT_EQ(run.validate(b), kFail);
        EXPECT_EQ(run.lines(1), row.errors);
    }
}

TEST(CoreEntry, SparseAndDynamicListsByType) {
    struct Row {
        const char *type;
        bool sparse, dynamic;
    };
    const Row rows[] = {{"Relu", true, false},
                        {"Reshape", false, true},
                        {"Conv2d", true, true},
                        {"ElementWiseAdd", true, true},
                        {"Tanh", false, false}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.type);
        OpConfigBuilder sparse(r.type);
        sparse.input(sparse.sparse(sparse.tensor(NYRA_DATATYPE_FLOAT_32, {4, 4})));
        EXPECT_EQ(cv::checkOpConfigWellFormed(&sparse.config()), r.sparse);
        OpConfigBuilder dynamic(r.type);
        dynamic.output(dynamic.dynamic(dynamic.tensor(NYRA_DATATYPE_FLOAT_32, {4, 4}), {1, 0}));
        EXPECT_EQ(cv::checkOpConfigWellFormed(&dynamic.config()), r.dynamic);
    }
}

TEST(CoreEntry, SparseTensorRecords) {
    struct Row {
        uint32_t version, layout, elements, sparseDims;
        const char *error; // null: well formed
    };
    const Row rows[] = {
        {2, NYRA_SPARSE_LAYOUT_HYBRID_COO, 4, 2, nullptr},
        {2, NYRA_SPARSE_LAYOUT_HYBRID_COO, 4, 1, nullptr},
        {3, NYRA_SPARSE_LAYOUT_HYBRID_COO, 4, 1, "Sparse tensors must have a hybrid COO layout.\n"},
        {2, 7, 4, 1, "Sparse tensors must have a hybrid COO layout.\n"},
        {2, NYRA_SPARSE_LAYOUT_HYBRID_COO, 0, 1, "Sparse tensors cannot have zero maximum specified elements.\n"},
        {2, NYRA_SPARSE_LAYOUT_HYBRID_COO, 4, 3,
         "Number of sparse dimensions must be less than or equal to the tensor rank.\n"},
        {2, NYRA_SPARSE_LAYOUT_HYBRID_COO, 4, 0, "Number of sparse dimensions must be greater than zero.\n"}};
    for (const Row &r : rows) {
        OpConfigBuilder b("Relu");
        Nyra_Tensor_t t = b.sparse(b.tensor(NYRA_DATATYPE_FLOAT_32, {4, 4}), r.elements, r.sparseDims);
        t.version = static_cast<Nyra_TensorVersion_t>(r.version);
        t.v2.sparseParams.type = static_cast<Nyra_SparseLayoutType_t>(r.layout);
        b.input(t);
        CoreValidationRun run;
        run.use();
        const bool ok = cv::checkOpConfigWellFormed(&b.config());
        EXPECT_EQ(ok, r.error == nullptr) << r.version << " " << r.sparseDims;
        if (r.error != nullptr) {
            EXPECT_EQ(run.lines(1).at(0), r.error);
        }
    }
}

TEST(CoreEntry, AbsentTensorsAreNotChecked) {
    CoreValidationRun run;
    OpConfigBuilder b("ElementWiseAdd");
    Nyra_Tensor_t absent = b.nullTensor();
    absent.v1.rank = 3; // rank without dimensions: never looked at
    b.input(absent);
    EXPECT_TRUE(cv::checkOpConfigWellFormed(&b.config()));
}

TEST(CoreEntry, TypesWithoutAValidatorAnswerNotFoundSilently) {
    for (const char *type : {"NoSuchOp", "tanh", "TANH", "Tanh "}) {
        CoreValidationRun run(4);
        OpConfigBuilder b(type);
        tanhOperands(b);
        EXPECT_EQ(run.validate(b), uint64_t{NYRA_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND}) << type;
        EXPECT_TRUE(run.all().empty()) << type;
    }
}

TEST(CoreEntry, AFailingValidatorGetsItsLineThenTheEntrysOwn) {
    CoreValidationRun run(4);
    OpConfigBuilder b("Tanh");
    b.input(NYRA_DATATYPE_FLOAT_32, {1, 4});
    b.output(NYRA_DATATYPE_FLOAT_32, {1, 5});
    EXPECT_EQ(run.validate(b), kFail);
    const std::vector<std::string> expected = {"Tensor 1 and 2 have mismatching dimension at index 1. 4 != 5.\n",
                                               "Op specific validation failed.\n"};
    EXPECT_EQ(run.lines(1), expected);
    EXPECT_EQ(run.text(), "Validating Output[0] of ID 2.\n"
                          "Validating tensor 1 and 2 have the same Datatype.\n"
                          "Validating tensor 1 and 2 have the same Rank.\n"
                          "Validating tensor 1 and 2 have the same Shape.\n"
                          "Validating tensor 1 and 2 have the same Rank.\n"
                          "Tensor 1 and 2 have mismatching dimension at index 1. 4 != 5.\n"
                          "Op specific validation failed.\n");
}

TEST(CoreEntry, TheConfigLineReachesADebugLoggerOnly) {
    for (int level : {5, 4}) {
        CoreValidationRun run(level);
        OpConfigBuilder b("Tanh", "my_node");
        tanhOperands(b);
        EXPECT_EQ(run.validate(b), 0u);
        const std::vector<std::string> debug = run.lines(5);
        EXPECT_EQ(debug, level == 5 ? std::vector<std::string>{"Validating Op Config my_node.\n"}
                                    : std::vector<std::string>{});
        EXPECT_EQ(run.text().find("Validating Op Config"), std::string::npos);
    }
}

TEST(CoreEntry, AbsentNamesPrintAsNull) {
    CoreValidationRun run(5);
    OpConfigBuilder b("Tanh");
    tanhOperands(b);
    b.setVersion(2);
    EXPECT_EQ(run.validate(b), kFail);
    EXPECT_EQ(run.lines(5), std::vector<std::string>{"Validating Op Config (null).\n"});
    // A validator called on it shows the type name as absent and compares the record's own field.
    EXPECT_EQ(run.call(cv::coreValidateTanh, b), kFail);
    EXPECT_EQ(run.lines(4).at(0), "Validating Op Type (null) == Tanh.\n");
    EXPECT_EQ(run.lines(1), std::vector<std::string>{"Wrong number of Inputs 0.\n"});
}

TEST(CoreEntry, WithoutALoggerTheStatusesAreTheSame) {
    CoreValidationRun logged(5), silent(0);
    const std::function<void(OpConfigBuilder &)> variants[] = {
        [](OpConfigBuilder &b) { tanhOperands(b); },
        [](OpConfigBuilder &b) {
            tanhOperands(b);
            b.scalarU32("axis", 0);
        },
        [](OpConfigBuilder &b) { b.setVersion(2); },
        [](OpConfigBuilder &b) {
            tanhOperands(b);
            b.setTypeName("Unknown");
        },
    };
    for (const auto &variant : variants) {
        OpConfigBuilder b("Tanh");
        variant(b);
        EXPECT_EQ(logged.validate(b), silent.validate(b));
    }
}

TEST(CoreEntry, AnEmptySlotHasNoValidators) {
    cv::CoreValidatorSlot empty;
    OpConfigBuilder b("Tanh");
    tanhOperands(b);
    EXPECT_EQ(cv::coreValidateOpConfig(&empty, &b.config()), uint64_t{NYRA_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND});
    EXPECT_EQ(cv::coreValidateOpConfig(nullptr, &b.config()), uint64_t{NYRA_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND});
}

uint64_t answerSeven(const Nyra_OpConfig_t *) {
    return 7;
}
uint64_t runOutOfMemory(const Nyra_OpConfig_t *) {
    throw std::bad_alloc();
}

TEST(CoreEntry, SupplementaryValidatorsRunAfterTheCoreOneAndNothingEscapes) {
    CoreValidationRun run(0);
    EXPECT_EQ(cv::registerSupplementaryValidator(&run.slot(), nullptr, "Tanh"),
              uint64_t{NYRA_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND});
    ASSERT_EQ(cv::registerSupplementaryValidator(&run.slot(), answerSeven, "Tanh"), 0u);
    ASSERT_EQ(cv::registerSupplementaryValidator(&run.slot(), runOutOfMemory, "Tanh"), 0u); // first one stays
    ASSERT_EQ(cv::registerSupplementaryValidator(&run.slot(), runOutOfMemory, "Sigmoid"), 0u);
    OpConfigBuilder tanh("Tanh");
    tanhOperands(tanh);
    EXPECT_EQ(run.validate(tanh), 7u);
    OpConfigBuilder sigmoid("Sigmoid");
    tanhOperands(sigmoid);
    EXPECT_EQ(run.validate(sigmoid), uint64_t{NYRA_COMMON_ERROR_MEM_ALLOC});
}

TEST(CoreLogger, CreateSetLevelAndFreeStatuses) {
    cv::CoreValidatorSlot slot;
    cv::createCoreValidator(&slot);
    const NyraLog_Callback_t cb = support::LevelLogCapture::callback();
    support::LevelLogCapture capture;
    EXPECT_EQ(cv::coreValidatorLogSetLevel(&slot, 3), 11002u);
    EXPECT_EQ(cv::coreValidatorLogFree(&slot), 11002u);
    EXPECT_EQ(cv::coreValidatorLogCreate(&slot, cb, 0), 11003u);
    EXPECT_EQ(cv::coreValidatorLogCreate(&slot, cb, 6), 11003u);
    EXPECT_EQ(cv::coreValidatorLogCreate(&slot, cb, 2), 0u);
    EXPECT_EQ(cv::coreValidatorLogCreate(&slot, cb, 2), 11002u);
    EXPECT_EQ(cv::coreValidatorLogSetLevel(&slot, 0), 11003u);
    EXPECT_EQ(cv::coreValidatorLogSetLevel(&slot, 6), 11003u);
    EXPECT_EQ(cv::coreValidatorLogSetLevel(&slot, 4), 0u);
    // The level set is the one the validation's lines are filtered by.
    OpConfigBuilder b("Tanh");
    tanhOperands(b);
    EXPECT_EQ(cv::coreValidateOpConfig(&slot, &b.config()), 0u);
    EXPECT_FALSE(capture.texts(4).empty());
    EXPECT_EQ(cv::coreValidatorLogFree(&slot), 0u);
    EXPECT_EQ(cv::coreValidatorLogFree(&slot), 11002u);
    EXPECT_EQ(cv::coreValidatorLogSetLevel(&slot, 3), 11002u);
    capture.clear();
    EXPECT_EQ(cv::coreValidateOpConfig(&slot, &b.config()), 0u);
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_EQ(cv::coreValidatorLogCreate(&slot, cb, 5), 0u); // a freed logger may be made again
    EXPECT_EQ(cv::coreValidatorLogFree(&slot), 0u);
    cv::destroyCoreValidator(&slot);
    EXPECT_EQ(slot, nullptr);
    cv::ValidationContext::instance().setLoggerHandle(0);
}

TEST(CoreValidatorMap, EveryKeyLeadsToTheValidatorOfItsOwnType) {
    CoreValidationRun run(4);
    for (const auto &entry : run.slot()->validatorMap()) {
        OpConfigBuilder b(entry.first);
        run.call(entry.second, b);
        const auto lines = run.lines(4);
        ASSERT_FALSE(lines.empty()) << entry.first;
        EXPECT_EQ(lines[0], "Validating Op Type " + entry.first + " == " + entry.first + ".\n");
    }
}

} // namespace

// The elementwise and activation validators through the interface table: the registry of the backend's
// default op package gives, for accepted and refused configurations, the statuses and lines of the direct
// validateNativeOps calls, the core stage's lines before the backend's. This suite runs in a process of its
// own.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "nyra/NyraInterface.h"
#include "nyra/lumo/provider/Provider.h"
#include "nyra/validation/NativeOpValidator.h"
#include "support/backend_validation_run.h"
#include "support/interface_log.h"
#include "support/op_config_builder.h"

namespace nv = nyra::validation;
using support::OpConfigBuilder;

namespace {

using support::has;
// Runs a table of op configurations through the validator registry and through direct
// validateNativeOps calls, and compares the statuses and the log lines. The log is shared state
// that taken() reads and empties, so it is drained between two validate calls; otherwise the lines
// of one would be counted for the next. The backend has to be created and used once before the
// comparisons start, and the soc model is stored ahead of the runs that depend on it.
std::vector<std::string> taken() {
    return support::InterfaceLog::taken();
}

constexpr Nyra_DataType_t F32 = NYRA_DATATYPE_FLOAT_32, B8 = NYRA_DATATYPE_BOOL_8, U8 = NYRA_DATATYPE_UFIXED_POINT_8;
// Rank 4 suits all the rows used here, and the last size, 4, is also the length of Prelu's second
// input.
const std::vector<uint32_t> kDims = {1, 2, 3, 4};

// Pairs a type name with the recipe for its configuration. The tensor type is an argument, so one
// recipe gives both the accepted and the refused variant.
struct Accepted {
    const char *type;
    std::function<void(OpConfigBuilder &, Nyra_TensorType_t)> build; // input 0 of the given tensor type
};

// Gives a recipe for ops whose inputs share one data type. The lambda copies its captures, because
// the accepted() table keeps it after this call has returned.
std::function<void(OpConfigBuilder &, Nyra_TensorType_t)> same(size_t inputs, Nyra_DataType_t in, Nyra_DataType_t out,
                                                               std::function<void(OpConfigBuilder &)> params = {}) {
    return [=](OpConfigBuilder &b, Nyra_TensorType_t kind) {
        for (size_t i = 0; i < inputs; ++i) {
            Nyra_Tensor_t t = b.tensor(in, kDims);
            // Input 0 alone takes the given kind, so a refusal for updateable tensors can come
            // from no other tensor.
            if (i == 0) t.v1.type = kind;
            b.input(t);
        }
        b.output(out, kDims);
        // An empty std::function tests false, so ops without parameters skip this call.
        if (params) params(b);
    };
}
std::function<void(OpConfigBuilder &)> operation(uint32_t v) {
    return [=](OpConfigBuilder &b) { b.scalarU32("operation", v); };
}

// The table is built at the first call and shared afterwards. The data types follow the rows an op
// has: ElementWiseAsin uses U8 because it has no float row, and the logical ops use B8.
const std::vector<Accepted> &accepted() {
    static const std::vector<Accepted> all = {
        {"ElementWiseAbs", same(1, F32, F32)},
        {"ElementWiseAtan", same(1, F32, F32)},
        {"ElementWiseAsin", same(1, U8, U8)},
        {"ElementWiseCeil", same(1, F32, F32)},
        {"ElementWiseCos", same(1, F32, F32)},
        {"ElementWiseExp", same(1, F32, F32)},
        {"ElementWiseFloor", same(1, F32, F32)},
        {"ElementWiseLog", same(1, F32, F32)},
        {"ElementWiseNeg", same(1, F32, F32)},
        {"ElementWiseRound", same(1, F32, F32)},
        {"ElementWiseRsqrt", same(1, F32, F32)},
        {"ElementWiseSign", same(1, F32, F32)},
        {"ElementWiseSin", same(1, F32, F32)},
        {"ElementWiseSquareRoot", same(1, F32, F32)},
        {"ElementWiseNot", same(1, B8, B8)},
        {"ElementWiseAdd", same(2, F32, F32)},
        {"ElementWiseAnd", same(2, B8, B8)},
        {"ElementWiseOr", same(2, B8, B8)},
        {"ElementWiseXor", same(2, B8, B8)},
        {"ElementWiseDivide", same(2, F32, F32)},
        {"ElementWiseFloorDiv", same(2, F32, F32)},
        {"ElementWiseMaximum", same(2, F32, F32)},
        {"ElementWiseMinimum", same(2, F32, F32)},
        {"ElementWiseMultiply", same(2, F32, F32)},
        {"ElementWiseSquaredDifference", same(2, F32, F32)},
        {"ElementWiseSubtract", same(2, F32, F32)},
        {"ElementWisePower", same(2, F32, F32)},
        {"ElementWiseEqual", same(2, F32, B8)},
        {"ElementWiseNotEqual", same(2, F32, B8)},
        {"ElementWiseGreater", same(2, F32, B8)},
        {"ElementWiseGreaterEqual", same(2, F32, B8)},
        {"ElementWiseLess", same(2, F32, B8)},
        {"ElementWiseLessEqual", same(2, F32, B8)},
        {"ElementWiseBinary", same(2, F32, F32, operation(0))},
        {"ElementWiseUnary", same(1, F32, F32, operation(0))},
        {"ElementWiseNeuron", same(1, F32, F32, operation(4))},
        {"ElementWiseSelect",
         [](OpConfigBuilder &b, Nyra_TensorType_t kind) {
             // The condition is BOOL_8 and the values are FLOAT_32, a mix that same() cannot
             // build. The condition is input 0, so it carries the kind.
             Nyra_Tensor_t c = b.tensor(B8, kDims);
             c.v1.type = kind;
             b.input(c);
             b.input(F32, kDims);
             b.input(F32, kDims);
             b.output(F32, kDims);
         }},
        {"Elu", same(1, F32, F32)},
        {"Gelu", same(1, F32, F32)},
        {"HardSwish", same(1, F32, F32)},
        {"IsInf", same(1, F32, B8)},
        {"Relu", same(1, F32, F32)},
        {"Relu1", same(1, F32, F32)},
        {"Relu6", same(1, F32, F32)},
        {"ReluMinMax", same(1, F32, F32,
                            [](OpConfigBuilder &b) {
                                b.scalarF32("min_value", 0.0f);
                                b.scalarF32("max_value", 1.0f);
                            })},
        {"Prelu",
         [](OpConfigBuilder &b, Nyra_TensorType_t kind) {
             // Written out because same() would give input 1 the full kDims, while here it has the
             // single size 4.
             Nyra_Tensor_t t = b.tensor(F32, kDims);
             t.v1.type = kind;
             b.input(t);
             b.input(F32, {4});
             b.output(F32, kDims);
         }},
        {"Sigmoid", same(1, F32, F32)},
        {"Tanh", same(1, F32, F32)},
    };
    return all;
}

// The registry's own lines around the entry's: the package look-up before, a failure's report after.
std::vector<std::string> entryLines(const std::vector<std::string> &all) {
    // rfind with position 0 matches at the start of a line or not at all, so a line that merely
    // contains one of these texts is kept.
    std::vector<std::string> out;
    for (const auto &l : all)
        if (l.rfind(" <V> key found in multimap:", 0) != 0 && l.rfind(" <V> registered validator failed", 0) != 0)
            out.push_back(l);
    return out;
}

// Backend lines open with a space and a level tag such as " <V>"; a line without that opening is
// counted as the core stage's.
bool isCoreLine(const std::string &l) {
    return l.rfind(" <", 0) != 0;
}

// The registry's answer and lines equal the direct call's, and every core line comes before the backend's
// own lines.
void expectSameAsDirect(nyra::lumo::OpValidatorRegistry &registry, OpConfigBuilder &b, uint64_t status) {
    EXPECT_EQ(registry.validate(b.config()), status);
    // Drained before the direct call, and filtered, since the direct call does not pass through
    // the registry and has none of its lines.
    const auto viaRegistry = entryLines(taken());
    EXPECT_EQ(nv::validateNativeOps(b.config()), status);
    EXPECT_EQ(taken(), viaRegistry);
    // With two core lines followed by the backend's banner, lastCore ends at 1 and firstBackend at
    // 2. The start value size() doubles as "no banner seen yet", so later banners do not move
    // firstBackend.
    size_t lastCore = 0, firstBackend = viaRegistry.size();
    for (size_t i = 0; i < viaRegistry.size(); ++i) {
        if (isCoreLine(viaRegistry[i])) lastCore = i;
        if (viaRegistry[i].rfind(" <V> Validating Op Config", 0) == 0 && firstBackend == viaRegistry.size())
            firstBackend = i;
    }
    // Without this check a log with no core lines would leave lastCore at 0 and could still pass
    // the order test below.
    EXPECT_GT(support::coreLines(viaRegistry), 0u);
    EXPECT_LT(lastCore, firstBackend);
}

} // namespace

TEST(ElementwiseValidationThroughTheInterface, AcceptedAndRefusedConfigurations) {
    const NyraInterface_Table_t &t = support::interfaceTable();
    Nyra_LogHandle_t log = nullptr;
    ASSERT_EQ(t.logCreate(support::InterfaceLog::callback, NYRA_LOG_LEVEL_VERBOSE, &log), 0u);
    Nyra_BackendHandle_t backend = nullptr;
    ASSERT_EQ(t.backendCreate(log, nullptr, &backend), 0u);
    nyra::lumo::OpValidatorRegistry &registry = nyra::lumo::getSingletonProvider().validators;
    // The set-up runs at the backend's first validate call.
    OpConfigBuilder first("Relu");
    same(1, F32, F32)(first, NYRA_TENSOR_TYPE_NATIVE);
    EXPECT_EQ(t.backendValidateOpConfig(backend, first.config()), 0u);
    // Throws away the set-up's lines, which would otherwise show up in the first comparison.
    taken();

    const int32_t fp16 = support::socModelWith(true, 73);
    // Ends the test when no fitting model was found; a model of 0 would have the FP16 rows
    // refused, as the end of this test shows.
    ASSERT_GT(fp16, 0);
    for (uint32_t model : {nv::kSocModelFp16Exempt, static_cast<uint32_t>(fp16)}) {
        // Both ways of validating run under this stored model, which stays in force until the next
        // store.
        nv::nativeOpValidatorSocModel().store(model);
        for (const Accepted &a : accepted()) {
            SCOPED_TRACE(testing::Message() << a.type << " model " << model);
            OpConfigBuilder ok(a.type);
            a.build(ok, NYRA_TENSOR_TYPE_NATIVE);
            expectSameAsDirect(registry, ok, 0);
            // An updateable input 0 passes the core stage and is refused by the backend.
            OpConfigBuilder refused(a.type);
            a.build(refused, NYRA_TENSOR_TYPE_UPDATEABLE_STATIC);
            EXPECT_EQ(registry.validate(refused.config()), 3110u);
            // This read empties the log, so the comparison below validates the same configuration
            // again from a clean start.
            const auto lines = taken();
            EXPECT_TRUE(has(lines, " <E> Tensor is updateable but LUMO doesn't support the op being so\n\n"));
            expectSameAsDirect(registry, refused, 3110);
        }
    }

    // With the model at 0 the FP16 rows are refused.
    nv::nativeOpValidatorSocModel().store(0);
    OpConfigBuilder add("ElementWiseAdd");
    same(2, F32, F32)(add, NYRA_TENSOR_TYPE_NATIVE);
    EXPECT_EQ(registry.validate(add.config()), 3110u);
    const auto lines = taken();
    EXPECT_TRUE(has(lines, " <E> The SocModel doesn't support FP16\n"));
    EXPECT_TRUE(has(lines, " <V> validateNativeOps op0:vosk.corvex:ElementWiseAdd lumo op validator failed 3110\n"));

    // MaskedSoftmax has a core validator but no backend one.
    OpConfigBuilder masked("MaskedSoftmax");
    masked.input(F32, {1, 1, 8, 16});
    masked.input(F32, {1, 16});
    masked.output(F32, {1, 1, 8, 16});
    EXPECT_EQ(registry.validate(masked.config()), 3110u);
    const auto maskedLines = taken();
    EXPECT_TRUE(has(maskedLines, " <E> OpValidator not found op0.\n"));
    // The status alone would not tell which stage refused. The absence of this line, with the
    // not-found line present, places the refusal at the backend's look-up.
    EXPECT_FALSE(
        has(maskedLines, " <E> validateNativeOps master op validator op0:vosk.corvex:MaskedSoftmax failed 3110\n"));

    // The backend was created with the log handle, so it is freed before the log.
    EXPECT_EQ(t.backendFree(backend), 0u);
    EXPECT_EQ(t.logFree(log), 0u);
}

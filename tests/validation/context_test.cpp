// The validation context, its log and the small readers every core validator uses.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>

#include "nyra/corevalidation/ValidationCommonUtil.h"
#include "support/core_validation_run.h"

namespace cv = nyra::corevalidation;
using support::CoreValidationRun;
using support::OpConfigBuilder;

namespace {

// Checks the validation context and the helpers that read tensors and parameters, each on its own
// and without running a validator. The context is reached through instance() and keeps its index,
// text and logger handle from one call to the next, so a test clears or sets what it relies on
// before it logs. The reader tests take their records from OpConfigBuilder and then alter one
// property, such as the version or the buffer size, to reach the refusing branch.
TEST(ValidationContext, IndexFollowsResetIncrementAndSet) {
    cv::ValidationContext &c = cv::ValidationContext::instance();
    // A reset leaves the index one below zero, so that the first increment lands on 0.
    c.resetIndex();
    c.incrementIndex();
    EXPECT_EQ(c.getIndex(), 0);
    c.setIndex(3);
    c.incrementIndex();
    EXPECT_EQ(c.getIndex(), 4);
}

TEST(ValidationLog, AppendsEveryLineAndEmitsOnlyWhatTheLoggerLevelAllows) {
    CoreValidationRun run(3);
    run.use();
    cv::ValidationContext::instance().clearMessages();
    // With the logger at level 3, the level 4 line is only added to the text, while the level 1
    // line also goes to the logger; a lower number is the more urgent one.
    cv::validationLog(4, "verbose %u\n", 1u);
    cv::validationLog(1, "error %s", "two");
    EXPECT_EQ(run.text(), "verbose 1\nerror two");
    ASSERT_EQ(run.all().size(), 1u);
    EXPECT_EQ(run.all()[0].level, 1);
    EXPECT_EQ(run.all()[0].text, "error two");
}

TEST(ValidationLog, WithoutALoggerTheTextIsStillKept) {
    // Neither the zero handle nor a number that no logger was created under here may stop the text
    // from being kept.
    for (uint32_t handle : {0u, 0xDEADBEEFu}) {
        cv::ValidationContext::instance().setLoggerHandle(handle);
        cv::ValidationContext::instance().clearMessages();
        cv::validationLog(1, "Wrong number of Inputs %u.\n", 2u);
        EXPECT_EQ(cv::lastValidationMessage(), "Wrong number of Inputs 2.\n");
    }
    // The handle would otherwise stay in the context for whatever runs next.
    cv::ValidationContext::instance().setLoggerHandle(0);
}

TEST(FindParamByName, FirstOfTheNameAndNoneForAnotherVersionOrNoParameters) {
    OpConfigBuilder b("Softmax");
    // Two parameters share one name, and the value 1 read below shows that the search stops at the
    // first.
    b.scalarU32("axis", 1);
    b.scalarU32("axis", 2);
    const Nyra_Param_t *p = cv::findParamByName("axis", b.config());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->scalarParam.uint32Value, 1u);
    EXPECT_EQ(cv::findParamByName("beta", b.config()), nullptr);
    // The same parameters are still in the builder; the changed version alone makes the lookup
    // return null.
    b.setVersion(2);
    EXPECT_EQ(cv::findParamByName("axis", b.config()), nullptr);
    OpConfigBuilder none("Softmax");
    EXPECT_EQ(cv::findParamByName("axis", none.config()), nullptr);
}

TEST(DataTypeSize, ClassAndWidthTable) {
    struct Row {
        uint32_t code;
        uint32_t bytes;
    };
    // From the class/width table; 4-bit codes, an 8-bit float, string and undefined have no element size.
    const Row rows[] = {{0x0008, 1}, {0x0016, 2}, {0x0032, 4}, {0x0064, 8}, {0x0108, 1},    {0x0116, 2}, {0x0132, 4},
                        {0x0164, 8}, {0x0208, 0}, {0x0216, 2}, {0x0232, 4}, {0x0264, 8},    {0x0304, 0}, {0x0308, 1},
                        {0x0316, 2}, {0x0332, 4}, {0x0364, 0}, {0x0404, 0}, {0x0408, 1},    {0x0416, 2}, {0x0432, 4},
                        {0x0508, 1}, {0x0516, 0}, {0x0608, 0}, {0x0004, 0}, {0x7FFFFFFF, 0}};
    OpConfigBuilder b("Tanh");
    for (const Row &r : rows) {
        // The width digits alone do not settle the size: 0x0064 gives 8 bytes but 0x0364 gives 0,
        // and 0x0008 gives 1 but 0x0208 gives 0.
        const Nyra_Tensor_t t = b.tensor(static_cast<Nyra_DataType_t>(r.code), {1});
        EXPECT_EQ(cv::dataTypeSize(t), r.bytes) << std::hex << r.code;
    }
}

TEST(TensorRawData, OnlyARawBufferHasData) {
    OpConfigBuilder b("PoolMax2d");
    const size_t raw = b.tensorU32("stride", {1, 1});
    const size_t handle = b.memHandleParam("filter_size", {2});
    EXPECT_NE(cv::tensorRawData(b.paramAt(raw).tensorParam), nullptr);
    Nyra_Tensor_t t = b.paramAt(handle).tensorParam;
    // A handle that is present makes sure the null result comes from the kind of memory and not
    // from an empty field.
    ASSERT_NE(t.v1.memHandle, nullptr);
    EXPECT_EQ(cv::tensorRawData(t), nullptr);
}

TEST(DimensionsToString, BracketsAndCommas) {
    EXPECT_EQ(cv::dimensionsToString({}), "[]");
    EXPECT_EQ(cv::dimensionsToString({1, 224, 3}), "[1, 224, 3]");
    // The largest 32-bit value must print as unsigned and not as -1.
    EXPECT_EQ(cv::dimensionsToString({4294967295u}), "[4294967295]");
}

TEST(TruncateToU32, SaturatesWhatAPlainConversionLeavesUndefined) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Row {
        float in;
        uint32_t out;
    };
    // 4294967040 is the largest float below 2^32 and converts exactly; 2^32 itself is the first
    // value to saturate. NaN goes to the upper limit, not to 0.
    const Row rows[] = {{-1.0f, 0},
                        {-0.5f, 0},
                        {0.99f, 0},
                        {3.7f, 3},
                        {4294967040.0f, 4294967040u},
                        {4294967296.0f, 4294967295u},
                        {1e30f, 4294967295u},
                        {inf, 4294967295u},
                        {-inf, 0},
                        {std::nanf(""), 4294967295u}};
    for (const Row &r : rows)
        EXPECT_EQ(cv::truncateToU32(r.in), r.out) << r.in;
}

TEST(ParamValues, RefusesABufferShorterThanItsDimensionsAnnounce) {
    OpConfigBuilder b("PoolMax2d");
    const size_t full = b.tensorU32("filter_size", {3, 5});
    const size_t shorter = b.tensorU32("stride", {3, 5});
    // Dimension 2 announces two 32-bit values, 8 bytes, and the buffer now claims 4.
    b.shortenBuffer(shorter, 4);
    cv::ParamValues v;
    ASSERT_TRUE(cv::ParamValues::read(b.paramAt(full).tensorParam, v));
    EXPECT_EQ(v.count(), 2u);
    EXPECT_EQ(v.u32(1), 5u);
    EXPECT_FALSE(cv::ParamValues::read(b.paramAt(shorter).tensorParam, v));
}

// The public records as the validators read them.
TEST(OpConfigRecords, ScalarValueAndTensorFieldsSitWhereBothVersionsReadThem) {
    // Both members start at the same byte, so a reader may fetch the value first and pick its type
    // afterwards.
    EXPECT_EQ(offsetof(Nyra_Scalar_t, floatValue), offsetof(Nyra_Scalar_t, uint32Value));
    Nyra_Scalar_t s{};
    s.dataType = NYRA_DATATYPE_FLOAT_16;
    s.floatValue = 2.5f;
    float stored;
    // The copy goes by offset and raw bytes, as a reader without the typed member would do it.
    std::memcpy(&stored, reinterpret_cast<const unsigned char *>(&s) + offsetof(Nyra_Scalar_t, floatValue),
                sizeof stored);
    EXPECT_EQ(stored, 2.5f); // a half-precision scalar holds a 32-bit float
    // Equal offsets allow a version 2 tensor to be read through its v1 member.
    EXPECT_EQ(offsetof(Nyra_Tensor_t, v1.clientBuf), offsetof(Nyra_Tensor_t, v2.clientBuf));
    EXPECT_EQ(offsetof(Nyra_Tensor_t, v1.dimensions), offsetof(Nyra_Tensor_t, v2.dimensions));
}

} // namespace

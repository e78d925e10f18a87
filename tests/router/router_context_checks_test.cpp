// The router's context-blob helpers of binary writing, and the context, feature and tensor configuration
// checks it answers for the context and graph pipelines.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "nyra/context/Serializer.h"
#include "nyra/lumo/object/LumoContext.h"
#include "nyra/lumo/object/LumoGraph.h"
#include "nyra/lumo/router/Router.h"
#include "support/api_log_capture.h"

namespace {

using nyra::ContextBlobVersion;
using nyra::Status;
using nyra::lumo::ContextCustomConfig;
using nyra::lumo::RouterKestrel;
using nyra::lumo::object::LumoFeatures;

TEST(RouterContextBlob, WrittenVersionBufferAndSerializer) {
    ContextBlobVersion v;
    // Starts as true so that the check for false proves the call wrote it.
    bool flag = true;
    EXPECT_EQ(RouterKestrel::getContextBlobVersion(&v, &flag), 0u);
    EXPECT_EQ(v.major, 3u);
    EXPECT_EQ(v.minor, 2u);
    EXPECT_EQ(v.patch, 3u);
    EXPECT_FALSE(flag);
    support::ApiLogCapture log;
    EXPECT_EQ(RouterKestrel::getContextBlobVersion(nullptr, &flag), 5002u);
    EXPECT_TRUE(log.contains(" <E> Error null pt for contextBlobVersion.\n"));

    // Starts as a four-byte buffer with non-zero content. The call must replace it with 32 zeroed
    // bytes; if it kept the old one, the loop below would read past its end.
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[4]{1, 2, 3, 4});
    ASSERT_EQ(RouterKestrel::allocateContextBlob(buffer, 32), 0u);
    ASSERT_NE(buffer, nullptr);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(buffer[i], 0u);

    nyra::Serializer serializer;
    EXPECT_EQ(RouterKestrel::setContextBlob(serializer, buffer.get(), 32), 0u);
    // A null blob of size 0 is refused and logged, so a caller must have a filled buffer before
    // this step.
    EXPECT_NE(RouterKestrel::setContextBlob(serializer, nullptr, 0), 0u);
    EXPECT_TRUE(log.contains(" <E> Serializer failed to set context blob.\n"));
}

TEST(RouterContextChecks, PreContextOptions) {
    struct Case {
        uint32_t option;
        Status expected;
        const char *line;
    };
    // Two groups: options 0, 5, 6, 7 and 8 fail with 1000 and an error line, whereas 3 and 1 are
    // merely noted at debug level and still give 0.
    const Case cases[] = {
        {0, 1000, " <E> NYRA_CONTEXT_CONFIG_OPTION_CUSTOM is not supported\n"},
        {5, 1000, " <E> Enable Graphs is not supported\n"},
        {6, 1000, " <E> Memory Limit Hint is not supported\n"},
        {7, 1000, " <E> Persistent Binary is not supported\n"},
        {8, 1000, " <E> NYRA_CONTEXT_CONFIG_BINARY_COMPATIBILITY is not supported\n"},
        {3, 0, " <D> Config option: 3 not supported in pre context creation\n"},
        {1, 0, " <D> Config option: 1 not supported in pre context creation\n"},
    };
    for (const Case &c : cases) {
        // A new capture for each row, so a line logged by an earlier row can't satisfy a later
        // check.
        support::ApiLogCapture log;
        EXPECT_EQ(RouterKestrel::checkPreContextConfig(c.option), c.expected) << c.option;
        EXPECT_TRUE(log.contains(c.line)) << log.all();
    }
}

TEST(RouterContextChecks, ResourceSharingAndCustomContextOptions) {
    // The first number is the option and the second its value, so the two entries for option 7
    // differ only in switching it on or off.
    const ContextCustomConfig sharing{12, 1}, decoupling{7, 1}, undecoupling{7, 0}, other{3, 1};
    support::ApiLogCapture log;
    // Option 12 is the one that is checked here: it needs a non-zero first argument. Another
    // option or a null config passes whatever that argument says.
    EXPECT_EQ(RouterKestrel::checkResourceSharingConfig(0, &sharing), 1000u);
    EXPECT_TRUE(log.contains(" <E> Concurrent resource sharing config is not supported\n"));
    EXPECT_EQ(RouterKestrel::checkResourceSharingConfig(1, &sharing), 0u);
    EXPECT_EQ(RouterKestrel::checkResourceSharingConfig(0, &other), 0u);
    EXPECT_EQ(RouterKestrel::checkResourceSharingConfig(0, nullptr), 0u);

    nyra::lumo::object::LumoContext context;
    // Unlike the check above, which lets a null config pass, applying one is an error.
    EXPECT_EQ(RouterKestrel::applyCustomContextConfig(context, nullptr), 5000u);
    EXPECT_TRUE(log.contains(" <E> NULL ptr to LUMO custom config option\n"));
    EXPECT_EQ(RouterKestrel::applyCustomContextConfig(context, &decoupling), 0u);
    EXPECT_TRUE(context.isPrepareOnly());
    EXPECT_TRUE(log.contains(" <V> Setting Prepare-Execution decoupling to: 1\n"));
    // The value is written through in both directions, so a 0 takes prepare-only back and is not
    // ignored.
    EXPECT_EQ(RouterKestrel::applyCustomContextConfig(context, &undecoupling), 0u);
    EXPECT_FALSE(context.isPrepareOnly());
    EXPECT_EQ(RouterKestrel::applyCustomContextConfig(context, &other), 1000u);
    EXPECT_TRUE(log.contains(" <E> LUMO Config option: 3 not supported for this target\n"));
}

TEST(RouterContextChecks, FeatureValues) {
    LumoFeatures supported = LumoFeatures::makeDefault();
    // Raised to 8 MiB so that the size checks below have values on either side of it.
    supported.setValue(nyra::lumo::object::feature::kVtcmSize, 8u << 20);
    supported.setValue(nyra::lumo::object::feature::kDlbc, 1);
    EXPECT_TRUE(RouterKestrel::isFeatureValueSupported(supported, nyra::lumo::object::feature::kDlbc, 1));
    EXPECT_FALSE(RouterKestrel::isFeatureValueSupported(supported, nyra::lumo::object::feature::kDlbcWeights, 1));
    // The VTCM size is compared as an upper limit: 4 MiB fits into 8 MiB and 9 MiB does not. For
    // the switch-like features above, the request is held against the value stored under the same
    // id.
    EXPECT_TRUE(RouterKestrel::isFeatureValueSupported(supported, nyra::lumo::object::feature::kVtcmSize, 4u << 20));
    EXPECT_FALSE(RouterKestrel::isFeatureValueSupported(supported, nyra::lumo::object::feature::kVtcmSize, 9u << 20));
    // The ids run from 0 to 7, so 8 is the first one out of range and is refused even with the
    // value 0.
    EXPECT_FALSE(RouterKestrel::isFeatureValueSupported(supported, 8, 0));

    // Not a plain comparison with the supported 8 MiB: 4 MiB alone passes, but 4 MiB with another
    // 2 MiB as last argument is refused, and so is 8 MiB alone. Feature id 3 is refused even with
    // both sizes 0.
    EXPECT_TRUE(RouterKestrel::isVtcmRequestWithinDefault(supported, 1, 4u << 20, 0));
    EXPECT_FALSE(RouterKestrel::isVtcmRequestWithinDefault(supported, 1, 4u << 20, 2u << 20));
    EXPECT_FALSE(RouterKestrel::isVtcmRequestWithinDefault(supported, 1, 8u << 20, 0));
    EXPECT_FALSE(RouterKestrel::isVtcmRequestWithinDefault(supported, 3, 0, 0));

    LumoFeatures requested = LumoFeatures::makeDefault(), out;
    requested.setValue(nyra::lumo::object::feature::kFp16, 1);
    requested.setValue(nyra::lumo::object::feature::kNumCores, 4);
    ASSERT_EQ(RouterKestrel::initConfiguredFeatures(out, &requested, supported), 0u);
    // Slot and id must agree in the output, and the values must be those requested, not those of
    // the supported set.
    for (uint32_t id = 0; id < 8; ++id) {
        EXPECT_EQ(out.features[id].first, id);
        EXPECT_EQ(out.value(id), requested.value(id)) << id;
    }
    // Without a request the supported set is taken over, which the 8 MiB under id 1 shows.
    ASSERT_EQ(RouterKestrel::initConfiguredFeatures(out, nullptr, supported), 0u);
    EXPECT_EQ(out.value(1), 8u << 20);
}

TEST(RouterContextChecks, FlarcNeedsAKnownChip) {
    support::ApiLogCapture log;
    // Model 0 and a model missing from the table are both refused, but each with its own line.
    EXPECT_FALSE(RouterKestrel::isFlarcSupported(0, 0));
    EXPECT_TRUE(log.contains(" <E> Unsupported PelmarModel = 0 by LUMO backend\n"));
    log.clear();
    EXPECT_FALSE(RouterKestrel::isFlarcSupported(0x7fff, 0)); // a model the table does not know
    EXPECT_TRUE(log.contains(" <E> FLARC Feature unsupported on soc "));
}

TEST(RouterContextChecks, TensorDataFormats) {
    struct Case {
        uint32_t format, type, dataType;
        Status expected;
    };
    // Formats 0 and 1 pass and 2 does not; a string datatype is refused as well. The last row
    // shows that a tensor of null type is accepted even with that datatype.
    const Case cases[] = {
        {0, NYRA_TENSOR_TYPE_APP_WRITE, NYRA_DATATYPE_UFIXED_POINT_8, 0},
        {1, NYRA_TENSOR_TYPE_STATIC, NYRA_DATATYPE_FLOAT_32, 0},
        {2, NYRA_TENSOR_TYPE_APP_WRITE, NYRA_DATATYPE_UFIXED_POINT_8, 7005},
        {0, NYRA_TENSOR_TYPE_APP_WRITE, NYRA_DATATYPE_STRING, 7005},
        {0, NYRA_TENSOR_TYPE_NULL, NYRA_DATATYPE_STRING, 0},
    };
    for (const Case &c : cases) {
        Nyra_Tensor_t t{};
        t.version = NYRA_TENSOR_VERSION_2;
        t.v2.dataFormat = static_cast<Nyra_TensorDataFormat_t>(c.format);
        t.v2.type = static_cast<Nyra_TensorType_t>(c.type);
        t.v2.dataType = static_cast<Nyra_DataType_t>(c.dataType);
        support::ApiLogCapture log;
        EXPECT_EQ(RouterKestrel::checkTensorDataFormat(t), c.expected) << c.format << " " << c.type;
        // Picks the refusal that fits the row. The datatype line prints the number of the string
        // type, 1544.
        const char *line =
            c.format > 1 ? " <E> tensor dataformat 2 not supported\n" : " <E> tensor datatype 1544 not supported\n";
        // Covers both outcomes: a refused row must log its line, and an accepted row must not.
        EXPECT_EQ(log.contains(line), c.expected != 0);
    }
}

} // namespace

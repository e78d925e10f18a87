// Enumeration names, their parsers and the data-type arithmetic.

#include <gtest/gtest.h>

#include <string>

#include "nyra/foundation/EnumNames.h"
#include "support/api_log_capture.h"

namespace {

using namespace nyra;

// Pins enumeration codes to their names and sizes, and texts back to codes, through literal
// values, so a renumbered or renamed entry fails here. The data-type tests run over tables of
// cases, while the others check chosen entries and the values just outside them. Failed lookups
// matter as much as good ones: name functions mostly answer "UNKNOWN", and several parsers answer
// 0x7fffffff. The feature names also report a bad index through the API log, which the last test
// captures.
TEST(DataTypes, SizesNamesAndClasses) {
    // bytes is exact while wholeBytes rounds up: a 4-bit type takes 0.5 bytes, or 1 whole byte.
    struct Case {
        uint32_t code;
        float bytes;
        uint32_t wholeBytes, bits;
        const char *name;
    };
    // In the sized rows the last two hex digits read as the bit width: 0x216 is 16 bits and 2
    // bytes, 0x432 is 32 bits and 4 bytes. A plausible pattern is not enough, though: 0x208 and
    // 0x364 have size 0 and no name. 0x7fffffff has a name but no size.
    const Case cases[] = {
        {0x008, 1, 1, 8, "NYRA_DATATYPE_INT_8"},
        {0x164, 8, 8, 64, "NYRA_DATATYPE_UINT_64"},
        {0x216, 2, 2, 16, "NYRA_DATATYPE_FLOAT_16"},
        {0x304, 0.5f, 1, 4, "NYRA_DATATYPE_SFIXED_POINT_4"},
        {0x404, 0.5f, 1, 4, "NYRA_DATATYPE_UFIXED_POINT_4"},
        {0x432, 4, 4, 32, "NYRA_DATATYPE_UFIXED_POINT_32"},
        {0x508, 1, 1, 8, "NYRA_DATATYPE_BOOL_8"},
        {0x608, 0, 0, 0, "UNKNOWN"},
        {0x208, 0, 0, 0, "UNKNOWN"},
        {0x364, 0, 0, 0, "UNKNOWN"},
        {0x7fffffff, 0, 0, 0, "NYRA_DATATYPE_UNDEFINED"},
    };
    for (const auto &c : cases) {
        // std::hex makes a failure print the code as the table writes it.
        EXPECT_EQ(dataTypeSizeInBytes(c.code), c.bytes) << std::hex << c.code;
        EXPECT_EQ(dataTypeSizeBytes(c.code), c.wholeBytes) << std::hex << c.code;
        EXPECT_EQ(dataTypeSizeBits(c.code), c.bits) << std::hex << c.code;
        EXPECT_STREQ(dataTypeName(c.code), c.name) << std::hex << c.code;
    }
    EXPECT_TRUE(isSignedIntDataType(0x064) && !isSignedIntDataType(0x164));
    EXPECT_TRUE(isIntDataType(0x116) && !isIntDataType(0x216));
    EXPECT_TRUE(isFloatDataType(0x264) && !isFloatDataType(0x208));
    // 0x364 shares its leading digit with 0x304 and is still refused, so the class check cannot go
    // by that digit alone. The same holds for 0x208 beside 0x264 in the float check.
    EXPECT_TRUE(isFixedPointDataType(0x304) && isFixedPointDataType(0x432) && !isFixedPointDataType(0x364));
    EXPECT_TRUE(isUnsignedFixedPointDataType(0x408) && !isSignedFixedPointDataType(0x408));
}

TEST(DataTypes, Parse) {
    // Several spellings may share a code, as "int" and "int32" do. "string" parses to 0x608 even
    // though the size and name functions do not know that code, and the capitalised "Int8" is
    // refused.
    const std::pair<const char *, uint32_t> cases[] = {
        {"int", 0x032},     {"int32", 0x032}, {"uint", 0x132},    {"double", 0x264}, {"float64", 0x264},
        {"string", 0x608}, {"bool", 0x508},  {"ufixed4", 0x404}, {"Int8", 0x7fffffff}, {"", 0x7fffffff}};
    for (const auto &[text, code] : cases)
        EXPECT_EQ(parseDataType(text), code) << text;
    EXPECT_EQ(parseDataType(nullptr), 0x7fffffffu);
}

TEST(EnumNames, NameTablesAndTheirParsers) {
    EXPECT_STREQ(priorityName(150), "NYRA_PRIORITY_NORMAL_HIGH");
    EXPECT_STREQ(priorityName(101), "UNKNOWN");
    EXPECT_STREQ(propertyKeyName(105), "NYRA_PROPERTY_BACKEND_SUPPORT_OP_PACKAGE");
    EXPECT_STREQ(propertyKeyName(108), "UNKNOWN");
    // The name functions called with these take a pointer to the code, unlike priorityName and
    // propertyKeyName, so the values need variables.
    const uint32_t eleven = 11, two = 2, nine = 9;
    EXPECT_STREQ(tensorTypeName(&eleven), "NYRA_TENSOR_TYPE_OPTIONAL_APP_WRITE");
    // Name and parser are not inverses here: 11 has a name, but that name does not parse back.
    EXPECT_EQ(parseTensorType("NYRA_TENSOR_TYPE_OPTIONAL_APP_WRITE"), 0x7fffffffu) << "the parser stops at 10";
    EXPECT_EQ(parseTensorType("NYRA_TENSOR_TYPE_UPDATEABLE_APP_READWRITE"), 10u);
    EXPECT_EQ(parseTensorDataFormat("NYRA_TENSOR_DATA_FORMAT_TEML_WEIGHT_LAYOUT"), 8u);
    EXPECT_EQ(parseTensorDataFormat("NYRA_TENSOR_DATA_FORMAT_FLARC_NV12"), 0u);
    // This parser falls back to 0 rather than 0x7fffffff, so a caller cannot read 0 as proof that
    // the text was recognised.
    EXPECT_EQ(parseTensorDataFormat("nonsense"), 0u);
    EXPECT_EQ(parseTensorMemType("NYRA_TENSORMEMTYPE_RETRIEVE_RAW"), 2u);
    EXPECT_EQ(parseTensorMemType("NYRA_TENSORMEMTYPE_MEMHANDLE"), 1u);
    EXPECT_STREQ(tensorMemTypeName(&two), "UNKNOWN");
    EXPECT_STREQ(deviceHardwareInfoVersionName(&two), "UNKOWN");
    EXPECT_STREQ(deviceCoreInfoVersionName(&two), "UNKNOWN");
    // The same 2 that the three tables above reject is a valid version here; each enumeration has
    // its own range.
    EXPECT_STREQ(contextBinaryInfoVersionName(&two), "NYRA_SYSTEM_CONTEXT_BINARY_INFO_VERSION_2");
    EXPECT_EQ(parseContextGraphInfoVersion("NYRA_SYSTEM_CONTEXT_GRAPH_INFO_VERSION_3"), 3u);
    EXPECT_EQ(parseContextGraphInfoVersion("NYRA_SYSTEM_CONTEXT_GRAPH_INFO_UNDEFINED"), 0x7fffffffu);
    EXPECT_EQ(parseQuantizationEncoding("NYRA_QUANTIZATION_ENCODING_VECTOR"), 6u);
    EXPECT_STREQ(quantizationEncodingName(&nine), "UNKNOWN");
    EXPECT_EQ(parseDefinition("NYRA_DEFINITION_DEFINED"), 1u);
    EXPECT_EQ(parseTensorVersion("NYRA_TENSOR_VERSION_2"), 2u);
    EXPECT_EQ(parseTensorVersion("NYRA_TENSOR_VERSION_UNDEFINED"), 0x7fffffffu);
}

TEST(EnumNames, FeatureNames) {
    EXPECT_STREQ(lumoFeatureName(0), "arch");
    EXPECT_STREQ(lumoFeatureName(5), "sparse weights compression enable");
    EXPECT_STREQ(lumoFeatureName(7), "slc allocator enable");
    // Capturing starts after the good lookups, and all() is compared whole, so index 8, one past
    // the last good one, must log exactly this one line.
    support::ApiLogCapture log;
    EXPECT_STREQ(lumoFeatureName(8), "");
    EXPECT_EQ(log.all(), " <E> Unsupported feature 8 by LUMO backend\n");
}

} // namespace

/*
 * Translates numeric enum codes to their API names and back, and answers size and category
 * questions about data types. Constant tables hold the pairs, and small lookup helpers scan them
 * from the top, so the public functions mostly just choose a table, a value range and a fallback.
 * The name functions return pointers to constant text that the caller must not free. Unknown input
 * is no hard failure: it yields a fallback text, or for the parsers a fallback code. Nothing here
 * changes shared state, and only an out-of-range feature index writes a log line.
 */
#include "nyra/foundation/EnumNames.h"

#include <cstring>
#include <initializer_list>
#include <iterator>

#include "log/ApiLog.h"

namespace nyra {

namespace {

constexpr const char *kUnknown = "UNKNOWN";

struct Named {
    uint32_t value;
    const char *name;
};

// Linear scan in which the first matching row wins. Taking the table by array reference lets the
// compiler deduce N, so a table can grow without a separate count to update.
template <size_t N> const char *nameOf(const Named (&table)[N], uint32_t value, const char *missing = kUnknown) {
    for (const auto &e : table)
        if (e.value == value) return e.name;
    return missing;
}

// Parses the names of `table` whose values lie in [lo, hi]; `missing` for any other text.
template <size_t N>
uint32_t parseOf(const Named (&table)[N], const char *text, uint32_t lo, uint32_t hi, uint32_t missing) {
    // strcmp must not be given a null pointer, so null text is answered like unknown text.
    if (text == nullptr) return missing;
    for (const auto &e : table)
        if (e.value >= lo && e.value <= hi && std::strcmp(e.name, text) == 0) return e.value;
    return missing;
}

// Puts the null check for the pointer-taking name functions in one place. byValue is a plain
// function pointer, so the lambdas passed to it must not capture anything.
const char *nameAt(const uint32_t *value, const char *(*byValue)(uint32_t)) {
    return value == nullptr ? kUnknown : byValue(*value);
}

// One data type: its code, its API name and up to two short spellings accepted by the parser.
// Unused spellings and a missing name are null, so readers must test them before use.
struct DataTypeRow {
    uint32_t code;
    const char *name;
    const char *texts[2];
};

// The low byte of a sized code spells the bit width in decimal digits, and the digit above it
// gives the family. For example, 0x132 is family 1, unsigned integer, with 32 bits, not 0x32 = 50
// bits. Two rows are one-sided: 0x608 can be parsed from "string" but has no API name, while the
// undefined row has a name but no spelling to parse.
constexpr DataTypeRow kDataTypes[] = {
    {0x008, "NYRA_DATATYPE_INT_8", {"int8", nullptr}},
    {0x016, "NYRA_DATATYPE_INT_16", {"int16", nullptr}},
    {0x032, "NYRA_DATATYPE_INT_32", {"int", "int32"}},
    {0x064, "NYRA_DATATYPE_INT_64", {"int64", nullptr}},
    {0x108, "NYRA_DATATYPE_UINT_8", {"uint8", nullptr}},
    {0x116, "NYRA_DATATYPE_UINT_16", {"uint16", nullptr}},
    {0x132, "NYRA_DATATYPE_UINT_32", {"uint", "uint32"}},
    {0x164, "NYRA_DATATYPE_UINT_64", {"uint64", nullptr}},
    {0x216, "NYRA_DATATYPE_FLOAT_16", {"float16", nullptr}},
    {0x232, "NYRA_DATATYPE_FLOAT_32", {"float", "float32"}},
    {0x264, "NYRA_DATATYPE_FLOAT_64", {"double", "float64"}},
    {0x304, "NYRA_DATATYPE_SFIXED_POINT_4", {"sfixed4", nullptr}},
    {0x308, "NYRA_DATATYPE_SFIXED_POINT_8", {"sfixed8", nullptr}},
    {0x316, "NYRA_DATATYPE_SFIXED_POINT_16", {"sfixed16", nullptr}},
    {0x332, "NYRA_DATATYPE_SFIXED_POINT_32", {"sfixed32", nullptr}},
    {0x404, "NYRA_DATATYPE_UFIXED_POINT_4", {"ufixed4", nullptr}},
    {0x408, "NYRA_DATATYPE_UFIXED_POINT_8", {"ufixed8", nullptr}},
    {0x416, "NYRA_DATATYPE_UFIXED_POINT_16", {"ufixed16", nullptr}},
    {0x432, "NYRA_DATATYPE_UFIXED_POINT_32", {"ufixed32", nullptr}},
    {0x508, "NYRA_DATATYPE_BOOL_8", {"bool", nullptr}},
    {0x608, nullptr, {"string", nullptr}},
    {kUndefinedEnum, "NYRA_DATATYPE_UNDEFINED", {nullptr, nullptr}},
};

// Returns a pointer into the constant table, valid for the whole run, or null when no row has the
// code.
const DataTypeRow *dataTypeRow(uint32_t code) {
    for (const auto &r : kDataTypes)
        if (r.code == code) return &r;
    return nullptr;
}

bool inList(uint32_t code, std::initializer_list<uint32_t> codes) {
    for (uint32_t c : codes)
        if (c == code) return true;
    return false;
}

constexpr Named kPriorities[] = {{0, "NYRA_PRIORITY_LOW"},
                                 {100, "NYRA_PRIORITY_NORMAL"},
                                 {150, "NYRA_PRIORITY_NORMAL_HIGH"},
                                 {200, "NYRA_PRIORITY_HIGH"},
                                 {kUndefinedEnum, "NYRA_PRIORITY_UNDEFINED"}};

// The rows come from the included list: each NYRA_PROPERTY_KEY entry expands to one {key, name}
// pair. The macro must be defined before the include, and is removed afterwards so that it does
// not leak into later code.
constexpr Named kPropertyKeys[] = {
#define NYRA_PROPERTY_KEY(key, name) {key, name},
#include "PropertyKeys.inc"
#undef NYRA_PROPERTY_KEY
};

constexpr Named kTensorVersions[] = {
    {1, "NYRA_TENSOR_VERSION_1"}, {2, "NYRA_TENSOR_VERSION_2"}, {kUndefinedEnum, "NYRA_TENSOR_VERSION_UNDEFINED"}};

constexpr Named kTensorTypes[] = {{0, "NYRA_TENSOR_TYPE_APP_WRITE"},
                                  {1, "NYRA_TENSOR_TYPE_APP_READ"},
                                  {2, "NYRA_TENSOR_TYPE_APP_READWRITE"},
                                  {3, "NYRA_TENSOR_TYPE_NATIVE"},
                                  {4, "NYRA_TENSOR_TYPE_STATIC"},
                                  {5, "NYRA_TENSOR_TYPE_NULL"},
                                  {6, "NYRA_TENSOR_TYPE_UPDATEABLE_STATIC"},
                                  {7, "NYRA_TENSOR_TYPE_UPDATEABLE_NATIVE"},
                                  {8, "NYRA_TENSOR_TYPE_UPDATEABLE_APP_WRITE"},
                                  {9, "NYRA_TENSOR_TYPE_UPDATEABLE_APP_READ"},
                                  {10, "NYRA_TENSOR_TYPE_UPDATEABLE_APP_READWRITE"},
                                  {11, "NYRA_TENSOR_TYPE_OPTIONAL_APP_WRITE"},
                                  {12, "NYRA_TENSOR_TYPE_OPTIONAL_APP_READ"},
                                  {13, "NYRA_TENSOR_TYPE_OPTIONAL_APP_READWRITE"},
                                  {kUndefinedEnum, "NYRA_TENSOR_TYPE_UNDEFINED"}};

constexpr Named kTensorMemTypes[] = {
    {0, "NYRA_TENSORMEMTYPE_RAW"}, {1, "NYRA_TENSORMEMTYPE_MEMHANDLE"}, {kUndefinedEnum, "NYRA_TENSORMEMTYPE_UNDEFINED"}};

// Values 2 and 3 have no row, so their name comes out as UNKNOWN.
constexpr Named kTensorDataFormats[] = {{0, "NYRA_TENSOR_DATA_FORMAT_FLAT_BUFFER"},
                                        {1, "NYRA_TENSOR_DATA_FORMAT_SPARSE"},
                                        {4, "NYRA_TENSOR_DATA_FORMAT_FLARC_RGBA8888"},
                                        {5, "NYRA_TENSOR_DATA_FORMAT_FLARC_NV12"},
                                        {6, "NYRA_TENSOR_DATA_FORMAT_FLARC_NV12_Y"},
                                        {7, "NYRA_TENSOR_DATA_FORMAT_FLARC_NV12_UV"},
                                        {8, "NYRA_TENSOR_DATA_FORMAT_TEML_WEIGHT_LAYOUT"}};

constexpr Named kSparseLayouts[] = {{0, "NYRA_SPARSE_LAYOUT_HYBRID_COO"},
                                    {kUndefinedEnum, "NYRA_SPARSE_LAYOUT_UNDEFINED"}};

constexpr Named kBinaryInfoVersions[] = {{1, "NYRA_SYSTEM_CONTEXT_BINARY_INFO_VERSION_1"},
                                         {2, "NYRA_SYSTEM_CONTEXT_BINARY_INFO_VERSION_2"},
                                         {3, "NYRA_SYSTEM_CONTEXT_BINARY_INFO_VERSION_3"},
                                         {kUndefinedEnum, "NYRA_SYSTEM_CONTEXT_BINARY_INFO_UNDEFINED"}};

constexpr Named kGraphInfoVersions[] = {{1, "NYRA_SYSTEM_CONTEXT_GRAPH_INFO_VERSION_1"},
                                        {2, "NYRA_SYSTEM_CONTEXT_GRAPH_INFO_VERSION_2"},
                                        {3, "NYRA_SYSTEM_CONTEXT_GRAPH_INFO_VERSION_3"},
                                        {kUndefinedEnum, "NYRA_SYSTEM_CONTEXT_GRAPH_INFO_UNDEFINED"}};

constexpr Named kDefinitions[] = {
    {0, "NYRA_DEFINITION_IMPL_GENERATED"}, {1, "NYRA_DEFINITION_DEFINED"}, {kUndefinedEnum, "NYRA_DEFINITION_UNDEFINED"}};

constexpr Named kEncodings[] = {{0, "NYRA_QUANTIZATION_ENCODING_SCALE_OFFSET"},
                                {1, "NYRA_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET"},
                                {2, "NYRA_QUANTIZATION_ENCODING_BW_SCALE_OFFSET"},
                                {3, "NYRA_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET"},
                                {4, "NYRA_QUANTIZATION_ENCODING_BLOCK"},
                                {5, "NYRA_QUANTIZATION_ENCODING_BLOCKWISE_EXPANSION"},
                                {6, "NYRA_QUANTIZATION_ENCODING_VECTOR"},
                                {kUndefinedEnum, "NYRA_QUANTIZATION_ENCODING_UNDEFINED"}};

// Looked up by position, not by a stored value, so reordering the entries changes what each index
// means.
constexpr const char *kFeatureNames[] = {"arch",
                                         "vtcm size",
                                         "fp16 enable",
                                         "dlbc enable",
                                         "dlbc weights enable",
                                         "sparse weights compression enable",
                                         "num cores",
                                         "slc allocator enable"};

} // namespace

// Returns a float because 4-bit types take half a byte. Zero means that no size is known, which
// covers unknown codes, the string type and the undefined code.
float dataTypeSizeInBytes(uint32_t code) {
    const DataTypeRow *r = dataTypeRow(code);
    // The undefined row does have a name, so it needs its own test; otherwise its low byte would
    // be read as a width.
    if (r == nullptr || r->name == nullptr || code == kUndefinedEnum) return 0.0f;
    // Only the width byte matters here: 0x316 and 0x116 both reach case 0x16 and give 2 bytes.
    switch (code & 0xFF) {
    case 0x04:
        return 0.5f;
    case 0x08:
        return 1.0f;
    case 0x16:
        return 2.0f;
    case 0x32:
        return 4.0f;
    case 0x64:
        return 8.0f;
    default:
        return 0.0f;
    }
}

// Rounds a half byte up to a whole one, since truncation would turn it into 0. For 0x304 the size
// is 0.5 and the result 1, while an unknown code stays 0.
uint32_t dataTypeSizeBytes(uint32_t code) {
    const float bytes = dataTypeSizeInBytes(code);
    return bytes > 0.0f && bytes < 1.0f ? 1 : static_cast<uint32_t>(bytes);
}

// Works from the fractional size, so 4-bit types keep their true width: 0x404 gives 0.5 * 8 = 4
// bits, where dataTypeSizeBytes would suggest 8. The sizes are exact binary fractions, so the cast
// loses nothing.
uint32_t dataTypeSizeBits(uint32_t code) {
    return static_cast<uint32_t>(dataTypeSizeInBytes(code) * 8.0f);
}

// Accepts the short spellings only, matched exactly and with case, so "float" and "float32" both
// give 0x232 but "NYRA_DATATYPE_FLOAT_32" gives kUndefinedEnum.
uint32_t parseDataType(const char *text) {
    if (text == nullptr) return kUndefinedEnum;
    for (const auto &r : kDataTypes)
        for (const char *t : r.texts)
            if (t != nullptr && std::strcmp(t, text) == 0) return r.code;
    return kUndefinedEnum;
}

// A row without a name, such as 0x608, is reported as UNKNOWN just like a code with no row.
const char *dataTypeName(uint32_t code) {
    const DataTypeRow *r = dataTypeRow(code);
    return r != nullptr && r->name != nullptr ? r->name : kUnknown;
}

// The category tests list their codes instead of testing the family digit, so a code such as 0x128
// is not taken for an integer. A new data type must be added to its list here as well as to the
// table. The bool code 0x508 belongs to none of these categories.
bool isSignedIntDataType(uint32_t code) {
    return inList(code, {0x008, 0x016, 0x032, 0x064});
}
bool isUnsignedIntDataType(uint32_t code) {
    return inList(code, {0x108, 0x116, 0x132, 0x164});
}
bool isIntDataType(uint32_t code) {
    return isSignedIntDataType(code) || isUnsignedIntDataType(code);
}
bool isFloatDataType(uint32_t code) {
    return inList(code, {0x216, 0x232, 0x264});
}
bool isSignedFixedPointDataType(uint32_t code) {
    return inList(code, {0x304, 0x308, 0x316, 0x332});
}
bool isUnsignedFixedPointDataType(uint32_t code) {
    return inList(code, {0x404, 0x408, 0x416, 0x432});
}
bool isFixedPointDataType(uint32_t code) {
    return isSignedFixedPointDataType(code) || isUnsignedFixedPointDataType(code);
}

const char *priorityName(uint32_t priority) {
    return nameOf(kPriorities, priority);
}
const char *propertyKeyName(uint32_t key) {
    return nameOf(kPropertyKeys, key);
}

const char *tensorVersionName(const uint32_t *value) {
    return nameAt(value, [](uint32_t v) { return nameOf(kTensorVersions, v); });
}
uint32_t parseTensorVersion(const char *text) {
    // The range leaves out the UNDEFINED row, but its name still yields kUndefinedEnum through the
    // fallback.
    return parseOf(kTensorVersions, text, 1, 2, kUndefinedEnum);
}
const char *tensorTypeName(const uint32_t *value) {
    return nameAt(value, [](uint32_t v) { return nameOf(kTensorTypes, v); });
}
uint32_t parseTensorType(const char *text) {
    // The range ends at 10, so the OPTIONAL names, values 11 to 13, are printed by tensorTypeName
    // but not accepted here.
    return parseOf(kTensorTypes, text, 0, 10, kUndefinedEnum);
}
const char *tensorMemTypeName(const uint32_t *value) {
    return nameAt(value, [](uint32_t v) { return nameOf(kTensorMemTypes, v); });
}
uint32_t parseTensorMemType(const char *text) {
    // This name has no row in the table, so it is matched by hand before the lookup. In the other
    // direction, tensorMemTypeName gives UNKNOWN for 2.
    if (text != nullptr && std::strcmp(text, "NYRA_TENSORMEMTYPE_RETRIEVE_RAW") == 0) return 2;
    return parseOf(kTensorMemTypes, text, 0, 1, kUndefinedEnum);
}
const char *tensorDataFormatName(const uint32_t *value) {
    return nameAt(value, [](uint32_t v) { return nameOf(kTensorDataFormats, v); });
}
uint32_t parseTensorDataFormat(const char *text) {
    // The fallback is 0, the flat buffer format, so a caller cannot tell unknown or null text from
    // a real request for that format.
    const uint32_t v = parseOf(kTensorDataFormats, text, 0, 8, 0);
    // Only formats 0, 1 and 8 pass through. The FLARC names are found in the table as 4 to 7 and
    // then turned into 0.
    return v == 0 || v == 1 || v == 8 ? v : 0;
}
const char *sparseLayoutName(const uint32_t *value) {
    return nameAt(value, [](uint32_t v) { return nameOf(kSparseLayouts, v); });
}
const char *devicePlatformInfoVersionName(const uint32_t *value) {
    // With a single known version, a direct comparison takes the place of a table.
    return nameAt(value, [](uint32_t v) { return v == 1 ? "NYRA_DEVICE_PLATFORM_INFO_VERSION_1" : kUnknown; });
}
const char *deviceHardwareInfoVersionName(const uint32_t *value) {
    // This table's fallback text is spelled as it stands.
    if (value == nullptr) return "UNKOWN";
    return *value == 1 ? "NYRA_DEVICE_HARDWARE_DEVICE_INFO_VERSION_1" : "UNKOWN";
}
const char *deviceCoreInfoVersionName(const uint32_t *value) {
    return nameAt(value, [](uint32_t v) { return v == 1 ? "NYRA_DEVICE_CORE_INFO_VERSION_1" : kUnknown; });
}
const char *contextBinaryInfoVersionName(const uint32_t *value) {
    return nameAt(value, [](uint32_t v) { return nameOf(kBinaryInfoVersions, v); });
}
const char *contextGraphInfoVersionName(const uint32_t *value) {
    return nameAt(value, [](uint32_t v) { return nameOf(kGraphInfoVersions, v); });
}
uint32_t parseContextGraphInfoVersion(const char *text) {
    return parseOf(kGraphInfoVersions, text, 1, 3, kUndefinedEnum);
}
const char *definitionName(const uint32_t *value) {
    return nameAt(value, [](uint32_t v) { return nameOf(kDefinitions, v); });
}
uint32_t parseDefinition(const char *text) {
    return parseOf(kDefinitions, text, 0, 1, kUndefinedEnum);
}
const char *quantizationEncodingName(const uint32_t *value) {
    return nameAt(value, [](uint32_t v) { return nameOf(kEncodings, v); });
}
uint32_t parseQuantizationEncoding(const char *text) {
    return parseOf(kEncodings, text, 0, 6, kUndefinedEnum);
}

// An index past the end is logged and gives an empty string rather than UNKNOWN, so the result can
// be printed without a null check.
const char *lumoFeatureName(size_t index) {
    if (index < std::size(kFeatureNames)) return kFeatureNames[index];
    apiLog(kApiLogError, " <E> Unsupported feature %zu by LUMO backend\n", index);
    return "";
}

} // namespace nyra

#ifndef NYRA_FOUNDATION_ENUMNAMES_H
#define NYRA_FOUNDATION_ENUMNAMES_H

// Names of the API's enumeration values ("UNKNOWN" for a value without one), their parsers (0x7fffffff for
// a text without value unless said otherwise) and arithmetic on data-type codes. Every name is a constant.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace nyra {

inline constexpr uint32_t kUndefinedEnum = 0x7fffffff;

// The 32-bit word an enumeration field holds, and storing one. A C caller or a stored record may put any
// 32-bit value in such a field, and C++ may not load or make one outside the enumeration's range: the word
// goes through its bytes.
template <class E> uint32_t enumWord(const E &field) {
    static_assert(sizeof(E) == sizeof(uint32_t));
    uint32_t w;
    std::memcpy(&w, &field, sizeof w);
    return w;
}
template <class E> void setEnumWord(E &field, uint32_t word) {
    static_assert(sizeof(E) == sizeof(uint32_t));
    std::memcpy(&field, &word, sizeof word);
}

// Data types: class in bits 8 and up, width code in the low byte.
float dataTypeSizeInBytes(uint32_t code);
// As above in whole bytes; the 4-bit types count as 1.
uint32_t dataTypeSizeBytes(uint32_t code);
uint32_t dataTypeSizeBits(uint32_t code);
uint32_t parseDataType(const char *text);
const char *dataTypeName(uint32_t code);
bool isSignedIntDataType(uint32_t code);
bool isUnsignedIntDataType(uint32_t code);
bool isIntDataType(uint32_t code);
bool isFloatDataType(uint32_t code);
bool isSignedFixedPointDataType(uint32_t code);
bool isUnsignedFixedPointDataType(uint32_t code);
bool isFixedPointDataType(uint32_t code);

const char *priorityName(uint32_t priority);
const char *propertyKeyName(uint32_t key);

// These take a pointer to the value: the first 32-bit field of the record being printed.
const char *tensorVersionName(const uint32_t *value);
uint32_t parseTensorVersion(const char *text);
const char *tensorTypeName(const uint32_t *value);
// Knows types 0 to 10 only.
uint32_t parseTensorType(const char *text);
const char *tensorMemTypeName(const uint32_t *value);
// 0, 1, and 2 for "NYRA_TENSORMEMTYPE_RETRIEVE_RAW".
uint32_t parseTensorMemType(const char *text);
const char *tensorDataFormatName(const uint32_t *value);
// 0, 1 and 8; any other text gives 0.
uint32_t parseTensorDataFormat(const char *text);
const char *sparseLayoutName(const uint32_t *value);
const char *devicePlatformInfoVersionName(const uint32_t *value);
const char *deviceHardwareInfoVersionName(const uint32_t *value);
const char *deviceCoreInfoVersionName(const uint32_t *value);
const char *contextBinaryInfoVersionName(const uint32_t *value);
const char *contextGraphInfoVersionName(const uint32_t *value);
uint32_t parseContextGraphInfoVersion(const char *text);
const char *definitionName(const uint32_t *value);
uint32_t parseDefinition(const char *text);
const char *quantizationEncodingName(const uint32_t *value);
uint32_t parseQuantizationEncoding(const char *text);

// Names of the eight backend features in the order of a supported-feature record; an index beyond them is
// logged and gives "".
const char *lumoFeatureName(size_t index);

} // namespace nyra

#endif

// The example programs' own texts: JSON strings of names read from a context binary, the names of the
// statuses the provider has no message for and of those the system library answers, and the class an output
// names.

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "nyra/foundation/StatusCodes.h"
#include "nyra_run_text.h"

namespace {

std::string jsonString(const std::string &text) {
    char *buffer = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&buffer, &size);
    nyraRunWriteJsonString(f, text.c_str());
    std::fclose(f);
    std::string out(buffer, size);
    std::free(buffer);
    return out;
}

// Every name comes out as one JSON string that reads back as the name, with what is not UTF-8 text replaced
// by U+FFFD (EF BF BD) byte by byte.
TEST(RunJsonString, ReadsBackAsTheNameWithBrokenBytesReplaced) {
    struct Case {
        std::string name, reads;
    };
    const std::string fffd = "\xef\xbf\xbd";
    const Case cases[] = {
        {"conv:OpId_12 (cycles)", "conv:OpId_12 (cycles)"},
        {"", ""},
        {"a\"b\\c/d", "a\"b\\c/d"},
        {"tab\tnew\nline\r\x01\x1f\x7f", "tab\tnew\nline\r\x01\x1f\x7f"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"\xff", fffd},
        {"end\xc3", "end" + fffd},
        {"\xc3(", fffd + "("},
        {"\xc0\xaf", fffd + fffd},                       // overlong '/'
        {"\xe0\x80\xaf", fffd + fffd + fffd},            // overlong '/' in three bytes
        {"\xed\xa0\x80", fffd + fffd + fffd},            // a surrogate
        {"\xf4\x90\x80\x80", fffd + fffd + fffd + fffd}, // above U+10FFFF
        {"\x80\xbf", fffd + fffd},
    };
    for (const Case &c : cases) {
        const std::string json = jsonString(c.name);
        rapidjson::Document doc;
        doc.Parse<rapidjson::kParseValidateEncodingFlag>(json.c_str());
        ASSERT_FALSE(doc.HasParseError()) << json;
        ASSERT_TRUE(doc.IsString()) << json;
        EXPECT_EQ(std::string(doc.GetString(), doc.GetStringLength()), c.reads) << json;
        for (unsigned char ch : json)
            EXPECT_GE(ch, 0x20) << json;
    }
}

// The client's names stand only where the provider has no message, and read "NAME: sentence." as the
// provider's own do; the low 16 bits select them as they do the provider's.
TEST(RunStatusNames, NameOnlyWhatTheProviderLeavesUnnamed) {
    for (const auto &row : nyraRunExtraStatuses) {
        EXPECT_EQ(nyra::statusMessage(row.code), nullptr) << row.code;
        const std::string text = row.text;
        const size_t colon = text.find(": ");
        ASSERT_NE(colon, std::string::npos) << text;
        for (size_t i = 0; i < colon; ++i)
            EXPECT_TRUE(std::isupper(static_cast<unsigned char>(text[i])) || text[i] == '_') << text;
        EXPECT_EQ(text.back(), '.') << text;
        EXPECT_EQ(nyraRunExtraStatusText(row.code | (uint64_t{1} << 32)), row.text);
    }
    for (uint64_t code : {30001u, 30002u, 30010u})
        EXPECT_NE(nyraRunExtraStatusText(code), nullptr) << code;
    EXPECT_EQ(nyraRunExtraStatusText(0), nullptr);
    EXPECT_EQ(nyraRunExtraStatusText(12345), nullptr);
}

// A program that loads the system library alone names each status that library answers: the client's own
// names where the provider has none, else the provider's text itself.
TEST(RunStatusNames, EveryStatusOfTheSystemLibraryIsNamedAsTheProviderNamesIt) {
    for (const auto &row : nyraRunSystemStatuses)
        EXPECT_STREQ(nyraRunSystemStatusText(row.code), nyra::statusMessage(row.code)) << row.code;
    for (uint64_t code : {1002u, 1004u, 30000u, 30001u, 30002u, 30010u, 11003u, 11004u}) {
        const char *provider = nyra::statusMessage(code);
        const char *text = nyraRunSystemStatusText(code);
        EXPECT_STREQ(text, provider != nullptr ? provider : nyraRunExtraStatusText(code)) << code;
        EXPECT_STRNE(text, "unknown status") << code;
    }
    EXPECT_STREQ(nyraRunSystemStatusText(12345), "unknown status");
}

// The class is the index of the largest value: the first of equal ones, never a NaN, wherever it stands.
TEST(RunTopIndex, FirstOfTheLargestValuesAndNeverANan) {
    const float nan = std::nanf("");
    struct Case {
        std::vector<float> values;
        uint64_t top;
    };
    const Case cases[] = {
        {{0.5f}, 0},
        {{0.1f, 0.7f, 0.2f}, 1},
        {{0.1f, 0.2f, 0.7f}, 2},
        {{-3.0f, -1.0f, -2.0f}, 1},
        {{0.3f, 0.7f, 0.7f, 0.1f}, 1},
        {{nan, 0.2f, 0.1f}, 1},
        {{0.1f, nan, 0.9f, nan}, 2},
        {{-INFINITY, -5.0f}, 1},
        {{nan, nan}, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(nyraRunTopIndex(c.values.data(), c.values.size()), c.top) << testing::PrintToString(c.values);
}

} // namespace

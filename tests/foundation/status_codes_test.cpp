// Status texts, their lookup on the low 16 bits, and the public headers as C and C++ see them.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "nyra/NyraTypes.h"
#include "nyra/foundation/StatusCodes.h"
#include "support/public_headers_c.h"

namespace {

TEST(StatusMessages, KnownCodesGiveTheirTexts) {
    struct Case {
        Nyra_ErrorHandle_t code;
        const char *text;
    };
    const Case cases[] = {
        {0, "NYRA_SUCCESS"},
        {1000, "NYRA_COMMON_ERROR_NOT_SUPPORTED: API or feature is not supported by implementation."},
        {1011, "NYRA_COMMON_ERROR_SYSTEM_COMMUNICATION_FATAL: Communication errors with platform / OS service "
               "(service is non-recoverable)"},
        {1100, "NYRA_COMMON_ERROR_GENERAL: General error, which has not been identified as any other error type."},
        {4012, "NYRA_BACKEND_ERROR_INVALID_CONFIG: Invalid config"},
        {6039, "NYRA_GRAPH_ERROR_INVALID_CONTEXT: Invalid context error"},
        {7006, "NYRA_TENSOR_ERROR_NAME_HASH_COLLISION: (deprecated) A hash collision has occurred with a previously "
               "registered tensor's name."},
        {10001, "NYRA_ERROR_INVALID_ERROR_HANDLE: Unrecognized or invalid error handle"},
        {14003, "NYRA_DEVICE_ERROR_ASSOCIATED_TO_CONTEXT: Device is associated to a context"},
        // Bits above the low 16 are not looked at.
        {65536 + 1000, "NYRA_COMMON_ERROR_NOT_SUPPORTED: API or feature is not supported by implementation."},
        {(uint64_t{1} << 63) | 5005, "NYRA_CONTEXT_ERROR_CREATE_FROM_BINARY: Failure to create context from binary"},
    };
    for (const auto &c : cases) {
        const char *text = reinterpret_cast<const char *>(1);
        EXPECT_EQ(NyraError_getMessage(c.code, &text), 0u) << c.code;
        ASSERT_NE(text, nullptr) << c.code;
        EXPECT_STREQ(text, c.text) << c.code;
    }
}

TEST(StatusMessages, UnknownCodesGiveNullAnd10001) {
    for (Nyra_ErrorHandle_t code : {1001ull, 4001ull, 6008ull, 6019ull, 6026ull, 13004ull, 30001ull, 65535ull}) {
        const char *text = "untouched";
        EXPECT_EQ(NyraError_getMessage(code, &text), 10001u) << code;
        EXPECT_EQ(text, nullptr) << code;
    }
}

TEST(StatusMessages, NullOutPointerGives10000EvenForSuccess) {
    EXPECT_EQ(NyraError_getMessage(0, nullptr), 10000u);
    EXPECT_EQ(NyraError_getMessage(1000, nullptr), 10000u);
}

TEST(StatusMessages, EveryLowCodeIsKnownExactlyWhenListed) {
    // The 103 codes with a text; a page lookup that slips by one shows up as a code found or lost here.
    const std::set<uint32_t> listed = {
        0,    1000,  1002,  1003,  1004,  1005,  1006,  1007,  1008,  1009,  1010,  1011,  1100, 2000, 3000,
        3001, 3002,  3100,  3101,  3110,  3200,  4000,  4002,  4003,  4004,  4005,  4006,  4007, 4008, 4009,
        4010, 4011,  4012,  5000,  5001,  5002,  5003,  5004,  5005,  5006,  5007,  5008,  5009, 5010, 5011,
        5012, 5013,  5014,  6000,  6001,  6002,  6003,  6004,  6005,  6006,  6007,  6020,  6021, 6022, 6023,
        6024, 6025,  6030,  6031,  6032,  6033,  6034,  6035,  6036,  6037,  6038,  6039,  7001, 7002, 7003,
        7004, 7005,  7006,  7007,  8000,  8001,  8002,  8003,  8004,  8005,  9000,  9001,  9002, 9003, 9004,
        9005, 10000, 10001, 11002, 11003, 11004, 12000, 12001, 12002, 14000, 14001, 14002, 14003};
    std::set<std::string> texts;
    for (uint32_t code = 0; code <= 0xFFFF; ++code) {
        const char *text = nyra::statusMessage(code);
        EXPECT_EQ(text != nullptr, listed.count(code) == 1) << code;
        if (text != nullptr) texts.insert(text);
    }
    EXPECT_EQ(texts.size(), listed.size()) << "every code has a text of its own";
}

TEST(StatusMessages, TextsAreStableConstants) {
    const char *a = nullptr;
    const char *b = nullptr;
    NyraError_getMessage(6031, &a);
    NyraError_getMessage(6031 + (uint64_t{7} << 32), &b);
    EXPECT_EQ(a, b);
}

TEST(StatusMessages, VerboseAndReservedSlotsAreNotOffered) {
    const char *text = nullptr;
    EXPECT_EQ(NyraError_getVerboseMessage(0, &text), 1000u);
    EXPECT_EQ(NyraError_getVerboseMessage(1004, nullptr), 1000u);
    EXPECT_EQ(NyraError_reservedA(0, &text), 1000u);
}

TEST(PublicHeaders, CAndCxxSeeTheSameValues) {
    EXPECT_EQ(publicHeadersCStatus(0), uint64_t{NYRA_SUCCESS});
    EXPECT_EQ(publicHeadersCStatus(1), 1100u);
    EXPECT_EQ(publicHeadersCStatus(2), 10001u);
    EXPECT_EQ(publicHeadersCStatus(3), 14003u);
    EXPECT_EQ(publicHeadersCHandleSize(), sizeof(Nyra_ContextHandle_t));
    EXPECT_EQ(publicHeadersCLogLevel(), NYRA_LOG_LEVEL_DEBUG);
    static_assert(sizeof(Nyra_ErrorHandle_t) == 8);
    static_assert(NYRA_PRIORITY_NORMAL == 100 && NYRA_PRIORITY_UNDEFINED == 0x7fffffff);
}

} // namespace

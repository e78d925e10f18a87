#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "nyra/lumo/backend/OpValidatorRegistry.h"
#include "nyra/lumo/provider/EntryPoints.h"
#include "provider/provider_fixture.h"
#include "support/api_log_capture.h"

using namespace provider_test;
using namespace nyra::lumo;

TEST(Capabilities, KeysAnswerAsTabled) {
    const struct {
        uint32_t key;
        Status answer;
    } cases[] = {
        {0, 2000},   {1, 2000},    {101, 2000},  {105, 0},     {106, 0},    {107, 1000},  {108, 1000},  {202, 0},
        {205, 0},    {206, 1000},  {211, 1000},  {213, 1000},  {218, 1000}, {302, 0},     {303, 1000},  {305, 1000},
        {306, 0},    {307, 1000},  {308, 0},     {310, 1000},  {311, 0},    {313, 0},     {314, 1000},  {322, 1000},
        {323, 2000}, {401, 1000},  {402, 0},     {404, 0},     {501, 2000}, {505, 0},     {508, 1000},  {509, 2000},
        {517, 1000}, {524, 1000},  {1001, 1000}, {1002, 1000}, {1102, 0},   {1104, 1000}, {1203, 0},    {1302, 0},
        {1401, 0},   {1403, 1000}, {1405, 0},    {1502, 0},    {2001, 0},   {2002, 1000}, {2048, 2000}, {1000000, 2000},
    };
    for (const auto &c : cases)
        EXPECT_EQ(NyraProperty_hasCapability(c.key), c.answer) << c.key;
    // Keys that ask the router: this router offers none of them.
    for (uint32_t k : {212u, 217u, 304u})
        EXPECT_EQ(NyraProperty_hasCapability(k), 1000u) << k;
}

TEST(Capabilities, VersionsAndBuildId) {
    Nyra_ApiVersion_t v{};
    ASSERT_EQ(NyraBackend_getApiVersion(&v), 0u);
    EXPECT_EQ(v.coreApiVersion.major, 2u);
    EXPECT_EQ(v.coreApiVersion.minor, 27u);
    EXPECT_EQ(v.coreApiVersion.patch, 0u);
    EXPECT_EQ(v.backendApiVersion.major, 5u);
    EXPECT_EQ(v.backendApiVersion.minor, 36u);
    EXPECT_EQ(v.backendApiVersion.patch, 0u);
    EXPECT_EQ(NyraBackend_getApiVersion(nullptr), NYRA_BACKEND_ERROR_INVALID_ARGUMENT);
    const char *id = nullptr;
    ASSERT_EQ(NyraBackend_getBuildId(&id), 0u);
    // "v5.36.0." twelve digits of build time, "_", six digits of build number.
    const std::string s = id;
    ASSERT_EQ(s.size(), 8u + 12 + 1 + 6) << s;
    EXPECT_EQ(s.substr(0, 8), "v5.36.0.");
    EXPECT_EQ(s[20], '_');
    for (size_t i = 8; i < s.size(); ++i) {
        if (i == 20) continue;
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(s[i]))) << s;
    }
    EXPECT_EQ(NyraBackend_getBuildId(nullptr), NYRA_BACKEND_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(NyraBackend_reservedA(nullptr, nullptr), NYRA_BACKEND_ERROR_NOT_SUPPORTED);
}

TEST(BackendConfig, PlatformOptionText) {
    const std::string tooLong = "binaryinfoversion:" + std::string(1010, '1');
    const struct {
        const char *text;
        Status st;
        uint32_t version;
    } cases[] = {
        {"binaryinfoversion:1", 0, 1},
        {"binaryinfoversion:3", 0, 3},
        {"binaryinfoversion:  3xyz", 0, 3},
        {"binaryinfoversion:2", 4012, 7},
        {"binaryinfoversion:", 4012, 7},
        {"binaryinfoversion", 4012, 7},
        {"binaryinfoversion:x1", 4012, 7},
        {"binaryinfoversion:10000000000000000001", 4012, 7},
        {"other:1", 4012, 7},
        {"", 4012, 7},
        {nullptr, 4012, 7},
        {tooLong.c_str(), 4012, 7},
    };
    for (const auto &c : cases) {
        uint32_t version = 7;
        EXPECT_EQ(parsePlatformOption(version, c.text), c.st) << (c.text ? c.text : "(null)");
        EXPECT_EQ(version, c.version) << (c.text ? c.text : "(null)");
    }
}

TEST(BackendConfig, ListWalkStopsAtTheFirstRefusal) {
    NyraBackend_Config_t custom{}, platform{}, bad{};
    custom.option = NYRA_BACKEND_CONFIG_OPTION_CUSTOM;
    platform.option = NYRA_BACKEND_CONFIG_OPTION_PLATFORM;
    platform.platformOption = "binaryinfoversion:1";
    bad.option = 3;
    uint32_t version = 3;
    bool saw = false;
    const NyraBackend_Config_t *ok[] = {&custom, &platform, nullptr};
    EXPECT_EQ(parseBackendConfigs(ok, version, saw), 0u);
    EXPECT_EQ(version, 1u);
    EXPECT_TRUE(saw);
    const NyraBackend_Config_t *refused[] = {&bad, &platform, nullptr};
    version = 3;
    saw = false;
    EXPECT_EQ(parseBackendConfigs(refused, version, saw), NYRA_BACKEND_ERROR_INVALID_CONFIG);
    EXPECT_FALSE(saw);
    const NyraBackend_Config_t *empty[] = {nullptr};
    EXPECT_EQ(parseBackendConfigs(empty, version, saw), 0u);
    EXPECT_EQ(parseBackendConfigs(nullptr, version, saw), 0u);
}

namespace {
int g_calls[3];
Status failing(Nyra_OpConfig_t) {
    return ++g_calls[0], 3110;
}
Status accepting(Nyra_OpConfig_t) {
    return ++g_calls[1], 0;
}
Status failingToo(Nyra_OpConfig_t) {
    return ++g_calls[2], 6005;
}

Nyra_OpConfig_t opOf(const char *package, uint32_t version = 1) {
    Nyra_OpConfig_t c{};
    c.version = version;
    c.v1.name = "op";
    c.v1.packageName = package;
    c.v1.typeName = "Add";
    return c;
}
} // namespace

TEST(OpValidators, RegistrationOrderDecidesAndFailuresFallThrough) {
    OpValidatorRegistry reg;
    support::ApiLogCapture log;
    ASSERT_EQ(reg.registerOpValidator("pkg", failing), 0u);
    ASSERT_EQ(reg.registerOpValidator("pkg", accepting), 0u);
    ASSERT_EQ(reg.registerOpValidator("pkg", failingToo), 0u);
    ASSERT_EQ(reg.registerOpValidator("bad", failing), 0u);
    ASSERT_EQ(reg.registerOpValidator("bad", failingToo), 0u);
    EXPECT_EQ(reg.registerOpValidator("pkg", nullptr), NYRA_BACKEND_ERROR_OP_PACKAGE_REGISTRATION_FAILED);
    EXPECT_EQ(reg.count("pkg"), 3u);
    g_calls[0] = g_calls[1] = g_calls[2] = 0;
    EXPECT_EQ(reg.validate(opOf("pkg")), 0u);
    EXPECT_EQ(g_calls[0], 1);
    EXPECT_EQ(g_calls[1], 1);
    EXPECT_EQ(g_calls[2], 0) << "the walk ends at the first acceptance";
    EXPECT_EQ(reg.validate(opOf("bad")), 6005u) << "the last failure is the answer";
    EXPECT_EQ(reg.validate(opOf("none")), NYRA_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND);
    EXPECT_EQ(reg.validate(opOf("pkg", 2)), NYRA_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND) << "looked up as \"\"";

    ASSERT_EQ(reg.registerOpValidator(kDefaultOpPackageName, accepting), 0u);
    reg.removeDefaultPackage();
    EXPECT_EQ(reg.count(kDefaultOpPackageName), 0u);
    EXPECT_EQ(reg.count("pkg"), 3u);
    reg.clear();
    EXPECT_EQ(reg.count("pkg"), 0u);
}

TEST(OpValidators, TargetNames) {
    const struct {
        const char *in;
        bool ok;
        uint32_t kind;
        const char *out;
    } cases[] = {
        {"CPU", true, 1, "CPU"},  {"LUMO", true, 2, "LUMO"},  {nullptr, true, 9, "DEFAULT"},
        {"GPU", false, 9, "GPU"}, {"lumo", false, 9, "lumo"},
    };
    for (const auto &c : cases) {
        uint32_t kind = 9;
        const char *name = c.in;
        EXPECT_EQ(parseOpPackageTarget(kind, name), c.ok);
        EXPECT_EQ(kind, c.kind);
        EXPECT_STREQ(name, c.out);
    }
}

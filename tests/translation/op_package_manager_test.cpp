// The op package manager: its default records, the API version predicates and its table queries.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "nyra/lumo/translation/OpPackageManager.h"
#include "support/level_log_capture.h"

namespace {

namespace tr = nyra::lumo::translation;

TEST(OpPackageManager, AFreshManagerListsTheDefaultPackageInByteOrder) {
    tr::OpPackageManager m;
    const auto &ops = m.supportedOpsOf();
    ASSERT_EQ(ops.size(), 119u);
    const tr::SupportedOpRecord *previous = nullptr;
    for (const auto &r : ops) {
        EXPECT_EQ(r.packageName, "vosk.corvex");
        EXPECT_EQ(r.backendName, "LUMO");
        if (previous != nullptr) {
            EXPECT_LT(std::strcmp(previous->opName.c_str(), r.opName.c_str()), 0);
        }
        previous = &r;
    }
    // Upper case sorts before lower case: "BatchToSpace" comes before "Batchnorm".
    std::vector<std::string> names;
    for (const auto &r : ops)
        names.push_back(r.opName);
    const auto at = [&](const char *n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
    EXPECT_LT(at("BatchToSpace"), at("Batchnorm"));
    EXPECT_EQ(names.front(), "Argmax");
    EXPECT_EQ(names.back(), "UnPack");
    // Records group by package whatever their operation names.
    m.addSupportedOp({"a.pkg", "Zeta", "LUMO"});
    m.addSupportedOp({"a.pkg", "Zeta", "LUMO"});
    EXPECT_EQ(m.supportedOpsOf().size(), 120u);
    EXPECT_EQ(m.supportedOpsOf().begin()->packageName, "a.pkg");
}

TEST(OpPackageManager, ApiVersionPredicatesTestTheirFieldsOneAfterAnother) {
    struct Case {
        tr::PackageApiVersion v;
        bool newer, compatible;
    };
    const Case cases[] = {
        {{2, 27, 5, 5, 36, 9}, false, false}, {{2, 28, 0, 5, 36, 0}, true, false},  {{1, 0, 0, 6, 0, 0}, true, false},
        {{2, 27, 0, 5, 36, 1}, false, false}, {{2, 27, 0, 5, 36, 0}, false, true},  {{1, 9, 0, 5, 37, 0}, true, false},
        {{3, 0, 0, 1, 0, 0}, true, false},    {{2, 26, 0, 5, 35, 0}, false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(tr::OpPackageManager::isApiVersionNewer(&c.v), c.newer) << c.v.coreMinor << "/" << c.v.backendMinor;
        EXPECT_EQ(tr::OpPackageManager::isApiVersionCompatible(&c.v), c.compatible)
            << c.v.coreMinor << "/" << c.v.backendPatch;
    }
    EXPECT_FALSE(tr::OpPackageManager::isApiVersionNewer(nullptr));
    EXPECT_FALSE(tr::OpPackageManager::isApiVersionCompatible(nullptr));
}

int unloadOne(uint64_t, const char *) {
    return 0;
}

int engineDefaultName(char *buffer, uint32_t size) {
    return std::snprintf(buffer, size, "v") == 1 ? 0 : -1;
}

TEST(OpPackageManager, TablesAnswerByPackageAndANullUnloadFunctionIsRefused) {
    support::LevelLogCapture log;
    log.install();
    tr::OpPackageManager m;
    m.setUnloadOpPackageFunction(&unloadOne);
    m.setUnloadOpPackageFunction(nullptr);
    EXPECT_EQ(log.texts(2), (std::vector<std::string>{
                                " <W> nyraOpPackageManager: kestrel unload op package function pointer is set as "
                                "nullptr!\n"}));
    const tr::PackageNameSet axes{"axis", "axes"}, perChannel{"P::Conv"};
    m.insertAxisParams("P", &axes, &engineDefaultName);
    EXPECT_EQ(m.insertPerChannelQuantOps("P", &perChannel, &engineDefaultName), 0);
    EXPECT_TRUE(m.isAxisParam("P", "axes"));
    EXPECT_FALSE(m.isAxisParam("Q", "axes"));
    EXPECT_TRUE(m.isPerChannelQuantOp("P", "Conv"));
    EXPECT_FALSE(m.isPerChannelQuantOp("P", "conv"));
    EXPECT_FALSE(m.isPerChannelQuantOp("P", "Pool"));
    EXPECT_EQ(m.getParamOrder("vosk.corvex", "Conv2d"), nullptr);
    tr::InputDef def{5, 0};
    m.defaultAxisCache().store(3, 16, def);
    m.defaultAxisCache().store(4, 16, def);
    m.releaseGraphAxisQuantNodes(3);
    EXPECT_FALSE(m.defaultAxisCache().find(3, 16, def));
    EXPECT_TRUE(m.defaultAxisCache().find(4, 16, def));
}

} // namespace

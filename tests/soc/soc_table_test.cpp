// The SoC table's shape and lookups, and the service's answers about the current chip.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "nyra/soc/SocInfo.h"

namespace {

using nyra::SocRecord;
using nyra::SocTable;

TEST(SocTable, HasTheCatalogueShape) {
    SocTable t;
    const auto &records = t.records();
    EXPECT_EQ(records.size(), 87u);
    std::map<uint32_t, int> perArch;
    int withoutRecord = 0, fromLists = 0, emptyNames = 0, withVariants = 0, unknownGpu = 0, multiCore = 0;
    for (int32_t id = 0; id <= 96; ++id)
        withoutRecord += records.count(id) == 0;
    for (const auto &[id, r] : records) {
        EXPECT_EQ(r.model, id);
        ASSERT_EQ(r.dspInfos.size(), 1u) << id;
        EXPECT_FALSE(r.chipFamilyIds.empty()) << id;
        EXPECT_LE(r.chipFamilyIds.size(), 12u) << id;
        ASSERT_FALSE(r.names.empty()) << id;
        EXPECT_EQ(r.names.count(r.name), 1u) << "the primary name is one of the names of " << id;
        ++perArch[r.dspInfos[0].arch];
        fromLists += r.names.size() > 1;
        emptyNames += r.name.empty();
        withVariants += !r.variantNames.empty();
        unknownGpu += r.gpu.gpuModel == 0 && r.gpu.gpuName == "Unknown";
        multiCore += !r.dspInfos[0].rqxCoreIds.empty();
        EXPECT_FALSE(r.dspInfos[0].flarcSupported()) << id;
    }
    EXPECT_EQ(withoutRecord, 10);
    EXPECT_EQ(perArch, (std::map<uint32_t, int>{
                           {0, 13}, {65, 4}, {66, 22}, {68, 10}, {69, 5}, {73, 21}, {75, 4}, {79, 2}, {81, 6}}));
    EXPECT_EQ(emptyNames, 5);
    EXPECT_EQ(withVariants, 3);
    EXPECT_EQ(unknownGpu, 12);
    EXPECT_EQ(multiCore, 3);
    EXPECT_GT(fromLists, 0);

    int supported = 0;
    for (const auto &[id, flag] : t.supportedModels()) {
        EXPECT_TRUE(flag);
        EXPECT_EQ(records.count(id), 1u) << "supported model " << id << " has a record";
        ++supported;
    }
    EXPECT_EQ(supported, 71);
    EXPECT_FALSE(t.isSupported(0));
    EXPECT_TRUE(t.isSupported(nyra::kAnySocModel));
}

TEST(SocTable, UnknownRecordAndFallbacks) {
    SocTable t;
    const SocRecord &u = t.unknownRecord();
    EXPECT_EQ(u.model, 0);
    EXPECT_EQ(u.chipFamilyIds, std::vector<uint32_t>{0});
    EXPECT_EQ(u.dspInfos.size(), 1u);
    EXPECT_EQ(u.dspInfos[0], nyra::DspInfo{});
    EXPECT_EQ(u.gpu.gpuName, "Unknown");
    EXPECT_EQ(u.auxPair1, (std::pair<uint32_t, uint32_t>{0, 0}));
    EXPECT_EQ(u.auxPair2, (std::pair<uint32_t, uint32_t>{0, 16}));
    for (int32_t id : {30, 31, 95, 97, -1, nyra::kAnySocModel})
        EXPECT_EQ(&t.recordById(id), &u) << id;
    EXPECT_EQ(t.nameOfModel(30), u.name);
    EXPECT_EQ(t.nameOfModel(2), "") << "a record whose primary name is empty";
    EXPECT_EQ(&t.recordByVariantName("no such part"), &u);
    auto [zero, found] = t.recordByChipFamily(0);
    EXPECT_EQ(&zero, &u);
    EXPECT_FALSE(found) << "family 0 is never found, although the unknown record lists it";
}

TEST(SocTable, DefaultDspValues) {
    const nyra::DspInfo d;
    EXPECT_TRUE(d.baseFlag);
    EXPECT_EQ(d.auxCount, 1u);
    EXPECT_EQ(d.pairFlags, (std::array<bool, 2>{true, false}));
    EXPECT_EQ(d.auxBound, 2147483647u);
    const SocRecord r(5, {7}, {}, {}, {0, 6}, nyra::GpuInfo{}, {0, 16}, std::string("x"));
    ASSERT_EQ(r.dspInfos.size(), 1u) << "a record made without DSPs gets one with the defaults";
    EXPECT_EQ(r.dspInfos[0], d);
    const SocRecord l(5, {7}, {}, {}, {0, 6}, nyra::GpuInfo{}, {0, 16}, std::vector<std::string>{"A", "B"});
    EXPECT_EQ(l.name, "A");
    EXPECT_EQ(l.names, (std::set<std::string>{"A", "B"}));
}

TEST(SocTable, NameLookupRenamesTheRecord) {
    SocTable t;
    // A record with aliases: found under each; the lookup makes the name asked for its primary name.
    int32_t withAliases = 0;
    std::string alias;
    for (const auto &[id, r] : t.records())
        if (r.names.size() > 1) {
            withAliases = id;
            for (const auto &n : r.names)
                if (n != r.name) alias = n;
            break;
        }
    ASSERT_NE(withAliases, 0);
    const std::string primary = t.nameOfModel(withAliases);
    EXPECT_EQ(t.modelIdByName(alias), withAliases);
    EXPECT_EQ(t.nameOfModel(withAliases), alias);
    EXPECT_EQ(t.modelIdByName(primary), withAliases) << "renaming keeps every name findable";
    EXPECT_EQ(t.nameOfModel(withAliases), primary);
    std::string lower = alias;
    for (char &c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(t.modelIdByName(lower), 0) << "names are case-sensitive";
}

TEST(SocTable, VariantAndFamilyLookupsTakeTheFirstRecord) {
    SocTable t;
    for (const auto &[id, r] : t.records()) {
        for (const auto &v : r.variantNames)
            EXPECT_EQ(t.recordByVariantName(v).model, id) << v;
        if (id == 0) continue;
        for (uint32_t f : r.chipFamilyIds) {
            auto [rec, found] = t.recordByChipFamily(f);
            EXPECT_TRUE(found);
            EXPECT_LE(rec.model, id) << "family " << f << " resolves to the first record listing it";
        }
    }
}

TEST(SocTable, AddChipFamilyId) {
    SocTable t;
    EXPECT_FALSE(t.addChipFamilyId(30, 9999)) << "no record: nothing changes";
    EXPECT_FALSE(t.recordByChipFamily(9999).second);
    const auto before = t.recordById(69).chipFamilyIds;
    EXPECT_TRUE(t.addChipFamilyId(69, before.front()));
    EXPECT_EQ(t.recordById(69).chipFamilyIds, before) << "an id already listed is not added again";
    EXPECT_TRUE(t.addChipFamilyId(69, 9999));
    EXPECT_EQ(t.recordById(69).chipFamilyIds.back(), 9999u);
    EXPECT_EQ(t.recordByChipFamily(9999).first.model, 69);
}

TEST(SocTable, CopiesAreDeep) {
    SocTable t;
    {
        SocRecord copy = t.recordById(70);
        copy.names.clear();
        copy.dspInfos[0].rqxCoreIds.push_back(5);
    }
    EXPECT_FALSE(t.recordById(70).names.empty());
    EXPECT_EQ(t.recordById(70).dspInfos[0].rqxCoreIds, std::vector<uint32_t>{1});
}

TEST(SocTable, MultiCoreChipsCarryTheirData) {
    SocTable t;
    int fourCore = 0, eightCore = 0;
    for (const auto &[id, r] : t.records()) {
        const auto &d = r.dspInfos[0];
        if (d.rqxCoreIds.empty()) {
            EXPECT_EQ(d.auxBound, 2147483647u) << id;
            continue;
        }
        EXPECT_TRUE(d.arch == 73 || d.arch == 81) << id;
        EXPECT_EQ(d.multiCoreModel, static_cast<uint32_t>(id));
        EXPECT_EQ(d.auxBound, 0u);
        EXPECT_EQ(d.multiCoreFlags, (std::array<bool, 5>{false, false, true, false, false}));
        const auto &p = d.multiCoreParams;
        EXPECT_EQ((std::array<uint32_t, 5>{p[0], p[1], p[2], p[3], p[4]}),
                  (std::array<uint32_t, 5>{1024, 7, 7, 0, 3584}));
        EXPECT_EQ(p[6], 1u);
        fourCore += p[5] == 4 && p[7] == 6;
        eightCore += p[5] == 8 && p[7] == 12;
    }
    EXPECT_EQ(fourCore, 1);
    EXPECT_EQ(eightCore, 2);
}

TEST(SocTable, ModelsOtherPartsRelyOn) {
    SocTable t;
    EXPECT_EQ(t.records().count(30), 0u) << "30 stands for the default chip and has no record";
    EXPECT_EQ(t.records().count(72), 1u);
    const auto &def = t.recordById(t.defaultModel());
    EXPECT_EQ(def.dspInfos[0].arch, 73u);
    EXPECT_TRUE(t.isSupported(def.model));
    EXPECT_TRUE(def.dspInfos[0].fp16Supported());
    for (int32_t i : {1, 2})
        EXPECT_NE(t.records().count(t.indexedModel(i)), 0u) << i;
    EXPECT_EQ(t.indexedModel(3), 0);
    // The fp16 flag of the chips the API's fp16 answer names outright agrees with that answer.
    for (int32_t id : {57, 67, 69, 87, 88})
        EXPECT_TRUE(t.recordById(id).dspInfos[0].fp16Supported()) << id;
    EXPECT_FALSE(t.recordById(34).dspInfos[0].fp16Supported());
    // The validators need fp16 chips of architectures 68 or later and one of 68 without it.
    bool v68NoFp16 = false, v69Fp16 = false, v73Fp16 = false;
    for (const auto &[id, r] : t.records()) {
        const auto &d = r.dspInfos[0];
        v68NoFp16 |= d.arch == 68 && !d.fp16Supported();
        v69Fp16 |= d.arch == 69 && d.fp16Supported();
        v73Fp16 |= d.arch == 73 && d.fp16Supported();
        if (d.arch < 68) {
            EXPECT_FALSE(d.fp16Supported()) << id;
        } else {
            EXPECT_TRUE(d.vtcmSizeMb() == 2 || d.vtcmSizeMb() == 4 || d.vtcmSizeMb() == 8) << id;
        }
    }
    EXPECT_TRUE(v68NoFp16 && v69Fp16 && v73Fp16);
}

TEST(SocService, ChipFamilyMapping) {
    SocTable t;
    EXPECT_EQ(nyra::socModelOfChipFamily(0), nyra::socModelOfChipFamily(135)) << "family 0 reads as entry 30";
    EXPECT_EQ(nyra::socModelOfChipFamily(135), t.defaultModel());
    for (uint32_t f : {1u, 104u, 168u, 0xFFFFFFFFu})
        EXPECT_EQ(nyra::socModelOfChipFamily(f), 0) << f;
    int nonZero = 0, withoutRecord = 0;
    for (uint32_t f = 105; f <= 167; ++f) {
        const int32_t m = nyra::socModelOfChipFamily(f);
        if (m == 0) continue;
        ++nonZero;
        if (t.records().count(m) == 0) {
            ++withoutRecord;
            continue;
        }
        EXPECT_TRUE(t.isSupported(m)) << f;
        const auto &fams = t.recordById(m).chipFamilyIds;
        EXPECT_NE(std::find(fams.begin(), fams.end(), f), fams.end()) << "model " << m << " lists family " << f;
    }
    EXPECT_EQ(nonZero, 28);
    EXPECT_EQ(withoutRecord, 1);
}

class CurrentSoc : public testing::Test {
protected:
    void TearDown() override { nyra::clearSocModelOverride(nyra::socInfoInstance()); }
    nyra::SocInfo &info = nyra::socInfoInstance();
};

TEST_F(CurrentSoc, OverrideDecidesOverTheChipFamily) {
    nyra::clearSocModelOverride(info);
    const int32_t fromChip = nyra::socModelOfChipFamily(nyra::cachedChipFamilyId());
    const int32_t expected = info.table.records().count(fromChip) ? fromChip : 0;
    EXPECT_EQ(nyra::currentSocModel(info), expected);
    EXPECT_EQ(nyra::explicitSocModel(info), 0);

    struct Case {
        int32_t override;
        int32_t model;
        bool supported;
    };
    for (const Case c : {Case{72, 72, true}, Case{9, 9, false}, Case{30, 0, false}, Case{nyra::kAnySocModel, 0, false},
                         Case{-5, 0, false}}) {
        nyra::setSocModelOverride(info, c.override);
        EXPECT_EQ(nyra::currentSocModel(info), c.model) << c.override;
        EXPECT_EQ(nyra::currentSocRecord(info).model, c.model) << c.override;
        EXPECT_EQ(nyra::isCurrentSocSupported(info), c.supported) << c.override;
        EXPECT_EQ(nyra::currentSocArch(info), c.supported) << c.override;
        EXPECT_EQ(nyra::explicitSocModel(info), c.override);
    }
    nyra::clearSocModelOverride(info);
    EXPECT_EQ(nyra::currentSocModel(info), expected);
}

TEST_F(CurrentSoc, DefaultHostChipIsASupportedV73) {
    // The host's default chip family id.
    if (nyra::cachedChipFamilyId() != 135) GTEST_SKIP() << "chip family id set by the environment";
    nyra::clearSocModelOverride(info);
    const auto &r = nyra::currentSocRecord(info);
    EXPECT_EQ(r.dspInfos[0].arch, 73u);
    EXPECT_TRUE(nyra::isCurrentSocSupported(info));
    EXPECT_TRUE(nyra::isCurrentSocV68OrLater());
    EXPECT_TRUE(nyra::currentSocSupportsFp16());
}

TEST_F(CurrentSoc, DefaultModelOnlyWhenUnset) {
    nyra::setSocModelOverride(info, 72);
    nyra::useDefaultSocModelIfUnset(info);
    EXPECT_EQ(nyra::currentSocModel(info), 72);
    nyra::clearSocModelOverride(info);
    nyra::useDefaultSocModelIfUnset(info);
    EXPECT_EQ(nyra::explicitSocModel(info), nyra::defaultSocModel(info));
}

TEST_F(CurrentSoc, ArchitectureAndFp16Answers) {
    // One chip of every architecture, named by the override.
    std::map<uint32_t, int32_t> byArch;
    for (const auto &[id, r] : info.table.records())
        if (id != 0) byArch.emplace(r.dspInfos[0].arch, id); // an override of 0 is none
    for (const auto &[arch, id] : byArch) {
        nyra::setSocModelOverride(info, id);
        EXPECT_EQ(nyra::isCurrentSocV68OrLater(), arch > 67) << arch;
        EXPECT_EQ(nyra::currentSocSupportsFp16(),
                  arch > 67 && nyra::socRecordById(info, id).dspInfos[0].fp16Supported())
            << arch;
    }
    nyra::setSocModelOverride(info, 30);
    EXPECT_FALSE(nyra::isCurrentSocV68OrLater()) << "the unknown record has architecture 0";
    EXPECT_FALSE(nyra::currentSocSupportsFp16());
}

TEST(SocService, QueriesDelegateToTheTable) {
    nyra::SocInfo &info = nyra::socInfoInstance();
    EXPECT_EQ(&info, &nyra::socInfoInstance());
    EXPECT_EQ(nyra::socRecordById(info, 72).model, 72);
    EXPECT_EQ(nyra::socRecordById(info, 30).model, 0);
    EXPECT_TRUE(nyra::isSocSupported(info, 72));
    EXPECT_FALSE(nyra::isSocSupported(info, 30));
    EXPECT_EQ(nyra::socNameById(info, 72), info.table.nameOfModel(72));
    EXPECT_EQ(nyra::socRecordByIndex(info, 1).model, info.table.indexedModel(1));
    EXPECT_EQ(nyra::socRecordByIndex(info, 9).model, 0);
    EXPECT_FALSE(nyra::addSocChipFamilyId(info, 0, 12345)) << "model 0 is refused before the table is asked";
    EXPECT_FALSE(info.table.recordByChipFamily(12345).second);
    EXPECT_EQ(nyra::socModelIdByName(info, "no such chip"), 0);
}

TEST(SocService, ArchitectureNames) {
    const std::map<int32_t, std::string> cases = {{68, "V68"}, {69, "V69"}, {73, "V73"}, {75, "V75"}, {79, "V79"},
                                                  {81, "V81"}, {70, ""},    {0, ""},     {82, ""},    {66, ""}};
    for (const auto &[arch, name] : cases)
        EXPECT_EQ(nyra::dspArchName(arch), name) << arch;
}

TEST(SocService, SplitNameList) {
    struct Case {
        const char *text;
        std::vector<std::string> tokens;
    };
    const Case cases[] = {
        {"a,b", {"A", "B"}},   {"", {}},    {"x,,y", {"X", "", "Y"}},
        {"pm001,", {"PM001"}}, {",", {""}}, {"Mixed Case", {"MIXED CASE"}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> out = {"kept"};
        EXPECT_TRUE(nyra::splitSocNameList(c.text, out)) << c.text;
        std::vector<std::string> expected = {"kept"};
        expected.insert(expected.end(), c.tokens.begin(), c.tokens.end());
        EXPECT_EQ(out, expected) << c.text;
    }
}

TEST(SocService, ProductFlavorLine) {
    struct Case {
        std::string line;
        bool ok;
        std::string out; // "-" : the output is left as it was
    };
    const Case cases[] = {
        {"\"Product_Flavor\": \"xyz\",\n", true, "xyz"},
        {"no key here: value", false, "-"},
        {"", false, "-"},
        {"Product_Flavor", false, "-"},
        {"Product_Flavor: \" ,\n", false, ""},
        {"x:y Product_Flavor", true, "y Product_Flavor"},
    };
    for (const auto &c : cases) {
        std::string out = "before";
        EXPECT_EQ(nyra::parseProductFlavorLine(c.line, out), c.ok) << c.line;
        EXPECT_EQ(out, c.out == "-" ? "before" : c.out) << c.line;
    }
}

TEST(SocService, FixedIdentification) {
    EXPECT_EQ(nyra::productSku(), "NO_SKU");
    EXPECT_EQ(nyra::productSku(), "NO_SKU");
    EXPECT_EQ(nyra::alternateChipId(), 0u);
    EXPECT_EQ(nyra::alternateChipId64(), 0u);
    EXPECT_EQ(nyra::detectedSocRecord(nyra::socInfoInstance().table).model, 0);
}

} // namespace

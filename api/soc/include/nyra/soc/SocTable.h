#ifndef NYRA_SOC_SOCTABLE_H
#define NYRA_SOC_SOCTABLE_H

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace nyra {

// Stands for any SoC: it has no record, but counts as supported.
inline constexpr int32_t kAnySocModel = 2147483647;

// One DSP of a chip. Fields the system does not interpret are kept, copied and compared as they are.
struct DspInfo {
    uint32_t coreClass = 0;
    uint32_t dspKind = 0;
    uint32_t arch = 0; // DSP architecture number (65, 66, 68, 69, 73, 75, 79, 81); 0 unknown
    std::array<uint32_t, 2> spareWords{};
    bool baseFlag = true;
    std::array<uint32_t, 2> unitCounts{}; // VTCM size in MB, Teml background threads
    std::array<bool, 12> capabilityFlags{};
    uint32_t auxCount = 1;
    std::array<bool, 4> modeFlags{};
    uint32_t matrixModeSelect = 0;
    std::array<bool, 2> pairFlags{true, false};
    uint32_t multiCoreModel = 0;
    uint32_t spareWord = 0;
    std::map<uint32_t, uint32_t> auxMap;
    std::vector<std::string> auxNames;
    std::map<uint32_t, std::pair<uint32_t, std::string>> auxNamedMap;
    uint32_t auxBound = 2147483647;
    std::vector<uint32_t> rqxCoreIds;
    std::array<uint32_t, 8> multiCoreParams{};
    std::array<bool, 5> multiCoreFlags{};

    // Capability flags by what the API layer and the validators read.
    enum Capability : unsigned {
        kCostBased = 0,
        kFp16 = 1,
        kDlbc = 2,
        kDlbcWeights = 3,
        kSparseWeights = 4,
        kSlcAllocator = 5,
        kVtcmSizeInBytes = 6,
        kGraphConfigFlag = 7,
        kFlarc = 11,
    };
    bool has(Capability c) const { return capabilityFlags[c]; }
    bool costBasedSupported() const { return has(kCostBased); }
    bool fp16Supported() const { return has(kFp16); }
    bool dlbcSupported() const { return has(kDlbc); }
    bool dlbcWeightsSupported() const { return has(kDlbcWeights); }
    bool sparseWeightsSupported() const { return has(kSparseWeights); }
    bool slcAllocatorSupported() const { return has(kSlcAllocator); }
    bool vtcmSizeInBytesAllowed() const { return has(kVtcmSizeInBytes); }
    bool flarcSupported() const { return has(kFlarc); }
    uint32_t vtcmSizeMb() const { return unitCounts[0]; }
    uint32_t temlBackgroundThreads() const { return unitCounts[1]; }
    // The memory limit a chip states for its graphs (0 when it states none).
    uint32_t memoryLimit() const { return multiCoreParams[4]; }
    // Core counts this DSP offers; none listed means one core.
    const std::vector<uint32_t> &supportedCoreCounts() const { return rqxCoreIds; }
    // Admits the default power configuration on a chip outside the table.
    bool defaultPowerConfigAllowed() const { return modeFlags[0]; }

    bool operator==(const DspInfo &) const = default;
};

struct GpuInfo {
    uint32_t gpuModel = 0;
    std::array<uint32_t, 8> limits{};
    std::string gpuName = "Unknown";

    bool operator==(const GpuInfo &) const = default;
};

// The record of one chip model; a value type copied freely by its readers.
struct SocRecord {
    int32_t model = 0;
    std::vector<uint32_t> chipFamilyIds;
    std::vector<std::string> variantNames;
    std::vector<DspInfo> dspInfos;
    std::pair<uint32_t, uint32_t> auxPair1{};
    GpuInfo gpu;
    std::pair<uint32_t, uint32_t> auxPair2{};
    std::string name;
    std::set<std::string> names;

    SocRecord() : dspInfos(1) {}
    // One name: the primary name is the only one.
    SocRecord(int32_t model, std::vector<uint32_t> chipFamilyIds, std::vector<std::string> variantNames,
              std::vector<DspInfo> dspInfos, std::pair<uint32_t, uint32_t> auxPair1, GpuInfo gpu,
              std::pair<uint32_t, uint32_t> auxPair2, std::string name);
    // A name list (never empty): its first element is the primary name; the record is found under all.
    SocRecord(int32_t model, std::vector<uint32_t> chipFamilyIds, std::vector<std::string> variantNames,
              std::vector<DspInfo> dspInfos, std::pair<uint32_t, uint32_t> auxPair1, GpuInfo gpu,
              std::pair<uint32_t, uint32_t> auxPair2, const std::vector<std::string> &nameList);

    // The DSP a core type names (0 the first); the first for a type the chip does not list.
    const DspInfo &core(uint32_t coreType = 0) const {
        return coreType < dspInfos.size() ? dspInfos[coreType] : dspInfos.front();
    }
};

// The catalogue of known chips, built once from the rows compiled into the library.
class SocTable {
public:
    SocTable();

    // The record of the model, else the unknown record (model 0).
    const SocRecord &recordById(int32_t model) const;
    const SocRecord &unknownRecord() const;
    const SocRecord &recordByVariantName(const std::string &name) const;
    // The first record that lists the family id; {unknown record, false} for 0 or an unlisted id.
    std::pair<const SocRecord &, bool> recordByChipFamily(uint32_t familyId) const;
    // Model id of the first record known under the name (exact); the record's primary name becomes that name.
    // 0 when no record has it.
    int32_t modelIdByName(const std::string &name);
    std::string nameOfModel(int32_t model) const;
    bool isSupported(int32_t model) const;
    bool addChipFamilyId(int32_t model, uint32_t familyId);
    int32_t indexedModel(int32_t index) const;
    int32_t defaultModel() const { return defaultModel_; }

    const std::map<int32_t, SocRecord> &records() const { return records_; }
    const std::map<int32_t, bool> &supportedModels() const { return supportedModels_; }

private:
    void fillSocTable();
    void fillSocSecondaryMap();

    std::map<int32_t, SocRecord> records_;
    std::map<int32_t, bool> supportedModels_;
    std::map<int32_t, int32_t> indexedModels_;
    int32_t defaultModel_;
};

// The placeholder name of the unknown chip.
inline constexpr const char *kUnknownSocName = "UNKNOWN";

} // namespace nyra

#endif

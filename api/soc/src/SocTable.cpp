#include "nyra/soc/SocTable.h"

#include <algorithm>
#include <cstddef>

namespace nyra {

namespace {

enum GpuKind : uint8_t { kGpuUnknown, kGpuStandard, kGpuOld8192, kGpuWide };

struct SocRow {
    int32_t model;
    uint32_t arch;
    uint32_t dspKind;
    uint32_t vtcmMb;
    uint32_t temlBackgroundThreads;
    uint16_t capabilities; // bit i: capability flag i
    GpuKind gpu;
    uint32_t gpuModel;
    uint32_t auxPair2[2];
    uint32_t chipFamilyIds[12]; // 0 ends the list
    const char *variantNames[4];
    const char *names[5];
    bool fromNameList;
};

constexpr SocRow kRows[] = {
#include "SocRows.inc"
};

#include "SocLists.inc"

// The multi-core chips and the two values that differ between them.
struct MultiCoreRow {
    int32_t model;
    uint32_t cores;
    uint32_t threads;
};
constexpr MultiCoreRow kMultiCore[] = {{70, 4, 6}, {90, 8, 12}, {91, 8, 12}};

constexpr int32_t kDefaultModel = 69;
constexpr int32_t kIndexedModels[2] = {69, 70};
// The one chip whose first uninterpreted pair starts with 1, and the one without the first pair flag.
constexpr int32_t kAuxPair1Model = 72;
constexpr int32_t kNoPairFlagModel = 33;

template <typename T, size_t N> constexpr size_t countOf(const T (&)[N]) {
    return N;
}

constexpr size_t countArch(uint32_t arch) {
    size_t n = arch == 0 ? 1 : 0; // the unknown record
    for (const auto &r : kRows)
        n += r.arch == arch;
    return n;
}

constexpr size_t countIf(bool (*pred)(const SocRow &)) {
    size_t n = 0;
    for (const auto &r : kRows)
        n += pred(r);
    return n;
}

constexpr bool ascendingBelow97() {
    int32_t last = 0; // the unknown record comes first
    for (const auto &r : kRows) {
        if (r.model <= last || r.model > 96) return false;
        last = r.model;
    }
    return true;
}

constexpr bool hasRow(int32_t model) {
    for (const auto &r : kRows)
        if (r.model == model) return true;
    return false;
}

constexpr bool supportedHaveRows() {
    for (int32_t m : kSupportedArray)
        if (!hasRow(m)) return false;
    for (int32_t m : kSupportedSingles)
        if (!hasRow(m)) return false;
    for (int32_t m : kSupportedArray)
        for (int32_t s : kSupportedSingles)
            if (m == s) return false;
    return true;
}

constexpr uint32_t rowArch(int32_t model) {
    for (const auto &r : kRows)
        if (r.model == model) return r.arch;
    return 0;
}

constexpr bool supported(int32_t model) {
    for (int32_t m : kSupportedArray)
        if (m == model) return true;
    for (int32_t m : kSupportedSingles)
        if (m == model) return true;
    return false;
}

constexpr size_t nonZeroFamilies() {
    size_t n = 0;
    for (int32_t m : kChipFamilyTable)
        n += m != 0;
    return n;
}

constexpr size_t familiesWithoutRecord() {
    size_t n = 0;
    for (int32_t m : kChipFamilyTable)
        n += m != 0 && !hasRow(m);
    return n;
}

// The table's shape: what the rest of the system may count on.
static_assert(countOf(kRows) + 1 == 87, "87 records, the unknown one included");
static_assert(ascendingBelow97(), "rows ascend by model id, all between 1 and 96");
static_assert(countArch(0) == 13 && countArch(65) == 4 && countArch(66) == 22 && countArch(68) == 10 &&
              countArch(69) == 5 && countArch(73) == 21 && countArch(75) == 4 && countArch(79) == 2 &&
              countArch(81) == 6);
static_assert(countIf([](const SocRow &r) { return r.fromNameList; }) == 33, "33 records from a name list");
static_assert(countIf([](const SocRow &r) { return r.names[0][0] == '\0'; }) == 5, "five with no primary name");
static_assert(countIf([](const SocRow &r) { return r.variantNames[0] != nullptr; }) == 3);
static_assert(countIf([](const SocRow &r) { return r.gpu == kGpuUnknown; }) + 1 == 12, "twelve unknown GPUs");
static_assert(countOf(kSupportedArray) == 36 && countOf(kSupportedSingles) == 35 && supportedHaveRows());
static_assert(nonZeroFamilies() == 28 && familiesWithoutRecord() == 1);
// Models other parts of the system name: 30 stands for the default chip and has no record; 72 has special
// device and graph rules; the default chip (family 135 and family 0) is a supported architecture-73 model.
static_assert(!hasRow(30) && hasRow(72) && hasRow(34));
static_assert(kChipFamilyTable[30] == kDefaultModel && supported(kDefaultModel) && rowArch(kDefaultModel) == 73);
static_assert(rowArch(kMultiCore[0].model) == 73 && rowArch(kMultiCore[1].model) == 81 &&
              rowArch(kMultiCore[2].model) == 81);

GpuInfo makeGpu(GpuKind kind, uint32_t model) {
    GpuInfo g;
    if (kind == kGpuUnknown) return g;
    g.gpuModel = model;
    g.gpuName = "G" + std::to_string(model);
    const uint32_t wide = kind == kGpuOld8192 ? 8192 : 16384;
    const uint32_t memory = kind == kGpuWide ? 807052800u : (1u << 30);
    g.limits = {1024, wide, wide, memory, 1024, wide, wide, 2048};
    return g;
}

DspInfo makeDsp(const SocRow &r) {
    DspInfo d;
    d.arch = r.arch;
    d.coreClass = r.arch == 0 ? 0 : (r.arch < 68 ? 3 : 4);
    d.dspKind = r.dspKind;
    d.unitCounts = {r.vtcmMb, r.temlBackgroundThreads};
    for (unsigned i = 0; i < d.capabilityFlags.size(); ++i)
        d.capabilityFlags[i] = (r.capabilities >> i) & 1u;
    d.auxCount = r.arch == 81 ? 4 : 1;
    d.matrixModeSelect = r.arch >= 79 ? 1 : 0;
    d.pairFlags[0] = r.model != kNoPairFlagModel;
    for (const auto &mc : kMultiCore) {
        if (mc.model != r.model) continue;
        d.modeFlags[0] = true;
        d.pairFlags[1] = true;
        d.multiCoreModel = static_cast<uint32_t>(r.model);
    }
    return d;
}

} // namespace

SocRecord::SocRecord(int32_t model, std::vector<uint32_t> chipFamilyIds, std::vector<std::string> variantNames,
                     std::vector<DspInfo> dspInfos, std::pair<uint32_t, uint32_t> auxPair1, GpuInfo gpu,
                     std::pair<uint32_t, uint32_t> auxPair2, std::string name)
    : model(model), chipFamilyIds(std::move(chipFamilyIds)), variantNames(std::move(variantNames)),
      dspInfos(std::move(dspInfos)), auxPair1(auxPair1), gpu(std::move(gpu)), auxPair2(auxPair2),
      name(std::move(name)) {
    if (this->dspInfos.empty()) this->dspInfos.emplace_back();
    names.insert(this->name);
}

SocRecord::SocRecord(int32_t model, std::vector<uint32_t> chipFamilyIds, std::vector<std::string> variantNames,
                     std::vector<DspInfo> dspInfos, std::pair<uint32_t, uint32_t> auxPair1, GpuInfo gpu,
                     std::pair<uint32_t, uint32_t> auxPair2, const std::vector<std::string> &nameList)
    : model(model), chipFamilyIds(std::move(chipFamilyIds)), variantNames(std::move(variantNames)),
      dspInfos(std::move(dspInfos)), auxPair1(auxPair1), gpu(std::move(gpu)), auxPair2(auxPair2),
      name(nameList.empty() ? std::string() : nameList.front()), names(nameList.begin(), nameList.end()) {
    if (this->dspInfos.empty()) this->dspInfos.emplace_back();
    if (names.empty()) names.insert(name);
}

SocTable::SocTable() : defaultModel_(kDefaultModel) {
    fillSocTable();
    fillSocSecondaryMap();
    indexedModels_.emplace(1, kIndexedModels[0]);
    indexedModels_.emplace(2, kIndexedModels[1]);
}

void SocTable::fillSocTable() {
    records_.emplace(0, SocRecord(0, {0}, {}, {}, {0, 0}, GpuInfo{}, {0, 16}, std::string(kUnknownSocName)));
    for (const auto &r : kRows) {
        std::vector<uint32_t> families;
        for (uint32_t f : r.chipFamilyIds)
            if (f != 0) families.push_back(f);
        std::vector<std::string> variants;
        for (const char *v : r.variantNames)
            if (v != nullptr) variants.emplace_back(v);
        const std::pair<uint32_t, uint32_t> aux1{r.model == kAuxPair1Model ? 1 : 0, 6};
        const std::pair<uint32_t, uint32_t> aux2{r.auxPair2[0], r.auxPair2[1]};
        if (r.fromNameList) {
            std::vector<std::string> list;
            for (const char *n : r.names)
                if (n != nullptr) list.emplace_back(n);
            records_.emplace(r.model, SocRecord(r.model, std::move(families), std::move(variants), {makeDsp(r)}, aux1,
                                                makeGpu(r.gpu, r.gpuModel), aux2, list));
        } else {
            records_.emplace(r.model, SocRecord(r.model, std::move(families), std::move(variants), {makeDsp(r)}, aux1,
                                                makeGpu(r.gpu, r.gpuModel), aux2, std::string(r.names[0])));
        }
        for (const auto &mc : kMultiCore) {
            if (mc.model != r.model) continue;
            DspInfo &d = records_.at(r.model).dspInfos.front();
            d.rqxCoreIds = {1};
            d.auxBound = 0;
            d.multiCoreParams = {1024, 7, 7, 0, 3584, mc.cores, 1, mc.threads};
            d.multiCoreFlags[2] = true;
        }
    }
}

void SocTable::fillSocSecondaryMap() {
    for (int32_t m : kSupportedArray)
        supportedModels_.emplace(m, true);
    for (int32_t m : kSupportedSingles)
        supportedModels_.emplace(m, true);
}

const SocRecord &SocTable::recordById(int32_t model) const {
    auto it = records_.find(model);
    return it != records_.end() ? it->second : records_.at(0);
}

const SocRecord &SocTable::unknownRecord() const {
    return records_.at(0);
}

const SocRecord &SocTable::recordByVariantName(const std::string &name) const {
    for (const auto &[id, rec] : records_)
        if (std::find(rec.variantNames.begin(), rec.variantNames.end(), name) != rec.variantNames.end()) return rec;
    return unknownRecord();
}

std::pair<const SocRecord &, bool> SocTable::recordByChipFamily(uint32_t familyId) const {
    if (familyId != 0)
        for (const auto &[id, rec] : records_)
            if (std::find(rec.chipFamilyIds.begin(), rec.chipFamilyIds.end(), familyId) != rec.chipFamilyIds.end())
                return {rec, true};
    return {unknownRecord(), false};
}

int32_t SocTable::modelIdByName(const std::string &name) {
    for (auto &[id, rec] : records_) {
        if (rec.names.count(name) == 0) continue;
        rec.name = name;
        return id;
    }
    return 0;
}

std::string SocTable::nameOfModel(int32_t model) const {
    auto it = records_.find(model);
    return it != records_.end() ? it->second.name : std::string(kUnknownSocName);
}

bool SocTable::isSupported(int32_t model) const {
    if (model == kAnySocModel) return true;
    auto it = supportedModels_.find(model);
    return it != supportedModels_.end() && it->second;
}

bool SocTable::addChipFamilyId(int32_t model, uint32_t familyId) {
    auto it = records_.find(model);
    if (it == records_.end()) return false;
    auto &ids = it->second.chipFamilyIds;
    if (std::find(ids.begin(), ids.end(), familyId) == ids.end()) ids.push_back(familyId);
    return true;
}

int32_t SocTable::indexedModel(int32_t index) const {
    auto it = indexedModels_.find(index);
    return it != indexedModels_.end() ? it->second : 0;
}

} // namespace nyra

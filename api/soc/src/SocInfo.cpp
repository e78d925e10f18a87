#include "nyra/soc/SocInfo.h"

#include <cctype>
#include <map>
#include <mutex>
#include <sstream>

#include "host/kap.h"

namespace nyra {

namespace {

#include "SocLists.inc"

constexpr uint32_t kFirstFamily = 105;
constexpr uint32_t kFamilyForZero = 30;

// Built at load time and kept to process exit.
const std::map<int32_t, std::string> &dspArchNames() {
    static const std::map<int32_t, std::string> names = {{68, "V68"}, {69, "V69"}, {73, "V73"},
                                                         {75, "V75"}, {79, "V79"}, {81, "V81"}};
    return names;
}
[[maybe_unused]] const auto &kInitDspArchNames = dspArchNames();

} // namespace

SocInfo &socInfoInstance() {
    // A function-local static: one construction under the language's guard; a construction that throws leaves
    // no object and the next call tries again.
    static SocInfo info;
    return info;
}

const SocRecord &socRecordById(const SocInfo &info, int32_t model) {
    return info.table.recordById(model);
}

int32_t socModelOfChipFamily(uint32_t familyId) {
    const uint32_t index = familyId == 0 ? kFamilyForZero : familyId - kFirstFamily;
    return index > 62 ? 0 : kChipFamilyTable[index];
}

const SocRecord &currentSocRecord(const SocInfo &info) {
    int32_t model = info.modelOverride.load(std::memory_order_relaxed);
    if (model == 0) model = socModelOfChipFamily(cachedChipFamilyId());
    return info.table.recordById(model);
}

int32_t currentSocModel(const SocInfo &info) {
    return currentSocRecord(info).model;
}

void setSocModelOverride(SocInfo &info, int32_t model) {
    info.modelOverride.store(model, std::memory_order_relaxed);
}

void clearSocModelOverride(SocInfo &info) {
    info.modelOverride.store(0, std::memory_order_relaxed);
}

int32_t explicitSocModel(const SocInfo &info) {
    return info.modelOverride.load(std::memory_order_relaxed);
}

void useDefaultSocModelIfUnset(SocInfo &info) {
    int32_t none = 0;
    info.modelOverride.compare_exchange_strong(none, info.table.defaultModel(), std::memory_order_relaxed);
}

bool isSocSupported(const SocInfo &info, int32_t model) {
    return info.table.isSupported(model);
}

bool isCurrentSocSupported(const SocInfo &info) {
    return info.table.isSupported(currentSocRecord(info).model);
}

int32_t socModelIdByName(SocInfo &info, const std::string &name) {
    return info.table.modelIdByName(std::string(name));
}

std::string socNameById(const SocInfo &info, int32_t model) {
    return info.table.nameOfModel(model);
}

int32_t defaultSocModel(const SocInfo &info) {
    return info.table.defaultModel();
}

const SocRecord &socRecordByIndex(const SocInfo &info, int32_t index) {
    return info.table.recordById(info.table.indexedModel(index));
}

bool addSocChipFamilyId(SocInfo &info, int32_t model, uint32_t familyId) {
    if (model == 0) return false;
    return info.table.addChipFamilyId(model, familyId);
}

bool isCurrentSocV68OrLater() {
    return static_cast<int32_t>(currentSocRecord(socInfoInstance()).dspInfos.front().arch) > 67;
}

bool currentSocSupportsFp16() {
    return isCurrentSocV68OrLater() && currentSocRecord(socInfoInstance()).dspInfos.front().fp16Supported();
}

std::string dspArchName(int32_t arch) {
    const auto &names = dspArchNames();
    auto it = names.find(arch);
    return it != names.end() ? it->second : std::string();
}

bool splitSocNameList(std::string list, std::vector<std::string> &out) {
    for (char &c : list)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::istringstream in(list);
    SocInfo &info = socInfoInstance();
    for (std::string token; std::getline(in, token, ',');) {
        info.table.modelIdByName(token);
        out.push_back(token);
    }
    return true;
}

uint32_t cachedChipFamilyId() {
    static const uint32_t id = KAP_get_chip_family_id();
    return id;
}

std::string productSku() {
    static const std::string sku = "NO_SKU";
    return sku;
}

uint32_t alternateChipId() {
    return 0;
}

uint64_t alternateChipId64() {
    return 0;
}

const SocRecord &detectedSocRecord(const SocTable &table) {
    static const uint32_t id = alternateChipId();
    if (id != 0) {
        auto found = table.recordByChipFamily(id);
        if (found.second) return found.first;
    }
    return table.unknownRecord();
}

bool parseProductFlavorLine(const std::string &line, std::string &out) {
    static const std::string key = "Product_Flavor";
    static const std::string trim = ": \"\n,";
    if (line.empty() || line.find(key) == std::string::npos) return false;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return false;
    std::string value = line.substr(colon);
    const size_t last = value.find_last_not_of(trim);
    value.erase(last == std::string::npos ? 0 : last + 1);
    const size_t first = value.find_first_not_of(trim);
    value.erase(0, first == std::string::npos ? value.size() : first);
    out = value;
    return !out.empty();
}

} // namespace nyra

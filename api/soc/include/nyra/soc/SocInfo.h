#ifndef NYRA_SOC_SOCINFO_H
#define NYRA_SOC_SOCINFO_H

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "nyra/soc/SocTable.h"

namespace nyra {

// The process-wide access point to the SoC table: which chip this is and what it can do.
class SocInfo {
public:
    SocInfo() = default;
    SocInfo(const SocInfo &) = delete;
    SocInfo &operator=(const SocInfo &) = delete;

    SocTable table;
    // Explicit SoC model id used instead of the chip query; 0 for none. Set during configuration, read by any
    // thread.
    std::atomic<int32_t> modelOverride{0};
};

// Made (with its table) by the first call; concurrent first callers wait for that one construction.
SocInfo &socInfoInstance();

const SocRecord &socRecordById(const SocInfo &info, int32_t model);
// The record of the explicit model, else of the model the platform's chip family id maps to; the unknown
// record when neither names a known chip.
const SocRecord &currentSocRecord(const SocInfo &info);
// 0 when the current chip is unknown.
int32_t currentSocModel(const SocInfo &info);
void setSocModelOverride(SocInfo &info, int32_t model);
void clearSocModelOverride(SocInfo &info);
// The explicitly set model id (kAnySocModel for the placeholder), 0 when none is set.
int32_t explicitSocModel(const SocInfo &info);
void useDefaultSocModelIfUnset(SocInfo &info);
bool isSocSupported(const SocInfo &info, int32_t model);
bool isCurrentSocSupported(const SocInfo &info);
// The same question under the name the API layer asks it: whether the current chip has a DSP this backend
// knows.
inline bool currentSocArch(const SocInfo &info) {
    return isCurrentSocSupported(info);
}
// Renames the record found to the name asked for (see SocTable::modelIdByName).
int32_t socModelIdByName(SocInfo &info, const std::string &name);
std::string socNameById(const SocInfo &info, int32_t model);
int32_t defaultSocModel(const SocInfo &info);
const SocRecord &socRecordByIndex(const SocInfo &info, int32_t index);
bool addSocChipFamilyId(SocInfo &info, int32_t model, uint32_t familyId);

// The model chip family id `familyId` stands for: family 0 reads as 105 + 30, families 105 to 167 from the
// table, 0 for every other.
int32_t socModelOfChipFamily(uint32_t familyId);

bool isCurrentSocV68OrLater();
bool currentSocSupportsFp16();
// "V73" for 73; empty for an architecture without name.
std::string dspArchName(int32_t arch);
// Upper-cases the comma-separated list and appends its tokens to `out`; always true.
bool splitSocNameList(std::string list, std::vector<std::string> &out);
// The platform's chip family id, asked once per process.
uint32_t cachedChipFamilyId();
std::string productSku();
uint32_t alternateChipId();
uint64_t alternateChipId64();
const SocRecord &detectedSocRecord(const SocTable &table);
// The value of a "Product_Flavor" line, trimmed of ': ",' and line feeds; false when there is none.
bool parseProductFlavorLine(const std::string &line, std::string &out);

} // namespace nyra

#endif

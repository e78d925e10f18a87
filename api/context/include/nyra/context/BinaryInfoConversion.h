#ifndef NYRA_CONTEXT_BINARYINFOCONVERSION_H
#define NYRA_CONTEXT_BINARYINFOCONVERSION_H

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "nyra/NyraSystemContext.h"
#include "nyra/context/binary_info_generated.h"

namespace nyra {

// Extension bytes of hardware devices and cores travel beside the C structures, whose extension pointers stay
// null: devices keyed by device id, cores by (device id << 32) | core id.
using DeviceInfoExtensions = std::unordered_map<uint32_t, std::vector<uint8_t>>;
using CoreInfoExtensions = std::unordered_map<uint64_t, std::vector<uint8_t>>;

// Generated tables derive privately from flatbuffers::Table; its vtable queries are reached through this view.
template <class T> const flatbuffers::Table *asTable(const T *table) {
    return reinterpret_cast<const flatbuffers::Table *>(table);
}

inline uint64_t coreInfoExtensionKey(uint32_t deviceId, uint32_t coreId) {
    return (static_cast<uint64_t>(deviceId) << 32) | coreId;
}

// Code conversions between the API and the record; each is its own inverse. Unknown codes become 0x7fffffff.
uint32_t convertTensorTypeCode(uint32_t code);
uint32_t convertDataTypeCode(uint32_t code);
uint32_t convertDefinitionCode(uint32_t code);
uint32_t convertMemTypeCode(uint32_t code);
uint32_t convertSparseLayoutCode(uint32_t code);
uint32_t convertQuantizationEncodingCode(uint32_t code);

bool binaryInfoToRecord(flatbuffers::FlatBufferBuilder &builder, const NyraSystemContext_BinaryInfo_t &info,
                        flatbuffers::Offset<binfo::BinaryInfo> *out, const DeviceInfoExtensions &deviceExtensions,
                        const CoreInfoExtensions &coreExtensions);

// The record must have been verified. On failure nothing stays allocated in out.
bool recordToBinaryInfo(const binfo::BinaryInfo *record, NyraSystemContext_BinaryInfo_t *out,
                        DeviceInfoExtensions &deviceExtensions, CoreInfoExtensions &coreExtensions, bool shortHeader);

// On failure whatever the copy had allocated is released again.
bool deepCopyBinaryInfo(NyraSystemContext_BinaryInfo_t *dst, const NyraSystemContext_BinaryInfo_t *src);
bool deepCopyPlatformInfo(NyraDevice_PlatformInfo_t *dst, const NyraDevice_PlatformInfo_t *src);

// Releases everything the structure owns, by its version; false (nothing released) for an unknown version.
bool freeBinaryInfo(NyraSystemContext_BinaryInfo_t *info);

// Pieces of the release that the conversions share.
void freeTensorContents(Nyra_Tensor_t &tensor);
void freeTensorArray(Nyra_Tensor_t *&tensors, uint32_t count);
void freePlatformInfo(NyraDevice_PlatformInfo_t *&platformInfo);

} // namespace nyra

#endif

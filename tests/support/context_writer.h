#ifndef TESTS_SUPPORT_CONTEXT_WRITER_H
#define TESTS_SUPPORT_CONTEXT_WRITER_H

// Composes context-binary containers for the readers: every minor version, either byte order, the blob after
// the record or inside it (32-bit or 64-bit vector), around a binary-information record built from the
// system's C structures.

#include <cstdint>
#include <string>
#include <vector>

#include "nyra/NyraSystemContext.h"
#include "nyra/context/BinaryInfoConversion.h"

namespace support {

using Bytes = std::vector<uint8_t>;

// A binary information whose memory comes from the C allocator, released by version when it goes.
class OwnedBinaryInfo {
public:
    OwnedBinaryInfo();
    explicit OwnedBinaryInfo(const NyraSystemContext_BinaryInfo_t &adopt) : info_(adopt) {}
    ~OwnedBinaryInfo();
    OwnedBinaryInfo(const OwnedBinaryInfo &) = delete;
    OwnedBinaryInfo &operator=(const OwnedBinaryInfo &) = delete;
    NyraSystemContext_BinaryInfo_t &operator*() { return info_; }
    NyraSystemContext_BinaryInfo_t *operator->() { return &info_; }
    NyraSystemContext_BinaryInfo_t *get() { return &info_; }

private:
    NyraSystemContext_BinaryInfo_t info_;
};

// A binary information of the given version (1 to 3) with two context tensors, three graphs (of versions 1,
// 2 and 3), every quantization encoding the record carries, and for versions 2 and 3 two devices of two cores.
void fillSampleBinaryInfo(NyraSystemContext_BinaryInfo_t *info, uint32_t version);

// A binary information of the given version with the sample's build, API versions and devices around the given
// context tensors and graphs, whose malloc'ed memory it takes.
void fillBinaryInfo(NyraSystemContext_BinaryInfo_t *info, uint32_t version, std::vector<Nyra_Tensor_t> contextTensors,
                    std::vector<NyraSystemContext_GraphInfo_t> graphs, uint64_t contextBlobSize,
                    Nyra_Version_t contextBlobVersion);

// One malloc'ed tensor description; the fields not named are zero or undefined.
Nyra_Tensor_t makeTensor(uint32_t version, uint32_t id, const char *name, std::vector<uint32_t> dims);

// Empty string when the two structures describe the same binary, else the path of the first difference.
std::string diffBinaryInfo(const NyraSystemContext_BinaryInfo_t &a, const NyraSystemContext_BinaryInfo_t &b);
std::string diffTensor(const Nyra_Tensor_t &a, const Nyra_Tensor_t &b);

enum class BlobPlacement {
    AfterRecord,        // version 2.3: the blob region follows the record
    InBlobField,        // older minors: root field 1, a [ubyte] vector
    InBlob64Field,      // older minors: root field 2, a 64-bit vector at a 64-bit offset
    EmptyBlobAndBlob64, // field 1 present but empty, the blob in field 2
};

// A binary-information record with the structure in field 0 and the blob where placement says.
Bytes writeBinaryInfoRecord(const NyraSystemContext_BinaryInfo_t &info, BlobPlacement placement, const Bytes &blob,
                            const nyra::DeviceInfoExtensions &deviceExtensions = {},
                            const nyra::CoreInfoExtensions &coreExtensions = {});

struct ContainerLayout {
    uint8_t major = 2;
    uint8_t minor = 3;
    uint8_t third = 0;
    bool bigEndian = false; // minor 3 only: byte-order flag 0 and big-endian size fields
    uint64_t padding = 0;   // minor 3 only: zero bytes between record and blob
};

// Header, record, padding and (minor 3) the blob. For older minors the blob must already be in the record.
Bytes writeContainer(const ContainerLayout &layout, const Bytes &record, const Bytes &blob);

// Everything at once: the record placement follows the minor version (older minors use blobField).
Bytes composeContainer(const ContainerLayout &layout, const NyraSystemContext_BinaryInfo_t &info, const Bytes &blob,
                       BlobPlacement blobField = BlobPlacement::InBlobField);

Bytes sampleBlob(size_t size, uint8_t seed = 0x5a);

} // namespace support

#endif

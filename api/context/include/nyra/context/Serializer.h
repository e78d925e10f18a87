#ifndef NYRA_CONTEXT_SERIALIZER_H
#define NYRA_CONTEXT_SERIALIZER_H

#include <cstdint>
#include <memory>

#include "nyra/NyraSystemContext.h"
#include "nyra/context/BinaryInfoConversion.h"
#include "nyra/foundation/StatusCodes.h"

namespace flatbuffers {
class FlatBufferBuilder;
}

namespace nyra {

// Writes and reads the context-binary container: a fixed header, the binary-information record, zero padding
// and the backend's context blob. Writes no log messages; callers turn its codes into messages.
class Serializer {
public:
    static constexpr uint64_t kBaseHeaderSize = 16;
    static constexpr uint64_t kHeaderSize = 40;
    static constexpr uint64_t kShortHeaderSize = 12;
    static constexpr uint8_t kMajorVersion = 2;
    static constexpr uint8_t kMinorVersion = 3;
    // Offsets of the header fields.
    static constexpr uint64_t kMajorByte = 3;
    static constexpr uint64_t kMinorByte = 7;
    static constexpr uint64_t kThirdVersionByte = 11;
    static constexpr uint64_t kByteOrderByte = 15;
    static constexpr uint64_t kRecordSizeField = 16;
    static constexpr uint64_t kBlobOffsetField = 24;
    static constexpr uint64_t kBlobSizeField = 32;
    static constexpr uint64_t kBuilderInitialSize = 1024;
    // setContextBlob flag: embed a copy instead of the caller's memory.
    static constexpr uint32_t kCopyBlob = 1;

    Serializer();
    ~Serializer();
    Serializer(const Serializer &) = delete;
    Serializer &operator=(const Serializer &) = delete;

    Status setBinaryInfo(const NyraSystemContext_BinaryInfo_t *info);
    Status setContextBlob(const void *blob, uint64_t size, uint32_t flags);
    Status setDeviceInfoExtension(uint32_t deviceId, const void *data, uint64_t size);
    Status setCoreInfoExtension(uint32_t deviceId, uint32_t coreId, const void *data, uint64_t size);
    Status setBlobAlignment(uint32_t alignment);

    Status buildBinaryInfo(uint64_t *totalSize);
    Status writeContextBinary(void *buffer, uint64_t bufferSize, uint64_t *writtenSize);

    // Step by step: the caller places the blob itself.
    Status setOutputBuffer(void *buffer, uint64_t bufferSize);
    Status writeHeaderAndInfo();
    Status writeContextBlobAt(const void *src, uint64_t count, uint64_t offset);
    Status zeroPadding(void *buffer);

    static Status getContextBlob(const void *buffer, uint64_t size, const void **blob, uint64_t *blobSize,
                                 Nyra_Version_t *coreApiVersion = nullptr, Nyra_Version_t *backendApiVersion = nullptr);

    Status parseContextBinary(const void *buffer, uint64_t size);
    // The system library's name for the same reading.
    Status loadBinaryInfo(const void *buffer, uint64_t size) { return parseContextBinary(buffer, size); }
    Status getBinaryInfo(const NyraSystemContext_BinaryInfo_t **info, uint64_t *size) const;
    Status getParsedContextBlob(const void **blob, uint64_t *size) const;

    const DeviceInfoExtensions &deviceInfoExtensions() const { return deviceInfoExtensions_; }
    const CoreInfoExtensions &coreInfoExtensions() const { return coreInfoExtensions_; }

    Status writeBaseHeader(void *buffer) const;
    Status writeExtendedHeader(void *buffer) const;

    // Header helpers on the container's first bytes; size is what the caller has of them.
    static Status setHeaderBlobSize(void *buffer, uint64_t size, uint64_t blobSize);
    static Status readHeaderSizes(const void *buffer, uint64_t size, uint64_t *recordSize, uint64_t *blobOffset,
                                  uint64_t *blobSize);
    static Status getHeaderVersion(const void *buffer, uint64_t size, uint8_t *major, uint8_t *minor, uint8_t *third);
    static Status checkHeaderVersion(const void *buffer, uint64_t size);
    static bool isShortHeader(const void *buffer, uint64_t size);
    static bool hasHeaderSizes(const void *buffer, uint64_t size);

private:
    void releaseBinaryInfo();
    uint64_t headerAndRecordSize() const { return kHeaderSize + recordSize_; }

    uint64_t totalSize_ = 0;
    uint8_t *outputBuffer_ = nullptr;
    NyraSystemContext_BinaryInfo_t binaryInfo_{};
    const uint8_t *record_ = nullptr;
    bool hasBinaryInfo_ = false;
    uint64_t recordSize_ = 0;
    std::unique_ptr<uint8_t[]> ownedBlob_;
    const uint8_t *blob_ = nullptr;
    DeviceInfoExtensions deviceInfoExtensions_;
    CoreInfoExtensions coreInfoExtensions_;
    const uint8_t *parsedBlob_ = nullptr;
    uint64_t blobSize_ = 0;
    std::unique_ptr<flatbuffers::FlatBufferBuilder> builder_;
    uint64_t padding_ = 0;
    uint64_t blobAlignment_ = 1;
    uint64_t blobOffset_ = 0;
    // Size given to setContextBlob, which a write never exceeds.
    uint64_t recordedBlobSize_ = 0;
};

} // namespace nyra

#endif

#include "nyra/context/Serializer.h"

#include <cstring>

#include "nyra/context/BinaryInfoRecord.h"
#include "nyra/foundation/BoundedCopy.h"

namespace nyra {

namespace {

const uint8_t *bytesOf(const void *p) {
    return static_cast<const uint8_t *>(p);
}

// The three size fields are little-endian when the byte-order flag is set, big-endian when it is 0.
uint64_t readSizeField(const uint8_t *header, uint64_t offset) {
    const bool littleEndian = header[Serializer::kByteOrderByte] != 0;
    uint64_t value = 0;
    for (unsigned k = 0; k < 8; ++k) {
        const unsigned index = littleEndian ? k : 7 - k;
        value |= static_cast<uint64_t>(header[offset + index]) << (8 * k);
    }
    return value;
}

void writeSizeField(uint8_t *header, uint64_t offset, uint64_t value) {
    const bool littleEndian = header[Serializer::kByteOrderByte] != 0;
    for (unsigned k = 0; k < 8; ++k) {
        const unsigned index = littleEndian ? k : 7 - k;
        header[offset + index] = static_cast<uint8_t>(value >> (8 * k));
    }
}

uint64_t recordOffsetOfOlderMinor(uint8_t minor) {
    return minor < 2 ? Serializer::kShortHeaderSize : Serializer::kBaseHeaderSize;
}

// A minor-3 header's record must fit between the header and the blob, and the blob must end the buffer.
Status checkMinor3Layout(uint64_t size, uint64_t recordSize, uint64_t blobOffset, uint64_t blobSize) {
    if (blobOffset > size || blobSize != size - blobOffset) return status::kSystemMalformedBinary;
    if (blobOffset < Serializer::kHeaderSize || recordSize > blobOffset - Serializer::kHeaderSize)
        return status::kSystemMalformedBinary;
    return status::kSuccess;
}

} // namespace

Serializer::Serializer() {
    std::memset(&binaryInfo_, 0, sizeof(binaryInfo_));
    binaryInfo_.version = NYRA_SYSTEM_CONTEXT_BINARY_INFO_UNDEFINED;
}

Serializer::~Serializer() {
    releaseBinaryInfo();
}

void Serializer::releaseBinaryInfo() {
    if (hasBinaryInfo_) freeBinaryInfo(&binaryInfo_);
    std::memset(&binaryInfo_, 0, sizeof(binaryInfo_));
    binaryInfo_.version = NYRA_SYSTEM_CONTEXT_BINARY_INFO_UNDEFINED;
    hasBinaryInfo_ = false;
}

Status Serializer::setBinaryInfo(const NyraSystemContext_BinaryInfo_t *info) {
    if (info == nullptr) return status::kSystemInvalidArgument;
    releaseBinaryInfo();
    hasBinaryInfo_ = deepCopyBinaryInfo(&binaryInfo_, info);
    return hasBinaryInfo_ ? status::kSuccess : status::kSystemOperationFailed;
}

Status Serializer::setContextBlob(const void *blob, uint64_t size, uint32_t flags) {
    if (blob == nullptr || size == 0) return status::kSystemInvalidArgument;
    if ((flags & kCopyBlob) != 0) {
        auto copy = std::make_unique_for_overwrite<uint8_t[]>(size);
        boundedMemcpy(copy.get(), size, blob, size);
        ownedBlob_ = std::move(copy);
        blob_ = ownedBlob_.get();
    } else {
        ownedBlob_.reset();
        blob_ = bytesOf(blob);
    }
    recordedBlobSize_ = size;
    blobSize_ = size;
    return status::kSuccess;
}

Status Serializer::setDeviceInfoExtension(uint32_t deviceId, const void *data, uint64_t size) {
    if (data == nullptr || size == 0 || size > UINT32_MAX || deviceInfoExtensions_.count(deviceId) != 0)
        return status::kSystemInvalidArgument;
    deviceInfoExtensions_.emplace(deviceId, std::vector<uint8_t>(bytesOf(data), bytesOf(data) + size));
    return status::kSuccess;
}

Status Serializer::setCoreInfoExtension(uint32_t deviceId, uint32_t coreId, const void *data, uint64_t size) {
    const uint64_t key = coreInfoExtensionKey(deviceId, coreId);
    if (data == nullptr || size == 0 || size > UINT32_MAX || coreInfoExtensions_.count(key) != 0)
        return status::kSystemInvalidArgument;
    coreInfoExtensions_.emplace(key, std::vector<uint8_t>(bytesOf(data), bytesOf(data) + size));
    return status::kSuccess;
}

Status Serializer::setBlobAlignment(uint32_t alignment) {
    if (alignment == 0) return status::kSystemInvalidArgument;
    blobAlignment_ = alignment;
    return status::kSuccess;
}

Status Serializer::buildBinaryInfo(uint64_t *totalSize) {
    if (totalSize == nullptr) return status::kSystemInvalidArgument;
    if (!hasBinaryInfo_) return status::kSystemMalformedBinary;
    // A fresh builder per build: a failed build keeps the previous record and layout.
    auto builder = std::make_unique<flatbuffers::FlatBufferBuilder>(kBuilderInitialSize);
    const uint8_t *record = nullptr;
    uint64_t recordSize = 0;
    if (buildBinaryInfoRecord(*builder, binaryInfo_, &record, &recordSize, deviceInfoExtensions_,
                              coreInfoExtensions_) != kRecordOk)
        return status::kSystemOperationFailed;
    builder_ = std::move(builder);
    record_ = record;
    recordSize_ = recordSize;
    const uint64_t r = (kHeaderSize + recordSize_) % blobAlignment_;
    padding_ = r != 0 ? blobAlignment_ - r : 0;
    blobSize_ = recordedBlobSize_;
    totalSize_ = kHeaderSize + recordSize_ + padding_ + blobSize_;
    *totalSize = totalSize_;
    return status::kSuccess;
}

Status Serializer::writeContextBinary(void *buffer, uint64_t bufferSize, uint64_t *writtenSize) {
    if (buffer == nullptr || writtenSize == nullptr) return status::kSystemInvalidArgument;
    if (!hasBinaryInfo_ || record_ == nullptr) return status::kSystemMalformedBinary;
    const uint64_t blobOffset = headerAndRecordSize() + padding_;
    if (bufferSize < blobOffset) return status::kSystemInvalidArgument;
    const uint64_t region = bufferSize - blobOffset;
    if (blob_ != nullptr) {
        // A blob cut short would still read as a valid container: refuse instead. A larger buffer gets a
        // container that ends with the blob.
        if (region < recordedBlobSize_) return status::kSystemInvalidArgument;
        blobSize_ = recordedBlobSize_;
    } else {
        blobSize_ = region;
    }
    outputBuffer_ = static_cast<uint8_t *>(buffer);
    totalSize_ = blobOffset + blobSize_;
    if (Status st = writeHeaderAndInfo(); st != status::kSuccess) return st;
    if (blob_ != nullptr) boundedMemcpy(outputBuffer_ + blobOffset_, blobSize_, blob_, recordedBlobSize_);
    *writtenSize = totalSize_;
    return status::kSuccess;
}

Status Serializer::setOutputBuffer(void *buffer, uint64_t bufferSize) {
    const uint64_t blobOffset = headerAndRecordSize() + padding_;
    if (buffer == nullptr || bufferSize < blobOffset) return status::kSystemInvalidArgument;
    outputBuffer_ = static_cast<uint8_t *>(buffer);
    totalSize_ = bufferSize;
    blobSize_ = bufferSize - blobOffset;
    return status::kSuccess;
}

Status Serializer::writeHeaderAndInfo() {
    if (!hasBinaryInfo_ || record_ == nullptr) return status::kSystemMalformedBinary;
    blobOffset_ = headerAndRecordSize() + padding_;
    if (outputBuffer_ == nullptr || blobOffset_ > totalSize_) return status::kSystemInvalidArgument;
    writeBaseHeader(outputBuffer_);
    writeExtendedHeader(outputBuffer_);
    zeroPadding(outputBuffer_);
    boundedMemcpy(outputBuffer_ + kHeaderSize, recordSize_, record_, recordSize_);
    return status::kSuccess;
}

Status Serializer::writeContextBlobAt(const void *src, uint64_t count, uint64_t offset) {
    if (src == nullptr || outputBuffer_ == nullptr) return status::kSystemInvalidArgument;
    if (offset > blobSize_ || count > blobSize_ - offset) return status::kSystemInvalidArgument;
    const uint64_t blobOffset = headerAndRecordSize() + padding_;
    boundedMemcpy(outputBuffer_ + blobOffset + offset, count, src, count);
    return status::kSuccess;
}

Status Serializer::zeroPadding(void *buffer) {
    if (buffer == nullptr) return status::kSystemInvalidArgument;
    if (padding_ != 0) std::memset(static_cast<uint8_t *>(buffer) + headerAndRecordSize(), 0, padding_);
    return status::kSuccess;
}

Status Serializer::writeBaseHeader(void *buffer) const {
    if (buffer == nullptr) return status::kSystemInvalidArgument;
    auto *h = static_cast<uint8_t *>(buffer);
    std::memset(h, 0, kBaseHeaderSize);
    h[kMajorByte] = kMajorVersion;
    h[kMinorByte] = kMinorVersion;
    h[kThirdVersionByte] = 0;
    return status::kSuccess;
}

Status Serializer::writeExtendedHeader(void *buffer) const {
    if (buffer == nullptr) return status::kSystemInvalidArgument;
    auto *h = static_cast<uint8_t *>(buffer);
    std::memset(h + kBaseHeaderSize, 0, kHeaderSize - kBaseHeaderSize);
    h[kByteOrderByte] = 1;
    writeSizeField(h, kRecordSizeField, recordSize_);
    writeSizeField(h, kBlobOffsetField, headerAndRecordSize() + padding_);
    writeSizeField(h, kBlobSizeField, blobSize_);
    return status::kSuccess;
}

Status Serializer::setHeaderBlobSize(void *buffer, uint64_t size, uint64_t blobSize) {
    if (buffer == nullptr || size < kHeaderSize) return status::kSystemInvalidArgument;
    writeSizeField(static_cast<uint8_t *>(buffer), kBlobSizeField, blobSize);
    return status::kSuccess;
}

Status Serializer::readHeaderSizes(const void *buffer, uint64_t size, uint64_t *recordSize, uint64_t *blobOffset,
                                   uint64_t *blobSize) {
    if (buffer == nullptr || recordSize == nullptr || blobOffset == nullptr || blobSize == nullptr)
        return status::kSystemInvalidArgument;
    if (size < kHeaderSize) return status::kSystemMalformedBinary;
    const uint8_t *h = bytesOf(buffer);
    *recordSize = readSizeField(h, kRecordSizeField);
    *blobOffset = readSizeField(h, kBlobOffsetField);
    *blobSize = readSizeField(h, kBlobSizeField);
    return status::kSuccess;
}

Status Serializer::getHeaderVersion(const void *buffer, uint64_t size, uint8_t *major, uint8_t *minor, uint8_t *third) {
    if (buffer == nullptr || size < kShortHeaderSize) return status::kSystemInvalidArgument;
    const uint8_t *h = bytesOf(buffer);
    if (major != nullptr) *major = h[kMajorByte];
    if (minor != nullptr) *minor = h[kMinorByte];
    if (third != nullptr) *third = h[kThirdVersionByte];
    return status::kSuccess;
}

Status Serializer::checkHeaderVersion(const void *buffer, uint64_t size) {
    // A buffer too short to hold the version counts as version 0.0.
    const bool readable = buffer != nullptr && size > kMinorByte;
    const uint8_t major = readable ? bytesOf(buffer)[kMajorByte] : 0;
    const uint8_t minor = readable ? bytesOf(buffer)[kMinorByte] : 0;
    return major == kMajorVersion && minor <= kMinorVersion ? status::kSuccess : status::kSystemInvalidArgument;
}

bool Serializer::isShortHeader(const void *buffer, uint64_t size) {
    if (buffer == nullptr || size <= kMinorByte) return true;
    const uint8_t major = bytesOf(buffer)[kMajorByte];
    const uint8_t minor = bytesOf(buffer)[kMinorByte];
    return major < 2 || (major == 2 && minor < 2);
}

bool Serializer::hasHeaderSizes(const void *buffer, uint64_t size) {
    if (buffer == nullptr || size <= kMinorByte) return false;
    return bytesOf(buffer)[kMajorByte] > 1 && bytesOf(buffer)[kMinorByte] > 2;
}

Status Serializer::getContextBlob(const void *buffer, uint64_t size, const void **blob, uint64_t *blobSize,
                                  Nyra_Version_t *coreApiVersion, Nyra_Version_t *backendApiVersion) {
    if (buffer == nullptr || blob == nullptr || blobSize == nullptr) return status::kSystemInvalidArgument;
    // Too short to carry a version: not a container.
    if (size <= kMinorByte) return status::kSystemMalformedBinary;
    if (checkHeaderVersion(buffer, size) != status::kSuccess) return status::kSystemInvalidArgument;
    const uint8_t *base = bytesOf(buffer);
    const uint8_t minor = base[kMinorByte];
    const bool wantVersions = coreApiVersion != nullptr || backendApiVersion != nullptr;
    if (minor == kMinorVersion) {
        uint64_t recordSize = 0, blobOffset = 0, size64 = 0;
        if (Status st = readHeaderSizes(buffer, size, &recordSize, &blobOffset, &size64); st != status::kSuccess)
            return st;
        if (Status st = checkMinor3Layout(size, recordSize, blobOffset, size64); st != status::kSuccess) return st;
        if (wantVersions) {
            if (verifyBinaryInfoRecord(base + kHeaderSize, recordSize) != kRecordOk)
                return status::kSystemMalformedBinary;
            if (getVersionsFromRecord(base + kHeaderSize, recordSize, coreApiVersion, backendApiVersion) != kRecordOk)
                return status::kSystemOperationFailed;
        }
        *blob = base + blobOffset;
        *blobSize = size64;
        return status::kSuccess;
    }
    const uint64_t recordOffset = recordOffsetOfOlderMinor(minor);
    if (size < recordOffset) return status::kSystemMalformedBinary;
    const uint8_t *record = base + recordOffset;
    const uint64_t recordLength = size - recordOffset;
    if (verifyBinaryInfoRecord(record, recordLength) != kRecordOk) return status::kSystemMalformedBinary;
    const uint8_t *found = nullptr;
    uint64_t foundSize = 0;
    if (getBlobFromRecord(record, recordLength, &found, &foundSize, coreApiVersion, backendApiVersion) != kRecordOk)
        return status::kSystemOperationFailed;
    *blob = found;
    *blobSize = foundSize;
    return status::kSuccess;
}

Status Serializer::parseContextBinary(const void *buffer, uint64_t size) {
    if (buffer == nullptr || size <= kHeaderSize) return status::kSystemInvalidArgument;
    if (checkHeaderVersion(buffer, size) != status::kSuccess) return status::kSystemInvalidArgument;
    const uint8_t *base = bytesOf(buffer);
    const uint8_t minor = base[kMinorByte];
    const bool shortHeader = isShortHeader(buffer, size);
    const uint8_t *record = nullptr;
    uint64_t recordLength = 0, blobOffset = 0, headerBlobSize = 0;
    if (minor == kMinorVersion) {
        if (Status st = readHeaderSizes(buffer, size, &recordLength, &blobOffset, &headerBlobSize);
            st != status::kSuccess)
            return st;
        if (Status st = checkMinor3Layout(size, recordLength, blobOffset, headerBlobSize); st != status::kSuccess)
            return st;
        record = base + kHeaderSize;
    } else {
        const uint64_t recordOffset = recordOffsetOfOlderMinor(minor);
        record = base + recordOffset;
        recordLength = size - recordOffset;
    }
    if (!builder_) builder_ = std::make_unique<flatbuffers::FlatBufferBuilder>(kBuilderInitialSize);
    // Unpacked aside first: a failed parse leaves what an earlier one unpacked, a successful one replaces it.
    NyraSystemContext_BinaryInfo_t unpacked;
    DeviceInfoExtensions deviceExtensions;
    CoreInfoExtensions coreExtensions;
    const uint8_t *embedded = nullptr;
    uint64_t embeddedSize = 0;
    if (parseBinaryInfoRecord(record, recordLength, shortHeader, &unpacked, &embedded, &embeddedSize, deviceExtensions,
                              coreExtensions) != kRecordOk)
        return status::kSystemOperationFailed;
    releaseBinaryInfo();
    binaryInfo_ = unpacked;
    deviceInfoExtensions_ = std::move(deviceExtensions);
    coreInfoExtensions_ = std::move(coreExtensions);
    if (minor == kMinorVersion) {
        parsedBlob_ = base + blobOffset;
        blobSize_ = headerBlobSize;
    } else {
        parsedBlob_ = embedded;
        blobSize_ = embeddedSize;
    }
    // getBinaryInfo's size: the length of the record just read.
    recordSize_ = recordLength;
    hasBinaryInfo_ = true;
    return status::kSuccess;
}

Status Serializer::getBinaryInfo(const NyraSystemContext_BinaryInfo_t **info, uint64_t *size) const {
    if (size != nullptr) *size = recordSize_;
    if (info == nullptr) return status::kSystemInvalidArgument;
    *info = &binaryInfo_;
    return status::kSuccess;
}

Status Serializer::getParsedContextBlob(const void **blob, uint64_t *size) const {
    if (blob == nullptr || size == nullptr) return status::kSystemInvalidArgument;
    if (blobSize_ == 0 || parsedBlob_ == nullptr) return status::kSystemMalformedBinary;
    *blob = parsedBlob_;
    *size = blobSize_;
    return status::kSuccess;
}

} // namespace nyra

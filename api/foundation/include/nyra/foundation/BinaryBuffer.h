#ifndef NYRA_FOUNDATION_BINARYBUFFER_H
#define NYRA_FOUNDATION_BINARYBUFFER_H

#include <cstdint>
#include <string>

namespace nyra {

// Bounded byte reader and writer with one cursor. Every item occupies its length rounded up to 8 bytes; the
// padding is neither written nor read. A buffer made without memory only counts what would be written.
class BinaryBuffer {
public:
    static constexpr int kMagicBlockWrite = 1;

    BinaryBuffer(void *start, uint64_t size, uint64_t startOffset = 0);
    // Counting mode from an initial size (rounded up to 8).
    explicit BinaryBuffer(uint64_t initialSize);
    virtual ~BinaryBuffer() = default;

    bool isCounting() const { return base_ == nullptr; }
    // Total size, or the running size of a counting buffer.
    uint64_t size() const { return size_; }
    uint64_t offset() const { return pos_; }
    uint8_t *start() const { return base_; }
    uint8_t *cursor() const { return base_ == nullptr ? nullptr : base_ + pos_; }
    // Bytes between the cursor and the end (0 once the cursor has passed it).
    uint64_t remaining() const { return pos_ >= size_ ? 0 : size_ - pos_; }

    bool readBytes(uint64_t n, void *dest);
    bool writeBytes(uint64_t n, const void *src);
    bool writeU64(uint64_t value);
    bool writeU32AsU64(uint32_t value);
    bool readU64(uint64_t *value) { return readBytes(8, value); }
    bool readU32(uint32_t *value) { return readBytes(4, value); }
    bool writeU32(uint32_t value) { return writeBytes(4, &value); }
    void skip(uint64_t n);
    bool readSize(uint32_t *size);
    bool readString(std::string *out);
    bool writeString(const std::string &s);
    bool takeBytes(uint64_t n, const uint8_t **out);
    // Mode kMagicBlockWrite writes the magic and *size; any other mode reads and checks them. Returns the
    // block's first byte (null on a counting buffer or on failure) and moves the cursor past the block.
    uint8_t *accessMagicBlock(uint64_t *size, int mode, uint64_t magic);
    // The same two operations under the names the context readers use.
    bool viewBytes(uint64_t n, const uint8_t **out) { return takeBytes(n, out); }
    uint8_t *readMagic(uint64_t *size, int mode, uint64_t magic) { return accessMagicBlock(size, mode, magic); }

    // Reads a 64-bit value: true when it is the magic, else logged.
    bool checkMagic(uint64_t magic);
    bool writeMagicAndSize(uint64_t size, uint64_t magic);
    bool readMagicAndSize(uint32_t *size, uint64_t magic);
    // True (and logged) when n bytes, unrounded, would pass the end.
    bool wouldOverflow(uint64_t n);
    static uint64_t copyOut(void *dest, uint64_t destSize, const void *src, uint64_t srcSize);

    static uint64_t alignUp8(uint64_t n) { return n % 8 == 0 ? n : n + (8 - n % 8); }
    static uint64_t alignUp128(uint64_t n) { return n % 128 == 0 ? n : n + (128 - n % 128); }

private:
    // True when an item of n bytes (rounded) fits behind the cursor; logs the overflow otherwise.
    bool fits(uint64_t n, uint64_t *rounded);

    uint8_t *base_;
    uint64_t size_;
    uint64_t pos_ = 0;
};

} // namespace nyra

#endif

/*
 * Reads and writes a sequence of fields in a memory block, each padded to a multiple of 8 bytes,
 * with one cursor moving through it. In counting mode nothing is copied: writes only add their
 * padded size to size_, so the same writing code can first measure and then fill. Reads and writes
 * of real memory pass through fits, which refuses and logs whatever would run past the end. A
 * refused field does not move the cursor, but fields handled before it in the same call stay
 * consumed.
 */
#include "nyra/foundation/BinaryBuffer.h"

#include <cstring>

#include "log/ApiLog.h"
#include "nyra/foundation/BoundedCopy.h"

namespace nyra {

namespace {

// n rounded up to 8; false when that does not fit in 64 bits.
bool roundUp8(uint64_t n, uint64_t *out) {
    // Adding 7 and clearing the low three bits takes 13 to 20 and then to 16, while 16 stays 16.
    // Above UINT64_MAX - 7 the addition would wrap to a small number.
    if (n > UINT64_MAX - 7) return false;
    *out = (n + 7) & ~uint64_t{7};
    return true;
}

void logMagicMismatch(uint64_t expected, uint64_t found);

} // namespace

BinaryBuffer::BinaryBuffer(void *start, uint64_t size, uint64_t startOffset)
    : base_(static_cast<uint8_t *>(start)), size_(size) {
    uint64_t rounded = 0;
    // An offset too large to round becomes the largest multiple of 8, which puts the cursor far
    // past the end of a real buffer, where fits refuses everything.
    if (!roundUp8(startOffset, &rounded)) rounded = UINT64_MAX & ~uint64_t{7};
    skip(rounded);
}

BinaryBuffer::BinaryBuffer(uint64_t initialSize) : base_(nullptr), size_(0) {
    uint64_t rounded = 0;
    // Starts with no memory and a size already rounded: 13 gives 16.
    size_ = roundUp8(initialSize, &rounded) ? rounded : UINT64_MAX & ~uint64_t{7};
}

namespace {
void logMagicMismatch(uint64_t expected, uint64_t found) {
    apiLog(kApiLogError, " <E> Magic check failed. Expecting %lx got %lx\n", static_cast<unsigned long>(expected),
           static_cast<unsigned long>(found));
}
} // namespace

bool BinaryBuffer::checkMagic(uint64_t magic) {
    uint64_t found = 0;
    // found starts at 0 so that a failed read still leaves a defined value for the log.
    if (readU64(&found) && found == magic) return true;
    logMagicMismatch(magic, found);
    return false;
}

// Order matters: readMagicAndSize expects the magic first and the size after it, 8 bytes each.
bool BinaryBuffer::writeMagicAndSize(uint64_t size, uint64_t magic) {
    return writeU64(magic) && writeU64(size);
}

bool BinaryBuffer::readMagicAndSize(uint32_t *size, uint64_t magic) {
    uint64_t found = 0;
    if (readU64(&found) && found == magic) return readSize(size);
    logMagicMismatch(magic, found);
    return false;
}

bool BinaryBuffer::wouldOverflow(uint64_t n) {
    if (isCounting()) return false;
    // The cursor may lie past the end after skip, so it is compared first; otherwise size_ - pos_
    // would wrap. n is taken unrounded here, unlike in fits.
    if (pos_ <= size_ && n <= size_ - pos_) return false;
    apiLog(kApiLogError,
           " <E> BinaryBuffer Overflow occurred! Current addr in the buffer: %p, size to read/write: %llu, buffer "
           "starting addr: %p,  total buffer size %llu\n",
           static_cast<void *>(base_ + (pos_ <= size_ ? pos_ : size_)), static_cast<unsigned long long>(n),
           static_cast<void *>(base_), static_cast<unsigned long long>(size_));
    return true;
}

uint64_t BinaryBuffer::copyOut(void *dest, uint64_t destSize, const void *src, uint64_t srcSize) {
    return boundedMemcpy(dest, destSize, src, srcSize);
}

// The padding must fit as well: with 12 bytes left, a field of 10 needs 16 and is refused. On
// success rounded is the distance the caller moves the cursor.
bool BinaryBuffer::fits(uint64_t n, uint64_t *rounded) {
    if (roundUp8(n, rounded) && pos_ <= size_ && *rounded <= size_ - pos_) return true;
    apiLog(kApiLogError,
           " <E> BinaryBuffer Overflow occurred! Current addr in the buffer: %p, size to read/write: %llu, buffer "
           "starting addr: %p,  total buffer size %llu\n",
           static_cast<void *>(base_ + (pos_ <= size_ ? pos_ : size_)), static_cast<unsigned long long>(n),
           static_cast<void *>(base_), static_cast<unsigned long long>(size_));
    return false;
}

bool BinaryBuffer::readBytes(uint64_t n, void *dest) {
    if (isCounting()) return false;
    uint64_t rounded = 0;
    if (!fits(n, &rounded)) return false;
    // A null dest skips the field: nothing is copied, yet the cursor moves on as usual.
    if (dest != nullptr && n != 0) std::memcpy(dest, base_ + pos_, n);
    pos_ += rounded;
    return true;
}

bool BinaryBuffer::writeBytes(uint64_t n, const void *src) {
    uint64_t rounded = 0;
    if (isCounting()) {
        // Checked before adding, so a total that would pass 64 bits fails and leaves size_ as it
        // was. src is not looked at while counting.
        if (!roundUp8(n, &rounded) || rounded > UINT64_MAX - size_) return false;
        size_ += rounded;
        return true;
    }
    if (!fits(n, &rounded)) return false;
    // Refused even when n is 0, with the cursor unmoved.
    if (src == nullptr) return false;
    if (n != 0) std::memcpy(base_ + pos_, src, n);
    pos_ += rounded;
    return true;
}

bool BinaryBuffer::writeU64(uint64_t value) {
    return writeBytes(8, &value);
}

bool BinaryBuffer::writeU32AsU64(uint32_t value) {
    return writeU64(value);
}

void BinaryBuffer::skip(uint64_t n) {
    // Saturates rather than wrapping, so that a later bounds check still sees a cursor past the end.
    if (isCounting())
        size_ = n > UINT64_MAX - size_ ? UINT64_MAX : size_ + n;
    else
        pos_ = n > UINT64_MAX - pos_ ? UINT64_MAX : pos_ + n;
}

bool BinaryBuffer::readSize(uint32_t *size) {
    uint64_t value = 0;
    if (!readU64(&value)) return false;
    // A wide value still succeeds after the warning, with its low 32 bits: 0x100000005 comes back
    // as 5.
    if ((value >> 32) != 0)
        apiLog(kApiLogWarning, " <%c> size_t being trucated, value is probably INVALID. d=%lx\n",
               apiLogLevelLetter(kApiLogWarning), static_cast<unsigned long>(value));
    *size = static_cast<uint32_t>(value);
    return true;
}

bool BinaryBuffer::readString(std::string *out) {
    uint32_t length = 0;
    if (!readSize(&length)) return false;
    // A length that cannot be there is refused before anything is allocated for it.
    if (length >= 0xFFFFFFF0u || (!isCounting() && length > remaining())) {
        uint64_t rounded = 0;
        // Called only for the overflow message it logs; its result does not matter, since the read
        // fails either way.
        if (!isCounting()) fits(length, &rounded);
        return false;
    }
    std::string s(length, '\0');
    if (!readBytes(length, s.data())) return false;
    // Assigned only after all bytes were read, so a failed read leaves the caller's string
    // unchanged.
    if (out != nullptr) *out = std::move(s);
    return true;
}

// The length goes first as 8 bytes, then the characters with padding and no terminator: "abc"
// takes 16 bytes, an empty string 8.
bool BinaryBuffer::writeString(const std::string &s) {
    if (!writeU64(s.size())) return false;
    return s.empty() ? writeBytes(0, "") : writeBytes(s.size(), s.data());
}

bool BinaryBuffer::takeBytes(uint64_t n, const uint8_t **out) {
    if (isCounting()) return false;
    uint64_t rounded = 0;
    if (!fits(n, &rounded)) return false;
    // Points into the buffer itself, so it is valid only as long as that memory is.
    if (out != nullptr) *out = base_ + pos_;
    pos_ += rounded;
    return true;
}

// Handles a magic, a size and a block of that size, and returns the block's start for the caller
// to read or fill. In write mode *size is the input; in any other mode it is set from the data.
uint8_t *BinaryBuffer::accessMagicBlock(uint64_t *size, int mode, uint64_t magic) {
    if (size == nullptr) return nullptr;
    if (mode == kMagicBlockWrite) {
        if (!writeU64(magic)) return nullptr;
        if (!writeU64(*size)) return nullptr;
    } else {
        uint64_t found = 0;
        if (!readU64(&found) || found != magic) {
            logMagicMismatch(magic, found);
            return nullptr;
        }
        if (!readU64(size)) return nullptr;
    }
    uint64_t rounded = 0;
    if (isCounting()) {
        if (!roundUp8(*size, &rounded) || rounded > UINT64_MAX - size_) return nullptr;
        size_ += rounded;
        // Null is also the answer when counting succeeds, so in that mode it does not signal
        // failure. For a size of 20 the total has grown by 8 + 8 + 24 = 40 bytes.
        return nullptr;
    }
    // The block must lie inside the buffer: its size comes from the data in read mode and from the caller
    // in write mode, and the block is read or filled through the pointer handed out.
    if (!fits(*size, &rounded)) return nullptr;
    uint8_t *block = base_ + pos_;
    pos_ += rounded;
    return block;
}

} // namespace nyra

#ifndef NYRA_CONTEXT_ALIGNEDRECORD_H
#define NYRA_CONTEXT_ALIGNEDRECORD_H

#include <cstdint>
#include <memory>
#include <new>

#include "nyra/foundation/BoundedCopy.h"

namespace nyra {

// FlatBuffers reads scalars in place, which needs them aligned in memory. A record that sits at an odd place in
// the caller's buffer is read from an aligned copy; pointers into it are mapped back to the caller's bytes.
// data() is null when the copy cannot be made.
class AlignedRecord {
public:
    static constexpr uint64_t kMaxCopy = 2147483647u;

    AlignedRecord(const uint8_t *record, uint64_t length) : original_(record), data_(record) {
        if (record != nullptr && reinterpret_cast<uintptr_t>(record) % alignof(uint64_t) != 0) {
            if (length > kMaxCopy) {
                data_ = nullptr;
                return;
            }
            copy_.reset(new (std::nothrow) uint64_t[(length + 7) / 8]);
            if (copy_ == nullptr) {
                data_ = nullptr;
                return;
            }
            boundedMemcpy(copy_.get(), length, record, length);
            data_ = reinterpret_cast<const uint8_t *>(copy_.get());
        }
    }
    const uint8_t *data() const { return data_; }
    const uint8_t *toOriginal(const uint8_t *p) const { return p == nullptr ? nullptr : original_ + (p - data_); }

private:
    const uint8_t *original_;
    const uint8_t *data_;
    std::unique_ptr<uint64_t[]> copy_;
};

} // namespace nyra

#endif

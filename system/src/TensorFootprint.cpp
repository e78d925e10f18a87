#include "TensorFootprint.h"

#include <algorithm>

namespace nyra::system {
namespace {

constexpr uint64_t kLargestFootprint = 0xFFFFFFFFull;

uint64_t align(uint64_t x, uint64_t a) {
    return (x + a - 1) / a * a;
}

uint64_t rgba8888(uint64_t h, uint64_t w) {
    return align(align((w + 15) / 16, 64) * align((h + 3) / 4, 16), 4096) + align(4 * w, 256) * align(h, 16);
}

uint64_t nv12(uint64_t h, uint64_t w) {
    const uint64_t hh = h / 2;
    const uint64_t hw = w / 2;
    return align(align((w + 31) / 32, 64) * align((h + 7) / 8, 16), 4096) +
           align(align((hw + 15) / 16, 64) * align((hh + 7) / 8, 16), 4096) + align(w, 128) * align(h, 32) +
           align(2 * hw, 128) * align(hh, 32);
}

} // namespace

float dataTypeSizeInBytes(uint32_t dataType) {
    // The widths each class (the high byte) has: bit 0 for 4 bits, then 8, 16, 32 and 64 bits.
    constexpr uint8_t kWidthsOfClass[] = {0x1E, 0x1E, 0x1C, 0x0F, 0x0F, 0x02};
    constexpr float kBytes[] = {0.5f, 1.0f, 2.0f, 4.0f, 8.0f};
    const uint32_t cls = dataType >> 8;
    int width = -1;
    switch (dataType & 0xFF) {
    case 0x04:
        width = 0;
        break;
    case 0x08:
        width = 1;
        break;
    case 0x16:
        width = 2;
        break;
    case 0x32:
        width = 3;
        break;
    case 0x64:
        width = 4;
        break;
    default:
        return 0.0f;
    }
    if (cls >= sizeof kWidthsOfClass || (kWidthsOfClass[cls] & (1u << width)) == 0) return 0.0f;
    return kBytes[width];
}

bool tensorFootprint(uint32_t dataFormat, uint32_t dataType, uint32_t rank, const uint32_t *dimensions,
                     uint64_t *bytes) {
    uint64_t total = 0;
    switch (dataFormat) {
    case 0: {
        if ((rank == 0) != (dimensions == nullptr)) return false;
        const auto element = static_cast<uint64_t>(dataTypeSizeInBytes(dataType));
        if (element == 0) return false;
        total = element;
        // Every dimension is read: a zero one empties the tensor wherever it stands. The product saturates
        // just past what the 32-bit answer can hold, so that it never wraps (at most 2^32 times 2^32 - 1).
        for (uint32_t i = 0; i < rank; ++i)
            total = std::min(total * dimensions[i], kLargestFootprint + 1);
        break;
    }
    case 4:
    case 5:
    case 6:
    case 7: {
        // Height and width are dimensions 1 and 2.
        if (rank < 3 || dimensions == nullptr) return false;
        const uint64_t h = dimensions[1];
        const uint64_t w = dimensions[2];
        total = dataFormat == 4 ? rgba8888(h, w) : dataFormat == 7 ? nv12(2 * h, 2 * w) : nv12(h, w);
        break;
    }
    default:
        return false;
    }
    if (total > kLargestFootprint) return false;
    *bytes = total;
    return true;
}

} // namespace nyra::system

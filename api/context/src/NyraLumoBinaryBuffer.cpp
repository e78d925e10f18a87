/*
 * Gives each buffer its tag table, which maps every known tag to its current version and to the
 * complete header word that GraphRecord writes and checks against.
 */
#include "nyra/context/NyraLumoBinaryBuffer.h"

#include <array>
#include <utility>

namespace nyra {

namespace {

constexpr uint64_t kTagMarker = 0xBD000000u;

// (tag, current version) of every tag the tagged blob knows.
constexpr std::array<std::pair<uint16_t, uint8_t>, NyraLumoBinaryBuffer::kTagCount> kTags{{
    {1, 1},  {2, 1},  {3, 1},  {4, 1},  {5, 1},  {6, 1},  {7, 1},  {8, 1},  {9, 4},  {10, 1}, {11, 1},
    {12, 1}, {13, 1}, {14, 1}, {15, 1}, {16, 2}, {17, 1}, {18, 2}, {19, 2}, {20, 3}, {21, 1}, {32767, 0},
}};

} // namespace

NyraLumoBinaryBuffer::NyraLumoBinaryBuffer(void *start, uint64_t size, uint64_t startOffset)
    : BinaryBuffer(start, size, startOffset) {
    tags_.max_load_factor(1.0f);
    // The parts occupy separate bits: tag 16 with version 2 gives 0xBD000000 + 0x1000 + 2 =
    // 0xBD001002.
    for (const auto &[tag, version] : kTags)
        tags_.emplace(tag, TagInfo{tag, version, kTagMarker + uint64_t{tag} * 256 + version});
}

} // namespace nyra

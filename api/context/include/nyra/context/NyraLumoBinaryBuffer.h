#ifndef NYRA_CONTEXT_NYRALUMOBINARYBUFFER_H
#define NYRA_CONTEXT_NYRALUMOBINARYBUFFER_H

#include <cstdint>
#include <unordered_map>

#include "nyra/foundation/BinaryBuffer.h"

namespace nyra {

// One tag of the tagged context blob: its number, the newest version we know and the header word we write.
struct TagInfo {
    uint16_t tag = 0;
    uint8_t version = 0;
    uint64_t header = 0;
};

using TagTable = std::unordered_map<uint16_t, TagInfo>;

// The byte buffer over a tagged context blob, with the table of the tags that blob may carry.
class NyraLumoBinaryBuffer : public BinaryBuffer {
public:
    static constexpr size_t kTagCount = 22;

    NyraLumoBinaryBuffer(void *start, uint64_t size, uint64_t startOffset = 0);

    const TagTable &tags() const { return tags_; }

private:
    TagTable tags_;
};

} // namespace nyra

#endif

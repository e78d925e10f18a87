#ifndef KXN_MC_METADATA_H
#define KXN_MC_METADATA_H

// Multi-core metadata: a short list of typed items that describes how the cores of a graph prepared for
// several cores cooperate. In a barrel it is the blob 0xfffff0; a plain pickle may come with it in a
// separate buffer. The stream: a start token (0x83af << 16 | item count), then per item an ID token
// (0xa798ec << 8 | tag letter) and its fields:
//   "M" master 3 words, "S" slave 5 words (the third keeps only its low byte), "D" doorbell 3 words,
//   "O" op trace 2 words, "B" shared buffer 2 words.

#include <cstddef>
#include <cstdint>
#include <utility>

#include "kxn/vtcm.h"

namespace kxn {

class Deserz;

inline constexpr std::uint32_t kMcMetadataBlobId = 0xFFFFF0;

// Reads the stream into entries; 0, or 95 on a format error (entries read before it stay). A stream that
// ends early throws as the reader does.
int parse_mc_metadata(McEntries &entries, Deserz &d);
// parse_mc_metadata over a buffer.
int load_mc_metadata(McEntries &entries, const void *buffer, std::size_t bytes);
// The metadata blob of a barrel, or (null, 0).
std::pair<const void *, std::size_t> find_mc_metadata_blob(const void *barrel, std::size_t bytes);
// The number of cores the list describes: its op-trace entries.
std::size_t mc_metadata_num_cores(const McEntries &entries);
// The largest second field of the master and slave entries, 0 when there is none.
std::uint32_t mc_metadata_max_field1(const McEntries &entries);

} // namespace kxn

#endif

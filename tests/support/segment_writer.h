#ifndef TESTS_SUPPORT_SEGMENT_WRITER_H
#define TESTS_SUPPORT_SEGMENT_WRITER_H

// Writers for segmented serialized graphs: the fixup words and supplemental table a segment reader leaves
// for references to objects of earlier segments (fx::fixup), and whole pickles whose operator records are
// divided into segments described by a "Ds" segment table (fx::segments).

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "support/graph_writer.h"
#include "support/pickle_writer.h"

namespace fx::fixup {

enum class Kind { tensor, shared, blocktable };

// One reference to encode: the slot (an index into an array of pointer-width slots) that receives the
// object, what it names (1-based tensor or shared-object index, 0-based block-table index) and, for a
// block table, the entry offset.
struct Ref {
    std::size_t slot = 0;
    Kind kind = Kind::tensor;
    std::uint32_t index = 0;
    std::uint32_t offset = 0;
};

// The first index of each table that the referring segment restores itself.
struct Bases {
    std::uint32_t tensor = 1;
    std::uint32_t blocktable = 0;
    std::uint32_t shared = 1;
};

// What the references leave: the low word of each referring slot and the supplemental table in push order.
// Slots must be given in increasing order; links count 32-bit words.
struct Chain {
    std::vector<std::uint32_t> slot_words; // parallel to the refs
    std::vector<std::uint32_t> table;
};
Chain encode(const std::vector<Ref> &refs, const Bases &bases, std::size_t slot_bytes = sizeof(void *));

} // namespace fx::fixup

namespace fx::segments {

inline constexpr std::uint32_t kTagDs = 0xF344;
inline constexpr std::uint32_t kFormat = 0x137C;
inline constexpr std::size_t kDescriptorWords = 15;
using Descriptor = std::array<std::uint32_t, kDescriptorWords>;

struct SegmentSpec {
    std::vector<fx::pickle::OpRecord> records;
    // Objects this segment restores beyond its tensors (which are counted from the records).
    std::uint32_t shared_objects = 0;
    std::uint32_t block_tables = 0;
    std::optional<std::uint32_t> arena_bytes; // unset: room for every record
};

struct SegmentedSpec {
    // Header, pools, graph tensors, checkpoints and trailing section; its records are replaced by the
    // segments'. The stream must carry class indexes with every type declared ("Co"/"Ct" in aux1 and the
    // same names in stream_state), since segment readers cannot read type names.
    fx::pickle::PickleSpec base;
    std::vector<SegmentSpec> segments; // at least 8 for a valid table
    std::uint32_t format = kFormat;
    std::uint32_t extra_words = 0; // after the descriptors
    // Changes the descriptors (N + 1, closing last) before they are written.
    std::function<void(std::vector<Descriptor> &)> edit;
    // Changes the whole payload before it is written.
    std::function<void(std::vector<std::uint32_t> &)> edit_payload;
};

// Run-list entries a record's operator takes in its list: its slice count, 1 when it is predicated or not
// sliced. Its preload operator, if any, is not counted.
std::uint32_t list_entries(const fx::pickle::OpRecord &r);
// Executable entries a record's operator yields: none for "Const", else one per list entry.
std::uint32_t exec_entries(const fx::pickle::OpRecord &r);

// The descriptors of spec's segments: stream offsets count from the run-list size words (12 bytes before
// the first record).
std::vector<Descriptor> descriptors(const SegmentedSpec &spec);
// The "Ds" payload: format, count, a free word, the descriptors, extra words.
std::vector<std::uint32_t> ds_payload(const SegmentedSpec &spec);

fx::graph::WordStream segmented_pickle(const SegmentedSpec &spec);

} // namespace fx::segments

#endif

#ifndef TESTS_SUPPORT_TENSOR_WRITER_H
#define TESTS_SUPPORT_TENSOR_WRITER_H

// Writers for the records of memory pools, block references, block tables, shapes and interfaces, on
// top of fx::graph::WordStream. Each mirrors one reader; spec structs default to a well-formed record.

#include <cstdint>
#include <optional>
#include <vector>

#include "support/graph_writer.h"

namespace fx::tensor {

// --- pool table ---

// Flags word: memory class in bits 0-7, pool flags from bit 8 on.
inline constexpr std::uint32_t kClassMain = 0, kClassTcm = 1, kClassSpill = 2, kClassConst = 15;
inline constexpr std::uint32_t kFlagMcShared = 1u << 8;
inline constexpr std::uint32_t kFlagApertureWeights = 1u << 9;
inline constexpr std::uint32_t kFlagApertureSecond = 1u << 10;
inline constexpr std::uint32_t kFlagReplaceable = 1u << 11;
inline constexpr std::uint32_t kFlagFar = 1u << 12;
inline constexpr std::uint32_t kFlagNotOwned = 1u << 13;
inline constexpr std::uint32_t kFlagAnyExtent = 1u << 16;
inline constexpr std::uint32_t kFlagMainAperture = 1u << 17;

struct PoolSpec {
    std::uint32_t size = 0;
    std::uint32_t align = 256;
    std::uint32_t flags = kClassMain;
    // Without const extents: the bytes that follow a class-15 pool's check word (at most its size).
    std::vector<std::uint8_t> data;
};

struct PoolTableSpec {
    std::uint32_t unused = 0;
    std::uint32_t tcm_bytes = 0;        // TCM the graph was prepared with
    std::vector<PoolSpec> pools;        // pool 0 (TCM) first
    std::optional<std::uint32_t> count; // overrides N
    // Weight data in the stream (the form without const extents): a check word and the data of each
    // class-15 pool i >= 1 with a size.
    bool pool_data = true;
    std::optional<std::uint32_t> bad_pool_check; // replaces the check word of the first such pool
    std::optional<std::uint32_t> final_check;    // replaces the check word after the table
};

// ((0xFFFE - i) << 16) ^ (i + 1): after pool i's data, and with i = N after the table.
constexpr std::uint32_t pool_check_word(std::uint32_t i) {
    return ((0xFFFEu - i) << 16) ^ (i + 1);
}

fx::graph::WordStream &pool_table(fx::graph::WordStream &s, const PoolTableSpec &spec);

// --- block-table words (the runtime allocator's encodings) ---

// An even offset within the current pool.
inline std::vector<std::uint32_t> blk_offset(std::uint32_t offset) {
    return {offset};
}
// Pool (>= 1) and a multiple of 256 below 256 MiB, one word.
inline std::vector<std::uint32_t> blk_pool256(std::uint32_t pool, std::uint32_t offset) {
    return {pool << 22 | (offset / 256) << 2 | 1u};
}
// count entries of the value 2, or one null entry for count 0.
inline std::vector<std::uint32_t> blk_twos(std::uint32_t count) {
    return {count << 2 | 1u};
}
// Pool and any offset, two words.
inline std::vector<std::uint32_t> blk_pool_offset(std::uint32_t pool, std::uint32_t offset) {
    return {pool << 3 | 3u, offset};
}
// count entries from the last address on, stride bytes apart.
inline std::vector<std::uint32_t> blk_strided(std::uint32_t count, std::int32_t stride) {
    return {3u, count << 16 | (static_cast<std::uint32_t>(stride) & 0xFFFFu)};
}
// TCM blocks of 2048 bytes by number: 2, 4, 7, 10, 12, 15, ... numbers (2 + 8 per 3 extra words, 2 for a
// last single word, 5 for a last pair); the count must be one of those.
std::vector<std::uint32_t> blk_tcm(const std::vector<std::uint32_t> &blocks);
fx::graph::WordStream &block_words(fx::graph::WordStream &s, const std::vector<std::vector<std::uint32_t>> &parts);

// --- block pointers (a tensor's single storage reference) ---

// With class index: pool < 0x4000 and a multiple of 64 below 4 MiB take one word, the rest two.
std::vector<std::uint32_t> bp_compact(std::uint32_t pool, std::uint32_t offset);
inline std::vector<std::uint32_t> bp_compact_null() {
    return {0};
}
// Without class index: three words (pool, offset, filler), or two words for a multiple of 256 below 256
// MiB; null is [1][filler].
std::vector<std::uint32_t> bp_old(std::uint32_t pool, std::uint32_t offset, bool three_words = true);
inline std::vector<std::uint32_t> bp_old_null() {
    return {1, 0};
}

// --- block-table records (with class index) ---

struct BlockTableSpec {
    std::uint32_t count = 0;   // entries defined here; 0 with a link refers to an earlier table
    bool escape_count = false; // count in a following word (count field 0x3FFF)
    bool skip_word = false;    // low 14 bits 0x3FFF: one word skipped before the count word
    std::optional<std::uint32_t> link;
    std::uint32_t link_offset = 0;
    bool long_link = false;                         // link index and offset in two words
    std::vector<std::vector<std::uint32_t>> blocks; // block words (the table's entries)

    BlockTableSpec &escaped() {
        escape_count = true;
        return *this;
    }
    BlockTableSpec &skipping() {
        skip_word = true;
        return *this;
    }
};
// A table of count entries, optionally entered at a link index.
BlockTableSpec bt_table(std::uint32_t count, std::vector<std::vector<std::uint32_t>> blocks,
                        std::optional<std::uint32_t> link = std::nullopt);
// A reference to the table at a link index, from an entry offset on.
BlockTableSpec bt_ref(std::uint32_t link, std::uint32_t offset = 0, bool long_link = false);
fx::graph::WordStream &blocktable_record(fx::graph::WordStream &s, const BlockTableSpec &spec);

// --- shapes ---

struct DimSpec {
    unsigned kind = 3; // 0: no word (dim 1); 1: dim | pad << 16 | offset << 24; 2: 24-bit dim | offset << 24; 3: dim
    std::uint32_t dim = 1;
    std::uint32_t pad = 0;                   // kind 1: added to the padded dim
    std::uint32_t offset = 0;                // kinds 1 and 2: pad offset
    std::optional<std::uint32_t> padded;     // explicit padded-dim word
    std::optional<std::uint32_t> pad_offset; // explicit pad-offset word
};
struct ShapeSpec {
    std::uint32_t ref = 0;              // shared-object reference; 0 introduces a new shape
    std::optional<std::uint16_t> flags; // marker word 0xCCCC << 16 | flags
    std::vector<DimSpec> dims;
};
// A reference to an existing shape writes only the reference.
fx::graph::WordStream &shape_record(fx::graph::WordStream &s, const ShapeSpec &spec, bool define = true);
// Dims of kind 3: one word each.
ShapeSpec plain_shape(const std::vector<std::uint32_t> &dims);

// --- interfaces ---

// [ref] and, for a new interface, [offset][scale bits].
fx::graph::WordStream &scale_offset_interface(fx::graph::WordStream &s, std::uint32_t ref, std::int32_t offset,
                                              float scale, bool define = true);

} // namespace fx::tensor

#endif

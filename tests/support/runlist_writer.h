#ifndef TESTS_SUPPORT_RUNLIST_WRITER_H
#define TESTS_SUPPORT_RUNLIST_WRITER_H

// Writers for the run-list part of a serialized graph: the checkpoint table, the three run-list size words
// and operator records with their prefix and extended attribute words, on top of the operator writer.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/graph_writer.h"
#include "support/op_writer.h"

namespace fx::runlist {

inline constexpr std::uint32_t kPrefixPreload = 0x80000000u;
inline constexpr std::uint32_t kPrefixExtended = 0x40000000u;

// [count][values...]
fx::graph::WordStream &checkpoint_table(fx::graph::WordStream &s, const std::vector<std::uint32_t> &initial);
// [A][B][C]: records, main-list operators, vector-list operators.
fx::graph::WordStream &runlist_sizes(fx::graph::WordStream &s, std::uint32_t records, std::uint32_t main_ops,
                                     std::uint32_t vector_ops);

// One extended attribute word's tag and value; the writer sets the continuation bit.
struct ExtWord {
    std::uint32_t tag = 0;
    std::uint32_t value = 0;
};
inline ExtWord slice_count(std::uint32_t c) {
    return {1, c};
}
inline ExtWord predicate(std::uint32_t word_offset, bool polarity) {
    return {2, word_offset << 1 | (polarity ? 1u : 0u)};
}

// The attribute nibble: header mode in bits 0-1, list in bits 2-3.
constexpr std::uint32_t nibble(std::uint32_t list, fx::op::CheckpointMode mode) {
    return (list & 3u) << 2 | static_cast<std::uint32_t>(mode);
}

struct RecordSpec {
    std::string key;
    std::uint32_t list = 0;
    fx::op::OpHeaderSpec header;
    std::vector<std::uint32_t> body; // the operator's own record after its header
    bool preload = false;            // prefix bit 31
    std::vector<ExtWord> ext;        // prefix bit 30 when not empty
    std::uint32_t prefix_extra = 0;  // further prefix bits (ignored by the reader)
};

// Prefix word, extended words, operator word (with the key when the state has not seen it), header, body.
fx::graph::WordStream &op_record(fx::graph::WordStream &s, fx::op::StreamState &st, const RecordSpec &spec);

// A record of operator `key` with header id `id` and body `body`, on the main list.
inline RecordSpec record(std::string key, std::uint64_t id, std::vector<std::uint32_t> body) {
    RecordSpec r;
    r.key = std::move(key);
    r.header.id = id;
    r.body = std::move(body);
    return r;
}

} // namespace fx::runlist

#endif

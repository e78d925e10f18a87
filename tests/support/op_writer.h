#ifndef TESTS_SUPPORT_OP_WRITER_H
#define TESTS_SUPPORT_OP_WRITER_H

// Writers for operator records, on top of fx::graph::WordStream: the operator word of a run list, the operator
// header in its four checkpoint modes, and the I/O part of fixed-arity and variadic operators with their
// output tensor records.
//
// What the reader reads depends on what it has seen: the types it has been introduced to, and whether
// the stream carried class indexes. StreamState keeps the writer's side of that, so that records written
// in order through one state read back in that order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/graph_writer.h"

namespace fx::op {

struct StreamState {
    // The stream carries class indexes ("Co"/"Ct"): no extra word in operator and tensor records.
    bool class_index = false;
    std::vector<std::string> op_keys;      // operator types introduced so far, in table order
    std::vector<std::string> tensor_codes; // tensor types introduced so far
};

// --- operator word and header ---

// Attribute nibble in bits 28-31, operator type index in bits 0-27; a key the state has not seen is
// written after the word and enters the table.
fx::graph::WordStream &op_word(fx::graph::WordStream &s, StreamState &st, std::string_view key, std::uint32_t nibble);

// The checkpoint words a header carries, by the two low bits of the attribute nibble.
enum class CheckpointMode : std::uint32_t {
    both = 0,   // wait, then signal
    none = 1,   // the reader takes (0, 1)
    signal = 2, // the reader takes (0, signal)
    wait = 3,   // the reader takes (wait, 1)
};
inline constexpr CheckpointMode kAllCheckpointModes[] = {CheckpointMode::both, CheckpointMode::none,
                                                         CheckpointMode::signal, CheckpointMode::wait};

struct OpHeaderSpec {
    std::uint64_t id = 1;
    CheckpointMode mode = CheckpointMode::none;
    std::uint32_t wait = 0;
    std::uint32_t signal = 1;
};

// [id lo][id hi] and the mode's checkpoint words.
fx::graph::WordStream &op_header(fx::graph::WordStream &s, const OpHeaderSpec &spec);
constexpr unsigned op_header_words(CheckpointMode m) {
    return m == CheckpointMode::both ? 4 : m == CheckpointMode::none ? 2 : 3;
}
// The (wait, signal) pair the reader takes from a header.
std::pair<std::uint32_t, std::uint32_t> read_checkpoints(const OpHeaderSpec &spec);

// --- tensor records ---

struct TensorSpec {
    std::string code = "s2";
    std::vector<std::uint32_t> fields; // the type's own record
    bool anonymous = false;            // not entered in the reader's tensor table
};
// A shape tensor: code "s<rank>", the dims as its record.
TensorSpec shape_tensor(std::vector<std::uint32_t> dims);
// A flat 8-bit tensor ("fB") of n bytes whose storage the given block-pointer words name: fx::tensor::bp_old in
// streams without class indexes, fx::tensor::bp_compact in streams with them.
TensorSpec flat_u8_tensor(std::uint32_t n, std::vector<std::uint32_t> block_pointer);

// Type word (index, bit 31 anonymous), the code when the state has not seen it, the extra word of
// streams without class index, then the fields.
fx::graph::WordStream &tensor_record(fx::graph::WordStream &s, StreamState &st, const TensorSpec &spec);

// --- fixed-arity operators ---

struct TypicalIoSpec {
    std::uint32_t skipped_word = 0;    // written only without class index
    std::vector<std::uint32_t> inputs; // 1-based positions in the reader's tensor table
    std::vector<TensorSpec> outputs;
};
fx::graph::WordStream &typical_io(fx::graph::WordStream &s, StreamState &st, const TypicalIoSpec &spec);
// Header and I/O part.
fx::graph::WordStream &typical_op(fx::graph::WordStream &s, StreamState &st, const OpHeaderSpec &header,
                                  const TypicalIoSpec &io);

// --- variadic operators ---

struct VariadicIoSpec {
    std::vector<std::uint32_t> inputs;
    std::vector<TensorSpec> outputs;
    // Replaces the count word (outputs << 16 | inputs), to state counts the record does not hold.
    std::optional<std::uint32_t> count_word;
};
constexpr std::uint32_t variadic_count_word(std::uint32_t n_inputs, std::uint32_t n_outputs) {
    return n_outputs << 16 | (n_inputs & 0xFFFF);
}
fx::graph::WordStream &variadic_io(fx::graph::WordStream &s, StreamState &st, const VariadicIoSpec &spec);
fx::graph::WordStream &variadic_op(fx::graph::WordStream &s, StreamState &st, const OpHeaderSpec &header,
                                   const VariadicIoSpec &io);

} // namespace fx::op

#endif

/*
 * Appends operator records to a word stream in pieces: the operator word, the header, then the
 * inputs and the output tensor records. One StreamState has to accompany a stream from its first
 * record on, because both type tables grow as records are written and a name is spelled out only
 * at its first use. typical_op and variadic_op start at the header, so the caller writes the
 * operator word first, with a nibble whose low two bits agree with the header's mode.
 */
#include "support/op_writer.h"

#include <algorithm>
#include <utility>

#include "support/layout_writer.h"
#include "support/tensor_writer.h"

namespace fx::op {

namespace {

// The index of name in table, entering it when new; true in the pair when it was new.
std::pair<std::uint32_t, bool> table_index(std::vector<std::string> &table, std::string_view name) {
    // Entries are only appended, so an index already written to a stream keeps its meaning.
    const auto it = std::find(table.begin(), table.end(), name);
    if (it != table.end()) return {static_cast<std::uint32_t>(it - table.begin()), false};
    table.emplace_back(name);
    return {static_cast<std::uint32_t>(table.size() - 1), true};
}

} // namespace

fx::graph::WordStream &op_word(fx::graph::WordStream &s, StreamState &st, std::string_view key, std::uint32_t nibble) {
    const auto [idx, fresh] = table_index(st.op_keys, key);
    // Nibble 2 with index 5 gives 0x20000005; the masks keep either part from spilling into the
    // other.
    s.word((nibble & 0xF) << 28 | (idx & 0x0FFFFFFF));
    if (fresh) s.str(key);
    return s;
}

fx::graph::WordStream &op_header(fx::graph::WordStream &s, const OpHeaderSpec &spec) {
    s.u64(spec.id);
    switch (spec.mode) {
    case CheckpointMode::both:
        return s.word(spec.wait).word(spec.signal);
    case CheckpointMode::none:
        return s;
    case CheckpointMode::signal:
        return s.word(spec.signal);
    case CheckpointMode::wait:
        return s.word(spec.wait);
    }
    // Reached only by a value that is no enumerator: the id then stands alone, as with none, and
    // read_checkpoints falls back to the same (0, 1).
    return s;
}

std::pair<std::uint32_t, std::uint32_t> read_checkpoints(const OpHeaderSpec &spec) {
    switch (spec.mode) {
    case CheckpointMode::both:
        return {spec.wait, spec.signal};
    case CheckpointMode::none:
        return {0, 1};
    case CheckpointMode::signal:
        return {0, spec.signal};
    case CheckpointMode::wait:
        return {spec.wait, 1};
    }
    return {0, 1};
}

TensorSpec shape_tensor(std::vector<std::uint32_t> dims) {
    TensorSpec t;
    // The rank is read before dims is moved from; {8, 3} gives "s2".
    t.code = "s" + std::to_string(dims.size());
    t.fields = std::move(dims);
    return t;
}

TensorSpec flat_u8_tensor(std::uint32_t n, std::vector<std::uint32_t> block_pointer) {
    fx::layout::LayoutRecordSpec rec;
    rec.interface = fx::layout::InterfaceSpec{0, 0, 1.0f};
    rec.shape = fx::tensor::plain_shape({1, 1, 1, n});
    rec.block_pointer = std::move(block_pointer);
    // A scratch stream collects the layout record as plain words; tensor_record later puts the
    // header ahead of them.
    fx::graph::WordStream s;
    fx::layout::layout_record(s, rec);
    TensorSpec t;
    t.code = "fB";
    t.fields = s.data();
    return t;
}

fx::graph::WordStream &tensor_record(fx::graph::WordStream &s, StreamState &st, const TensorSpec &spec) {
    const auto [idx, fresh] = table_index(st.tensor_codes, spec.code);
    fx::layout::TensorHeaderSpec h;
    h.type_index = idx;
    // An anonymous tensor's code enters the type table too, so the next tensor of that code is
    // written by index alone.
    if (fresh) h.code = spec.code;
    h.anonymous = spec.anonymous;
    h.class_index = st.class_index;
    fx::layout::tensor_header(s, h);
    return s.words(spec.fields);
}

fx::graph::WordStream &typical_io(fx::graph::WordStream &s, StreamState &st, const TypicalIoSpec &spec) {
    if (!st.class_index) s.word(spec.skipped_word);
    s.words(spec.inputs);
    for (const TensorSpec &t : spec.outputs)
        tensor_record(s, st, t);
    return s;
}

fx::graph::WordStream &typical_op(fx::graph::WordStream &s, StreamState &st, const OpHeaderSpec &header,
                                  const TypicalIoSpec &io) {
    op_header(s, header);
    return typical_io(s, st, io);
}

fx::graph::WordStream &variadic_io(fx::graph::WordStream &s, StreamState &st, const VariadicIoSpec &spec) {
    // The count word is there whether or not the stream has class indexes.
    s.word(spec.count_word.value_or(variadic_count_word(static_cast<std::uint32_t>(spec.inputs.size()),
                                                        static_cast<std::uint32_t>(spec.outputs.size()))));
    s.words(spec.inputs);
    for (const TensorSpec &t : spec.outputs)
        tensor_record(s, st, t);
    return s;
}

fx::graph::WordStream &variadic_op(fx::graph::WordStream &s, StreamState &st, const OpHeaderSpec &header,
                                   const VariadicIoSpec &io) {
    op_header(s, header);
    return variadic_io(s, st, io);
}

} // namespace fx::op

#ifndef TESTS_SUPPORT_PICKLE_WRITER_H
#define TESTS_SUPPORT_PICKLE_WRITER_H

// Writers for whole serialized graphs, on top of the record writers: the header, the auxiliary-data
// sections, the memory pools, the graph's input and output tensor records, the checkpoint table, the
// run-list size words and operator records, the trailing section; the multi-core metadata stream; and
// barrels of per-core pickles. PickleSpec's defaults give a graph that restores: one TCM pool, no
// tensors, two checkpoint words, no operators.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/graph_writer.h"
#include "support/op_writer.h"
#include "support/runlist_writer.h"
#include "support/tensor_writer.h"

namespace fx::pickle {

inline constexpr std::uint32_t kSectionEnd = 0xFA0000FA;
inline constexpr std::uint32_t kSecondSectionMark = 0xFA0000FE;
inline constexpr std::uint32_t kTrailingEnd = 0xBEEFF00D;
// The build identifier the engine compares a pickle's version text with.
inline constexpr const char *kEngineVersion = "kestrel-nn 73.2.14 host build 20241227";

// Two-character tags (first character low); optional tags carry bit 7 of the second character.
constexpr std::uint32_t tag(char a, char b, bool optional = false) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(a)) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(b)) | (optional ? 0x80u : 0u)) << 8;
}

// One auxiliary record: [header][n][payload]. header and length override the written words.
struct AuxRecord {
    std::uint32_t tag = 0;
    std::vector<std::uint32_t> payload;
    std::optional<std::uint32_t> header;
    std::optional<std::uint32_t> length;
};
// A record of the run-list size tags ("HR", "LR") and the others a test needs often.
inline AuxRecord aux(std::uint32_t t, std::vector<std::uint32_t> payload) {
    return AuxRecord{t, std::move(payload), std::nullopt, std::nullopt};
}
// The records, then the end marker.
fx::graph::WordStream &aux_section(fx::graph::WordStream &s, const std::vector<AuxRecord> &records,
                                   std::uint32_t end_marker);

// One operator record; tensors are tensor records written after its body, through the pickle's stream
// state (so that their type indexes follow what the records before them introduced).
struct OpRecord {
    OpRecord() = default;
    OpRecord(fx::runlist::RecordSpec r) : op(std::move(r)) {} // NOLINT: a plain record converts
    fx::runlist::RecordSpec op;
    std::vector<fx::op::TensorSpec> tensors;
};
// A "Const" operator holding tensor t, in list `list` (unless the record is outside the lists).
OpRecord const_record(std::uint64_t id, fx::op::TensorSpec t, std::uint32_t list = 0);

struct PickleSpec {
    // Value 1 (the stream length) is filled in; value 2 is the VTCM need in 256-byte units.
    fx::graph::PickleHeaderSpec header = default_header();
    std::vector<AuxRecord> aux1;
    fx::tensor::PoolTableSpec pools = default_pools();
    // The second section after the mark 0xfa0000fe; absent when unset.
    std::optional<std::vector<AuxRecord>> aux2;
    std::vector<fx::op::TensorSpec> inputs;
    std::vector<fx::op::TensorSpec> outputs;
    std::optional<std::uint32_t> input_count;  // overrides the written count
    std::optional<std::uint32_t> output_count; // overrides the written count
    std::vector<std::uint32_t> checkpoints{0, 0};
    std::vector<OpRecord> records;
    unsigned listless = 0; // the first records belong to no list
    // Override the size words A, B and C (unset: counted from the records).
    std::optional<std::uint32_t> a, b, c;
    std::vector<AuxRecord> trailing;
    std::vector<std::uint32_t> const_data;
    // The writer's view of the stream; set class_index when aux1 carries "Co"/"Ct".
    fx::op::StreamState stream_state;

    static fx::graph::PickleHeaderSpec default_header();
    static fx::tensor::PoolTableSpec default_pools();
};

// Appends operator records to a pickle in id order, each taking the next value position, which it returns;
// an operator's body is a zero word followed by its input positions.
struct OpChain {
    PickleSpec &spec;
    std::uint32_t &next; // the value position the next output takes, shared with the caller's constants
    std::uint64_t id = 100;
    std::uint32_t operator()(std::string key, std::vector<std::uint32_t> inputs,
                             std::vector<fx::op::TensorSpec> outputs = {});
};

// Word offsets of the parts of a written pickle.
struct PickleLayout {
    std::size_t aux1 = 0;
    std::size_t pools = 0;
    std::size_t inputs = 0; // the input count word
    std::size_t checkpoints = 0;
    std::size_t runlist = 0; // the size words
    std::size_t trailing = 0;
    std::size_t end = 0; // the end of the stream (constant data follows)
};

fx::graph::WordStream pickle(PickleSpec spec, PickleLayout *layout = nullptr);

// --- multi-core metadata ---

struct McItem {
    char tag = 'O';
    std::vector<std::uint32_t> fields; // all fields after the ID token
    std::optional<std::uint32_t> id_token;
};
std::vector<std::uint32_t> mc_metadata(const std::vector<McItem> &items,
                                       std::optional<std::uint32_t> start_token = std::nullopt);
// The fields each tag carries, in the engine's reading.
unsigned mc_field_count(char tag);
// An item of that tag with fields base, base + 1, ...
McItem mc_item(char tag, std::uint32_t base = 1);

// --- barrels ---

inline constexpr std::uint32_t kMetadataBlob = 0xFFFFF0;
// A barrel of per-core pickles and, when given, the metadata (blob 0xfffff0). Word 1 of the content record
// is the number of blobs: a sole pickle is blob 0x10001, otherwise core k's pickle is blob (k + 1) << 16.
fx::graph::WordStream core_barrel(const std::vector<fx::graph::WordStream> &pickles,
                                  const std::optional<std::vector<std::uint32_t>> &metadata = std::nullopt);

} // namespace fx::pickle

#endif

#ifndef TESTS_SUPPORT_CONTEXT_BLOB_WRITER_H
#define TESTS_SUPPORT_CONTEXT_BLOB_WRITER_H

// Composes backend context blobs: header-valid engine blobs (pickles with a spill-fill record and an optional
// const-extent weight section, barrels of contained blobs with content and multi records, multi-core
// metadata blobs), shared-weight blobs, graphs with their tensors, and whole chained, unchained and tagged
// context blobs. The chained form goes through the system's own writer.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nyra/lumo/object/LumoGraph.h"

namespace support {

using Bytes = std::vector<uint8_t>;

void putWord(Bytes &b, uint64_t wordIndex, uint32_t value);
uint32_t getWord(const Bytes &b, uint64_t wordIndex);
void putU64(Bytes &b, uint64_t byteOffset, uint64_t value);
uint64_t getU64(const Bytes &b, uint64_t byteOffset);

struct PickleStub {
    uint32_t spillFillUnits = 0;   // word 11 of the spill-fill record, in 256-byte units
    uint32_t spillFillLength = 12; // record length in words; 0 leaves the record out
    uint32_t streamWords = 16;     // words before the weights, header included (rounded up to 4)
    uint32_t weightUnits = 0;      // const-extent bytes / 64; 0 leaves the weight section out
    bool identityRecord = false;   // an identity record in front of the size record
};
// Words 0..H-1: magic, header word, [identity], size record, version record, [spill-fill record]; then a
// const-extent section marker (when weights are present), the end of sections, and the weights.
Bytes composePickle(const PickleStub &spec = {});

struct McEntry {
    char kind = 'B';
    uint8_t core = 0;
    uint8_t value = 0;
    std::vector<uint32_t> words{}; // words behind the three slots
};
Bytes composeMcMetadataBlob(const std::vector<McEntry> &entries, uint16_t startTag = 0x4d43);

struct BarrelPart {
    uint32_t id = 0;
    Bytes bytes{}; // padded to 16 when placed
};
// Content record of every part, a multi record with the shared spill-fill size (omitted when unset).
Bytes composeBarrel(const std::vector<BarrelPart> &parts, std::optional<uint32_t> sharedSpillFillUnits = 0u);

// At least 16 bytes, const-extent magic in word 0, the near/far flag in bit 20 of word 2.
Bytes composeSharedWeightBlob(uint64_t size, bool nearFar);

struct TensorSpec {
    uint32_t id = 0;
    std::string name{};
    uint32_t type = 0;
    uint32_t dataType = 0x0108;
    std::vector<uint32_t> dims{};
    std::vector<uint8_t> dynamicFlags{};
    uint32_t producerId = 0;
    uint32_t outputIndex = 0;
    bool sparse = false;
    uint32_t flagWords[2] = {0, 0};
};

// A graph object with the tensors it points at, and its engine blob.
struct ComposedGraph {
    nyra::lumo::object::LumoGraph graph;
    nyra::lumo::object::TensorList tensors;
    Bytes engineBlob;

    ComposedGraph &input(const TensorSpec &t);
    ComposedGraph &output(const TensorSpec &t);
};
std::unique_ptr<ComposedGraph> makeGraph(const std::string &name, Bytes engineBlob);

struct ContextBlobSpec {
    std::vector<const ComposedGraph *> graphs;
    std::vector<Bytes> sharedWeights;
    uint32_t priority = 100;
    bool contextFlag = false;
};
// The chained 3.2.3 blob as the system writes it.
Bytes composeContextBlob(const ContextBlobSpec &spec);
// The unchained 3.0 blob: the engine blobs inside the record.
Bytes composeUnchainedContextBlob(const ContextBlobSpec &spec);

// A whole context binary: a version 2.3 container with the context blob behind the record (wherever that leaves
// it; `padding` zero bytes first) and a binary information of the given version that describes the blob: its
// size and version, and the graphs its record holds with their inputs and outputs (none for a blob without a
// readable record, and no graph without inputs or outputs); the build, API versions and devices are the sample's.
Bytes composeContextBinary(const Bytes &contextBlob, uint32_t infoVersion = 3, uint64_t padding = 0);

// Raw items of the tagged form, for blobs the system's writers would not produce.
class TaggedWriter {
public:
    TaggedWriter &tag(uint16_t tag, uint8_t version);
    TaggedWriter &u32(uint32_t v);
    TaggedWriter &u64(uint64_t v);
    TaggedWriter &str(const std::string &s);
    TaggedWriter &bytes(const Bytes &b);
    TaggedWriter &words(const std::vector<uint32_t> &w); // one item
    const Bytes &data() const { return data_; }

private:
    Bytes data_;
};

struct TaggedGraph {
    const ComposedGraph *graph = nullptr;
    uint64_t id = 0;
    uint32_t priority = 100;
    uint64_t vectorThreads = 4;
    std::map<uint32_t, std::string> strings;
};
// A version 2.2.0 tagged blob written through the system's writers.
Bytes composeTaggedBlob(const std::vector<TaggedGraph> &graphs, uint32_t contextPriority = 100);

} // namespace support

#endif

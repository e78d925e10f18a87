#ifndef NYRA_CONTEXT_GRAPHRECORD_H
#define NYRA_CONTEXT_GRAPHRECORD_H

// The tagged context blob of major version 2 and below: 8-byte items, each field behind a 64-bit tag header
// word (version in bits 0-7, tag in bits 8-23, marker 0xBD in bits 24-31). Readers and writers of its
// version, header, feature lists and per-graph records.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "nyra/context/NyraLumoBinaryBuffer.h"
#include "nyra/lumo/object/LumoGraph.h"

namespace nyra {

namespace tagged {
constexpr uint16_t kBlobHeader = 2;
constexpr uint16_t kGraphCount = 3;
constexpr uint16_t kContextPriority = 4;
constexpr uint16_t kFeatureVersion = 5;
constexpr uint16_t kFeatureCount = 6;
constexpr uint16_t kFeatureId = 7;
constexpr uint16_t kFeatureValue = 8;
constexpr uint16_t kGraphStart = 9;
constexpr uint16_t kMetadataSize = 10;
constexpr uint16_t kGraphId = 11;
constexpr uint16_t kGraphName = 12;
constexpr uint16_t kStringTable = 13;
constexpr uint16_t kEngineBlob = 14;
constexpr uint16_t kGraphPriority = 15;
constexpr uint16_t kTensorStart = 16;
constexpr uint16_t kTensorFlags = 17;
constexpr uint16_t kInputTensors = 18;
constexpr uint16_t kOutputTensors = 19;
constexpr uint16_t kTensorBody = 20;
constexpr uint16_t kVectorThreads = 21;
constexpr uint32_t kMarker = 0xBD;
constexpr uint32_t kFeatureSlots = 8;
} // namespace tagged

// A tag header as read: its tag number, version byte and the whole word.
struct TagHeader {
    uint16_t tag = 0;
    uint8_t version = 0;
    uint64_t word = 0;
};

using FeatureSlots = std::array<std::pair<uint32_t, uint32_t>, tagged::kFeatureSlots>;
using StringTable = std::map<uint32_t, std::string>;
using lumo::object::LumoTensor;
using lumo::object::TensorList;

class GraphRecord {
public:
    static bool lookupTagHeader(const TagTable &table, uint16_t tag, uint64_t *header);
    static bool lookupTagInfo(const TagTable &table, uint16_t tag, TagInfo *info);

    static bool readTag(NyraLumoBinaryBuffer &b, uint16_t tag, TagHeader *header = nullptr);
    static bool readTaggedU32(NyraLumoBinaryBuffer &b, uint16_t tag, uint32_t *value, TagHeader *header = nullptr);
    static bool readTaggedU64(NyraLumoBinaryBuffer &b, uint16_t tag, uint64_t *value, TagHeader *header = nullptr);
    static uint8_t *readTaggedBlob(NyraLumoBinaryBuffer &b, uint16_t tag, uint64_t *sizeInOut, int mode);
    static bool readStringTable(NyraLumoBinaryBuffer &b, StringTable *table);

    static bool writeTag(NyraLumoBinaryBuffer &b, uint16_t tag);
    static bool writeTaggedU32(NyraLumoBinaryBuffer &b, uint16_t tag, uint32_t value);
    static bool writeTaggedU64(NyraLumoBinaryBuffer &b, uint16_t tag, uint64_t value);
    static bool writeTaggedString(NyraLumoBinaryBuffer &b, uint16_t tag, const std::string &s);
    static bool writeTaggedStringTable(NyraLumoBinaryBuffer &b, uint16_t tag, const StringTable &table);
    static bool writeStringTable(NyraLumoBinaryBuffer &b, const StringTable &table);

    static bool readVersion(NyraLumoBinaryBuffer &b);
    static bool readHeader(NyraLumoBinaryBuffer &b, uint64_t *graphCount, uint32_t *contextPriority);
    static bool readFeatureVersion(NyraLumoBinaryBuffer &b, uint32_t *version);
    // Fails for a list of more than eight features: the slots hold eight.
    static bool readGraphFeatures(NyraLumoBinaryBuffer &b, FeatureSlots &slots, uint32_t *count);
    static bool readGraph(NyraLumoBinaryBuffer &b, std::string *name, uint64_t *id, uint32_t *priority,
                          uint64_t *vectorThreads, TensorList &allTensors, std::vector<LumoTensor *> &inputs,
                          std::vector<LumoTensor *> &outputs, StringTable *strings, uint64_t *engineBlobSize,
                          const uint8_t **engineBlob);
    static bool readGraphSummary(NyraLumoBinaryBuffer &b, std::string *name, uint64_t *id, uint32_t *priority,
                                 uint64_t *vectorThreads, uint64_t *engineBlobSize, const uint8_t **engineBlob);

    static bool writeVersion(NyraLumoBinaryBuffer &b);
    static bool writeHeader(NyraLumoBinaryBuffer &b, uint64_t graphCount, uint32_t contextPriority);
    static bool writeFeatureVersion(NyraLumoBinaryBuffer &b);
    static bool writeGraphFeatures(NyraLumoBinaryBuffer &b, const FeatureSlots &slots);
    static bool writeGraph(NyraLumoBinaryBuffer &b, const std::string &name, uint64_t id, uint32_t priority,
                           uint64_t vectorThreads, const std::vector<LumoTensor *> &inputs,
                           const std::vector<LumoTensor *> &outputs, const StringTable &strings,
                           uint64_t engineBlobSize, uint8_t **engineBlob);

    static bool readTensorList(NyraLumoBinaryBuffer &b, uint16_t tag, TensorList &allTensors,
                               std::vector<LumoTensor *> &list);
    static bool readTensor(NyraLumoBinaryBuffer &b, LumoTensor &tensor);
    // *dimensions points at the rank words in the blob (not necessarily aligned).
    static bool readTensorBody(NyraLumoBinaryBuffer &b, Nyra_Tensor_t &description, std::string &nameStorage,
                               const uint8_t **dimensions);
    static bool writeTensorList(NyraLumoBinaryBuffer &b, uint16_t tag, const std::vector<LumoTensor *> &list);
    static bool writeTensor(NyraLumoBinaryBuffer &b, const LumoTensor *tensor);
    static bool writeTensorBody(NyraLumoBinaryBuffer &b, const LumoTensor &tensor);
};

} // namespace nyra

#endif

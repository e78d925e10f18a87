#ifndef NYRA_CONTEXT_CONTEXTRECORDIO_H
#define NYRA_CONTEXT_CONTEXTRECORDIO_H

// Filling the context record from a context's graphs, and reading it back into graph objects, descriptions,
// tensors and feature sets. Readers take a record that verifyContextBlobRecord accepted.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "nyra/context/ContextBlobRecord.h"
#include "nyra/lumo/object/LumoGraph.h"

namespace nyra {

using lumo::object::LumoFeatures;
using lumo::object::LumoGraph;
using lumo::object::LumoTensor;
using lumo::object::TensorList;

// What a graph's record says of it, before any graph object exists.
struct BlobGraphDescription {
    std::string name;
    uint64_t graphWord = 0;
    uint32_t priority = 0;
    uint64_t vexaThreads = 0;
    uint64_t temlBgThreads = 0;
    uint32_t vtcmTotalSize = 0;
    uint32_t vtcmOffset = 0;
    bool dynamicInputs = false;
    bool dynamicOutputs = false;
    uint32_t flarcMarks = 0;
    uint32_t inputCount = 0;
    uint32_t outputCount = 0;
};

bool buildContextBlobRecord(flatbuffers::FlatBufferBuilder &builder, bool &finished, uint64_t graphCount,
                            uint32_t contextPriority, const std::vector<const LumoGraph *> &graphs, bool contextFlag,
                            uint64_t *recordSize);
bool buildTensorRecords(flatbuffers::FlatBufferBuilder &builder, const std::vector<LumoTensor *> &tensors,
                        std::vector<flatbuffers::Offset<cblob::BlobTensorEntry>> *entries);

bool readContextBlobHeaderFields(const uint8_t *record, uint64_t *graphCount, uint32_t *contextPriority,
                                 bool *contextFlag);
bool readGraphFeatures(const uint8_t *record, std::vector<LumoFeatures> &requested,
                       std::vector<LumoFeatures> &configured);
bool readGraphInfoRecord(const uint8_t *record, uint64_t graphIndex, BlobGraphDescription *description);
bool readGraphRecord(const uint8_t *record, uint64_t graphIndex, BlobGraphDescription *description,
                     TensorList &allTensors, std::vector<LumoTensor *> &inputs, std::vector<LumoTensor *> &outputs,
                     std::map<uint32_t, std::string> &idNames, std::array<uint32_t, 4> &graphWords,
                     uint64_t *quantParamsHash);
bool readTensorRecords(const flatbuffers::Vector<flatbuffers::Offset<cblob::BlobTensorEntry>> *entries,
                       TensorList &allTensors, std::vector<LumoTensor *> &list);
// The engine blob of an unchained 3.0 record; *data points into the record.
bool getPickleFromRecord(const uint8_t *record, uint64_t graphIndex, uint64_t *size, const uint8_t **data);

} // namespace nyra

#endif

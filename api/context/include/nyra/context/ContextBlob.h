#ifndef NYRA_CONTEXT_CONTEXTBLOB_H
#define NYRA_CONTEXT_CONTEXTBLOB_H

// The backend's context blob: a 24-byte version header, the chain offset, the context record and a chain of
// size-prefixed engine blobs (one per graph) and shared-weight blobs. Readers work on the blob in place and
// take its size with every call.

#include <cstdint>
#include <vector>

#include "nyra/context/ContextRecordIO.h"
#include "nyra/context/EngineBlob.h"
#include "nyra/foundation/StatusCodes.h"

namespace nyra {

constexpr uint8_t kContextBlobMajor = 3;
constexpr uint8_t kContextBlobMinor = 2;
constexpr uint8_t kContextBlobPatch = 3;
constexpr uint64_t kContextBlobHeaderSize = 24;
constexpr uint64_t kChainedRecordOffset = 32;
constexpr uint64_t kChainSizeWord = 8;
constexpr uint64_t kSharedWeightMinSize = 16;
constexpr uint64_t kContextBuilderInitialSize = 4096;

// Writer and reader state of one serialization or section operation.
class ContextBlob {
public:
    ContextBlob();
    ~ContextBlob();
    ContextBlob(const ContextBlob &) = delete;
    ContextBlob &operator=(const ContextBlob &) = delete;

    uint64_t totalSize = 0;
    uint64_t recordSize = 0;
    flatbuffers::FlatBufferBuilder recordBuilder;
    bool recordFinished = false;
    flatbuffers::FlatBufferBuilder sectionBuilder;
    bool sectionFinished = false;
    uint64_t sectionRecordSize = 0;
};

Status checkContextBlobVersion(const uint8_t *blob, uint64_t size, bool *legacy);
Status writeContextBlobVersion(uint8_t *header, uint8_t major, uint8_t minor, uint8_t patch);
Status readContextBlobVersion(const uint8_t *header, uint8_t *major, uint8_t *minor, uint8_t *patch);
// The caller has checked the version header (at least 24 bytes).
bool isUnchainedContextBlob(const uint8_t *blob);
Status getChainOffset(const uint8_t *blob, uint64_t size, uint64_t *chainOffset);
Status copySizeWord(void *dest, const void *src);
Status writeContextBlobHeader(uint8_t *dest, const uint8_t *srcHeader, uint64_t sizeWord, bool sectionForm);

Status calculateContextBlobSize(ContextBlob &blob, uint64_t graphCount, uint32_t contextPriority,
                                const std::vector<const LumoGraph *> &graphs, const std::vector<uint64_t> &chainSizes,
                                bool contextFlag, uint64_t *total);
Status serializeContextBlob(ContextBlob &blob, uint8_t *buffer, uint64_t bufferSize);
Status serializeContextBlobRecord(ContextBlob &blob, uint8_t *buffer, uint64_t bufferSize, uint64_t *count,
                                  bool sectionForm);
Status serializeContextBlobWithEngineBlobs(uint8_t *dest, uint64_t destSize, const uint8_t *src, uint64_t srcSize,
                                           const std::vector<const uint8_t *> &engineBlobs,
                                           const std::vector<uint64_t> &chainSizes, int64_t coreIndex);

// Readers of the context record. Each takes the view that verified the record (one per creation), or the blob
// and its size for a single reading that verifies it on the spot.
Status parseContextBlob(const ContextRecordView &view);
Status readContextBlobHeaderInfo(const ContextRecordView &view, uint64_t *graphCount, uint32_t *contextPriority,
                                 bool *contextFlag);
Status readContextBlobInfo(const ContextRecordView &view, std::vector<LumoFeatures> &requested,
                           std::vector<LumoFeatures> &configured);
Status readContextBlobGraphs(const ContextRecordView &view, uint64_t graphIndex, LumoGraph &graph,
                             BlobGraphDescription *description, TensorList &allTensors);
Status readGraphInfo(const ContextRecordView &view, uint64_t graphIndex, BlobGraphDescription *description);

Status parseContextBlob(const uint8_t *blob, uint64_t size);
Status readContextBlobHeaderInfo(const uint8_t *blob, uint64_t size, uint64_t *graphCount, uint32_t *contextPriority,
                                 bool *contextFlag);
Status readContextBlobInfo(const uint8_t *blob, uint64_t size, std::vector<LumoFeatures> &requested,
                           std::vector<LumoFeatures> &configured);
Status readContextBlobGraphs(const uint8_t *blob, uint64_t size, uint64_t graphIndex, LumoGraph &graph,
                             BlobGraphDescription *description, TensorList &allTensors);
Status readGraphInfo(const uint8_t *blob, uint64_t size, uint64_t graphIndex, BlobGraphDescription *description);
Status scanSharedWeightBlobs(const uint8_t *blob, uint64_t size, uint64_t graphCount, std::vector<uint64_t> &sizes,
                             std::vector<uint64_t> &offsets, std::vector<bool> &nearFar);

// Lookup mode: the engine blob of a graph (core index >= 0 picks that core's pickle of a barrel). Only an
// unchained blob keeps its engine blobs in the record; the blob form verifies the record only then.
Status getEngineBlobDataOffset(const ContextRecordView &view, uint64_t graphIndex, uint64_t *blobSize,
                               const uint8_t **payload, int64_t coreIndex);
Status getEngineBlobDataOffset(const uint8_t *blob, uint64_t size, uint64_t graphIndex, uint64_t *blobSize,
                               const uint8_t **payload, int64_t coreIndex);
// Placement mode: walks the caller's chain sizes, writes entry graphIndex's size word and hands out its payload.
// Throws std::out_of_range for an index outside the size list.
Status getEngineBlobDataOffset(uint8_t *blob, uint64_t size, uint64_t graphIndex, uint64_t *blobSize, uint8_t **payload,
                               int64_t coreIndex, const std::vector<uint64_t> &chainSizes);

constexpr uint32_t kEngineBlobPickle = 0;
constexpr uint32_t kEngineBlobBarrel = 1;
constexpr uint32_t kEngineBlobUnknown = 2;
uint32_t getEngineBlobKind(const uint8_t *blob, uint64_t size);
Status checkEngineBlobWeights(uint64_t blobSize, const uint8_t *blob, uint64_t *weightOffset, uint64_t *weightSize,
                              BarrelWeightLists *lists);

Status noPerformanceEstimates();
Status performanceEstimatesUnsupported();

} // namespace nyra

#endif

/*
 * Lays out, writes and reads context blobs: version bytes, a chain offset at byte 24, a
 * flatbuffers record, and then a chain of payloads that each follow their own size word. For
 * writing, calculateContextBlobSize must come first, because it finishes the record and stores the
 * sizes that serializeContextBlob relies on; the payloads are added to the chain afterwards. For
 * reading, a ContextRecordView gives access to the record, while engine blobs are found by walking
 * the chain. Version 3.0 blobs have no chain and keep their pickles in the record.
 */
#include "nyra/context/ContextBlob.h"
#include "nyra/context/LeWords.h"

#include <cstring>
#include <stdexcept>

#include "log/ApiLog.h"
#include "nyra/foundation/BoundedCopy.h"

namespace nyra {

namespace {

using ull = unsigned long long;

char letter(int32_t level) {
    return apiLogLevelLetter(level);
}

void invalidBuffer() {
    apiLog(kApiLogError, " <E> Invalid buffer. Cannot read context blob version.\n");
}

void chainBoundary() {
    apiLog(kApiLogError, " <E> Malformed context blob, recorded blob sizes exceed context blob boundary\n");
}

// The chain offset of a chained blob, checked to lie between the record's start and the blob's end.
bool chainStart(const uint8_t *blob, uint64_t size, uint64_t *p) {
    // The word at byte 24 may be read only once the blob is known to reach past it. An offset
    // equal to size is accepted and means an empty chain, which nextEntry then reports as having
    // no entry.
    if (size < kChainedRecordOffset) return false;
    *p = readLe64(blob + 24);
    return *p >= kChainedRecordOffset && *p <= size;
}

// Entry i of the chain: the offset of its size word and its payload size, both inside the blob.
struct ChainEntry {
    // Position of the size word itself; the payload begins kChainSizeWord bytes later.
    uint64_t at = 0;
    uint64_t size = 0;
};

// The order of tests matters: p must not exceed size before size - p is formed, and the size word
// must fit before it is read. After a true result the whole entry lies inside the blob, so callers
// may step over it without overflow.
bool nextEntry(const uint8_t *blob, uint64_t size, uint64_t p, ChainEntry *e) {
    if (p > size || size - p < kChainSizeWord) return false;
    e->at = p;
    e->size = readLe64(blob + p);
    return e->size <= size - p - kChainSizeWord;
}

// Copies the record only if it is finished and still has the size noted by
// calculateContextBlobSize. A record that changed size since then would no longer match the chain
// offset and total derived from that number.
bool copyFinishedContextRecord(ContextBlob &blob, uint8_t *dest, uint64_t destSize) {
    if (!blob.recordFinished) {
        apiLog(kApiLogDebug, " <%c> Can only serialize a finished flatbuffer into context blob\n",
               letter(kApiLogDebug));
        return false;
    }
    const uint64_t current = blob.recordBuilder.GetSize();
    if (destSize < current || current != blob.recordSize) {
        apiLog(kApiLogError, " <%c> Unexpected context blob size encountered during serialization\n",
               letter(kApiLogError));
        apiLog(kApiLogDebug, " <%c> Context blob flatbuffer was changed from when size was obtained.\n",
               letter(kApiLogDebug));
        return false;
    }
    // Anything short of a complete copy counts as failure.
    return boundedMemcpy(dest, destSize, blob.recordBuilder.GetBufferPointer(), current) == current;
}

} // namespace

ContextBlob::ContextBlob() : recordBuilder(kContextBuilderInitialSize), sectionBuilder(kContextBuilderInitialSize) {}

ContextBlob::~ContextBlob() {
    totalSize = 0;
    recordSize = 0;
    sectionRecordSize = 0;
}

// Accepts versions up to 3.2 with any patch: 3.2.9 and 2.7.0 pass, 3.3.0 and 4.0.0 do not. The
// size test guarantees that bytes 0, 8 and 16 exist before they are read.
Status checkContextBlobVersion(const uint8_t *blob, uint64_t size, bool *legacy) {
    if (size <= 23) {
        apiLog(kApiLogError, " <E> Invalid context blob. Context blob is too small\n");
        return status::kSystemInvalidArgument;
    }
    if (blob == nullptr) {
        invalidBuffer();
        return status::kSystemInvalidArgument;
    }
    const uint8_t major = blob[0];
    const uint8_t minor = blob[8];
    const uint8_t patch = blob[16];
    apiLog(kApiLogVerbose, " <V> Context Blob version: %d.%d.%d\n", major, minor, patch);
    if (!(major < 3 || (major == 3 && minor <= 2))) {
        apiLog(kApiLogError,
               " <E> Can't read future blob. Newest blob version supported: %d.%d.%d. Current blob version: "
               "%d.%d.%d.\n",
               kContextBlobMajor, kContextBlobMinor, kContextBlobPatch, major, minor, patch);
        return status::kSystemInvalidArgument;
    }
    // The flag is only ever raised, never cleared, so the caller has to start it as false.
    if (major <= 2 && legacy != nullptr) *legacy = true;
    return status::kSuccess;
}

Status writeContextBlobVersion(uint8_t *header, uint8_t major, uint8_t minor, uint8_t patch) {
    // Each number occupies an 8-byte slot with its value in the first byte. Clearing the header
    // first makes the other seven bytes zero, so a slot also reads correctly as a little-endian
    // word.
    std::memset(header, 0, kContextBlobHeaderSize);
    header[0] = major;
    header[8] = minor;
    header[16] = patch;
    return status::kSuccess;
}

Status readContextBlobVersion(const uint8_t *header, uint8_t *major, uint8_t *minor, uint8_t *patch) {
    if (header == nullptr) {
        invalidBuffer();
        return status::kSystemInvalidArgument;
    }
    *major = header[0];
    *minor = header[8];
    *patch = header[16];
    return status::kSuccess;
}

// Only version 3.0 answers true. Null answers false, the same as a chained blob, so callers have
// to test for null themselves before taking false to mean that a chain exists.
bool isUnchainedContextBlob(const uint8_t *blob) {
    if (blob == nullptr) {
        invalidBuffer();
        return false;
    }
    return blob[0] == 3 && blob[8] == 0;
}

// Hands out the word as stored, without comparing it with size; chainStart is the variant that
// also checks the range.
Status getChainOffset(const uint8_t *blob, uint64_t size, uint64_t *chainOffset) {
    if (blob == nullptr) {
        invalidBuffer();
        return status::kSystemInvalidArgument;
    }
    if (size < kChainedRecordOffset || isUnchainedContextBlob(blob)) {
        apiLog(kApiLogError, " <E> Pickle data offset doesn't exist.\n");
        return status::kSystemInvalidArgument;
    }
    *chainOffset = readLe64(blob + 24);
    return status::kSuccess;
}

// A plain byte copy without conversion: the word keeps the byte order it had in src.
Status copySizeWord(void *dest, const void *src) {
    if (dest == nullptr) {
        apiLog(kApiLogError, " <E> Invalid buffer. Cannot write size metadata.\n");
        return status::kSystemInvalidArgument;
    }
    if (src == nullptr) {
        apiLog(kApiLogError, " <E> Invalid buffer. Cannot read size\n");
        return status::kSystemInvalidArgument;
    }
    std::memcpy(dest, src, kChainSizeWord);
    return status::kSuccess;
}

// Copies the header and puts sizeWord straight after it, so dest must have room for the header
// plus 8 bytes. In section form the header is only the first 16 bytes, and the word lands where
// the patch slot would otherwise be.
Status writeContextBlobHeader(uint8_t *dest, const uint8_t *srcHeader, uint64_t sizeWord, bool sectionForm) {
    const uint64_t headerSize = sectionForm ? 16 : kContextBlobHeaderSize;
    boundedMemcpy(dest, headerSize, srcHeader, headerSize);
    uint8_t word[8];
    writeLe64(word, sizeWord);
    // The null test avoids forming an offset from a null dest.
    boundedMemcpy(dest == nullptr ? nullptr : dest + headerSize, 8, word, 8);
    return status::kSuccess;
}

// Finishes the record and adds up the space for the full blob. For payloads of 100 and 50 bytes
// the total is kChainedRecordOffset + recordSize + 150 + 2 * kChainSizeWord. Sizes are stored in
// blob as well as in *total, because the serialize functions compare against them later.
Status calculateContextBlobSize(ContextBlob &blob, uint64_t graphCount, uint32_t contextPriority,
                                const std::vector<const LumoGraph *> &graphs, const std::vector<uint64_t> &chainSizes,
                                bool contextFlag, uint64_t *total) {
    uint64_t recordSize = 0;
    if (!buildContextBlobRecord(blob.recordBuilder, blob.recordFinished, graphCount, contextPriority, graphs,
                                contextFlag, &recordSize))
        return status::kContextGetBinaryFailed;
    blob.recordSize = recordSize;
    uint64_t sum = kChainedRecordOffset + recordSize;
    for (uint64_t s : chainSizes) {
        // A size that cannot be laid out in 64 bits cannot be written either.
        if (s > UINT64_MAX - kChainSizeWord || s + kChainSizeWord > UINT64_MAX - sum)
            return status::kContextGetBinaryFailed;
        // Cannot wrap: the test above first makes sure s plus its size word fits in 64 bits, then
        // that the result fits on top of sum.
        sum += s + kChainSizeWord;
    }
    apiLog(kApiLogVerbose, " <V> Calculated context blob size: %llu bytes\n", static_cast<ull>(sum));
    blob.totalSize = sum;
    if (total != nullptr) *total = sum;
    return status::kSuccess;
}

// Writes the version, the record and the chain offset, but no chain entries. The buffer must still
// be large enough for the full total, since the entries are written behind the record later.
Status serializeContextBlob(ContextBlob &blob, uint8_t *buffer, uint64_t bufferSize) {
    if (buffer == nullptr) {
        apiLog(kApiLogError, " <E> Unable to serialize context blob due to invalid buffer.\n");
        return status::kSystemInvalidArgument;
    }
    // The second comparison matters when totalSize is still 0: without it, a tiny buffer would
    // pass and bufferSize - kChainedRecordOffset would wrap to a huge number.
    if (bufferSize < blob.totalSize || bufferSize < kChainedRecordOffset) {
        apiLog(kApiLogError, " <E> Context binary buffer size provided is insufficient.\nPlease allocate larger "
                             "memory. Please use NyraContext_getBinarySize to get accurate size needed\n");
        return status::kContextGetBinaryFailed;
    }
    writeContextBlobVersion(buffer, kContextBlobMajor, kContextBlobMinor, kContextBlobPatch);
    if (!copyFinishedContextRecord(blob, buffer + kChainedRecordOffset, bufferSize - kChainedRecordOffset))
        return status::kContextGetBinaryFailed;
    // The chain begins right behind the record, so a record of 1000 bytes gives
    // kChainedRecordOffset + 1000. copyFinishedContextRecord has just confirmed that recordSize is
    // the size actually copied.
    writeLe64(buffer + 24, kChainedRecordOffset + blob.recordSize);
    return status::kSuccess;
}

// Writes one record at its place in the buffer and leaves the bytes before it untouched. The
// section form starts directly after the version header, while the context form also leaves room
// for the chain offset. *count includes that leading part, so it is the end position and not the
// record size.
Status serializeContextBlobRecord(ContextBlob &blob, uint8_t *buffer, uint64_t bufferSize, uint64_t *count,
                                  bool sectionForm) {
    if (buffer == nullptr) {
        apiLog(kApiLogError, " <E> Unable to serialize context blob due to invalid buffer.\n");
        return status::kSystemInvalidArgument;
    }
    const uint64_t offset = sectionForm ? kContextBlobHeaderSize : kChainedRecordOffset;
    if (bufferSize < offset) return status::kContextGetBinaryFailed;
    bool copied = false;
    uint64_t size = 0;
    if (sectionForm) {
        size = blob.sectionBuilder.GetSize();
        // Evaluated left to right, so the builder's buffer pointer is requested only for a
        // finished section that fits.
        copied =
            blob.sectionFinished && size <= bufferSize - offset &&
            boundedMemcpy(buffer + offset, bufferSize - offset, blob.sectionBuilder.GetBufferPointer(), size) == size;
    } else {
        size = blob.recordSize;
        copied = copyFinishedContextRecord(blob, buffer + offset, bufferSize - offset);
    }
    if (!copied) return status::kContextGetBinaryFailed;
    if (count != nullptr) *count = size + offset;
    return status::kSuccess;
}

// Takes everything before the chain from src and rebuilds the chain in dest from chainSizes and
// engineBlobs. The two vectors run in parallel: chainSizes needs an entry for each engine blob, or
// its at() throws.
Status serializeContextBlobWithEngineBlobs(uint8_t *dest, uint64_t destSize, const uint8_t *src, uint64_t srcSize,
                                           const std::vector<const uint8_t *> &engineBlobs,
                                           const std::vector<uint64_t> &chainSizes, int64_t coreIndex) {
    if (dest == nullptr || src == nullptr || srcSize < kContextBlobHeaderSize) {
        invalidBuffer();
        return status::kSystemInvalidArgument;
    }
    // A version 3.0 source has no chain to fill, so this is success with dest left unchanged.
    if (isUnchainedContextBlob(src)) return status::kSuccess;
    uint64_t chain = 0;
    if (!chainStart(src, srcSize, &chain) || chain > destSize) {
        chainBoundary();
        return status::kContextGetBinaryFailed;
    }
    // Copies the version, the chain offset and the record in one go. Because the chain offset
    // comes along, the entries below are placed in dest at the same position as in src.
    std::memcpy(dest, src, chain);
    for (uint64_t i = 0; i < engineBlobs.size(); ++i) {
        uint64_t size = 0;
        uint8_t *payload = nullptr;
        const Status s = getEngineBlobDataOffset(dest, destSize, i, &size, &payload, coreIndex, chainSizes);
        if (s != status::kSuccess) return s;
        boundedMemcpy(payload, size, engineBlobs[i], size);
    }
    return status::kSuccess;
}

namespace {

// No blob at all is said as such before the record is looked at.
bool blobGiven(const ContextRecordView &view) {
    if (view.blob() != nullptr) return true;
    invalidBuffer();
    return false;
}

} // namespace

// The view does the checking when it is built; this only turns its answer into a log line and a
// status.
Status parseContextBlob(const ContextRecordView &view) {
    if (!blobGiven(view)) return status::kContextCreateFromBinary;
    if (!view.ok()) {
        apiLog(kApiLogError, " <E> Malformed context blob\n");
        return status::kContextCreateFromBinary;
    }
    return status::kSuccess;
}

Status readContextBlobHeaderInfo(const ContextRecordView &view, uint64_t *graphCount, uint32_t *contextPriority,
                                 bool *contextFlag) {
    if (!blobGiven(view)) return status::kContextCreateFromBinary;
    // The order of the two conditions keeps the record from being touched when the view is not ok.
    // The readers below rely on the same order.
    if (!view.ok() || !readContextBlobHeaderFields(view.record(), graphCount, contextPriority, contextFlag))
        return status::kContextCreateFromBinary;
    return status::kSuccess;
}

Status readContextBlobInfo(const ContextRecordView &view, std::vector<LumoFeatures> &requested,
                           std::vector<LumoFeatures> &configured) {
    if (!blobGiven(view)) return status::kContextCreateFromBinary;
    if (!view.ok() || !readGraphFeatures(view.record(), requested, configured)) return status::kContextCreateFromBinary;
    return status::kSuccess;
}

// Fills the graph's inputs, outputs, node names, words and hash, along with the optional-looking
// description and the shared tensor list, from one record entry. Use readGraphInfo when the
// description alone is enough.
Status readContextBlobGraphs(const ContextRecordView &view, uint64_t graphIndex, LumoGraph &graph,
                             BlobGraphDescription *description, TensorList &allTensors) {
    if (!blobGiven(view)) return status::kContextCreateFromBinary;
    if (!view.ok() || !readGraphRecord(view.record(), graphIndex, description, allTensors, graph.inputs, graph.outputs,
                                       graph.nodeNames, graph.graphWords, &graph.quantParamsHash))
        return status::kContextCreateFromBinary;
    return status::kSuccess;
}

Status readGraphInfo(const ContextRecordView &view, uint64_t graphIndex, BlobGraphDescription *description) {
    if (!blobGiven(view)) return status::kContextCreateFromBinary;
    if (!view.ok() || !readGraphInfoRecord(view.record(), graphIndex, description))
        return status::kContextCreateFromBinary;
    return status::kSuccess;
}

// This and the following overloads build a view for a single call. A caller with several questions
// about one blob can build the view once and use the overloads that take it.
Status parseContextBlob(const uint8_t *blob, uint64_t size) {
    return parseContextBlob(ContextRecordView(blob, size));
}

Status readContextBlobHeaderInfo(const uint8_t *blob, uint64_t size, uint64_t *graphCount, uint32_t *contextPriority,
                                 bool *contextFlag) {
    return readContextBlobHeaderInfo(ContextRecordView(blob, size), graphCount, contextPriority, contextFlag);
}

Status readContextBlobInfo(const uint8_t *blob, uint64_t size, std::vector<LumoFeatures> &requested,
                           std::vector<LumoFeatures> &configured) {
    return readContextBlobInfo(ContextRecordView(blob, size), requested, configured);
}

Status readContextBlobGraphs(const uint8_t *blob, uint64_t size, uint64_t graphIndex, LumoGraph &graph,
                             BlobGraphDescription *description, TensorList &allTensors) {
    return readContextBlobGraphs(ContextRecordView(blob, size), graphIndex, graph, description, allTensors);
}

Status readGraphInfo(const uint8_t *blob, uint64_t size, uint64_t graphIndex, BlobGraphDescription *description) {
    return readGraphInfo(ContextRecordView(blob, size), graphIndex, description);
}

// The first graphCount chain entries are engine blobs and are only stepped over; later entries are
// shared weights and are reported. With graphCount 2 and four entries, entries 2 and 3 end up in
// the vectors. Results are appended to what the vectors already hold, and a version 3.0 blob adds
// nothing.
Status scanSharedWeightBlobs(const uint8_t *blob, uint64_t size, uint64_t graphCount, std::vector<uint64_t> &sizes,
                             std::vector<uint64_t> &offsets, std::vector<bool> &nearFar) {
    if (blob == nullptr || size < kContextBlobHeaderSize) {
        invalidBuffer();
        return status::kSystemInvalidArgument;
    }
    if (isUnchainedContextBlob(blob)) return status::kSuccess;
    uint64_t p = 0;
    if (size < kChainedRecordOffset) {
        chainBoundary();
        return status::kContextCreateFromBinary;
    }
    p = readLe64(blob + 24);
    if (p < kChainedRecordOffset || p > size) {
        chainBoundary();
        return status::kContextCreateFromBinary;
    }
    // Every graph needs its engine blob in the chain; shared-weight blobs come after them.
    uint64_t index = 0;
    while (p < size) {
        ChainEntry e;
        if (!nextEntry(blob, size, p, &e)) {
            chainBoundary();
            return status::kContextCreateFromBinary;
        }
        if (index >= graphCount) {
            const uint64_t payload = p + kChainSizeWord;
            // Offset and size are stored before the payload is examined, so after a failure these
            // two vectors can be one entry longer than nearFar. The three line up only on success.
            offsets.push_back(payload);
            sizes.push_back(e.size);
            // The size is tested before any word of the payload is read.
            if (e.size < kSharedWeightMinSize) {
                apiLog(kApiLogError, " <E> Failed to check shared weight blob for NEAR/FAR mappability, err: %llu\n",
                       2ull);
                return status::kContextCreateFromBinary;
            }
            if (engineBlobWord(blob + payload, 0) != kConstExtentMagic) {
                apiLog(kApiLogError, " <E> Failed to check shared weight blob for NEAR/FAR mappability, err: %llu\n",
                       3ull);
                return status::kContextCreateFromBinary;
            }
            // Bit 20 of word 2 carries the flag: 0x00100000 gives true, 0x000FFFFF gives false.
            nearFar.push_back(((engineBlobWord(blob + payload, 2) >> 20) & 1) != 0);
        }
        // Stays within size because nextEntry has checked this entry, and moves past at least the
        // size word, so even empty payloads cannot stall the loop.
        p = p + kChainSizeWord + e.size;
        ++index;
    }
    // A chain that ends early is malformed even if each entry in it was well formed, because some
    // graph would be left without its engine blob.
    if (index < graphCount) {
        chainBoundary();
        return status::kContextCreateFromBinary;
    }
    return status::kSuccess;
}

namespace {

// Hands out a barrel whole, or the pickle of the requested core.
Status redirectToCore(uint64_t *blobSize, const uint8_t **payload, int64_t coreIndex) {
    const uint64_t s = *blobSize;
    // A negative core index asks for the blob as a whole, and fewer than 4 bytes cannot hold the
    // magic word. Both leave the caller's values unchanged.
    if (s < 4 || coreIndex < 0) return status::kSuccess;
    const uint32_t magic = engineBlobWord(*payload, 0);
    // Only a barrel is split by core; a pickle, or data of an unknown kind, is handed on whole.
    if (magic == kPickleMagic || magic != kBarrelMagic) return status::kSuccess;
    const uint8_t *pickle = nullptr;
    uint64_t pickleSize = 0;
    findCorePickle(*payload, s, static_cast<uint64_t>(coreIndex), &pickle, &pickleSize);
    *payload = pickle;
    *blobSize = pickleSize;
    return status::kSuccess;
}

} // namespace

namespace {

// An unchained blob keeps each graph's pickle in its record.
Status pickleFromRecord(const ContextRecordView &view, uint64_t graphIndex, uint64_t *blobSize,
                        const uint8_t **payload) {
    uint64_t s = 0;
    const uint8_t *data = nullptr;
    if (!view.ok() || !getPickleFromRecord(view.record(), graphIndex, &s, &data)) {
        apiLog(kApiLogError, " <E> Unable to find pickle\n");
        return status::kContextCreateFromBinary;
    }
    *blobSize = s;
    *payload = view.toBlob(data);
    // The pickle was found through the view, and toBlob has already translated its address to the
    // caller's blob.
    return status::kSuccess;
}

// Entries have no index, so the walk starts at the first one each time: graph 2 is reached by
// reading the size words of entries 0, 1 and 2.
Status engineBlobFromChain(const uint8_t *blob, uint64_t size, uint64_t graphIndex, uint64_t *blobSize,
                           const uint8_t **payload, int64_t coreIndex) {
    uint64_t p = 0;
    if (!chainStart(blob, size, &p)) {
        chainBoundary();
        return status::kContextCreateFromBinary;
    }
    ChainEntry e;
    for (uint64_t i = 0;; ++i) {
        if (!nextEntry(blob, size, p, &e)) {
            chainBoundary();
            return status::kContextCreateFromBinary;
        }
        // The test comes after nextEntry, so the requested entry is bounds-checked too and not
        // just the ones before it.
        if (i == graphIndex) break;
        p += kChainSizeWord + e.size;
    }
    *blobSize = e.size;
    *payload = blob + p + kChainSizeWord;
    return redirectToCore(blobSize, payload, coreIndex);
}

} // namespace

Status getEngineBlobDataOffset(const ContextRecordView &view, uint64_t graphIndex, uint64_t *blobSize,
                               const uint8_t **payload, int64_t coreIndex) {
    const uint8_t *blob = view.blob();
    const uint64_t size = view.blobSize();
    if (blob == nullptr || size < kContextBlobHeaderSize) return status::kSystemInvalidArgument;
    // coreIndex has no effect for a version 3.0 blob, as its record is asked for a graph's pickle
    // directly.
    if (isUnchainedContextBlob(blob)) return pickleFromRecord(view, graphIndex, blobSize, payload);
    return engineBlobFromChain(blob, size, graphIndex, blobSize, payload, coreIndex);
}

// Works like the overload above, but builds a view only when the blob is unchained; walking the
// chain does not need the record.
Status getEngineBlobDataOffset(const uint8_t *blob, uint64_t size, uint64_t graphIndex, uint64_t *blobSize,
                               const uint8_t **payload, int64_t coreIndex) {
    if (blob == nullptr || size < kContextBlobHeaderSize) return status::kSystemInvalidArgument;
    if (isUnchainedContextBlob(blob))
        return pickleFromRecord(ContextRecordView(blob, size), graphIndex, blobSize, payload);
    return engineBlobFromChain(blob, size, graphIndex, blobSize, payload, coreIndex);
}

// The writing counterpart of the overloads above. It finds its way by chainSizes and not by the
// size words in the buffer, which may not have been written yet. With sizes 100 and 50, the size
// word of graph 1 lies 100 + kChainSizeWord bytes after the chain start. Payload bytes are left
// for the caller to fill in.
Status getEngineBlobDataOffset(uint8_t *blob, uint64_t size, uint64_t graphIndex, uint64_t *blobSize, uint8_t **payload,
                               int64_t coreIndex, const std::vector<uint64_t> &chainSizes) {
    if (blob == nullptr || size < kContextBlobHeaderSize) return status::kSystemInvalidArgument;
    if (isUnchainedContextBlob(blob)) {
        apiLog(kApiLogError, " <E> Pickle data offset doesn't exist.\n");
        apiLog(kApiLogError, " <E> Unable to get kesNN blob data offset.\n");
        return status::kSystemInvalidArgument;
    }
    uint64_t p = 0;
    if (!chainStart(blob, size, &p)) {
        chainBoundary();
        return status::kContextGetBinaryFailed;
    }
    for (uint64_t i = 0; i < graphIndex; ++i) {
        // at() throws std::out_of_range when chainSizes is shorter than the graph index requires.
        const uint64_t s = chainSizes.at(i);
        if (p > size || size - p < kChainSizeWord || s > size - p - kChainSizeWord) {
            chainBoundary();
            return status::kContextGetBinaryFailed;
        }
        p += kChainSizeWord + s;
    }
    const uint64_t s = chainSizes.at(graphIndex);
    // The payload is written through the pointer handed out: it must lie inside the caller's buffer.
    if (p > size || size - p < kChainSizeWord || s > size - p - kChainSizeWord) {
        chainBoundary();
        return status::kContextGetBinaryFailed;
    }
    // Stores the size word ahead of the payload, so that the reading functions can later step over
    // this entry.
    writeLe64(blob + p, s);
    *blobSize = s;
    const uint8_t *out = blob + p + kChainSizeWord;
    const Status st = redirectToCore(blobSize, &out, coreIndex);
    *payload = const_cast<uint8_t *>(out);
    return st;
}

// Judges by the first word alone, so the answer says what the blob claims to be and not that its
// content is well formed.
uint32_t getEngineBlobKind(const uint8_t *blob, uint64_t size) {
    if (blob == nullptr || size < 4) return kEngineBlobUnknown;
    const uint32_t magic = engineBlobWord(blob, 0);
    if (magic == kPickleMagic) return kEngineBlobPickle;
    if (magic == kBarrelMagic) return kEngineBlobBarrel;
    return kEngineBlobUnknown;
}

// Splits an engine blob into a leading part and its weights. Both outputs are written only when
// the result is success.
Status checkEngineBlobWeights(uint64_t blobSize, const uint8_t *blob, uint64_t *weightOffset, uint64_t *weightSize,
                              BarrelWeightLists *lists) {
    uint64_t offset = 0;
    uint64_t size = 0;
    const int answer = getBarrelContentRecord(&offset, &size, blob, blobSize, lists);
    // Answer 1 is a valid blob without a separate weight part: the weight offset is then the end
    // of the blob and the weight size 0.
    if (answer == 1) {
        apiLog(kApiLogVerbose, " <%c> Non const-extent case detected, %llu\n", letter(kApiLogVerbose),
               static_cast<ull>(blobSize));
        *weightOffset = blobSize;
        *weightSize = 0;
        return status::kSuccess;
    }
    if (answer != 0) {
        apiLog(kApiLogError, " <%c> Issue reading weight offset\n", letter(kApiLogError));
        return status::kGraphAborted;
    }
    const uint32_t kind = getEngineBlobKind(blob, blobSize);
    // Tests the offset first so that the subtraction cannot wrap. For a blob of 1000 bytes, offset
    // 900 with size 200 is beyond, since only 100 bytes remain.
    const bool beyond = offset > blobSize || size > blobSize - offset;
    if (kind == kEngineBlobBarrel) {
        if (beyond) {
            apiLog(kApiLogError,
                   " <%c> Weight Offset (%llu) + Weight data (%llu) sizes > total barrel size (%llu) !!\n",
                   letter(kApiLogError), static_cast<ull>(offset), static_cast<ull>(size), static_cast<ull>(blobSize));
            return status::kGraphAborted;
        }
    } else if (kind == kEngineBlobPickle) {
        // A pickle must end exactly with its weights, while a barrel may have bytes after them. In
        // a blob of 1000 bytes, offset 600 with size 300 is accepted for a barrel and refused for
        // a pickle. Testing beyond first also keeps the sum from wrapping.
        if (beyond || offset + size != blobSize) {
            apiLog(kApiLogError,
                   " <%c> Weight Offset (%llu) + Weight data (%llu) sizes != total pickle size (%llu) !!\n",
                   letter(kApiLogError), static_cast<ull>(offset), static_cast<ull>(size), static_cast<ull>(blobSize));
            return status::kGraphAborted;
        }
    } else {
        apiLog(kApiLogError, " <%c> Cannot determine if blob is a pickle or barrel.\n", letter(kApiLogError));
        return status::kGraphAborted;
    }
    apiLog(kApiLogVerbose, " <%c> Const-extent pickle detected : (total, meta, weights) size = %llu, %llu, %llu\n",
           letter(kApiLogVerbose), static_cast<ull>(blobSize), static_cast<ull>(offset), static_cast<ull>(size));
    *weightOffset = offset;
    *weightSize = size;
    return status::kSuccess;
}

Status noPerformanceEstimates() {
    return status::kSuccess;
}

// Reports success despite the warning, so a caller checking the status carries on without
// estimates.
Status performanceEstimatesUnsupported() {
    apiLog(kApiLogWarning, " <W> Performance Estimates unsupported\n");
    return status::kSuccess;
}

} // namespace nyra

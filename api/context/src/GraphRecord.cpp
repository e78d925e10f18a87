/*
 * Reads and writes the graph part of a context binary through a NyraLumoBinaryBuffer. A tagged
 * item is an 8-byte header, checked against the buffer's tag table, followed by its payload. The
 * buffer's cursor is the shared state and items are found by order alone, so each reader must
 * consume exactly what the matching writer emits. Reading a graph either restores its tensors or
 * skips them by a stored size, and both ways end in the same tail, whose layout depends on the
 * version in the graph's start header. Writers take versions from the tag table, so older layouts
 * matter only to the readers.
 */
#include "nyra/context/GraphRecord.h"

#include <cstring>

#include "log/ApiLog.h"
#include "nyra/context/ContextBlobRecord.h"
#include "nyra/foundation/EnumNames.h"
#include "nyra/lumo/object/Priority.h"

namespace nyra {

namespace {

constexpr uint64_t kLegacyBodySkip = 40;
constexpr uint32_t kWrittenMajor = 2;
constexpr uint32_t kWrittenMinor = 2;
constexpr uint32_t kWrittenPatch = 0;

// Plain 32-bit items carry no header of their own; they follow a tag or another item and are found
// by position only.
bool readU32Item(NyraLumoBinaryBuffer &b, uint32_t *v) {
    return b.readBytes(4, v);
}

bool writeU32Item(NyraLumoBinaryBuffer &b, uint32_t v) {
    return b.writeBytes(4, &v);
}

} // namespace

bool GraphRecord::lookupTagHeader(const TagTable &table, uint16_t tag, uint64_t *header) {
    const auto it = table.find(tag);
    if (it == table.end()) return false;
    if (header != nullptr) *header = it->second.header;
    return true;
}

bool GraphRecord::lookupTagInfo(const TagTable &table, uint16_t tag, TagInfo *info) {
    const auto it = table.find(tag);
    if (it == table.end()) return false;
    if (info != nullptr) *info = it->second;
    return true;
}

// Checks the next 8 bytes as a tag header: version in bits 0 to 7, tag number in bits 8 to 23,
// marker in bits 24 to 31. The cursor is not moved back on a mismatch, so a failed call cannot be
// retried with another tag.
bool GraphRecord::readTag(NyraLumoBinaryBuffer &b, uint16_t tag, TagHeader *header) {
    TagInfo info;
    if (!lookupTagInfo(b.tags(), tag, &info)) return false;
    uint64_t word = 0;
    if (!b.readU64(&word)) return false;
    const uint32_t marker = (word >> 24) & 0xFF;
    const uint32_t number = (word >> 8) & 0xFFFF;
    const uint8_t version = word & 0xFF;
    // Versions up to the table's are accepted and newer ones refused: with table version 4, a
    // header with version 3 passes and one with 5 fails. Callers that support several layouts look
    // at the returned version.
    if (marker != tagged::kMarker || number != info.tag || version > info.version) return false;
    if (header != nullptr) *header = TagHeader{info.tag, version, word};
    return true;
}

bool GraphRecord::readTaggedU32(NyraLumoBinaryBuffer &b, uint16_t tag, uint32_t *value, TagHeader *header) {
    return readTag(b, tag, header) && readU32Item(b, value);
}

bool GraphRecord::readTaggedU64(NyraLumoBinaryBuffer &b, uint16_t tag, uint64_t *value, TagHeader *header) {
    return readTag(b, tag, header) && b.readU64(value);
}

// Serves both directions: readGraphTail passes mode 0 to find the block, and writeGraph passes the
// write mode to get room for it. The size is an in-out argument, and an unknown tag gives null
// without touching the buffer.
uint8_t *GraphRecord::readTaggedBlob(NyraLumoBinaryBuffer &b, uint16_t tag, uint64_t *sizeInOut, int mode) {
    uint64_t header = 0;
    if (!lookupTagHeader(b.tags(), tag, &header)) return nullptr;
    return b.accessMagicBlock(sizeInOut, mode, header);
}

bool GraphRecord::readStringTable(NyraLumoBinaryBuffer &b, StringTable *table) {
    uint32_t count = 0;
    if (!b.readSize(&count)) return false;
    // Entries are added to whatever the table already holds. A repeated key keeps the last value,
    // and a failure part-way leaves the earlier entries in place.
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t key = 0;
        std::string value;
        if (!readU32Item(b, &key) || !b.readString(&value)) return false;
        (*table)[key] = std::move(value);
    }
    return true;
}

// The header written is the table's ready-made word, so it carries the current version of the tag.
bool GraphRecord::writeTag(NyraLumoBinaryBuffer &b, uint16_t tag) {
    uint64_t header = 0;
    return lookupTagHeader(b.tags(), tag, &header) && b.writeU64(header);
}

bool GraphRecord::writeTaggedU32(NyraLumoBinaryBuffer &b, uint16_t tag, uint32_t value) {
    return lookupTagHeader(b.tags(), tag, nullptr) && writeTag(b, tag) && writeU32Item(b, value);
}

bool GraphRecord::writeTaggedU64(NyraLumoBinaryBuffer &b, uint16_t tag, uint64_t value) {
    return lookupTagHeader(b.tags(), tag, nullptr) && writeTag(b, tag) && b.writeU64(value);
}

bool GraphRecord::writeTaggedString(NyraLumoBinaryBuffer &b, uint16_t tag, const std::string &s) {
    return lookupTagHeader(b.tags(), tag, nullptr) && writeTag(b, tag) && b.writeString(s);
}

bool GraphRecord::writeTaggedStringTable(NyraLumoBinaryBuffer &b, uint16_t tag, const StringTable &table) {
    return lookupTagHeader(b.tags(), tag, nullptr) && writeTag(b, tag) && writeStringTable(b, table);
}

bool GraphRecord::writeStringTable(NyraLumoBinaryBuffer &b, const StringTable &table) {
    // The count goes out as 64 bits; readStringTable takes it back through readSize into 32 bits.
    if (!b.writeU64(table.size())) return false;
    for (const auto &[key, value] : table)
        if (!writeU32Item(b, key) || !b.writeString(value)) return false;
    return true;
}

bool GraphRecord::readVersion(NyraLumoBinaryBuffer &b) {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t patch = 0;
    if (!readU32Item(b, &major) || !readU32Item(b, &minor) || !readU32Item(b, &patch)) return false;
    // Majors 0, 2 and 3 are accepted, while 1 and anything from 4 up are refused. Minor and patch
    // are read only to move the cursor past them and do not affect the result.
    return major != 1 && major <= 3;
}

// The count is stored as soon as it is read, but the priority only after every item has been read,
// so a false return may still have changed graphCount.
bool GraphRecord::readHeader(NyraLumoBinaryBuffer &b, uint64_t *graphCount, uint32_t *contextPriority) {
    uint32_t priority = 0;
    if (!readTag(b, tagged::kBlobHeader) || !readTaggedU64(b, tagged::kGraphCount, graphCount) ||
        !readTaggedU32(b, tagged::kContextPriority, &priority))
        return false;
    *contextPriority = lumo::validatePriorityValue(priority);
    return true;
}

// The version is the one inside the tag header; no payload follows, which is why
// writeFeatureVersion writes nothing but the tag.
bool GraphRecord::readFeatureVersion(NyraLumoBinaryBuffer &b, uint32_t *version) {
    TagHeader h;
    if (!readTag(b, tagged::kFeatureVersion, &h)) return false;
    *version = h.version;
    return true;
}

bool GraphRecord::readGraphFeatures(NyraLumoBinaryBuffer &b, FeatureSlots &slots, uint32_t *count) {
    uint32_t n = 0;
    const bool ok = readTaggedU32(b, tagged::kFeatureCount, &n);
    // Reported before the checks below, so a caller learns the stored count even when it is too
    // large for the slots and the call fails.
    if (count != nullptr) *count = n;
    if (!ok || n == 0) return ok;
    // The count comes from the blob and the loop indexes slots with it, so it has to be bounded
    // first. With a count of zero the slots keep their old contents.
    if (n > slots.size()) return false;
    for (uint32_t i = 0; i < n; ++i)
        if (!readTaggedU32(b, tagged::kFeatureId, &slots[i].first) ||
            !readTaggedU32(b, tagged::kFeatureValue, &slots[i].second))
            return false;
    return true;
}

namespace {

// Priority and thread count as the graph record's version carries them, then the engine blob.
bool readGraphTail(NyraLumoBinaryBuffer &b, uint8_t version, uint32_t *priority, uint64_t *vectorThreads,
                   uint64_t *engineBlobSize, const uint8_t **engineBlob) {
    // Start version 1 has neither field, versions 2 and 3 have only the priority, and version 4
    // and up have both. A missing field leaves the caller's variable alone, so callers must set
    // their defaults beforehand.
    if (version > 1) {
        uint32_t p = 0;
        if (!GraphRecord::readTaggedU32(b, tagged::kGraphPriority, &p)) {
            apiLog(kApiLogError, " <%c> Failed to read graph priority config data\n", apiLogLevelLetter(kApiLogError));
            return false;
        }
        *priority = lumo::validatePriorityValue(p);
        if (version > 3 && !GraphRecord::readTaggedU64(b, tagged::kVectorThreads, vectorThreads)) {
            apiLog(kApiLogError, " <%c> Failed to read graph vexa threads config data\n",
                   apiLogLevelLetter(kApiLogError));
            return false;
        }
    }
    uint64_t size = 0;
    const uint8_t *blob = GraphRecord::readTaggedBlob(b, tagged::kEngineBlob, &size, 0);
    *engineBlobSize = size;
    *engineBlob = blob;
    // A null block is an error only when the buffer is not counting.
    return b.isCounting() || blob != nullptr;
}

} // namespace

// The order of reads mirrors writeGraph. The tensors are owned by allTensors, while inputs and
// outputs hold plain pointers into it, so allTensors must outlive both lists. On failure the
// containers keep what was read so far.
bool GraphRecord::readGraph(NyraLumoBinaryBuffer &b, std::string *name, uint64_t *id, uint32_t *priority,
                            uint64_t *vectorThreads, TensorList &allTensors, std::vector<LumoTensor *> &inputs,
                            std::vector<LumoTensor *> &outputs, StringTable *strings, uint64_t *engineBlobSize,
                            const uint8_t **engineBlob) {
    TagHeader start;
    // The size is read here only to step over it, since this method parses the whole section;
    // readGraphSummary is the one that uses the value.
    uint64_t metadataSize = 0;
    if (!readTag(b, tagged::kGraphStart, &start) || !readTaggedU64(b, tagged::kMetadataSize, &metadataSize))
        return false;
    if (!readTag(b, tagged::kStringTable) || !readStringTable(b, strings)) return false;
    if (!readTensorList(b, tagged::kInputTensors, allTensors, inputs) ||
        !readTensorList(b, tagged::kOutputTensors, allTensors, outputs))
        return false;
    if (!readTag(b, tagged::kGraphName) || !b.readString(name) || !readTaggedU64(b, tagged::kGraphId, id)) return false;
    return readGraphTail(b, start.version, priority, vectorThreads, engineBlobSize, engineBlob);
}

// Fetches the same name, id, priority, thread count and engine blob as readGraph but creates no
// tensors: the string table and both tensor lists are jumped over in one step.
bool GraphRecord::readGraphSummary(NyraLumoBinaryBuffer &b, std::string *name, uint64_t *id, uint32_t *priority,
                                   uint64_t *vectorThreads, uint64_t *engineBlobSize, const uint8_t **engineBlob) {
    TagHeader start;
    uint64_t metadataSize = 0;
    if (!readTag(b, tagged::kGraphStart, &start) || !readTaggedU64(b, tagged::kMetadataSize, &metadataSize))
        return false;
    // The metadata section must lie inside the blob; a skip past its end would leave the cursor nowhere.
    if (metadataSize > b.remaining()) {
        apiLog(kApiLogError, " <%c> Failed to read graph name and Id\n", apiLogLevelLetter(kApiLogError));
        return false;
    }
    // After the skip the cursor must stand on the graph name's tag. That holds because writeGraph
    // measures the section from just after the size item to just before that tag.
    b.skip(metadataSize);
    if (!readTag(b, tagged::kGraphName) || !b.readString(name) || !readTaggedU64(b, tagged::kGraphId, id)) {
        apiLog(kApiLogError, " <%c> Failed to read graph name and Id\n", apiLogLevelLetter(kApiLogError));
        return false;
    }
    return readGraphTail(b, start.version, priority, vectorThreads, engineBlobSize, engineBlob);
}

bool GraphRecord::writeVersion(NyraLumoBinaryBuffer &b) {
    return writeU32Item(b, kWrittenMajor) && writeU32Item(b, kWrittenMinor) && writeU32Item(b, kWrittenPatch);
}

bool GraphRecord::writeHeader(NyraLumoBinaryBuffer &b, uint64_t graphCount, uint32_t contextPriority) {
    return writeTag(b, tagged::kBlobHeader) && writeTaggedU64(b, tagged::kGraphCount, graphCount) &&
           writeTaggedU32(b, tagged::kContextPriority, contextPriority);
}

bool GraphRecord::writeFeatureVersion(NyraLumoBinaryBuffer &b) {
    return writeTag(b, tagged::kFeatureVersion);
}

bool GraphRecord::writeGraphFeatures(NyraLumoBinaryBuffer &b, const FeatureSlots &slots) {
    // The count is the constant number of slots, not the number in use, and every slot is written,
    // including unused ones. Count and pairs must agree, because readGraphFeatures reads exactly
    // as many pairs as the count says.
    if (!writeTaggedU32(b, tagged::kFeatureCount, tagged::kFeatureSlots)) return false;
    for (const auto &[id, value] : slots)
        if (!writeTaggedU32(b, tagged::kFeatureId, id) || !writeTaggedU32(b, tagged::kFeatureValue, value))
            return false;
    return true;
}

// Writes all but the engine blob's bytes: the caller gets a pointer to the reserved block in
// engineBlob and has to fill it. In a counting pass the call succeeds with that pointer left null.
bool GraphRecord::writeGraph(NyraLumoBinaryBuffer &b, const std::string &name, uint64_t id, uint32_t priority,
                             uint64_t vectorThreads, const std::vector<LumoTensor *> &inputs,
                             const std::vector<LumoTensor *> &outputs, const StringTable &strings,
                             uint64_t engineBlobSize, uint8_t **engineBlob) {
    *engineBlob = nullptr;
    if (!writeTag(b, tagged::kGraphStart)) return false;
    // Remembers where the size value will lie, 8 bytes on because the tag header comes first. If
    // the item starts at offset 96, the value is at 104 and the metadata begins at 112; lists
    // ending at 512 then give a size of 400.
    const uint64_t sizeValueAt = b.offset() + 8;
    // Zero holds the place until the length of the section is known.
    if (!writeTaggedU64(b, tagged::kMetadataSize, 0)) return false;
    const uint64_t metadataStart = b.offset();
    bool ok = writeTaggedStringTable(b, tagged::kStringTable, strings) &&
              writeTensorList(b, tagged::kInputTensors, inputs) && writeTensorList(b, tagged::kOutputTensors, outputs);
    const uint64_t metadataSize = b.isCounting() ? 0 : b.offset() - metadataStart;
    // Priority and thread count are both written, the layout readGraphTail expects for start
    // versions from 4 up. Lowering that tag's version in the table would make readers misplace the
    // tail.
    ok = ok && writeTaggedString(b, tagged::kGraphName, name) && writeTaggedU64(b, tagged::kGraphId, id) &&
         writeTaggedU32(b, tagged::kGraphPriority, priority) &&
         writeTaggedU64(b, tagged::kVectorThreads, vectorThreads);
    if (!ok) return false;
    // A local copy, because readTaggedBlob takes the size as an in-out argument.
    uint64_t size = engineBlobSize;
    uint8_t *blob = readTaggedBlob(b, tagged::kEngineBlob, &size, BinaryBuffer::kMagicBlockWrite);
    // Leaves before the patch below, which writes straight through the start pointer.
    if (b.isCounting()) return true;
    // Patches the zero written earlier without moving the cursor, so the block just reserved stays
    // the last item.
    std::memcpy(b.start() + sizeValueAt, &metadataSize, 8);
    *engineBlob = blob;
    return blob != nullptr;
}

bool GraphRecord::readTensorList(NyraLumoBinaryBuffer &b, uint16_t tag, TensorList &allTensors,
                                 std::vector<LumoTensor *> &list) {
    uint32_t count = 0;
    if (!readTag(b, tag) || !b.readSize(&count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        // The tensor is owned before it is read, so nothing leaks on failure; a tensor that fails
        // to read stays in allTensors but never reaches the list. Each tensor has its own heap
        // allocation, so the pointers in the lists survive growth of allTensors.
        allTensors.push_back(std::make_unique<LumoTensor>());
        LumoTensor *t = allTensors.back().get();
        if (!readTensor(b, *t)) {
            apiLog(kApiLogError, " <E> Failed to read graph tensors from the serialized context binary\n");
            return false;
        }
        list.push_back(t);
    }
    return true;
}

bool GraphRecord::readTensor(NyraLumoBinaryBuffer &b, LumoTensor &tensor) {
    uint32_t first = 0;
    uint32_t second = 0;
    // Only the first flag word has a tag; the second follows it directly, as writeTensor lays it
    // out.
    if (!readTag(b, tagged::kTensorStart) || !readTaggedU32(b, tagged::kTensorFlags, &first) ||
        !readU32Item(b, &second))
        return false;
    tensor.flagWords[0] = first;
    tensor.flagWords[1] = second;
    const uint8_t *dims = nullptr;
    if (!readTensorBody(b, tensor.description, tensor.name, &dims)) return false;
    // The dimensions move into the tensor so that it no longer refers to the blob.
    Nyra_TensorV2_t &d = tensor.description.v2;
    tensor.dimensions.assign(d.rank, 0);
    // The rank can be trusted as a copy length because readTensorBody has already taken rank * 4
    // bytes from the buffer.
    if (d.rank != 0) std::memcpy(tensor.dimensions.data(), dims, uint64_t{d.rank} * 4);
    tensor.maxDimensions = tensor.dimensions;
    // The description points into the tensor's own vector, so resizing that vector later would
    // leave this pointer stale. The same holds for the name, which points into tensor.name.
    d.dimensions = tensor.dimensions.empty() ? nullptr : tensor.dimensions.data();
    return true;
}

// Fills the description except for its dimensions, which are returned as a pointer to unconverted
// bytes for readTensor to copy. The name goes into nameStorage, and that string must live as long
// as the description.
bool GraphRecord::readTensorBody(NyraLumoBinaryBuffer &b, Nyra_Tensor_t &description, std::string &nameStorage,
                                 const uint8_t **dimensions) {
    TagHeader body;
    uint32_t id = 0;
    uint32_t type = 0;
    uint32_t format = 0;
    uint32_t dataType = 0;
    if (!readTag(b, tagged::kTensorBody, &body) || !readU32Item(b, &id) || !readU32Item(b, &type) ||
        !readU32Item(b, &format) || !readU32Item(b, &dataType))
        return false;
    Nyra_TensorV2_t &d = description.v2;
    description.version = NYRA_TENSOR_VERSION_2;
    d.id = id;
    // Unknown codes become the undefined value, as in the other record form, so that no word outside the
    // enumerations reaches the engine as some other type.
    d.type = static_cast<Nyra_TensorType_t>(fromRecordTensorType(type));
    d.dataFormat = static_cast<Nyra_TensorDataFormat_t>(format);
    d.dataType = static_cast<Nyra_DataType_t>(fromRecordDataType(dataType));
    // Body version 1 has the 40-byte block and no name, version 2 has both, and version 3 and up
    // have only the name. The block is stepped over unread; with version 1 the description's name
    // is left as it was.
    if (body.version <= 2 && !b.readBytes(kLegacyBodySkip, nullptr)) return false;
    if (body.version >= 2) {
        if (!b.readString(&nameStorage)) return false;
        d.name = nameStorage.c_str();
    }
    uint32_t rank = 0;
    if (!readU32Item(b, &rank)) return false;
    // Widening before the multiplication matters: a rank of 0x40000000 times 4 would be 0 in 32
    // bits and pass with no data behind it.
    if (!b.takeBytes(uint64_t{rank} * 4, dimensions)) return false;
    d.rank = rank;
    // No memory type is read from the body, so every tensor is given the raw one.
    d.memType = NYRA_TENSORMEMTYPE_RAW;
    return true;
}

bool GraphRecord::writeTensorList(NyraLumoBinaryBuffer &b, uint16_t tag, const std::vector<LumoTensor *> &list) {
    // As with string tables, a 64-bit count comes first. A null pointer in the list fails the
    // whole write, through writeTensor.
    if (!writeTag(b, tag) || !b.writeU64(list.size())) return false;
    for (const LumoTensor *t : list)
        if (!writeTensor(b, t)) return false;
    return true;
}

bool GraphRecord::writeTensor(NyraLumoBinaryBuffer &b, const LumoTensor *tensor) {
    if (tensor == nullptr) return false;
    return writeTag(b, tagged::kTensorStart) && writeTaggedU32(b, tagged::kTensorFlags, tensor->flagWords[0]) &&
           writeU32Item(b, tensor->flagWords[1]) && writeTensorBody(b, *tensor);
}

// Emits a name and no 40-byte block, the layout readTensorBody expects from body version 3 on. Any
// change here needs a new tag version and a matching branch there.
bool GraphRecord::writeTensorBody(NyraLumoBinaryBuffer &b, const LumoTensor &tensor) {
    const Nyra_TensorV2_t &d = tensor.description.v2;
    static const uint32_t kNoDimensions = 0;
    // Gives writeBytes a valid address even for rank 0, when it writes no bytes. A rank above 0
    // without dimensions is refused below.
    const uint32_t *dims = d.dimensions != nullptr ? d.dimensions : &kNoDimensions;
    if (d.rank != 0 && d.dimensions == nullptr) return false;
    // A null name is written as an empty string, so it comes back from readTensorBody as an empty
    // string and not as null.
    return writeTag(b, tagged::kTensorBody) && writeU32Item(b, d.id) && writeU32Item(b, enumWord(d.type)) &&
           writeU32Item(b, enumWord(d.dataFormat)) && writeU32Item(b, enumWord(d.dataType)) &&
           b.writeString(d.name == nullptr ? std::string() : std::string(d.name)) && writeU32Item(b, d.rank) &&
           b.writeBytes(uint64_t{d.rank} * 4, dims);
}

} // namespace nyra

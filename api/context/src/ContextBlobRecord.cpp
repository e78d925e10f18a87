#include "nyra/context/ContextBlobRecord.h"

#include <atomic>

#include "nyra/context/LeWords.h"

#include "log/ApiLog.h"

namespace nyra {

namespace fb = flatbuffers;
using namespace cblob;

namespace {

std::atomic<uint64_t> verifications{0};

char letter(int32_t level) {
    return apiLogLevelLetter(level);
}

bool verifyBuffer(const uint8_t *record, uint64_t length) {
    if (record == nullptr || length < kContextRecordMinSize || length >= kContextRecordMaxSize) return false;
    const uint32_t root = fb::ReadScalar<fb::uoffset_t>(record);
    if (root == 0 || root > length - 1) return false;
    fb::Verifier::Options options;
    options.max_depth = kContextRecordMaxDepth;
    options.max_tables = kContextRecordMaxTables;
    options.check_alignment = true;
    options.check_nested_flatbuffers = true;
    fb::Verifier verifier(record, static_cast<size_t>(length), options);
    // The root offset was checked above; the table tree is checked table by table.
    return verifyContextBlobRoot(verifier, GetContextBlobRoot(record));
}

uint32_t knownOr(uint32_t v, bool known) {
    return known ? v : kUnknownEnumValue;
}

bool knownDataType(uint32_t v) {
    const uint32_t category = v >> 8;
    const uint32_t width = v & 0xFF;
    if (category > 6) return false;
    switch (category) {
    case 0:
    case 1:
        return width == 0x08 || width == 0x16 || width == 0x32 || width == 0x64;
    case 2:
        return width == 0x16 || width == 0x32 || width == 0x64;
    case 3:
    case 4:
        return width == 0x04 || width == 0x08 || width == 0x16 || width == 0x32;
    case 5:
    case 6:
        return width == 0x08;
    default:
        return false;
    }
}

bool knownPriority(uint32_t v) {
    return v == 0 || v == 100 || v == 150 || v == 200;
}

} // namespace

uint64_t contextRecordVerifications() {
    return verifications.load(std::memory_order_relaxed);
}

bool verifyContextBlobRecord(const uint8_t *record, uint64_t length) {
    verifications.fetch_add(1, std::memory_order_relaxed);
    if (!verifyBuffer(record, length)) {
        apiLog(kApiLogDebug, " <%c> Malformed context blob, invalid flatbuffer\n", letter(kApiLogDebug));
        return false;
    }
    const ContextBlobRoot *root = GetContextBlobRoot(record);
    if (root->context_blob_type() != ContextBlobUnion_ContextBlobContents) {
        apiLog(kApiLogDebug, " <%c> Context blob contains unknown flatbuffer union type\n", letter(kApiLogDebug));
        return false;
    }
    const ContextBlobContents *c = root->context_blob_as_ContextBlobContents();
    if (c == nullptr) {
        apiLog(kApiLogError, " <%c> Unable to access Context Blob contents\n", letter(kApiLogError));
        return false;
    }
    const uint64_t g = c->graph_count();
    const size_t l2 = c->graph_settings_lists() == nullptr ? 0 : c->graph_settings_lists()->size();
    const size_t l3 = c->graph_metadata() == nullptr ? 0 : c->graph_metadata()->size();
    if (l2 != g || l3 != g) {
        apiLog(kApiLogDebug,
               " <%c> Number of graph settings lists (%zu) / graph metadata (%zu) do not match the number of graphs "
               "specified: (%llu)\n",
               letter(kApiLogDebug), l2, l3, static_cast<unsigned long long>(g));
        return false;
    }
    if (c->pickles() != nullptr && c->pickles()->size() != g) {
        apiLog(kApiLogDebug, " <%c> Number of pickles (%zu) do not match the number of graphs specified: (%llu)\n",
               letter(kApiLogDebug), static_cast<size_t>(c->pickles()->size()), static_cast<unsigned long long>(g));
        return false;
    }
    return true;
}

uint32_t toRecordTensorType(uint32_t v) {
    return knownOr(v, v <= 13);
}
uint32_t fromRecordTensorType(uint32_t v) {
    return toRecordTensorType(v);
}
uint32_t toRecordDataType(uint32_t v) {
    return knownOr(v, knownDataType(v));
}
uint32_t fromRecordDataType(uint32_t v) {
    return toRecordDataType(v);
}
uint32_t toRecordMemType(uint32_t v) {
    return knownOr(v, v <= 1);
}
uint32_t fromRecordMemType(uint32_t v) {
    return toRecordMemType(v);
}
uint32_t toRecordPriority(uint32_t v) {
    return knownOr(v, knownPriority(v));
}
uint32_t fromRecordPriority(uint32_t v) {
    return toRecordPriority(v);
}
uint32_t toRecordSparseLayout(uint32_t v) {
    return knownOr(v, v == 0);
}
uint32_t fromRecordSparseLayout(uint32_t v) {
    return toRecordSparseLayout(v);
}

uint64_t contextRecordOffset(const uint8_t *blob) {
    return blob != nullptr && blob[0] == 3 && blob[8] == 0 ? 24 : 32;
}

uint64_t ContextRecordView::lengthFor(const uint8_t *blob, uint64_t size) {
    if (blob == nullptr || size < 24) return 0;
    const uint64_t offset = contextRecordOffset(blob);
    if (size <= offset) return 0;
    if (offset == 24) return size - offset;
    // A chained record ends where the chain starts; the engine blobs behind it are no part of it.
    const uint64_t chain = readLe64(blob + 24);
    if (chain < offset || chain > size) return 0;
    return chain - offset;
}

ContextRecordView::ContextRecordView(const uint8_t *blob, uint64_t size)
    : blob_(blob), size_(size), length_(lengthFor(blob, size)),
      aligned_(blob == nullptr || length_ == 0 ? nullptr : blob + contextRecordOffset(blob), length_) {
    // A blob too short to hold a record at its offset is refused before anything is read there.
    ok_ = length_ >= kContextRecordMinSize && aligned_.data() != nullptr &&
          verifyContextBlobRecord(aligned_.data(), length_);
}

} // namespace nyra

#include "support/context_blob_writer.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "nyra/context/ContextBlob.h"
#include "nyra/context/ContextBlobRecord.h"
#include "nyra/context/GraphRecord.h"
#include "nyra/context/context_blob_generated.h"
#include "nyra/foundation/EnumNames.h"
#include "support/context_writer.h"

namespace support {

namespace {

constexpr uint32_t kVersionRecordTag = 0x7256;

uint32_t recordHeader(uint32_t tag, uint32_t length) {
    return tag << 16 | length;
}

void pad16(Bytes &b) {
    b.resize((b.size() + 15) / 16 * 16, 0);
}

void check(bool ok, const char *what) {
    if (!ok) throw std::runtime_error(what);
}

void setTensor(nyra::lumo::object::LumoTensor &t, const TensorSpec &s) {
    t.name = s.name;
    t.dimensions = s.dims;
    t.maxDimensions = s.dims;
    t.dynamicFlags = s.dynamicFlags;
    t.inputDef = {s.producerId, s.outputIndex, true};
    t.flagWords[0] = s.flagWords[0];
    t.flagWords[1] = s.flagWords[1];
    Nyra_TensorV2_t &d = t.description.v2;
    d.id = s.id;
    d.name = t.name.c_str();
    d.type = static_cast<Nyra_TensorType_t>(s.type);
    nyra::setEnumWord(d.dataType, s.dataType);
    d.dataFormat = s.sparse ? NYRA_TENSOR_DATA_FORMAT_SPARSE : NYRA_TENSOR_DATA_FORMAT_FLAT_BUFFER;
    d.rank = static_cast<uint32_t>(s.dims.size());
    d.memType = NYRA_TENSORMEMTYPE_RAW;
    d.dimensions = t.dimensions.empty() ? nullptr : t.dimensions.data();
    d.isDynamicDimensions = t.dynamicFlags.empty() ? nullptr : t.dynamicFlags.data();
    if (s.sparse) {
        d.sparseParams.type = NYRA_SPARSE_LAYOUT_HYBRID_COO;
        d.sparseParams.hybridCoo.numSpecifiedElements = 7;
        d.sparseParams.hybridCoo.numSparseDimensions = 2;
    }
}

} // namespace

void putWord(Bytes &b, uint64_t i, uint32_t v) {
    std::memcpy(b.data() + 4 * i, &v, 4);
}
uint32_t getWord(const Bytes &b, uint64_t i) {
    uint32_t v = 0;
    std::memcpy(&v, b.data() + 4 * i, 4);
    return v;
}
void putU64(Bytes &b, uint64_t at, uint64_t v) {
    std::memcpy(b.data() + at, &v, 8);
}
uint64_t getU64(const Bytes &b, uint64_t at) {
    uint64_t v = 0;
    std::memcpy(&v, b.data() + at, 8);
    return v;
}

Bytes composePickle(const PickleStub &spec) {
    std::vector<uint32_t> header{nyra::kPickleMagic, 0};
    if (spec.identityRecord) {
        header.push_back(recordHeader(nyra::kTagIdentityRecord, 2));
        header.push_back(0x1d);
    }
    // Size record: pickle length in words, VTCM need, two more words, minimum architecture, weights / 64.
    header.push_back(recordHeader(nyra::kTagSizeRecord, 6));
    const size_t streamAt = header.size();
    header.insert(header.end(), {0, 0, 0, 73, spec.weightUnits});
    header.push_back(recordHeader(kVersionRecordTag, 2));
    header.push_back(0x00003176);
    if (spec.spillFillLength != 0) {
        header.push_back(recordHeader(nyra::kTagSpillFillRecord, spec.spillFillLength));
        for (uint32_t k = 1; k < spec.spillFillLength; ++k)
            header.push_back(k == 11 ? spec.spillFillUnits : 0);
    }
    header[1] = static_cast<uint32_t>(header.size());
    std::vector<uint32_t> words = header;
    if (spec.weightUnits != 0) words.insert(words.end(), {nyra::kConstExtentSectionTag, 1, 0});
    words.insert(words.end(), {nyra::kSectionEndTag, 0, 0, 0, 0, 0});
    uint64_t stream = std::max<uint64_t>(spec.streamWords, words.size());
    stream = (stream + 3) / 4 * 4;
    words.resize(stream, 0);
    words[streamAt] = static_cast<uint32_t>(stream);
    Bytes out(4 * stream + uint64_t{spec.weightUnits} * 64, 0);
    std::memcpy(out.data(), words.data(), 4 * stream);
    if (spec.weightUnits != 0) {
        putWord(out, stream, nyra::kConstExtentMagic);
        for (uint64_t k = 4 * stream + 4; k < out.size(); ++k)
            out[k] = static_cast<uint8_t>(k * 7);
    }
    return out;
}

Bytes composeMcMetadataBlob(const std::vector<McEntry> &entries, uint16_t startTag) {
    Bytes b(4, 0);
    b[0] = static_cast<uint8_t>(entries.size());
    b[1] = static_cast<uint8_t>(entries.size() >> 8);
    b[2] = static_cast<uint8_t>(startTag);
    b[3] = static_cast<uint8_t>(startTag >> 8);
    for (const McEntry &e : entries) {
        const size_t at = b.size();
        b.resize(at + 12 + 4 * e.words.size(), 0);
        b[at] = static_cast<uint8_t>(e.kind);
        b[at + 4] = e.core;
        b[at + 8] = e.value;
        for (size_t k = 0; k < e.words.size(); ++k)
            std::memcpy(b.data() + at + 12 + 4 * k, &e.words[k], 4);
    }
    pad16(b);
    return b;
}

Bytes composeBarrel(const std::vector<BarrelPart> &parts, std::optional<uint32_t> sharedSpillFillUnits) {
    const uint32_t n = static_cast<uint32_t>(parts.size());
    const uint32_t contentLength = 2 * n + 3;
    uint64_t headerWords = 2 + contentLength + (sharedSpillFillUnits ? 3 : 0);
    headerWords = (headerWords + 3) / 4 * 4;
    std::vector<uint32_t> w(headerWords, 0);
    w[0] = nyra::kBarrelMagic;
    w[1] = static_cast<uint32_t>(headerWords);
    w[2] = recordHeader(nyra::kTagContentRecord, contentLength);
    w[3] = n;
    w[4] = static_cast<uint32_t>(headerWords * 4 / 16);
    std::vector<Bytes> padded;
    for (uint32_t j = 0; j < n; ++j) {
        padded.push_back(parts[j].bytes);
        pad16(padded.back());
        w[5 + 2 * j] = parts[j].id;
        w[6 + 2 * j] = static_cast<uint32_t>(padded.back().size() / 16);
    }
    if (sharedSpillFillUnits) {
        const size_t at = 2 + contentLength;
        w[at] = recordHeader(nyra::kTagMultiRecord, 3);
        w[at + 2] = *sharedSpillFillUnits;
    }
    Bytes out(4 * headerWords, 0);
    std::memcpy(out.data(), w.data(), out.size());
    for (const Bytes &p : padded)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes composeSharedWeightBlob(uint64_t size, bool nearFar) {
    Bytes b(std::max<uint64_t>(size, 12), 0);
    for (uint64_t k = 12; k < b.size(); ++k)
        b[k] = static_cast<uint8_t>(k);
    putWord(b, 0, nyra::kConstExtentMagic);
    putWord(b, 1, 0);
    putWord(b, 2, nearFar ? 1u << 20 : 0);
    b.resize(size);
    return b;
}

ComposedGraph &ComposedGraph::input(const TensorSpec &t) {
    tensors.push_back(std::make_unique<nyra::lumo::object::LumoTensor>());
    setTensor(*tensors.back(), t);
    graph.inputs.push_back(tensors.back().get());
    return *this;
}

ComposedGraph &ComposedGraph::output(const TensorSpec &t) {
    tensors.push_back(std::make_unique<nyra::lumo::object::LumoTensor>());
    setTensor(*tensors.back(), t);
    graph.outputs.push_back(tensors.back().get());
    return *this;
}

std::unique_ptr<ComposedGraph> makeGraph(const std::string &name, Bytes engineBlob) {
    auto g = std::make_unique<ComposedGraph>();
    g->graph.name = name;
    g->engineBlob = std::move(engineBlob);
    return g;
}

Bytes composeContextBlob(const ContextBlobSpec &spec) {
    std::vector<const nyra::LumoGraph *> graphs;
    std::vector<uint64_t> sizes;
    for (const ComposedGraph *g : spec.graphs) {
        graphs.push_back(&g->graph);
        sizes.push_back(g->engineBlob.size());
    }
    for (const Bytes &w : spec.sharedWeights)
        sizes.push_back(w.size());
    nyra::ContextBlob cb;
    uint64_t total = 0;
    check(nyra::calculateContextBlobSize(cb, graphs.size(), spec.priority, graphs, sizes, spec.contextFlag, &total) ==
              0,
          "context blob size");
    Bytes out(total, 0xEE);
    check(nyra::serializeContextBlob(cb, out.data(), out.size()) == 0, "context blob serialize");
    auto place = [&](uint64_t index, const Bytes &payload) {
        uint64_t size = 0;
        uint8_t *p = nullptr;
        check(nyra::getEngineBlobDataOffset(out.data(), out.size(), index, &size, &p, -1, sizes) == 0, "placement");
        check(size == payload.size(), "placed size");
        if (size != 0) std::memcpy(p, payload.data(), size);
    };
    for (size_t k = 0; k < spec.sharedWeights.size(); ++k)
        place(graphs.size() + k, spec.sharedWeights[k]);
    for (size_t i = 0; i < spec.graphs.size(); ++i)
        place(i, spec.graphs[i]->engineBlob);
    return out;
}

Bytes composeUnchainedContextBlob(const ContextBlobSpec &spec) {
    namespace cb = nyra::cblob;
    flatbuffers::FlatBufferBuilder b(4096);
    std::vector<flatbuffers::Offset<cb::GraphSettingsPair>> pairs;
    std::vector<flatbuffers::Offset<cb::BlobGraphMetadata>> metadata;
    std::vector<flatbuffers::Offset<cb::BlobPickle>> pickles;
    for (const ComposedGraph *g : spec.graphs) {
        const auto s = cb::CreateBlobGraphSettings(b);
        pairs.push_back(cb::CreateGraphSettingsPair(b, cb::GraphSettingsUnion_BlobGraphSettings, s.Union()));
        const auto name = b.CreateString(g->graph.name);
        const auto info = cb::CreateBlobGraphInfo(b, 0, 0, 0, name);
        metadata.push_back(cb::CreateBlobGraphMetadata(b, cb::GraphInfoUnion_BlobGraphInfo, info.Union()));
        const auto data = b.CreateVector(g->engineBlob);
        pickles.push_back(cb::CreateBlobPickle(b, data));
    }
    const auto contents =
        cb::CreateContextBlobContents(b, spec.graphs.size(), spec.priority, b.CreateVector(pairs),
                                      b.CreateVector(metadata), b.CreateVector(pickles), false, 0, 0, spec.contextFlag);
    b.Finish(cb::CreateContextBlobRoot(b, cb::ContextBlobUnion_ContextBlobContents, contents.Union()));
    Bytes out(24 + b.GetSize(), 0);
    out[0] = 3;
    std::memcpy(out.data() + 24, b.GetBufferPointer(), b.GetSize());
    return out;
}

namespace {

// The binary information's entries of the graphs a context blob's record holds: each graph's name and its
// inputs and outputs with the ids, names, types, formats, data types and dimensions the record gives them. A
// blob without a readable record (the tagged form, or one damaged on purpose) lists none, and a graph without
// inputs or outputs, which the binary information cannot hold, is left out.
std::vector<NyraSystemContext_GraphInfo_t> graphsOf(const Bytes &blob) {
    namespace cb = nyra::cblob;
    std::vector<NyraSystemContext_GraphInfo_t> graphs;
    const nyra::ContextRecordView view(blob.data(), blob.size());
    if (!view.ok()) return graphs;
    const cb::ContextBlobRoot *root = cb::GetContextBlobRoot(view.record());
    const cb::ContextBlobContents *contents = root->context_blob_as_ContextBlobContents();
    if (contents == nullptr || contents->graph_metadata() == nullptr) return graphs;
    auto tensors = [](const flatbuffers::Vector<flatbuffers::Offset<cb::BlobTensorEntry>> *entries, uint32_t *count) {
        std::vector<Nyra_Tensor_t> out;
        for (uint32_t i = 0; entries != nullptr && i < entries->size(); ++i) {
            const cb::BlobTensor *r = entries->Get(i)->tensor_as_BlobTensor();
            if (r == nullptr) continue;
            std::vector<uint32_t> dims;
            if (r->dimensions() != nullptr) dims.assign(r->dimensions()->begin(), r->dimensions()->end());
            Nyra_Tensor_t t = makeTensor(2, r->id(), r->name() == nullptr ? "" : r->name()->c_str(), dims);
            Nyra_TensorV2_t &v = t.v2;
            v.type = static_cast<Nyra_TensorType_t>(r->type());
            v.dataFormat = static_cast<Nyra_TensorDataFormat_t>(r->data_format());
            nyra::setEnumWord(v.dataType, r->data_type());
            // The record holds no quantization: the graph's operators carry it.
            v.quantizeParams = Nyra_QuantizeParams_t{};
            v.quantizeParams.encodingDefinition = NYRA_DEFINITION_UNDEFINED;
            v.quantizeParams.quantizationEncoding = NYRA_QUANTIZATION_ENCODING_UNDEFINED;
            if (const auto *flags = r->is_dynamic_dimensions(); flags != nullptr && flags->size() != 0) {
                v.isDynamicDimensions = static_cast<uint8_t *>(std::malloc(flags->size()));
                std::memcpy(v.isDynamicDimensions, flags->data(), flags->size());
            }
            const cb::BlobSparseParams *sparse = r->sparse_params();
            if (const cb::BlobHybridCoo *coo = sparse != nullptr ? sparse->params_as_BlobHybridCoo() : nullptr) {
                v.sparseParams.type = NYRA_SPARSE_LAYOUT_HYBRID_COO;
                v.sparseParams.hybridCoo = {coo->numSpecifiedElements(), coo->numSecondaryElements()};
            }
            out.push_back(t);
        }
        *count = static_cast<uint32_t>(out.size());
        Nyra_Tensor_t *array = nullptr;
        if (!out.empty()) {
            array = static_cast<Nyra_Tensor_t *>(std::malloc(out.size() * sizeof(Nyra_Tensor_t)));
            std::memcpy(array, out.data(), out.size() * sizeof(Nyra_Tensor_t));
        }
        return array;
    };
    for (const cb::BlobGraphMetadata *m : *contents->graph_metadata()) {
        const cb::BlobGraphInfo *g = m->graph_info_as_BlobGraphInfo();
        if (g == nullptr) continue;
        // The record holds no graph without inputs or without outputs (a blob made for the readers may).
        if (g->inputs() == nullptr || g->inputs()->size() == 0 || g->outputs() == nullptr || g->outputs()->size() == 0)
            continue;
        NyraSystemContext_GraphInfo_t entry;
        std::memset(&entry, 0, sizeof entry);
        entry.version = NYRA_SYSTEM_CONTEXT_GRAPH_INFO_VERSION_1;
        NyraSystemContext_GraphInfoV1_t &v1 = entry.graphInfoV1;
        v1.graphName = strdup(g->name() == nullptr ? "" : g->name()->c_str());
        v1.graphInputs = tensors(g->inputs(), &v1.numGraphInputs);
        v1.graphOutputs = tensors(g->outputs(), &v1.numGraphOutputs);
        graphs.push_back(entry);
    }
    return graphs;
}

} // namespace

Bytes composeContextBinary(const Bytes &contextBlob, uint32_t infoVersion, uint64_t padding) {
    OwnedBinaryInfo info;
    Nyra_Version_t blobVersion{};
    uint8_t major = 0, minor = 0, patch = 0;
    if (contextBlob.size() >= nyra::kContextBlobHeaderSize &&
        nyra::readContextBlobVersion(contextBlob.data(), &major, &minor, &patch) == 0)
        blobVersion = {major, minor, patch};
    fillBinaryInfo(info.get(), infoVersion, {}, graphsOf(contextBlob), contextBlob.size(), blobVersion);
    ContainerLayout layout;
    layout.padding = padding;
    return composeContainer(layout, *info, contextBlob, BlobPlacement::AfterRecord);
}

TaggedWriter &TaggedWriter::tag(uint16_t t, uint8_t version) {
    return u64(0xBD000000ull | uint64_t{t} << 8 | version);
}
TaggedWriter &TaggedWriter::u32(uint32_t v) {
    const size_t at = data_.size();
    data_.resize(at + 8, 0);
    std::memcpy(data_.data() + at, &v, 4);
    return *this;
}
TaggedWriter &TaggedWriter::u64(uint64_t v) {
    const size_t at = data_.size();
    data_.resize(at + 8, 0);
    std::memcpy(data_.data() + at, &v, 8);
    return *this;
}
TaggedWriter &TaggedWriter::str(const std::string &s) {
    u64(s.size());
    return bytes(Bytes(s.begin(), s.end()));
}
TaggedWriter &TaggedWriter::bytes(const Bytes &b) {
    data_.insert(data_.end(), b.begin(), b.end());
    data_.resize((data_.size() + 7) / 8 * 8, 0);
    return *this;
}
TaggedWriter &TaggedWriter::words(const std::vector<uint32_t> &w) {
    Bytes b(4 * w.size());
    if (!w.empty()) std::memcpy(b.data(), w.data(), b.size());
    return bytes(b);
}

Bytes composeTaggedBlob(const std::vector<TaggedGraph> &graphs, uint32_t contextPriority) {
    using nyra::GraphRecord;
    auto write = [&](nyra::NyraLumoBinaryBuffer &b, std::vector<uint8_t *> *places) {
        check(GraphRecord::writeVersion(b) && GraphRecord::writeHeader(b, graphs.size(), contextPriority) &&
                  GraphRecord::writeFeatureVersion(b),
              "tagged header");
        for (const TaggedGraph &g : graphs) {
            nyra::FeatureSlots slots{};
            for (uint32_t k = 0; k < slots.size(); ++k)
                slots[k] = g.graph->graph.requestedFeatures.features[k];
            check(GraphRecord::writeGraphFeatures(b, slots), "tagged features");
        }
        for (const TaggedGraph &g : graphs) {
            uint8_t *place = nullptr;
            check(GraphRecord::writeGraph(b, g.graph->graph.name, g.id, g.priority, g.vectorThreads,
                                          g.graph->graph.inputs, g.graph->graph.outputs, g.strings,
                                          g.graph->engineBlob.size(), &place),
                  "tagged graph");
            if (places != nullptr) places->push_back(place);
        }
    };
    nyra::NyraLumoBinaryBuffer counting(nullptr, 0, 0);
    write(counting, nullptr);
    Bytes out(counting.size(), 0);
    nyra::NyraLumoBinaryBuffer b(out.data(), out.size(), 0);
    std::vector<uint8_t *> places;
    write(b, &places);
    for (size_t i = 0; i < graphs.size(); ++i)
        if (!graphs[i].graph->engineBlob.empty())
            std::memcpy(places[i], graphs[i].graph->engineBlob.data(), graphs[i].graph->engineBlob.size());
    return out;
}

} // namespace support

#include "nyra/context/ContextRecordIO.h"

#include "log/ApiLog.h"

namespace nyra {

namespace fb = flatbuffers;
using namespace cblob;
namespace setting = lumo::object::graph_setting;

namespace {

char letter(int32_t level) {
    return apiLogLevelLetter(level);
}

const ContextBlobContents *contentsOf(const uint8_t *record) {
    if (record == nullptr) return nullptr;
    const ContextBlobRoot *root = GetContextBlobRoot(record);
    if (root->context_blob_type() != ContextBlobUnion_ContextBlobContents) return nullptr;
    return root->context_blob_as_ContextBlobContents();
}

void unableToAccess() {
    apiLog(kApiLogError, " <%c> Unable to access Context Blob contents\n", letter(kApiLogError));
}

fb::Offset<BlobGraphSettings> buildSettings(fb::FlatBufferBuilder &b, const LumoFeatures &f, const LumoGraph &g) {
    const auto &s = g.settings;
    return createGraphSettingsRecord(
        b, f.value(lumo::object::feature::kArch), f.value(lumo::object::feature::kVtcmSize),
        f.value(lumo::object::feature::kFp16), f.value(lumo::object::feature::kDlbc),
        toRecordPriority(g.getApiPriority()), static_cast<uint32_t>(s.getUint64(setting::kVexaThreads)),
        f.value(lumo::object::feature::kDlbcWeights), f.value(lumo::object::feature::kSparseWeights),
        f.value(lumo::object::feature::kNumCores), s.getBool(setting::kDynamicInputs),
        s.getBool(setting::kDynamicOutputs), s.getUint32(setting::kVtcmTotalSize), s.getUint32(setting::kVtcmOffset),
        static_cast<uint32_t>(s.getUint64(setting::kTemlBgThreads)), s.getUint32(setting::kFlarcMarks),
        f.value(lumo::object::feature::kSlcAllocator));
}

// Features 0 to 7 of a feature set sit in these settings slots.
void readFeatures(const BlobGraphSettings *s, LumoFeatures &f) {
    f.setValue(lumo::object::feature::kArch, s->arch());
    f.setValue(lumo::object::feature::kVtcmSize, s->vtcm_size());
    f.setValue(lumo::object::feature::kFp16, s->fp16());
    f.setValue(lumo::object::feature::kDlbc, s->dlbc());
    f.setValue(lumo::object::feature::kDlbcWeights, s->dlbc_weights());
    f.setValue(lumo::object::feature::kSparseWeights, s->sparse_weights());
    f.setValue(lumo::object::feature::kNumCores, s->num_cores());
    f.setValue(lumo::object::feature::kSlcAllocator, s->slc_allocator());
}

const BlobGraphSettings *requestedSettings(const GraphSettingsPair *pair) {
    if (pair == nullptr || pair->graph_settings_type() != GraphSettingsUnion_BlobGraphSettings) return nullptr;
    return pair->graph_settings_as_BlobGraphSettings();
}

} // namespace

bool buildTensorRecords(fb::FlatBufferBuilder &b, const std::vector<LumoTensor *> &tensors,
                        std::vector<fb::Offset<BlobTensorEntry>> *entries) {
    for (const LumoTensor *t : tensors) {
        if (t == nullptr) return false;
        const Nyra_TensorV2_t &d = t->description.v2;
        if (!t->inputDef.assigned) {
            apiLog(kApiLogError, " <E> Tensor %lu never assigned an InputDef\n", static_cast<unsigned long>(d.id));
            return false;
        }
        const bool v2 = t->description.version == NYRA_TENSOR_VERSION_2;
        fb::Offset<BlobSparseParams> sparse = 0;
        if (v2 && d.dataFormat == NYRA_TENSOR_DATA_FORMAT_SPARSE) {
            if (d.sparseParams.type != NYRA_SPARSE_LAYOUT_HYBRID_COO) {
                apiLog(kApiLogError, " <E> Tensor data format is sparse but sparse layout is undefined\n");
                return false;
            }
            const BlobHybridCoo coo(d.sparseParams.hybridCoo.numSpecifiedElements,
                                    d.sparseParams.hybridCoo.numSparseDimensions);
            const auto params = b.CreateStruct(coo);
            sparse =
                CreateBlobSparseParams(b, toRecordSparseLayout(0), SparseParamsUnion_BlobHybridCoo, params.Union());
        }
        const auto name = b.CreateString(d.name == nullptr ? "" : d.name);
        const uint32_t rank = d.rank;
        const auto dims =
            b.CreateVector(d.dimensions == nullptr ? nullptr : d.dimensions, d.dimensions == nullptr ? 0 : rank);
        const bool flags = v2 && d.isDynamicDimensions != nullptr;
        const auto dynamic = b.CreateVector(flags ? d.isDynamicDimensions : nullptr, flags ? rank : 0);
        const auto tensor = createTensorRecord(b, d.id, t->inputDef.producerId, t->inputDef.outputIndex,
                                               toRecordTensorType(d.type), d.dataFormat, toRecordDataType(d.dataType),
                                               name, rank, dims, toRecordMemType(d.memType), dynamic, sparse);
        entries->push_back(CreateBlobTensorEntry(b, TensorUnion_BlobTensor, tensor.Union()));
    }
    return true;
}

bool buildContextBlobRecord(fb::FlatBufferBuilder &b, bool &finished, uint64_t graphCount, uint32_t contextPriority,
                            const std::vector<const LumoGraph *> &graphs, bool contextFlag, uint64_t *recordSize) {
    if (finished) {
        apiLog(kApiLogDebug, " <%c> Context blob flatbuffer already finished, cannot reserialize\n",
               letter(kApiLogDebug));
        return false;
    }
    // A count that differs from the graphs given would write a record that no reader accepts.
    if (graphs.size() != graphCount) return false;
    for (const LumoGraph *g : graphs)
        if (g == nullptr) return false;

    std::vector<fb::Offset<GraphSettingsPair>> pairs;
    for (const LumoGraph *g : graphs) {
        const auto requested = buildSettings(b, g->requestedFeatures, *g);
        const auto configured = buildSettings(b, g->configuredFeatures, *g);
        pairs.push_back(CreateGraphSettingsPair(b, GraphSettingsUnion_BlobGraphSettings, requested.Union(),
                                                GraphSettingsUnion_BlobGraphSettings, configured.Union()));
    }
    std::vector<fb::Offset<BlobGraphMetadata>> metadata;
    for (const LumoGraph *g : graphs) {
        std::vector<fb::Offset<BlobTensorEntry>> inputs;
        std::vector<fb::Offset<BlobTensorEntry>> outputs;
        if (!buildTensorRecords(b, g->inputs, &inputs) || !buildTensorRecords(b, g->outputs, &outputs)) return false;
        std::vector<fb::Offset<BlobIdName>> idNames;
        for (const auto &[id, n] : g->nodeNames) {
            const auto s = b.CreateString(n);
            idNames.push_back(CreateBlobIdName(b, id, s));
        }
        const auto idVector = b.CreateVector(idNames);
        const auto inVector = b.CreateVector(inputs);
        const auto outVector = b.CreateVector(outputs);
        const auto name = b.CreateString(g->name);
        const auto info = createGraphInfoRecord(b, idVector, inVector, outVector, name, g->graphWord, g->graphWords[0],
                                                g->graphWords[1], g->graphWords[2],
                                                static_cast<int32_t>(g->graphWords[3]), g->quantParamsHash);
        metadata.push_back(CreateBlobGraphMetadata(b, GraphInfoUnion_BlobGraphInfo, info.Union()));
    }
    const auto pairVector = b.CreateVector(pairs);
    const auto metaVector = b.CreateVector(metadata);
    const auto contents = createContextBlobContents(b, graphCount, toRecordPriority(contextPriority), pairVector,
                                                    metaVector, 0, false, 0, 0, contextFlag);
    const auto root = CreateContextBlobRoot(b, ContextBlobUnion_ContextBlobContents, contents.Union());
    b.Finish(root);
    finished = true;
    if (recordSize != nullptr) *recordSize = b.GetSize();
    return true;
}

bool readContextBlobHeaderFields(const uint8_t *record, uint64_t *graphCount, uint32_t *contextPriority,
                                 bool *contextFlag) {
    const ContextBlobContents *c = contentsOf(record);
    if (c == nullptr) {
        unableToAccess();
        return false;
    }
    *graphCount = c->graph_count();
    *contextPriority = fromRecordPriority(c->context_priority());
    *contextFlag = c->context_flag();
    return true;
}

bool readGraphFeatures(const uint8_t *record, std::vector<LumoFeatures> &requested,
                       std::vector<LumoFeatures> &configured) {
    if (record == nullptr) {
        unableToAccess();
        return false;
    }
    const ContextBlobContents *c = contentsOf(record);
    if (c == nullptr) {
        apiLog(kApiLogError, " <%c> Versioning error found in Context Blob contents\n", letter(kApiLogError));
        return false;
    }
    const uint64_t g = static_cast<uint32_t>(c->graph_count());
    if (requested.size() != g) {
        apiLog(kApiLogDebug,
               " <%c> There are %llu graphs but %zu sets of nyra::lumo::object::LumoFeatures were initialized\n",
               letter(kApiLogDebug), static_cast<unsigned long long>(g), requested.size());
        return false;
    }
    if (g == 0) return true;
    // The verifier matched the vector lengths with the full count; a count above 32 bits never gets here
    // with vectors that short, but the configured list is the caller's and may be.
    const auto *pairs = c->graph_settings_lists();
    if (pairs == nullptr || pairs->size() < g || configured.size() < g) return false;
    for (uint64_t i = 0; i < g; ++i) {
        const GraphSettingsPair *pair = pairs->Get(static_cast<fb::uoffset_t>(i));
        const BlobGraphSettings *req = requestedSettings(pair);
        if (req == nullptr) return false;
        readFeatures(req, requested[i]);
        const BlobGraphSettings *conf = req;
        if (pair->graph_configured_settings_type() == GraphSettingsUnion_BlobGraphSettings &&
            pair->graph_configured_settings_as_BlobGraphSettings() != nullptr)
            conf = pair->graph_configured_settings_as_BlobGraphSettings();
        readFeatures(conf, configured[i]);
    }
    return true;
}

bool readGraphInfoRecord(const uint8_t *record, uint64_t graphIndex, BlobGraphDescription *d) {
    const ContextBlobContents *c = contentsOf(record);
    if (c == nullptr) {
        unableToAccess();
        return false;
    }
    const uint64_t count = c->graph_count();
    const auto *metadata = c->graph_metadata();
    const auto *pairs = c->graph_settings_lists();
    if (count == 0 || graphIndex >= count || metadata == nullptr || pairs == nullptr ||
        graphIndex >= metadata->size() || graphIndex >= pairs->size()) {
        apiLog(kApiLogDebug, " <%c> Trying to get graphIndex %llu but only %llu graphs exist\n", letter(kApiLogDebug),
               static_cast<unsigned long long>(graphIndex), static_cast<unsigned long long>(count));
        return false;
    }
    const BlobGraphMetadata *m = metadata->Get(static_cast<fb::uoffset_t>(graphIndex));
    const BlobGraphInfo *info =
        m->graph_info_type() == GraphInfoUnion_BlobGraphInfo ? m->graph_info_as_BlobGraphInfo() : nullptr;
    if (info == nullptr) {
        apiLog(kApiLogError, " <%c> Unable to access GraphInfo contents\n", letter(kApiLogError));
        return false;
    }
    const BlobGraphSettings *s = requestedSettings(pairs->Get(static_cast<fb::uoffset_t>(graphIndex)));
    if (s == nullptr) return false;
    d->name = info->name() == nullptr ? std::string() : info->name()->str();
    d->graphWord = info->graph_word();
    d->priority = fromRecordPriority(s->priority());
    d->vexaThreads = s->vexa_threads();
    d->temlBgThreads = s->teml_bg_threads();
    d->vtcmTotalSize = s->vtcm_total_size();
    d->vtcmOffset = s->vtcm_offset();
    d->dynamicInputs = s->dynamic_inputs();
    d->dynamicOutputs = s->dynamic_outputs();
    d->flarcMarks = s->flarc_marks();
    d->inputCount = info->inputs() == nullptr ? 0 : info->inputs()->size();
    d->outputCount = info->outputs() == nullptr ? 0 : info->outputs()->size();
    return true;
}

bool readTensorRecords(const fb::Vector<fb::Offset<BlobTensorEntry>> *entries, TensorList &allTensors,
                       std::vector<LumoTensor *> &list) {
    if (entries == nullptr) return true;
    for (fb::uoffset_t i = 0; i < entries->size(); ++i) {
        const BlobTensorEntry *e = entries->Get(i);
        const BlobTensor *r = e->tensor_type() == TensorUnion_BlobTensor ? e->tensor_as_BlobTensor() : nullptr;
        if (r == nullptr) {
            apiLog(kApiLogError, " <%c> Failed to get tensor at index %d: nullptr\n", letter(kApiLogError),
                   static_cast<int>(i));
            return false;
        }
        allTensors.push_back(std::make_unique<LumoTensor>());
        LumoTensor *t = allTensors.back().get();
        list.push_back(t);
        t->name = r->name() == nullptr ? std::string() : r->name()->str();
        t->inputDef = {r->input_def_id(), r->input_def_index(), true};
        if (r->dimensions() != nullptr) t->dimensions.assign(r->dimensions()->begin(), r->dimensions()->end());
        // The description's rank bounds every reader of its dimensions, so they must all be there.
        if (t->dimensions.size() < r->rank()) {
            apiLog(kApiLogError, " <E> Tensor %u holds %zu dimensions for rank %u\n", r->id(), t->dimensions.size(),
                   r->rank());
            return false;
        }
        t->maxDimensions = t->dimensions;
        if (r->is_dynamic_dimensions() != nullptr && r->is_dynamic_dimensions()->size() == r->rank())
            t->dynamicFlags.assign(r->is_dynamic_dimensions()->begin(), r->is_dynamic_dimensions()->end());
        Nyra_TensorV2_t &d = t->description.v2;
        t->description.version = NYRA_TENSOR_VERSION_2;
        d.id = r->id();
        d.name = t->name.c_str();
        d.type = static_cast<Nyra_TensorType_t>(fromRecordTensorType(r->type()));
        d.dataFormat = static_cast<Nyra_TensorDataFormat_t>(r->data_format());
        d.dataType = static_cast<Nyra_DataType_t>(fromRecordDataType(r->data_type()));
        d.rank = r->rank();
        d.dimensions = t->dimensions.empty() ? nullptr : t->dimensions.data();
        d.memType = static_cast<Nyra_TensorMemType_t>(fromRecordMemType(r->mem_type()));
        if (r->data_format() == NYRA_TENSOR_DATA_FORMAT_SPARSE) {
            const BlobSparseParams *sp = r->sparse_params();
            const BlobHybridCoo *coo = sp != nullptr && sp->params_type() == SparseParamsUnion_BlobHybridCoo
                                           ? sp->params_as_BlobHybridCoo()
                                           : nullptr;
            if (sp == nullptr || fromRecordSparseLayout(sp->layout()) != 0 || coo == nullptr) {
                apiLog(kApiLogError, " <E> Tensor data format is sparse but sparse layout is undefined\n");
                return false;
            }
            d.sparseParams.type = NYRA_SPARSE_LAYOUT_HYBRID_COO;
            d.sparseParams.hybridCoo.numSpecifiedElements = coo->numSpecifiedElements();
            d.sparseParams.hybridCoo.numSparseDimensions = coo->numSecondaryElements();
        }
        if (!t->dynamicFlags.empty())
            t->updateDynamicDimensions();
        else
            d.isDynamicDimensions = nullptr;
    }
    return true;
}

bool readGraphRecord(const uint8_t *record, uint64_t graphIndex, BlobGraphDescription *description,
                     TensorList &allTensors, std::vector<LumoTensor *> &inputs, std::vector<LumoTensor *> &outputs,
                     std::map<uint32_t, std::string> &idNames, std::array<uint32_t, 4> &graphWords,
                     uint64_t *quantParamsHash) {
    if (!readGraphInfoRecord(record, graphIndex, description)) return false;
    const BlobGraphInfo *info = contentsOf(record)
                                    ->graph_metadata()
                                    ->Get(static_cast<fb::uoffset_t>(graphIndex))
                                    ->graph_info_as_BlobGraphInfo();
    if (info->id_names() != nullptr)
        for (const BlobIdName *n : *info->id_names())
            idNames.emplace(n->id(), n->name() == nullptr ? std::string() : n->name()->str());
    if (!readTensorRecords(info->inputs(), allTensors, inputs)) return false;
    if (!readTensorRecords(info->outputs(), allTensors, outputs)) return false;
    graphWords = {info->graph_word_0(), info->graph_word_1(), info->graph_word_2(),
                  static_cast<uint32_t>(info->graph_word_3())};
    *quantParamsHash = info->quant_params_hash();
    return true;
}

bool getPickleFromRecord(const uint8_t *record, uint64_t graphIndex, uint64_t *size, const uint8_t **data) {
    if (record == nullptr) {
        unableToAccess();
        return false;
    }
    const ContextBlobContents *c = contentsOf(record);
    if (c == nullptr) {
        apiLog(kApiLogError, " <%c> Failed to parse nyra lumo context binary\n", letter(kApiLogError));
        return false;
    }
    const uint64_t count = c->graph_count();
    if (c->graph_count() != 0 && graphIndex > count - 1) {
        apiLog(kApiLogError, " <%c> Trying to get graph at index %llu but there are only %llu graphs\n",
               letter(kApiLogError), static_cast<unsigned long long>(graphIndex),
               static_cast<unsigned long long>(count));
        return false;
    }
    const auto *pickles = c->pickles();
    if (pickles == nullptr || pickles->size() == 0) return true;
    // With a count of 0 every index passes the check above, yet only the entries present can be read.
    if (graphIndex >= pickles->size()) return false;
    const BlobPickle *p = pickles->Get(static_cast<fb::uoffset_t>(graphIndex));
    if (p->data() == nullptr) {
        *size = 0;
        *data = nullptr;
        return true;
    }
    *size = p->data()->size();
    *data = p->data()->data();
    return true;
}

} // namespace nyra

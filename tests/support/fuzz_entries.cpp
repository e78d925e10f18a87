#include "support/fuzz_entries.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "kxn/c_api.h"
#include "kxn/graph.h"
#include "kxn/tensor.h"
#include "log/ApiLog.h"
#include "nyra/NyraInterface.h"
#include "nyra/context/Serializer.h"
#include "nyra/kestrel_nn.h"
#include "nyra/lumo/backend/RouterPort.h"
#include "nyra/lumo/object/GraphRegistry.h"
#include "nyra/lumo/object/LumoContext.h"
#include "nyra/lumo/object/LumoGraph.h"
#include "nyra/lumo/provider/Provider.h"
#include "nyra/lumo/translation/OpPackageManager.h"
#include "nyra/lumo/translation/Translation.h"
#include "nyra/validation/NativeOpValidator.h"
#include "support/context_writer.h"
#include "support/op_config_codec.h"
#include "support/recording_engine.h"

namespace fx::fuzz {

namespace {

// Caller buffers above this are not worth an execution: the restore was the interesting part.
constexpr std::size_t kMaxExecutionBytes = 64u << 20;

// Every message is still formatted, so that a bad format argument shows, but nothing is printed.
void quiet_log(int, const char *format, va_list args) {
    char line[512];
    std::vsnprintf(line, sizeof line, format, args);
}

std::uint64_t environment() {
    static const std::uint64_t env = [] {
        kestrel_nn_set_log_callback(&quiet_log);
        std::uint64_t e = 0;
        // With workers, so that the background lists of a graph run as they would in a client's process.
        if (kestrel_nn_open("&kesnn_workers=1", &e) != 0) std::abort();
        return e;
    }();
    return env;
}

// Buffers for a graph's inputs (dims from the graph, contents fixed) and outputs; false when too large.
bool make_buffers(KestrelNNGraph &g, std::vector<std::vector<std::uint8_t>> &data,
                  std::vector<kestrel_nn_tensordef> &inputs, std::vector<kestrel_nn_tensordef> &outputs) {
    std::size_t total = 0;
    const unsigned n_in = g.input_count(), n_out = g.output_count();
    for (unsigned i = 0; i < n_in + n_out; ++i) {
        const bool input = i < n_in;
        Tensor *t = g.get_input_output_tensor(static_cast<int>(input ? i : i - n_in), input);
        if (t == nullptr) return false;
        const std::size_t bytes = t->total_storage_bytes();
        total += bytes;
        if (total > kMaxExecutionBytes) return false;
        data.emplace_back(bytes == 0 ? 1 : bytes, static_cast<std::uint8_t>(0x3c + i));
        kestrel_nn_tensordef d{};
        const unsigned rank = t->rank();
        d.rank = rank;
        for (unsigned k = 0; k < rank && k < 8; ++k)
            d.dims[k] = t->dim(k);
        d.data = data.back().data();
        d.data_len = static_cast<std::uint32_t>(bytes);
        (input ? inputs : outputs).push_back(d);
    }
    return true;
}

const NyraInterface_Table_t &interface_table() {
    const NyraInterface_t **list = nullptr;
    std::uint32_t n = 0;
    if (NyraInterface_getProviders(&list, &n) != NYRA_SUCCESS || n != 1) std::abort();
    return list[0]->table;
}

// The names of a context's graphs, as the provider holds them: what a client would know from its binary.
std::vector<std::string> graph_names(Nyra_ContextHandle_t context) {
    auto &provider = nyra::lumo::getSingletonProvider();
    std::vector<std::string> names;
    nyra::lumo::object::LumoContext *ctx = provider.contexts->lookup(nyra::lumo::handleKey(context)).first;
    if (ctx == nullptr) std::abort();
    for (const std::uint32_t h : ctx->getGraphHandles()) {
        const auto [graph, found] = provider.graphs->lookup(h);
        if (!found || graph == nullptr) std::abort();
        names.push_back(graph->name);
    }
    return names;
}

// The API's log lines are formatted (a bad argument shows) and dropped.
void quiet_api_log(const char *format, NyraLog_Level_t, std::uint64_t, va_list args) {
    char line[512];
    std::vsnprintf(line, sizeof line, format, args);
}

// The API log at every level into quiet_api_log while it lives, then as it was.
class QuietApiLog {
public:
    QuietApiLog() : callback_(nyra::getLogCallback()), level_(nyra::getMaxLogLevel()) {
        nyra::setLogCallback(&quiet_api_log);
        nyra::setMaxLogLevel(nyra::kApiLogDebug);
    }
    ~QuietApiLog() {
        nyra::setLogCallback(callback_);
        nyra::setMaxLogLevel(level_);
    }
    QuietApiLog(const QuietApiLog &) = delete;
    QuietApiLog &operator=(const QuietApiLog &) = delete;

private:
    NyraLog_Callback_t callback_;
    std::int32_t level_;
};

} // namespace

int restore_and_execute(const std::uint8_t *data, std::size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    const std::uint64_t env = environment();
    // The restore reads the buffer in place: an exact copy lets a sanitizer see any read past its end.
    std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[size == 0 ? 1 : size]);
    if (size != 0) std::copy(data, data + size, exact.get());
    std::uint32_t graph = 0;
    const int restored =
        kestrel_nn_deserialize(env, &graph, 0, exact.get(), static_cast<std::uint32_t>(size), nullptr, 0);
    if (restored == 0 && graph != 0) {
        if (const std::shared_ptr<KestrelNNGraph> g = kxn::c_api_find_graph(graph)) {
            std::vector<std::vector<std::uint8_t>> buffers;
            buffers.reserve(g->input_count() + g->output_count());
            std::vector<kestrel_nn_tensordef> inputs, outputs;
            if (make_buffers(*g, buffers, inputs, outputs))
                (void)kestrel_nn_execute(env, graph, inputs.data(), static_cast<std::uint32_t>(inputs.size()),
                                         outputs.data(), static_cast<std::uint32_t>(outputs.size()));
        }
    }
    if (graph != 0) kestrel_nn_delete(env, graph);
    return 0;
}

int read_context_binary(const std::uint8_t *data, std::size_t size) {
    std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[size == 0 ? 1 : size]);
    if (size != 0) std::copy(data, data + size, exact.get());
    const std::uint8_t *bytes = exact.get();
    // Whatever a reader hands out is read whole, so that a pointer or size past the buffer shows.
    unsigned sum = 0;
    auto touch = [&](const void *p, std::uint64_t n) {
        const auto *b = static_cast<const volatile std::uint8_t *>(p);
        for (std::uint64_t k = 0; b != nullptr && k < n; ++k)
            sum += b[k];
    };
    const void *blob = nullptr;
    std::uint64_t blob_size = 0;
    if (nyra::Serializer::getContextBlob(bytes, size, &blob, &blob_size) == nyra::status::kSuccess)
        touch(blob, blob_size);
    Nyra_Version_t core{}, backend{};
    if (nyra::Serializer::getContextBlob(bytes, size, &blob, &blob_size, &core, &backend) == nyra::status::kSuccess)
        touch(blob, blob_size);
    nyra::Serializer s;
    if (s.parseContextBinary(bytes, size) == nyra::status::kSuccess) {
        const NyraSystemContext_BinaryInfo_t *info = nullptr;
        std::uint64_t info_size = 0;
        // Comparing the structure with itself walks every string, array and tensor it points at.
        if (s.getBinaryInfo(&info, &info_size) == nyra::status::kSuccess && info != nullptr)
            sum += static_cast<unsigned>(support::diffBinaryInfo(*info, *info).size());
        if (s.getParsedContextBlob(&blob, &blob_size) == nyra::status::kSuccess) touch(blob, blob_size);
    }
    (void)sum; // the reads are volatile: they happen whatever becomes of the sum
    return 0;
}

int create_context_from_binary(const std::uint8_t *data, std::size_t size) {
    const NyraInterface_Table_t &t = interface_table();
    std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[size == 0 ? 1 : size]);
    if (size != 0) std::copy(data, data + size, exact.get());
    Nyra_BackendHandle_t backend = nullptr;
    Nyra_DeviceHandle_t device = nullptr;
    if (t.backendCreate(nullptr, nullptr, &backend) != NYRA_SUCCESS) std::abort();
    if (t.deviceCreate(nullptr, nullptr, &device) != NYRA_SUCCESS) std::abort();
    Nyra_ContextHandle_t context = nullptr;
    if (t.contextCreateFromBinary(backend, device, nullptr, exact.get(), size, &context, nullptr) == NYRA_SUCCESS) {
        for (const std::string &name : graph_names(context)) {
            Nyra_GraphHandle_t graph = nullptr;
            if (t.graphRetrieve(context, name.c_str(), &graph) != NYRA_SUCCESS || graph == nullptr) std::abort();
        }
        if (t.contextFree(context, nullptr) != NYRA_SUCCESS) std::abort();
    } else if (context != nullptr) {
        std::abort();
    }
    auto &provider = nyra::lumo::getSingletonProvider();
    if (provider.contexts->size() != 0 || provider.graphs->size() != 0) std::abort();
    if (t.deviceFree(device) != NYRA_SUCCESS || t.backendFree(backend) != NYRA_SUCCESS) std::abort();
    return 0;
}

int validate_and_translate(const std::uint8_t *data, std::size_t size) {
    namespace nv = nyra::validation;
    namespace tr = nyra::lumo::translation;
    namespace obj = nyra::lumo::object;
    const QuietApiLog quiet;
    const opcodec::DecodedConfig decoded(data, size);
    const Nyra_OpConfig_t &config = decoded.config();
    nv::NativeOpValidatorRegistry::instance();
    const std::uint32_t model = decoded.settings().fp16Exempt ? nv::kSocModelFp16Exempt : 0;
    nv::nativeOpValidatorSocModel().store(model);
    const nv::Status validated = nv::validateNativeOps(config);
    nv::nativeOpValidatorSocModel().store(0);
    // Graph building translates what a client adds without asking the backend first: every configuration
    // of a well-formed operation (one the core stage accepts) goes on, whatever the backend's answer.
    static nyra::corevalidation::CoreValidatorSlot core = [] {
        nyra::corevalidation::CoreValidatorSlot slot;
        nyra::corevalidation::createCoreValidator(&slot);
        return slot;
    }();
    if (validated != 0 && nyra::corevalidation::coreValidateOpConfig(&core, &config) != 0) return 0;

    // The operands as the router holds them when the node is added: inputs as graph inputs, outputs not yet
    // produced.
    obj::LumoGraph graph;
    graph.engineGraphHandle = 7;
    graph.engineGraphId = 42;
    graph.graphHandle = 42;
    const auto add = [&graph](const Nyra_Tensor_t &t, bool input, std::uint32_t index) {
        auto tensor = std::make_unique<obj::LumoTensor>(t);
        tensor->initSettings(false);
        if (input) tensor->inputDef = {2, index, true};
        graph.tensors[t.v1.id] = std::move(tensor);
    };
    const Nyra_OpConfigV1_t &v = config.v1;
    for (std::uint32_t i = 0; i < v.numOfInputs; ++i)
        if (v.inputTensors[i].v1.type != NYRA_TENSOR_TYPE_NULL) add(v.inputTensors[i], true, i);
    for (std::uint32_t j = 0; j < v.numOfOutputs; ++j)
        add(v.outputTensors[j], false, 0);
    static tr::OpPackageManager manager;
    support::RecordingEngine engine;
    const tr::NodeRequest request{&engine.functions(), 5, &graph, &manager, decoded.settings().dspArch, false};
    std::uint32_t node = 0;
    (void)tr::appendTypicalOpNode(request, config, &node);
    return 0;
}

} // namespace fx::fuzz

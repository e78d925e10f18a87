#include <atomic>

#include "GraphSideRecorders.h"
#include "SaverLog.h"
#include "TensorWriter.h"

namespace nyra::saver {

namespace {

constexpr Nyra_ErrorHandle_t kTensorBlockNotWritten = 5999;

// Ids of created tensors, shared by every context and graph of the process; 0 is never issued.
std::atomic<uint32_t> g_nextTensorId{1};

} // namespace

Nyra_ErrorHandle_t recordTensorCreate(Saver &saver, const std::string &tensorVariable, uint32_t kind,
                                      const std::string &ownerVariable, const Nyra_Tensor_t &tensor) {
    StatementBuffer buffer(3);
    PayloadList payloads;
    BlockClaims claims(saver);
    const NameClaim claim = claims.asClaim();
    if (const Nyra_ErrorHandle_t status = writeTensor(tensor, tensorVariable, buffer, payloads, "fp", nullptr, &claim);
        status != 0)
        return status;
    const char *member = kind == 0 ? "tensorCreateContextTensor" : kind == 1 ? "tensorCreateGraphTensor" : nullptr;
    if (member == nullptr) return kTensorUndefinedError;
    recordCall(buffer, member, {ownerVariable, "&" + tensorVariable});
    return claims.keepIf(commitBlock(saver, buffer, payloads, kTensorBlockNotWritten, kTensorBlockNotWritten));
}

// The writers as the other recorders call them: the payloads go straight to the call's recording.
Nyra_ErrorHandle_t writeTensor(const Nyra_Tensor_t &tensor, const std::string &name, StatementBuffer &buffer,
                               CallRecording &recording) {
    PayloadList payloads;
    const NameClaim claim = [](const std::string &n) { return Saver::instance().claimIdentifier(n); };
    const Nyra_ErrorHandle_t status = writeTensor(tensor, name, buffer, payloads, "fp", nullptr, &claim);
    if (status != 0) return status;
    return queuePayloads(recording, payloads) ? 0 : kTensorBlockNotWritten;
}

// The context's tensor-name table.

std::string SaverContext::newTensorName() {
    tensorVariableNames.push_back(
        Saver::instance().claimIdentifier(variableName_ + "_tensor_" + std::to_string(tensorCounter++)));
    return tensorVariableNames.back();
}

Nyra_ErrorHandle_t SaverContext::registerTensor(Nyra_Tensor_t *tensor, const std::string &variableName) {
    const char *clientName = tensor->v1.name;
    const uint32_t id = g_nextTensorId.fetch_add(1);
    if (tensorIdNames.count(id) != 0) {
        if (clientName != nullptr && tensorClientNames.count(clientName) != 0) {
            saverLog(1, "Tensor with name %s already exists in the context.\n", clientName);
            return NYRA_TENSOR_ERROR_ALREADY_EXISTS;
        }
        saverLog(1, "Tensor name hash collision occurred, tensor with name %s must be renamed.\n",
                 clientName != nullptr ? clientName : "(null)");
        return NYRA_TENSOR_ERROR_NAME_HASH_COLLISION;
    }
    tensor->v1.id = id;
    tensorIdNames.emplace(id, variableName);
    // A tensor without a name is registered under its id alone.
    if (clientName != nullptr) tensorClientNames.insert(clientName);
    return 0;
}

const std::string *SaverContext::findTensorName(uint32_t tensorId) const {
    const auto it = tensorIdNames.find(tensorId);
    return it == tensorIdNames.end() ? nullptr : &it->second;
}

std::string SaverGraph::newTensorName() {
    tensorVariableNames.push_back(
        Saver::instance().claimIdentifier(variableName_ + "_tensor_" + std::to_string(tensorCounter++)));
    return tensorVariableNames.back();
}

Nyra_ErrorHandle_t SaverGraph::registerTensor(Nyra_Tensor_t *tensor, const std::string &variableName) {
    const std::shared_ptr<SaverContext> owner = ownerContext();
    if (owner == nullptr) return NYRA_GRAPH_ERROR_INVALID_HANDLE;
    return owner->registerTensor(tensor, variableName);
}

} // namespace nyra::saver

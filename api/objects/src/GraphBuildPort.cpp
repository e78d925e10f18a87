/*
 * Answers graph-building requests without calling an engine: it validates tensor formats and hands
 * out node ids from one atomic counter, shared by all graphs that use the same port object. The
 * append methods add nothing to the graph they receive, they only return ids. Callers get the
 * class through the factory at the end, as a GraphBuildPort.
 */
#include "nyra/lumo/object/GraphBuildPort.h"

#include <atomic>
#include <cstring>

#include "log/ApiLog.h"
#include "nyra/NyraError.h"
#include "nyra/foundation/EnumNames.h"
#include "nyra/lumo/object/LumoGraph.h"
#include "nyra/lumo/object/LumoTensor.h"

namespace nyra::lumo::object {

namespace {

class DefaultGraphBuildPort final : public GraphBuildPort {
public:
    Status checkTensorDataFormat(const Nyra_Tensor_t &tensor) override {
        const Nyra_TensorV1_t &d = tensor.v1;
        if (d.dataFormat > NYRA_TENSOR_DATA_FORMAT_SPARSE) {
            apiLog(kApiLogError, " <E> tensor dataformat %d not supported\n", static_cast<int>(d.dataFormat));
            return NYRA_TENSOR_ERROR_UNSUPPORTED_TENSOR_PARAM;
        }
        // The layout check above still applies to a null tensor; only its data type goes
        // unchecked.
        if (d.type == NYRA_TENSOR_TYPE_NULL) return NYRA_SUCCESS;
        // A data type without a name has no engine element type.
        if (std::strcmp(dataTypeName(d.dataType), "UNKNOWN") == 0 || d.dataType == NYRA_DATATYPE_UNDEFINED) {
            apiLog(kApiLogError, " <E> Unsupported data type 0x%x\n", static_cast<unsigned>(d.dataType));
            return NYRA_TENSOR_ERROR_UNSUPPORTED_TENSOR_PARAM;
        }
        return NYRA_SUCCESS;
    }

    Status initInputDef(LumoTensor &tensor, uint32_t, uint32_t nodeId, uint32_t index) override {
        tensor.inputDef = {nodeId, index, true};
        return NYRA_SUCCESS;
    }

    Status appendConstNode(LumoGraph &, LumoTensor &tensor, uint64_t, uint32_t *nodeId) override {
        // Data is required before an id is taken, so a refused tensor uses up no number.
        if (tensor.description.v1.clientBuf.data == nullptr) return NYRA_TENSOR_ERROR_INVALID_TENSOR_PARAM;
        *nodeId = next();
        return NYRA_SUCCESS;
    }

    Status appendQuantizedConstNode(LumoGraph &, LumoTensor &tensor, uint64_t, uint32_t *nodeId) override {
        const uint32_t e = tensor.description.v1.quantizeParams.quantizationEncoding;
        // For other encodings *nodeId keeps the caller's value, so the caller must preset it to
        // tell whether an id was given.
        if (e == NYRA_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET || e == NYRA_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET)
            *nodeId = next();
        return NYRA_SUCCESS;
    }

    // The ids come from two separate counter steps, so with concurrent callers last need not be
    // first + 1.
    Status appendBlockQuantConstNode(LumoGraph &, LumoTensor &, uint64_t, uint32_t *first, uint32_t *last) override {
        *first = next();
        *last = next();
        return NYRA_SUCCESS;
    }

    Status appendBlockExpansionConstNode(LumoGraph &, LumoTensor &, uint64_t, uint32_t ids[3]) override {
        for (int i = 0; i < 3; ++i)
            ids[i] = next();
        return NYRA_SUCCESS;
    }

    uint64_t getEngineGraphId(uint64_t engineGraphHandle, uint64_t) override { return engineGraphHandle; }

private:
    // fetch_add returns the old value, so the first id is 0 + 1 = 1.
    uint32_t next() { return counter_.fetch_add(1) + 1; }
    std::atomic<uint32_t> counter_{0};
};

} // namespace

std::unique_ptr<GraphBuildPort> makeDefaultGraphBuildPort() {
    return std::make_unique<DefaultGraphBuildPort>();
}

} // namespace nyra::lumo::object

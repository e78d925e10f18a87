// The router's op translation: the add-node call and the constants of static tensors by their encoding.

#include <memory>

#include "log/ApiLog.h"
#include "nyra/lumo/translation/Translation.h"

namespace nyra::lumo::translation {

namespace {

AppendConstNodeFn constEntry(const EngineNodeTarget &target) {
    return target.functions != nullptr ? target.functions->appendConstNode : nullptr;
}

class ApiOpTranslation final : public OpTranslation {
public:
    ApiOpTranslation(PackageTables *manager, uint32_t dspArch) : manager_(manager), dspArch_(dspArch) {}

    Status appendTypicalOpNode(const EngineNodeTarget &target, const Nyra_OpConfig_t &op) override {
        if (target.graph == nullptr) return NYRA_GRAPH_ERROR_INVALID_HANDLE;
        NodeRequest request{target.functions, target.env, target.graph, manager_, dspArch_, false};
        uint32_t node = 0;
        return translation::appendTypicalOpNode(request, op, &node);
    }

    Status appendConstNodeByDtype(const EngineNodeTarget &target, const Nyra_Tensor_t &tensor) override {
        if (target.graph == nullptr) return NYRA_GRAPH_ERROR_INVALID_HANDLE;
        const Nyra_TensorV1_t &t = tensor.v1;
        const bool raw = t.memType == NYRA_TENSORMEMTYPE_RAW;
        uint32_t id = 0;
        // The client's buffer bounds what is read: a shorter buffer than the dimensions need is refused.
        return translation::appendConstNodeByDtype(constEntry(target), target.env, id, *target.graph, tensor,
                                                   raw ? t.clientBuf.data : nullptr, raw ? t.clientBuf.dataSize : 0);
    }

    Status appendAxisScaleOffsetConstNode(const EngineNodeTarget &target, const Nyra_Tensor_t &tensor) override {
        if (target.graph == nullptr) return NYRA_GRAPH_ERROR_INVALID_HANDLE;
        uint32_t id = 0;
        return translation::appendAxisScaleOffsetConstNode(constEntry(target), target.env, id, *target.graph,
                                                           tensor.v1.quantizeParams.axisScaleOffsetEncoding);
    }

    Status appendBwAxisScaleOffsetConstNode(const EngineNodeTarget &target, const Nyra_Tensor_t &tensor) override {
        if (target.graph == nullptr) return NYRA_GRAPH_ERROR_INVALID_HANDLE;
        uint32_t id = 0;
        return translation::appendBwAxisScaleOffsetConstNode(constEntry(target), target.env, id, *target.graph,
                                                             tensor.v1.quantizeParams.bwAxisScaleOffsetEncoding);
    }

    Status appendBlockQuantConstNode(const EngineNodeTarget &target, const Nyra_Tensor_t &tensor) override {
        if (target.graph == nullptr) return NYRA_GRAPH_ERROR_INVALID_HANDLE;
        uint32_t scale = 0, params = 0;
        return translation::appendBlockQuantConstNode(constEntry(target), target.env, scale, params, *target.graph,
                                                      tensor.v1.quantizeParams.blockEncoding, tensor.v1.dimensions,
                                                      tensor.v1.rank);
    }

    Status appendBlockwiseExpansionConstNode(const EngineNodeTarget &target, const Nyra_Tensor_t &tensor) override {
        if (target.graph == nullptr) return NYRA_GRAPH_ERROR_INVALID_HANDLE;
        const Nyra_BlockwiseExpansion_t *record = tensor.v1.quantizeParams.blockwiseExpansion;
        if (record == nullptr) return NYRA_TENSOR_ERROR_INVALID_HANDLE;
        uint32_t scale = 0, block = 0, params = 0;
        return translation::appendBlockwiseExpansionConstNode(constEntry(target), target.env, scale, block, params,
                                                              *target.graph, *record, tensor.v1.dimensions,
                                                              tensor.v1.rank);
    }

    Status appendVectorQuantConstNode(const EngineNodeTarget &target, const Nyra_Tensor_t &tensor) override {
        if (target.graph == nullptr) return NYRA_GRAPH_ERROR_INVALID_HANDLE;
        const Nyra_VectorEncoding_t *record = tensor.v1.quantizeParams.vectorEncoding;
        if (record == nullptr) return NYRA_TENSOR_ERROR_INVALID_HANDLE;
        uint32_t scale = 0, params = 0;
        return translation::appendVectorQuantConstNode(constEntry(target), target.env, scale, params, *target.graph,
                                                       *record);
    }

    Status initInputDef(const Nyra_Tensor_t &tensor, kestrel_nn_inputdef &out) override {
        out = translation::initInputDef(static_cast<uint32_t>(tensor.v1.type), 0, 0);
        return NYRA_SUCCESS;
    }

private:
    PackageTables *manager_;
    uint32_t dspArch_;
};

} // namespace

std::unique_ptr<OpTranslation> makeOpTranslation(PackageTables *manager, uint32_t dspArch) {
    return std::make_unique<ApiOpTranslation>(manager, dspArch);
}

} // namespace nyra::lumo::translation

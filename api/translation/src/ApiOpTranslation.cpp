// The router's op translation: the add-node call and the constants of static tensors by their encoding.

#include <memory>

#include "log/ApiLog.h"
#include "nyra/lumo/translation/Translation.h"

namespace nyra::lumo::translation {

namespace {

// Adapts the translation free functions to the OpTranslation interface: a call turns an engine
// target plus an operation or a static tensor into engine nodes. Operations go to the free
// appendTypicalOpNode with the stored manager and architecture. Constants share one path: the
// per-encoding methods name a ConstNodeKind, appendConstNodes checks the graph, and build picks
// the matching builder and hands it the engine entry found here. A null entry is passed on,
// because the builders refuse it themselves. Nothing is kept between calls except the two
// constructor arguments.
AppendConstNodeFn constEntry(const EngineNodeTarget &target) {
    return target.functions != nullptr ? target.functions->appendConstNode : nullptr;
}

// The manager pointer is borrowed: the class never deletes it, so the manager must outlive this
// object.
class ApiOpTranslation final : public OpTranslation {
public:
    ApiOpTranslation(PackageTables *manager, uint32_t dspArch) : manager_(manager), dspArch_(dspArch) {}

    Status appendTypicalOpNode(const EngineNodeTarget &target, const Nyra_OpConfig_t &op) override {
        if (target.graph == nullptr) return NYRA_GRAPH_ERROR_INVALID_HANDLE;
        // Filled by position, so the values must follow the field order of NodeRequest; the last
        // one leaves releaseDroppedBiasScales off. The node id is received in a local and dropped,
        // since this interface returns only a status.
        NodeRequest request{target.functions, target.env, target.graph, manager_, dspArch_, false};
        uint32_t node = 0;
        // The namespace qualifier is needed: inside the class the bare name would find the member
        // function and not the free one.
        return translation::appendTypicalOpNode(request, op, &node);
    }

    Status appendConstNodeByDtype(const EngineNodeTarget &target, const Nyra_Tensor_t &tensor) override {
        return withoutIds(target, tensor, ConstNodeKind::Data);
    }
    Status appendAxisScaleOffsetConstNode(const EngineNodeTarget &target, const Nyra_Tensor_t &tensor) override {
        return withoutIds(target, tensor, ConstNodeKind::PerAxis);
    }
    // Uses the same kind as the plain per-axis method. The tensor's own encoding field, read in
    // build, decides which record is used, not the method that was called.
    Status appendBwAxisScaleOffsetConstNode(const EngineNodeTarget &target, const Nyra_Tensor_t &tensor) override {
        return withoutIds(target, tensor, ConstNodeKind::PerAxis);
    }
    Status appendBlockQuantConstNode(const EngineNodeTarget &target, const Nyra_Tensor_t &tensor) override {
        return withoutIds(target, tensor, ConstNodeKind::Block);
    }
    Status appendBlockwiseExpansionConstNode(const EngineNodeTarget &target, const Nyra_Tensor_t &tensor) override {
        return withoutIds(target, tensor, ConstNodeKind::BlockwiseExpansion);
    }
    Status appendVectorQuantConstNode(const EngineNodeTarget &target, const Nyra_Tensor_t &tensor) override {
        return withoutIds(target, tensor, ConstNodeKind::Vector);
    }

    // The ids of the built nodes, by the tensor setting that keeps each; all 0 after a failure.
    Status appendConstNodes(const EngineNodeTarget &target, const Nyra_Tensor_t &tensor, ConstNodeKind kind,
                            ConstNodeIds &ids) override {
        ids = {};
        if (target.graph == nullptr) return NYRA_GRAPH_ERROR_INVALID_HANDLE;
        // Builders write an id before the engine accepts the node, so they work on a local copy.
        // If a blockwise expansion gets its scale node and then fails on the block scales,
        // built[0] is set but the caller still sees zeros.
        ConstNodeIds built{};
        const Status st = build(target, tensor, kind, built);
        if (st == NYRA_SUCCESS) ids = built;
        return st;
    }

    Status initInputDef(const Nyra_Tensor_t &tensor, kestrel_nn_inputdef &out) override {
        out = translation::initInputDef(static_cast<uint32_t>(tensor.v1.type), 0, 0);
        return NYRA_SUCCESS;
    }

private:
    Status withoutIds(const EngineNodeTarget &target, const Nyra_Tensor_t &tensor, ConstNodeKind kind) {
        ConstNodeIds ids{};
        return appendConstNodes(target, tensor, kind, ids);
    }

    // Slot 0 takes the data or scale node, slot 1 the block scales of a blockwise expansion, slot
    // 2 the parameter node of the block, blockwise and vector encodings. Slots a kind does not use
    // stay 0. The graph is dereferenced here, so the null check in appendConstNodes must come
    // first.
    static Status build(const EngineNodeTarget &target, const Nyra_Tensor_t &tensor, ConstNodeKind kind,
                        ConstNodeIds &ids) {
        const Nyra_TensorV1_t &t = tensor.v1;
        const AppendConstNodeFn fn = constEntry(target);
        object::LumoGraph &graph = *target.graph;
        switch (kind) {
        case ConstNodeKind::Data: {
            // The client's buffer bounds what is read: a shorter buffer than the dimensions need is refused.
            const bool raw = t.memType == NYRA_TENSORMEMTYPE_RAW;
            // A tensor that is not raw is passed as null with 0 bytes, which the builder accepts
            // only when the tensor needs no data.
            return translation::appendConstNodeByDtype(fn, target.env, ids[0], graph, tensor,
                                                       raw ? t.clientBuf.data : nullptr,
                                                       raw ? t.clientBuf.dataSize : 0);
        }
        case ConstNodeKind::PerAxis:
            if (t.quantizeParams.quantizationEncoding == NYRA_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET)
                return translation::appendBwAxisScaleOffsetConstNode(fn, target.env, ids[0], graph,
                                                                     t.quantizeParams.bwAxisScaleOffsetEncoding);
            return translation::appendAxisScaleOffsetConstNode(fn, target.env, ids[0], graph,
                                                               t.quantizeParams.axisScaleOffsetEncoding);
        case ConstNodeKind::Block:
            return translation::appendBlockQuantConstNode(fn, target.env, ids[0], ids[2], graph,
                                                          t.quantizeParams.blockEncoding, t.dimensions, t.rank);
        case ConstNodeKind::BlockwiseExpansion:
            // This encoding is held by pointer and dereferenced in the call below, so null has to
            // be refused first.
            if (t.quantizeParams.blockwiseExpansion == nullptr) return NYRA_TENSOR_ERROR_INVALID_HANDLE;
            return translation::appendBlockwiseExpansionConstNode(fn, target.env, ids[0], ids[1], ids[2], graph,
                                                                  *t.quantizeParams.blockwiseExpansion, t.dimensions,
                                                                  t.rank);
        case ConstNodeKind::Vector:
            if (t.quantizeParams.vectorEncoding == nullptr) return NYRA_TENSOR_ERROR_INVALID_HANDLE;
            return translation::appendVectorQuantConstNode(fn, target.env, ids[0], ids[2], graph,
                                                           *t.quantizeParams.vectorEncoding);
        }
        // Reached only by a kind that has no case above.
        return NYRA_COMMON_ERROR_NOT_SUPPORTED;
    }

    PackageTables *manager_;
    uint32_t dspArch_;
};

} // namespace

std::unique_ptr<OpTranslation> makeOpTranslation(PackageTables *manager, uint32_t dspArch) {
    return std::make_unique<ApiOpTranslation>(manager, dspArch);
}

} // namespace nyra::lumo::translation

/*
 * Adapts the build interface that graph objects use to the router. Requests for constant nodes
 * differ only in their ConstNodeKind and in where the node ids go, so they all end in build, which
 * calls the router and distributes the ids. Format checks go to a static router function, and
 * input definitions are made by the translation helper without the router object.
 */
#include "nyra/lumo/provider/RouterGraphBuildPort.h"

#include <array>

#include "nyra/lumo/object/LumoGraph.h"
#include "nyra/lumo/object/LumoTensor.h"
#include "nyra/lumo/translation/NodeBuilding.h"

namespace nyra::lumo {

namespace {

class RouterGraphBuildPort final : public object::GraphBuildPort {
public:
    // Holds a reference to the owning pointer, not to the router, so a router replaced later is
    // picked up. The unique_ptr must outlive this port and must be non-null when a constant is
    // built or an engine graph id is asked for.
    explicit RouterGraphBuildPort(std::unique_ptr<RouterPort> &router) : router_(router) {}

    Status checkTensorDataFormat(const Nyra_Tensor_t &tensor) override {
        return RouterKestrel::checkTensorDataFormat(tensor);
    }

    // Graph inputs are outputs of the input node, constants their own nodes, absent operands the null node;
    // the others are assigned by the node that produces them.
    Status initInputDef(object::LumoTensor &tensor, uint32_t type, uint32_t nodeId, uint32_t index) override {
        const kestrel_nn_inputdef def = translation::initInputDef(type, nodeId, index);
        // The third member records whether the definition names a node: id 0 gives false, id 7
        // gives true.
        tensor.inputDef = {def.id, def.idx, def.id != 0};
        return NYRA_SUCCESS;
    }

    // The ids of the constants the router built go to the tensor's settings.
    Status appendConstNode(object::LumoGraph &graph, object::LumoTensor &tensor, uint64_t env,
                           uint32_t *nodeId) override {
        return build(graph, tensor, ConstNodeKind::Data, env, {nodeId, nullptr, nullptr});
    }
    Status appendQuantizedConstNode(object::LumoGraph &graph, object::LumoTensor &tensor, uint64_t env,
                                    uint32_t *nodeId) override {
        return build(graph, tensor, ConstNodeKind::PerAxis, env, {nodeId, nullptr, nullptr});
    }
    Status appendBlockQuantConstNode(object::LumoGraph &graph, object::LumoTensor &tensor, uint64_t env,
                                     uint32_t *scaleNode, uint32_t *paramsNode) override {
        // The scale id is taken from position 0 and the parameters id from position 2; the id at
        // position 1 is not passed on.
        return build(graph, tensor, ConstNodeKind::Block, env, {scaleNode, nullptr, paramsNode});
    }
    Status appendBlockExpansionConstNode(object::LumoGraph &graph, object::LumoTensor &tensor, uint64_t env,
                                         uint32_t nodes[3]) override {
        // A null array becomes three null pointers, which build skips; otherwise nodes[0] to
        // nodes[2] receive ids[0] to ids[2].
        const std::array<uint32_t *, 3> out =
            nodes != nullptr ? std::array<uint32_t *, 3>{nodes, nodes + 1, nodes + 2} : std::array<uint32_t *, 3>{};
        return build(graph, tensor, ConstNodeKind::BlockwiseExpansion, env, out);
    }

    uint64_t getEngineGraphId(uint64_t engineGraphHandle, uint64_t env) override {
        // The engine's graph handle has 32 bits, so the upper half of the 64-bit value is dropped:
        // 0x100000005 is looked up as 5.
        return router_->getEngineGraphId(static_cast<uint32_t>(engineGraphHandle), env);
    }

private:
    Status build(object::LumoGraph &graph, object::LumoTensor &tensor, ConstNodeKind kind, uint64_t env,
                 std::array<uint32_t *, 3> out) {
        ConstNodeIds ids{};
        const Status st = router_->appendConstNodes(graph, tensor.description, kind, env, ids);
        // Runs before the status is returned, so a failed call also overwrites the caller's ids,
        // with 0 wherever the router set none.
        for (size_t i = 0; i < out.size(); ++i)
            if (out[i] != nullptr) *out[i] = ids[i];
        return st;
    }

    std::unique_ptr<RouterPort> &router_;
};

} // namespace

std::unique_ptr<object::GraphBuildPort> makeRouterGraphBuildPort(std::unique_ptr<RouterPort> &router) {
    return std::make_unique<RouterGraphBuildPort>(router);
}

} // namespace nyra::lumo

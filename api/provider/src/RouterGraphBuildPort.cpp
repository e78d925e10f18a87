#include "nyra/lumo/provider/RouterGraphBuildPort.h"

#include "nyra/lumo/object/LumoGraph.h"
#include "nyra/lumo/object/LumoTensor.h"
#include "nyra/lumo/translation/NodeBuilding.h"

namespace nyra::lumo {

namespace {

class RouterGraphBuildPort final : public object::GraphBuildPort {
public:
    explicit RouterGraphBuildPort(std::unique_ptr<RouterPort> &router) : router_(router) {}

    Status checkTensorDataFormat(const Nyra_Tensor_t &tensor) override {
        return RouterKestrel::checkTensorDataFormat(tensor);
    }

    // Graph inputs are outputs of the input node, constants their own nodes, absent operands the null node;
    // the others are assigned by the node that produces them.
    Status initInputDef(object::LumoTensor &tensor, uint32_t type, uint32_t nodeId, uint32_t index) override {
        const kestrel_nn_inputdef def = translation::initInputDef(type, nodeId, index);
        tensor.inputDef = {def.id, def.idx, def.id != 0};
        return NYRA_SUCCESS;
    }

    // The router keeps the node ids of the constants it builds with the engine graph.
    Status appendConstNode(object::LumoGraph &graph, object::LumoTensor &tensor, uint64_t env, uint32_t *) override {
        return router_->appendConstNode(graph, tensor.description, env);
    }
    Status appendQuantizedConstNode(object::LumoGraph &graph, object::LumoTensor &tensor, uint64_t env,
                                    uint32_t *) override {
        return router_->appendQuantizedConstNode(graph, tensor.description, env);
    }
    Status appendBlockQuantConstNode(object::LumoGraph &graph, object::LumoTensor &tensor, uint64_t env, uint32_t *,
                                     uint32_t *) override {
        return router_->appendBlockQuantConstNode(graph, tensor.description, env);
    }
    Status appendBlockExpansionConstNode(object::LumoGraph &graph, object::LumoTensor &tensor, uint64_t env,
                                         uint32_t[3]) override {
        return router_->appendBlockExpansionConstNode(graph, tensor.description, env);
    }

    uint64_t getEngineGraphId(uint64_t engineGraphHandle, uint64_t env) override {
        return router_->getEngineGraphId(static_cast<uint32_t>(engineGraphHandle), env);
    }

private:
    std::unique_ptr<RouterPort> &router_;
};

} // namespace

std::unique_ptr<object::GraphBuildPort> makeRouterGraphBuildPort(std::unique_ptr<RouterPort> &router) {
    return std::make_unique<RouterGraphBuildPort>(router);
}

} // namespace nyra::lumo

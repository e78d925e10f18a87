// Op translation per node: a graph of 1000 or 10000 nodes of mixed types, half of them with per-axis
// weights, built against an engine that only counts. Time per node should not grow with the graph (the
// translator, parameter-order and default-axis lookups do not scan per node).

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "nyra/lumo/object/LumoGraph.h"
#include "nyra/lumo/translation/OpPackageManager.h"
#include "nyra/lumo/translation/Translation.h"
#include "support/op_config_builder.h"

namespace {

namespace tr = nyra::lumo::translation;
namespace obj = nyra::lumo::object;

// Shared by the node, constant and axis callbacks and never reset, so it runs on across iterations
// and graph sizes; the benchmark hands it to DoNotOptimize to keep the increments observable.
uint64_t counted = 0;
int countNode(uint64_t, uint32_t, uint32_t, const char *, const kestrel_nn_inputdef *, uint32_t,
              const kestrel_nn_iodef *, uint32_t) {
    ++counted;
    return 0;
}
int countConst(uint64_t, uint32_t, uint32_t, const kestrel_nn_iodef *, const uint8_t *, uint32_t) {
    ++counted;
    return 0;
}
// Accepts the shape without adding to the count, unlike its three siblings.
int countShape(uint64_t, uint32_t, const kestrel_nn_inputdef *, const uint32_t *, uint32_t) {
    return 0;
}
int countAxis(uint64_t, uint32_t, uint32_t, uint32_t, uint32_t) {
    ++counted;
    return 0;
}
const nyra::lumo::EngineNodeFunctions kCounting{&countNode, &countConst, &countShape, &countAxis};

// One operation per node; the configurations and their graph stay alive for the whole run.
struct MixedGraph {
    // Odd nodes are Conv2d with per-axis weights; even ones cycle the first three types by i / 2,
    // so nodes 0, 2, 4 and 6 are ElementWiseAdd, Softmax, Argmax and ElementWiseAdd again.
    explicit MixedGraph(size_t nodes) {
        graph.engineGraphHandle = 1;
        graph.engineGraphId = 1;
        const char *types[] = {"ElementWiseAdd", "Softmax", "Argmax", "Conv2d"};
        for (size_t i = 0; i < nodes; ++i) {
            const bool perAxis = i % 2 == 1;
            const char *type = perAxis ? "Conv2d" : types[(i / 2) % 3];
            auto &b = *builders.emplace_back(std::make_unique<support::OpConfigBuilder>(type));
            // Each node owns three consecutive tensor ids, 3i + 1 to 3i + 3: node 0 has 1 to 3,
            // node 1 has 4 to 6. A shared id would make a later node replace an earlier tensor in
            // the graph's map.
            b.input(b.tensor(NYRA_DATATYPE_UFIXED_POINT_8, {1, 8, 8, 16}, 3 * static_cast<uint32_t>(i) + 1));
            Nyra_Tensor_t second =
                b.tensor(NYRA_DATATYPE_UFIXED_POINT_8, {1, 1, 16, 16}, 3 * static_cast<uint32_t>(i) + 2);
            // One scale per element of axis 3, so the 16 entries must match the last dimension of
            // the tensor above.
            if (perAxis) second = b.axisScaleOffset(second, 3, std::vector<Nyra_ScaleOffset_t>(16, {0.5f, 0}));
            // Softmax takes a single input, so its second tensor stays out of the configuration
            // and is not registered in the graph below.
            if (std::string(type) != "Softmax") b.input(second);
            b.output(b.tensor(NYRA_DATATYPE_UFIXED_POINT_8, {1, 8, 8, 16}, 3 * static_cast<uint32_t>(i) + 3));
            if (perAxis) {
                b.scalarU32("stride", 1);
                b.scalarU32("pad_amount", 0);
            }
            if (std::string(type) == "Argmax") b.scalarU32("axis", 3);
            const Nyra_OpConfig_t &c = b.config();
            for (uint32_t k = 0; k < c.v1.numOfInputs; ++k) {
                auto t = std::make_unique<obj::LumoTensor>(c.v1.inputTensors[k]);
                t->initSettings(false);
                t->inputDef = {2, k, true};
                // Only the weights, input 1 of a per-axis node, carry this setting.
                if (perAxis && k == 1)
                    t->settings.setUint32(obj::tensor_setting::kFirstConstNode, 9, nyra::kSettingOverride,
                                          nyra::kKeepMark);
                graph.tensors[c.v1.inputTensors[k].v1.id] = std::move(t);
            }
            auto out = std::make_unique<obj::LumoTensor>(c.v1.outputTensors[0]);
            out->initSettings(false);
            graph.tensors[c.v1.outputTensors[0].v1.id] = std::move(out);
        }
    }
    obj::LumoGraph graph;
    // Held by pointer so that growth of the vector does not move a builder while references to it
    // are in use.
    std::vector<std::unique_ptr<support::OpConfigBuilder>> builders;
};

void BM_AppendTypicalOpNode(benchmark::State &state) {
    const size_t nodes = static_cast<size_t>(state.range(0));
    MixedGraph mixed(nodes);
    tr::OpPackageManager manager;
    // Holds pointers to the graph and the manager, so both must outlive the loop; every iteration
    // translates into the same two objects.
    const tr::NodeRequest request{&kCounting, 0, &mixed.graph, &manager, 73, false};
    for (auto _ : state) {
        for (auto &b : mixed.builders) {
            uint32_t id = 0;
            if (tr::appendTypicalOpNode(request, b->config(), &id) != 0) state.SkipWithError("node refused");
        }
        benchmark::DoNotOptimize(counted);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * nodes));
    // Rate and invert together give elapsed time divided by nodes, in seconds: 1000 nodes in 2 ms
    // come out as 2e-6.
    state.counters["ns_per_node"] = benchmark::Counter(static_cast<double>(state.iterations() * nodes),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AppendTypicalOpNode)->Arg(1000)->Arg(3000)->Arg(10000)->Arg(30000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

#ifndef TESTS_TRANSLATION_TRANSLATION_FIXTURE_H
#define TESTS_TRANSLATION_TRANSLATION_FIXTURE_H

// A graph with registered tensors, a recording engine and the API log at every level: what op translation
// needs to turn an operation configuration into recorded nodes.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "nyra/lumo/object/LumoGraph.h"
#include "nyra/lumo/translation/OpPackageManager.h"
#include "nyra/lumo/translation/Translation.h"
#include "support/level_log_capture.h"
#include "support/op_config_builder.h"
#include "support/recording_engine.h"

namespace tr = nyra::lumo::translation;
namespace obj = nyra::lumo::object;

class TranslationTest : public ::testing::Test {
protected:
    TranslationTest() {
        log.install();
        graph.engineGraphHandle = 7;
        graph.engineGraphId = 42;
        graph.graphHandle = 42;
        // As a graph created through the API has it: updatable-quantization markers on.
        graph.settings.setBool(15, true, nyra::kSettingOverride, nyra::kKeepMark);
    }

    // Registers a tensor the way the router would: a graph input {2, index}, a constant {node, 0}, or an
    // operand produced later.
    obj::LumoTensor &add(const Nyra_Tensor_t &t, tr::InputDef def = {0, 0}, bool assigned = true) {
        auto tensor = std::make_unique<obj::LumoTensor>(t);
        tensor->initSettings(false);
        if (assigned) tensor->inputDef = {def.id, def.idx, true};
        obj::LumoTensor &ref = *tensor;
        graph.tensors[t.v1.id] = std::move(tensor);
        return ref;
    }
    // Registers every input and output of a configuration (inputs as graph inputs, outputs unproduced).
    void addAll(support::OpConfigBuilder &b) {
        const Nyra_OpConfig_t &c = b.config();
        for (uint32_t i = 0; i < c.v1.numOfInputs; ++i)
            if (c.v1.inputTensors[i].v1.type != NYRA_TENSOR_TYPE_NULL) add(c.v1.inputTensors[i], {2, i});
        for (uint32_t j = 0; j < c.v1.numOfOutputs; ++j)
            add(c.v1.outputTensors[j], {}, false);
    }

    tr::NodeRequest request(tr::PackageTables *manager = nullptr, uint32_t arch = 73) {
        return {&engine.functions(), 5, &graph, manager, arch, false};
    }
    nyra::Status build(support::OpConfigBuilder &b, uint32_t *id = nullptr, tr::PackageTables *manager = nullptr,
                       uint32_t arch = 73) {
        uint32_t node = 0;
        const nyra::Status st = tr::appendTypicalOpNode(request(manager, arch), b.config(), &node);
        if (id != nullptr) *id = node;
        return st;
    }
    bool logged(const std::string &text) const {
        const auto lines = log.texts();
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }
    size_t count(const std::string &text) const {
        const auto lines = log.texts();
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), text));
    }

    support::LevelLogCapture log;
    support::RecordingEngine engine;
    obj::LumoGraph graph;
};

inline bool operator==(const kestrel_nn_inputdef &a, const kestrel_nn_inputdef &b) {
    return a.id == b.id && a.idx == b.idx;
}

inline std::vector<uint32_t> dimsOf(const kestrel_nn_iodef &d) {
    return std::vector<uint32_t>(d.max_sizes, d.max_sizes + std::min(d.rank, 6u));
}

#endif

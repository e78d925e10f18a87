#ifndef TESTS_PIPELINE_CONTEXT_PIPELINE_FIXTURE_H
#define TESTS_PIPELINE_CONTEXT_PIPELINE_FIXTURE_H

// A provider of its own with the engine router, real context and graph registries and one backend, and
// context binaries composed around serialized graphs that the engine restores.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "nyra/context/Serializer.h"
#include "nyra/lumo/backend/BackendLifecycle.h"
#include "nyra/lumo/object/GraphRegistry.h"
#include "nyra/lumo/object/LumoContext.h"
#include "nyra/lumo/pipeline/ContextPipeline.h"
#include "nyra/lumo/provider/Provider.h"
#include "support/context_blob_writer.h"
#include "support/context_writer.h"
#include "support/pickle_writer.h"

namespace pipeline_test {

using nyra::lumo::Bundle;
using nyra::lumo::Status;
using support::Bytes;

inline Bytes restorablePickle() {
    const fx::graph::WordStream s = fx::pickle::pickle(fx::pickle::PickleSpec{});
    return Bytes(s.char_data(), s.char_data() + s.size_bytes());
}

// The smallest binary information a container carries: version 3, the backend's identity, nothing else.
inline Bytes containerAround(const Bytes &blob, Nyra_Version_t backendApi = {5, 36, 0}) {
    support::OwnedBinaryInfo info;
    info->version = NYRA_SYSTEM_CONTEXT_BINARY_INFO_VERSION_3;
    auto &v3 = info->contextBinaryInfoV3;
    v3.backendId = 6;
    v3.coreApiVersion = {2, 27, 0};
    v3.backendApiVersion = backendApi;
    v3.contextBlobVersion = {3, 2, 3};
    v3.contextBlobSize = blob.size();
    support::ContainerLayout layout;
    return support::composeContainer(layout, *info, blob, support::BlobPlacement::AfterRecord);
}

struct GraphSpec {
    std::string name;
    Bytes engineBlob = restorablePickle();
};

inline Bytes contextBlobOf(const std::vector<GraphSpec> &graphs, std::vector<Bytes> sharedWeights = {},
                           uint32_t priority = 100) {
    std::vector<std::unique_ptr<support::ComposedGraph>> owned;
    support::ContextBlobSpec spec;
    for (const GraphSpec &g : graphs) {
        owned.push_back(support::makeGraph(g.name, g.engineBlob));
        spec.graphs.push_back(owned.back().get());
    }
    spec.sharedWeights = std::move(sharedWeights);
    spec.priority = priority;
    return support::composeContextBlob(spec);
}

inline Bytes binaryOf(const std::vector<GraphSpec> &graphs, std::vector<Bytes> sharedWeights = {}) {
    return containerAround(contextBlobOf(graphs, std::move(sharedWeights)));
}

// A copy in an allocation of exactly its size, so that a read past its end is caught by the sanitizer build.
class Exact {
public:
    explicit Exact(const Bytes &b, size_t n) : size_(n), data_(new uint8_t[n == 0 ? 1 : n]) {
        if (n != 0) std::memcpy(data_.get(), b.data(), n);
    }
    explicit Exact(const Bytes &b) : Exact(b, b.size()) {}
    const void *data() const { return data_.get(); }
    uint64_t size() const { return size_; }

private:
    size_t size_;
    std::unique_ptr<uint8_t[]> data_;
};

class ContextPipelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto contexts = std::make_unique<nyra::lumo::object::ContextRegistry>();
        auto graphs = std::make_unique<nyra::lumo::object::GraphRegistry>();
        contexts_ = contexts.get();
        graphs_ = graphs.get();
        provider_.contexts = std::move(contexts);
        provider_.graphs = std::move(graphs);
        ASSERT_EQ(provider_.initialize(), 0u);
        bundle_ = *provider_.bundle();
        ASSERT_EQ(nyra::lumo::createBackend(bundle_, 0, nullptr, &backend_), 0u);
    }
    void TearDown() override {
        nyra::lumo::BackendLifecycleManager::terminateBackend(bundle_, nyra::lumo::handleKey(backend_), false);
        provider_.destroy();
    }

    Status create(const Exact &binary, Nyra_ContextHandle_t *out, const NyraContext_Config_t **config = nullptr,
                  Nyra_DeviceHandle_t device = nullptr) {
        return nyra::lumo::pipeline::contextCreateFromBinary(bundle_, backend_, device, config, binary.data(),
                                                             binary.size(), out, nullptr);
    }
    Status free(Nyra_ContextHandle_t h) { return nyra::lumo::pipeline::contextFree(bundle_, h, nullptr); }

    nyra::lumo::object::LumoContext *context(Nyra_ContextHandle_t h) {
        return contexts_->lookup(nyra::lumo::handleKey(h)).first;
    }
    // Nothing left behind: no context, no graph, no device (a default device goes with its context), and the
    // backend lists no context.
    void expectEmpty() {
        EXPECT_EQ(contexts_->size(), 0u);
        EXPECT_EQ(graphs_->size(), 0u);
        EXPECT_EQ(bundle_.devices->size(), 0u);
        std::lock_guard lock(bundle_.backends->mutex());
        auto *record = bundle_.backends->records().get(nyra::lumo::handleKey(backend_));
        ASSERT_NE(record, nullptr);
        EXPECT_TRUE(record->contexts.empty());
    }

    nyra::lumo::LumoSingletonProviderInternal provider_;
    Bundle bundle_;
    Nyra_BackendHandle_t backend_ = nullptr;
    nyra::lumo::object::ContextRegistry *contexts_ = nullptr;
    nyra::lumo::object::GraphRegistry *graphs_ = nullptr;
};

} // namespace pipeline_test

#endif

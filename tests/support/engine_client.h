#ifndef NYRA_TESTS_SUPPORT_ENGINE_CLIENT_H
#define NYRA_TESTS_SUPPORT_ENGINE_CLIENT_H

// The engine library as a client sees it: loaded with dlopen from NYRA_LUMO_LIB_PATH and driven only
// through its exported kestrel_nn_* functions, resolved by name.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "nyra/kestrel_nn.h"

namespace fx {

// A caller's tensor of these dims over len bytes at data.
inline kestrel_nn_tensordef tensordef(const std::vector<std::uint32_t> &dims, void *data, std::uint32_t len) {
    kestrel_nn_tensordef t{};
    t.rank = static_cast<std::uint32_t>(dims.size());
    for (std::size_t k = 0; k < dims.size(); ++k)
        t.dims[k] = dims[k];
    t.data = static_cast<std::uint8_t *>(data);
    t.data_len = len;
    return t;
}

// A caller's tensor of these dims over the whole of data.
template <typename E> kestrel_nn_tensordef tensordef(const std::vector<std::uint32_t> &dims, std::vector<E> &data) {
    return tensordef(dims, data.data(), static_cast<std::uint32_t>(data.size() * sizeof(E)));
}

struct EngineClient {
    void *lib = nullptr;
    decltype(&kestrel_nn_open) open = nullptr;
    decltype(&kestrel_nn_close) close = nullptr;
    decltype(&kestrel_nn_deserialize) deserialize = nullptr;
    decltype(&kestrel_nn_execute) execute = nullptr;
    decltype(&kestrel_nn_execute_novalidate) execute_novalidate = nullptr;
    decltype(&kestrel_nn_get_defs_for_inputs) defs_for_inputs = nullptr;
    decltype(&kestrel_nn_get_defs_for_outputs) defs_for_outputs = nullptr;
    decltype(&kestrel_nn_get_id_from_graph) id_from_graph = nullptr;
    decltype(&kestrel_nn_get_graph_from_id) graph_from_id = nullptr;
    decltype(&kestrel_nn_delete) del = nullptr;

    EngineClient() = default;
    EngineClient(const EngineClient &) = delete;
    EngineClient &operator=(const EngineClient &) = delete;
    ~EngineClient() {
        if (lib != nullptr) dlclose(lib);
    }

    // False when the library does not load (dlerror() says why) or an entry point is missing (a test
    // failure names it).
    bool load() {
        // Never unmapped: the library keeps process-lifetime singletons, which a leak checker would report
        // once their only references were unloaded with it.
        lib = dlopen(NYRA_LUMO_LIB_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (lib == nullptr) return false;
        resolve(open, "kestrel_nn_open");
        resolve(close, "kestrel_nn_close");
        resolve(deserialize, "kestrel_nn_deserialize");
        resolve(execute, "kestrel_nn_execute");
        resolve(execute_novalidate, "kestrel_nn_execute_novalidate");
        resolve(defs_for_inputs, "kestrel_nn_get_defs_for_inputs");
        resolve(defs_for_outputs, "kestrel_nn_get_defs_for_outputs");
        resolve(id_from_graph, "kestrel_nn_get_id_from_graph");
        resolve(graph_from_id, "kestrel_nn_get_graph_from_id");
        resolve(del, "kestrel_nn_delete");
        return !::testing::Test::HasFailure();
    }

private:
    template <typename F> void resolve(F &f, const char *name) {
        f = reinterpret_cast<F>(dlsym(lib, name));
        EXPECT_NE(f, nullptr) << name;
    }
};

} // namespace fx

#endif

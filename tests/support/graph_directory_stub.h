#ifndef NYRA_TEST_SUPPORT_GRAPH_DIRECTORY_STUB_H
#define NYRA_TEST_SUPPORT_GRAPH_DIRECTORY_STUB_H

// A stand-in for the engine's graph directory. A suite derives from ForwardingDirectory, overrides what it
// fakes, and installs it with a ScopedGraphDirectory; everything it does not override reaches the engine's
// registry. Linking this support file replaces the engine's kxn::graph_directory() in the test program.

#include "kxn/graph_directory.h"

namespace support {

class ForwardingDirectory : public kxn::GraphDirectory {
public:
    std::uint32_t reserve_ids(unsigned n) override { return engine().reserve_ids(n); }
    std::uint32_t get_avail_id(unsigned n) override { return engine().get_avail_id(n); }
    std::pair<KestrelNNGraph *, std::uint8_t> init_graph(KestrelNNEnv &env, std::uint32_t id, const optionpair *options,
                                                         unsigned n) override {
        return engine().init_graph(env, id, options, n);
    }
    std::pair<KestrelNNGraph *, std::uint8_t> deserialize_graph(const kxn::GraphRestoreRequest &r) override {
        return engine().deserialize_graph(r);
    }
    std::shared_ptr<KestrelNNGraph> find(std::uint32_t id) override { return engine().find(id); }
    std::shared_ptr<Graph> find_graph(unsigned long id) override { return engine().find_graph(id); }
    int delete_graph(std::uint32_t id) override { return engine().delete_graph(id); }
    int delete_all() override { return engine().delete_all(); }
    void trigger_init_abort(std::uint32_t id) override { engine().trigger_init_abort(id); }
    bool init_abort_triggered(unsigned long id) override { return engine().init_abort_triggered(id); }

private:
    static kxn::GraphDirectory &engine() { return kxn::engine_graph_directory(); }
};

// Makes d the directory in use for its lifetime; the previous one comes back after.
class ScopedGraphDirectory {
public:
    explicit ScopedGraphDirectory(kxn::GraphDirectory &d);
    ~ScopedGraphDirectory();
    ScopedGraphDirectory(const ScopedGraphDirectory &) = delete;
    ScopedGraphDirectory &operator=(const ScopedGraphDirectory &) = delete;

private:
    kxn::GraphDirectory *previous_;
};

} // namespace support

#endif

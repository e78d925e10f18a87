/*
 * Routes graph_directory() calls to an atomically held override, or to the engine's own directory
 * when none is installed.
 */
#include "support/graph_directory_stub.h"

#include <atomic>

namespace {

// Read by the engine's worker threads too.
std::atomic<kxn::GraphDirectory *> g_installed{nullptr};

} // namespace

namespace kxn {

GraphDirectory &graph_directory() {
    GraphDirectory *d = g_installed.load(std::memory_order_acquire);
    return d != nullptr ? *d : engine_graph_directory();
}

} // namespace kxn

namespace support {

ScopedGraphDirectory::ScopedGraphDirectory(kxn::GraphDirectory &d)
    : previous_(g_installed.exchange(&d, std::memory_order_acq_rel)) {}

// Nested scopes must end in reverse order, since each puts back the pointer its constructor
// swapped out.
ScopedGraphDirectory::~ScopedGraphDirectory() {
    g_installed.store(previous_, std::memory_order_release);
}

} // namespace support

#ifndef KXN_C_API_H
#define KXN_C_API_H

// What the engine's C interface (nyra/kestrel_nn.h) needs behind its entries: the environments it opened
// and the graph registry calls it makes.
//
// Handles. An environment handle is the environment's address, valid while the environment is in the set
// of environments kestrel_nn_open created. A graph handle is the graph's registry id: every call looks the
// id up, so a deleted or never issued handle finds nothing and gets the answer for a missing graph.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "internal/CatchAtBoundary.h"
#include "kxn/far_ptr.h"
#include "nyra/kestrel_nn.h"

class KestrelNNEnv;
class KestrelNNGraph;

namespace kxn {

// The arguments of one restore, as the deserialize entries fill them in.
struct GraphRestoreRequest {
    KestrelNNEnv *env = nullptr;
    std::uint32_t id = 0;
    const std::uint8_t *buf = nullptr;
    std::uint32_t len = 0;
    const optionpair *options = nullptr;
    std::uint32_t n_options = 0;
    far_vm_ptr_tmpl_t<unsigned long> weights_address{}; // the weights buffer, 0 when none
    std::uint32_t weights_len = 0;
    kestrel_nn_wide_iovec_t weights{0, 0};
    bool single_buf = false;
    const unsigned long long *named_addresses = nullptr;
    const unsigned long long *named_lengths = nullptr;
    std::uint32_t n_named = 0;
    const void *mc_metadata = nullptr;
    std::uint32_t mc_metadata_size = 0;
    kestrel_nn_wide_iovec_t vtcm_backup{0, 0};
    std::vector<const kestrel_nn_wide_iovec_t *> *shared_weights = nullptr;
};

// The graph registry operations the C interface calls are those of kxn/graph_directory.h.

// The environment behind a handle, or null when kestrel_nn_open did not create it (or it was closed).
KestrelNNEnv *c_api_find_env(std::uint64_t handle);
// The graph behind a handle, or null for 0 and for a handle the registry does not know. The graph lives at
// least as long as the answer is held, so an entry keeps it for its whole call.
std::shared_ptr<KestrelNNGraph> c_api_find_graph(std::uint32_t handle);

// The dual-graph barrier: while on, every execution waits there for a second one.
void c_api_set_dual_barrier(bool on);

// No exception leaves an entry of the C interface: it is logged with the entry's name and the entry gives its
// failure answer instead.
void c_api_log_exception(const char *entry, const char *what) noexcept;
template <typename R, typename F> R c_api_guarded(const char *entry, R failure, F &&body) noexcept {
    return nyra::boundary::catchAll(
        [&](nyra::boundary::Thrown, const char *what) noexcept {
            c_api_log_exception(entry, what);
            return failure;
        },
        body);
}
template <typename F> void c_api_guarded(const char *entry, F &&body) noexcept {
    nyra::boundary::catchAll(
        [&](nyra::boundary::Thrown, const char *what) noexcept { c_api_log_exception(entry, what); }, body);
}

} // namespace kxn

// Entries of the C interface that the library does not export; nothing in the system calls them.
extern "C" {
// *arch := 73, the processor architecture this engine is built for.
int kestrel_nn_get_arch_version(uint64_t env, uint32_t *arch);
// As kestrel_nn_execute, over descriptors at the start of shared buffers: each descriptor's data word is
// the offset of its data from the descriptor itself.
int kestrel_nn_dma_handle_execute(uint64_t env, uint32_t graph, kestrel_nn_tensordef *inputs, uint32_t n_inputs,
                                  kestrel_nn_tensordef *outputs, uint32_t n_outputs);
// Runs kestrel_nn_dma_handle_execute *iterations times (or, with *iterations 0, for *usec microseconds,
// counting the runs into *iterations) with the VTCM retained in between; *usec := the time taken.
int kestrel_nn_dma_handle_execute_iter(uint64_t env, uint32_t graph, kestrel_nn_tensordef *inputs, uint32_t n_inputs,
                                       kestrel_nn_tensordef *outputs, uint32_t n_outputs, uint32_t *iterations,
                                       uint64_t *usec);
// The shared buffer of a file descriptor mapped by access kind; *address := its address.
int kestrel_nn_mmap_fd(uint64_t env, int32_t fd, uint32_t unused, uint32_t length, uint64_t *address);
int kestrel_nn_mmap_fd_kind1(uint64_t env, int32_t fd, uint32_t unused, uint32_t length, uint64_t *address);
int kestrel_nn_mmap_fd_kind3(uint64_t env, int32_t fd, uint32_t unused, uint32_t length, uint64_t *address);
int kestrel_nn_mmap_fd_wide(uint64_t env, int32_t fd, uint32_t unused, uint64_t length, bool flag, uint64_t *address);
int kestrel_nn_mmap_fd_kind2(uint64_t env, int32_t fd, uint32_t unused, uint32_t length, uint64_t *address);
int kestrel_nn_mmap_fd_kind2_uncached(uint64_t env, int32_t fd, uint32_t unused, uint32_t length, uint64_t *address);
int kestrel_nn_munmap_fd(uint64_t env, int32_t fd, uint32_t length, uint64_t address);
// Matrix-unit power of one graph: switched now (and no longer around each execution), or left to the
// executions.
int kestrel_nn_set_teml_power(uint64_t env, uint32_t graph, uint32_t on);
int kestrel_nn_set_teml_implicit_power(uint64_t env, uint32_t graph, uint32_t on);
}

#endif

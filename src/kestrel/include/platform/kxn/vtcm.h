#ifndef KXN_VTCM_H
#define KXN_VTCM_H

// VTCM through the compute-resource manager: the grant record of a request, the cached-mode view of a
// graph's window, the wrapper each graph keeps (grant, window, DDR backup) and the scoped cached
// acquisition of one execution.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "kxn/wide_iovec.h"

class KestrelNNEnv;

namespace kxn {

class DMA_Manager;
class GraphCore;

// The graph's multicore record; the engine reads only the core id.
struct McData {
    std::uint32_t unused = 0; // the word before the core id: nothing in this engine sets or reads it
    std::uint32_t core_id = 0;
};

// Multicore metadata entries, their fields in the order of the serialized metadata (the first two words
// are common to all). This engine passes them through unread; a single-core graph has none.
struct MasterEntry {
    std::uint32_t w[3];
};
struct SlaveEntry {
    std::uint32_t w[2];
    std::uint8_t b;
    std::uint32_t w2[2];
};
struct DoorbellEntry {
    std::uint32_t w[3];
};
struct OpTraceEntry {
    std::uint32_t w[2];
};
struct SharedBufEntry {
    std::uint32_t w[2];
};
using McMetaEntry = std::variant<MasterEntry, SlaveEntry, DoorbellEntry, OpTraceEntry, SharedBufEntry>;
using McEntries = std::vector<McMetaEntry>;

} // namespace kxn

// The request for, and then the record of, one VTCM grant. Held by shared ownership; the last owner
// gives the grant back.
struct VtcmReq {
    std::uint32_t size = 0;      // requested, then granted bytes
    std::uint32_t page_size = 0; // 0: the acquire chooses and stores its choice
    std::uint32_t context_id = 0;
    std::uintptr_t vtcm_address = 0;

    VtcmReq() = default;
    VtcmReq(std::uint32_t size, std::uint32_t page_size) : size(size), page_size(page_size) {}
    VtcmReq(const VtcmReq &) = delete;
    VtcmReq &operator=(const VtcmReq &) = delete;
    ~VtcmReq();

    bool match(std::uint32_t sz, std::uint32_t pg) const { return sz == size && (pg == 0 || pg == page_size); }
    void clear() {
        size = 0;
        page_size = 0;
        context_id = 0;
        vtcm_address = 0;
    }
};

inline constexpr std::uint32_t kVtcmDefaultTimeoutUs = 10000000;

// The cached-mode view of a graph's grant.
struct VtcmData {
    std::uintptr_t address = 0; // the graph's window
    std::uint32_t size = 0;
    std::uint32_t context_id = 0;
    std::uint32_t timeout_us = kVtcmDefaultTimeoutUs;
};

// Unit of a VTCM backup buffer.
struct alignas(256) DmaAlignedBuf {
    unsigned char bytes[256];
};
static_assert(sizeof(DmaAlignedBuf) == 256);

void delete_vtcm_save_buffer(DmaAlignedBuf *buf);
void no_op_delete_vtcm_save_buffer(DmaAlignedBuf *buf);
using VtcmBackupPtr = std::unique_ptr<DmaAlignedBuf[], void (*)(DmaAlignedBuf *)>;

using VtcmReleaseCallback = int (*)(unsigned context_id, void *arg);

// A graph's VTCM: its grant, its window into the grant and the DDR backup of that window.
class VtcmWrapper {
public:
    VtcmWrapper() = default;
    VtcmWrapper(const VtcmWrapper &) = delete;
    VtcmWrapper &operator=(const VtcmWrapper &) = delete;

    // 0 on success, -1 on failure. Runs under the environment's mutex.
    int init(KestrelNNEnv &env, std::size_t total_size, std::size_t graph_size, std::size_t offset,
             std::size_t page_size, bool multicore, const kxn::McEntries &mc_entries, VtcmReleaseCallback callback,
             void *callback_arg, const kestrel_nn_wide_iovec_t &shared_backup);

    // Save the window to the backup and bring it back; 0, or -1 when the DMA engine reported an error.
    int syncToDDR(kxn::DMA_Manager &dma);
    int syncFromDDR(kxn::DMA_Manager &dma);

    bool release_requested() const;
    int cancel_acquire(int arg) const;
    void set_core_id(std::uint32_t core_id) { mc_data.core_id = core_id; }

    std::shared_ptr<VtcmReq> request;
    VtcmData window;
    kxn::McData mc_data;
    VtcmBackupPtr backup{nullptr, no_op_delete_vtcm_save_buffer};
    std::size_t backup_bytes = 0; // capacity of the backup; the copies never go past it
};

// Holds the grant in cached mode for one execution (or, when persistent, across executions).
class VtcmCacheInstance {
public:
    VtcmCacheInstance(VtcmWrapper &wrapper, KestrelNNEnv &env, kxn::GraphCore *graph, bool persistent);
    ~VtcmCacheInstance();
    VtcmCacheInstance(const VtcmCacheInstance &) = delete;
    VtcmCacheInstance &operator=(const VtcmCacheInstance &) = delete;
    VtcmCacheInstance(VtcmCacheInstance &&other) noexcept;
    VtcmCacheInstance &operator=(VtcmCacheInstance &&other) noexcept;

    // 0, or kStatusVtcmReleaseFailed when the environment's cached release failed.
    int release();
    // 0; the environment's result becomes the error code.
    int release_and_reacquire();

    VtcmData *window;
    KestrelNNEnv *env;
    kxn::GraphCore *graph;
    int error = 0;
    bool released = false;
    bool persistent = false;
};

// Platform-layer calls to the compute-resource manager.
unsigned nn_os_vtcm_get_hardware_size();
int nn_os_vtcm_teml_acquire(VtcmReq &req, kxn::McData &mc, const KestrelNNEnv &env, VtcmBackupPtr &backup, bool flag,
                            const kxn::McEntries &entries, VtcmReleaseCallback callback, void *callback_arg);
int nn_os_vtcm_teml_release(VtcmReq &req);
int nn_os_vtcm_teml_cached_acquire(const VtcmData &data, KestrelNNEnv &env);
int nn_os_vtcm_teml_cached_release(const VtcmData &data);
int nn_os_vtcm_teml_cached_acquire_cancel(const VtcmData &data, int arg);
int nn_os_vtcm_cached_release_acquire(const VtcmData &data);
bool nn_os_vtcm_teml_release_status(const VtcmData &data);
int nn_os_query_capability(unsigned &capability);
int nn_os_add_tid(const VtcmData &data);
int nn_os_remove_tid(const VtcmData &data);
int nn_os_vtcm_set_window(unsigned int window);
int nn_os_get_num_yields();

#endif

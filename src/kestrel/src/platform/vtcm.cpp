// VTCM through the compute-resource manager, the graph's VTCM wrapper with its DDR backup, and the scoped
// cached acquisition of an execution.

#include "kxn/vtcm.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "host/crm.h"
#include "kxn/dma_manager.h"
#include "kxn/environment.h"
#include "kxn/graph_core.h"
#include "kxn/log.h"
#include "kxn/os_services.h"
#include "kxn/status.h"

namespace {

constexpr const char *kOsFile = "os_ostra";
constexpr const char *kVtcmFile = "vtcm_wrapper";
constexpr int kMissingCall = static_cast<int>(0x80000404u);
constexpr unsigned kAcquireTimeoutUs = 10000000;
constexpr std::uint32_t kDmaDstBypassCache = 0x10000000;
constexpr std::uint32_t kDmaSrcBypassCache = 0x20000000;

// Written after a successful query; concurrent first calls compute the same value.
std::atomic<unsigned> g_hardware_size{0};

unsigned largest_page(const ComputeResVtcmPage &layout) {
    unsigned largest = 0;
    const unsigned n = std::min(layout.page_list_len, 8u);
    for (unsigned i = 0; i < n; ++i)
        largest = std::max(largest, layout.page_list[i].page_size);
    return largest;
}

// The total page layout, or false when the manager cannot tell.
bool query_total_layout(ComputeResVtcmPage &total_layout) {
    if (!compute_resource_query_VTCM) return false;
    unsigned total = 0, avail = 0;
    ComputeResVtcmPage avail_layout{};
    total_layout = {};
    return compute_resource_query_VTCM(0, &total, &total_layout, &avail, &avail_layout) == 0;
}

class MutexGuard {
public:
    explicit MutexGuard(nn_mutex &m) : m_(m) { nn_mutex_lock(&m_); }
    ~MutexGuard() { nn_mutex_unlock(&m_); }
    MutexGuard(const MutexGuard &) = delete;
    MutexGuard &operator=(const MutexGuard &) = delete;

private:
    nn_mutex &m_;
};

} // namespace

// --- platform-layer calls ---

unsigned nn_os_vtcm_get_hardware_size() {
    const unsigned cached = g_hardware_size.load(std::memory_order_relaxed);
    NN_LOG(11, "%s:266:VTCM size cached %d\n", kOsFile, cached);
    if (cached != 0) return cached;
    ComputeResVtcmPage layout;
    if (!query_total_layout(layout)) return 0;
    const unsigned size = largest_page(layout);
    g_hardware_size.store(size, std::memory_order_relaxed);
    NN_LOG(11, "%s:288:VTCM size returned %d\n", kOsFile, size);
    return size;
}

int nn_os_vtcm_teml_acquire(VtcmReq &req, kxn::McData & /*mc*/, const KestrelNNEnv & /*env*/,
                            VtcmBackupPtr & /*backup*/, bool /*flag*/, const kxn::McEntries & /*entries*/,
                            VtcmReleaseCallback callback, void *callback_arg) {
    const unsigned hw = nn_os_vtcm_get_hardware_size();
    if (req.size > hw) {
        NN_LOG_ERROR("%s:588::ERROR:Requested vtcm size (%zu) exceeds hardware size (%zu)\n", kOsFile,
                     static_cast<std::size_t>(req.size), static_cast<std::size_t>(hw));
        return -1;
    }
    if (req.context_id != 0) return 0;
    ComputeResVtcmPage layout;
    if (!query_total_layout(layout)) return 0;

    ComputeResAttr attr{};
    if (compute_resource_attr_init) compute_resource_attr_init(&attr);
    if (compute_resource_attr_set_cache_mode) compute_resource_attr_set_cache_mode(&attr, 1);
    unsigned page_size = req.page_size;
    if (page_size == 0) {
        page_size = largest_page(layout);
        if (page_size != 0) req.page_size = page_size;
    }
    NN_LOG(3, "%s:623:VTCM Allocation Request Size %zu on page size %zu (total size %zu)\n", kOsFile,
           static_cast<std::size_t>(req.size), static_cast<std::size_t>(page_size), static_cast<std::size_t>(hw));
    if (compute_resource_attr_set_vtcm_param_v2)
        compute_resource_attr_set_vtcm_param_v2(&attr, req.size, page_size, req.size);
    if (compute_resource_attr_set_teml_param) compute_resource_attr_set_teml_param(&attr, 1);
    if (callback && compute_resource_attr_set_release_callback)
        compute_resource_attr_set_release_callback(&attr, callback, callback_arg);

    const unsigned ctx = compute_resource_acquire ? compute_resource_acquire(&attr, kAcquireTimeoutUs) : 0;
    if (ctx == 0) {
        NN_LOG_ERROR("%s:676::ERROR:VTCM compute_res_acquire failed. Timeout was set to %d us.\n", kOsFile,
                     static_cast<int>(kAcquireTimeoutUs));
        return -1;
    }
    void *address = nullptr;
    unsigned granted = 0;
    if (!compute_resource_attr_get_vtcm_ptr_v2 ||
        compute_resource_attr_get_vtcm_ptr_v2(&attr, &address, &granted) != 0) {
        NN_LOG_ERROR("%s:670::ERROR:VTCM cannot allocate. Clean up and error out\n", kOsFile);
        if (compute_resource_release) compute_resource_release(ctx);
        return -1;
    }
    NN_LOG(3, "%s:664:VTCM request: size=%u, ctx=0x%x, ptr=%p\n", kOsFile, granted, ctx, address);
    req.vtcm_address = reinterpret_cast<std::uintptr_t>(address);
    req.context_id = ctx;
    req.size = granted;
    return 0;
}

int nn_os_vtcm_teml_release(VtcmReq &req) {
    const int result = compute_resource_release ? compute_resource_release(req.context_id) : kMissingCall;
    NN_LOG(3, "%s:687:VTCM release:  ctx=%x, result=%d\n", kOsFile, req.context_id, result);
    req.clear();
    return result;
}

int nn_os_vtcm_teml_cached_acquire(const VtcmData &data, KestrelNNEnv & /*env*/) {
    NN_LOG(11, "%s:382:VTCM cache request at RV1: %p\n", kOsFile, reinterpret_cast<void *>(data.address));
    NN_LOG(11, "%s:383:VTCM request timeout: %lu\n", kOsFile, static_cast<unsigned long>(data.timeout_us));
    return compute_resource_acquire_cached ? compute_resource_acquire_cached(data.context_id, data.timeout_us)
                                           : kMissingCall;
}

int nn_os_vtcm_teml_cached_release(const VtcmData &data) {
    return compute_resource_release_cached ? compute_resource_release_cached(data.context_id) : kMissingCall;
}

bool nn_os_vtcm_teml_release_status(const VtcmData &data) {
    if (!compute_resource_check_release_request) return false;
    return compute_resource_check_release_request(data.context_id) == 1;
}

int nn_os_vtcm_teml_cached_acquire_cancel(const VtcmData & /*data*/, int /*arg*/) {
    NN_LOG(3, "%s:396:VTCM cached acquire cancellation not supported\n", kOsFile);
    return 1;
}

int nn_os_vtcm_cached_release_acquire(const VtcmData & /*data*/) {
    NN_LOG(3, "%s:408:VTCM cached release & acquire is not supported\n", kOsFile);
    return 1;
}

int nn_os_query_capability(unsigned & /*capability*/) {
    NN_LOG(3, "%s:418:Query preemption capability is not supported\n", kOsFile);
    return 1;
}

int nn_os_add_tid(const VtcmData & /*data*/) {
    return 0;
}
int nn_os_remove_tid(const VtcmData & /*data*/) {
    return 0;
}
int nn_os_vtcm_set_window(unsigned int /*window*/) {
    return 0;
}
int nn_os_get_num_yields() {
    return 0;
}

// --- records ---

VtcmReq::~VtcmReq() {
    const std::uint32_t ctx = context_id;
    const int result = nn_os_vtcm_teml_release(*this);
    if (result != 0) {
        NN_LOG_ERROR("%s:26::ERROR:Failed to release context %u, err = 0x%x\n", kVtcmFile, ctx,
                     static_cast<unsigned>(result));
    }
}

void delete_vtcm_save_buffer(DmaAlignedBuf *buf) {
    delete[] buf;
}
void no_op_delete_vtcm_save_buffer(DmaAlignedBuf * /*buf*/) {}

// --- VtcmWrapper ---

int VtcmWrapper::init(KestrelNNEnv &env, std::size_t total_size, std::size_t graph_size, std::size_t offset,
                      std::size_t page_size, bool multicore, const kxn::McEntries &mc_entries,
                      VtcmReleaseCallback callback, void *callback_arg, const kestrel_nn_wide_iovec_t &shared_backup) {
    MutexGuard guard(env.get_mutex());
    request = env.make_vtcm_request(static_cast<std::uint32_t>(total_size), static_cast<std::uint32_t>(page_size),
                                    !mc_entries.empty());

    if (shared_backup.address == 0) {
        NN_LOG(3, "%s:73:VtcmWrapper init shared backup buffer is disabled\n", kVtcmFile);
    } else if (total_size > shared_backup.length) {
        NN_LOG(1, "%s:70:WARNING:VtcmWrapper init shared backup buffer size %llu and totalsize %zu mismatch\n",
               kVtcmFile, static_cast<unsigned long long>(shared_backup.length), total_size);
    } else {
        NN_LOG(3, "%s:64:VtcmWrapper init shared backup buffer is enabled\n", kVtcmFile);
        backup = VtcmBackupPtr(reinterpret_cast<DmaAlignedBuf *>(static_cast<std::uintptr_t>(shared_backup.address)),
                               no_op_delete_vtcm_save_buffer);
        backup_bytes = static_cast<std::size_t>(shared_backup.length);
    }

    const bool had_context = request->context_id != 0;
    const int r =
        nn_os_vtcm_teml_acquire(*request, mc_data, env, backup, multicore, mc_entries, callback, callback_arg);
    if (r != 0) return r;

    window.address = request->vtcm_address;
    window.size = request->size;
    window.context_id = request->context_id;

    if (!backup && !had_context) {
        // Rounded up: the backup takes the whole window even when the grant is not a multiple of 256.
        const std::size_t units =
            (static_cast<std::size_t>(request->size) + sizeof(DmaAlignedBuf) - 1) / sizeof(DmaAlignedBuf);
        backup = VtcmBackupPtr(new DmaAlignedBuf[units], delete_vtcm_save_buffer);
        backup_bytes = units * sizeof(DmaAlignedBuf);
        NN_LOG(3, "%s:95:Allocated %zu bit DDR yield buffer %p.  VTCM is at %p\n", kVtcmFile,
               static_cast<std::size_t>(request->size), static_cast<void *>(backup.get()),
               reinterpret_cast<void *>(request->vtcm_address));
    }

    if (graph_size + offset > request->size || graph_size + offset < graph_size) {
        NN_LOG_ERROR("%s:100::ERROR:Requested graph VTCM size + offset is larger than total VTCM size.\n", kVtcmFile);
        return -1;
    }
    if (mc_entries.empty()) env.adopt_vtcm_request(*this);

    window.size = static_cast<std::uint32_t>(graph_size);
    window.address = request->vtcm_address + offset;
    NN_LOG(3, "%s:115:VTCM: total_sz=%zu, sz=%zu, off=%zu, ctx=%x (%p-%p)\n", kVtcmFile, total_size, graph_size, offset,
           window.context_id, reinterpret_cast<void *>(window.address),
           reinterpret_cast<void *>(window.address + graph_size));
    return 0;
}

namespace {

// One copy between the window and the backup on the graph's DMA manager, waited for. Never copies past
// the backup.
bool copy_window(kxn::DMA_Manager &dma, void *dst, const void *src, std::uint32_t size, std::size_t backup_bytes,
                 std::uint32_t flags) {
    std::uint32_t len = size;
    if (len > backup_bytes) {
        NN_LOG_ERROR("%s:137::ERROR:VTCM window of %u bytes exceeds its DDR backup of %zu bytes\n", kVtcmFile, size,
                     backup_bytes);
        len = static_cast<std::uint32_t>(backup_bytes);
    }
    if (len == 0) return true;
    const kxn::DMA_Manager::dma_id id = dma.do_memcpy(dst, src, len, flags);
    return dma.wait_for(id);
}

} // namespace

int VtcmWrapper::syncToDDR(kxn::DMA_Manager &dma) {
    if (window.address == 0) return 0;
    void *vtcm = reinterpret_cast<void *>(window.address);
    NN_LOG(3, "%s:134:synctoDDR: %p -> %p (%zu)\n", kVtcmFile, vtcm, static_cast<void *>(backup.get()),
           static_cast<std::size_t>(window.size));
    const TimePoint start;
    const bool ok = copy_window(dma, backup.get(), vtcm, window.size, backup_bytes, kDmaDstBypassCache);
    const TimePoint end;
    NN_LOG(2, "%s:139:STAT: %s=%lld\n", kVtcmFile, "syncToDDR_us", static_cast<long long>(end.usec_after(start)));
    NN_LOG(2, "%s:140:STAT: %s=%lld\n", kVtcmFile, "VTCM_size", static_cast<long long>(window.size));
    return ok ? 0 : -1;
}

int VtcmWrapper::syncFromDDR(kxn::DMA_Manager &dma) {
    if (window.address == 0) return 0;
    void *vtcm = reinterpret_cast<void *>(window.address);
    const TimePoint start;
    const bool ok = copy_window(dma, vtcm, backup.get(), window.size, backup_bytes, kDmaSrcBypassCache);
    const TimePoint end;
    NN_LOG(2, "%s:152:STAT: %s=%lld\n", kVtcmFile, "syncFromDDR_us", static_cast<long long>(end.usec_after(start)));
    NN_LOG(2, "%s:153:STAT: %s=%lld\n", kVtcmFile, "VTCM_size", static_cast<long long>(window.size));
    return ok ? 0 : -1;
}

bool VtcmWrapper::release_requested() const {
    return nn_os_vtcm_teml_release_status(window);
}

int VtcmWrapper::cancel_acquire(int arg) const {
    return nn_os_vtcm_teml_cached_acquire_cancel(window, arg);
}

// --- VtcmCacheInstance ---

VtcmCacheInstance::VtcmCacheInstance(VtcmWrapper &wrapper, KestrelNNEnv &e, kxn::GraphCore *g, bool persist)
    : window(&wrapper.window), env(&e), graph(g), persistent(persist) {
    if (!graph) {
        error = -1;
        NN_LOG_ERROR("%s:188::ERROR:%p No grasph specified, err = 0x%x\n", kVtcmFile, static_cast<void *>(this),
                     static_cast<unsigned>(error));
        return;
    }
    if (persistent && graph->cache_held) return;
    error = env->vtcm_cached_acquire(graph, window);
    if (error != 0) {
        NN_LOG_ERROR("%s:201::ERROR:%p Failed to acquire cache, ctx = 0x%x, err = 0x%x\n", kVtcmFile,
                     static_cast<void *>(this), window->context_id, static_cast<unsigned>(error));
    } else {
        NN_LOG(3, "%s:203:%p Acquiring Cache\n", kVtcmFile, static_cast<void *>(this));
    }
    // Only a held grant may be skipped by later persistent executions.
    if (persistent && error == 0) graph->cache_held = true;
}

VtcmCacheInstance::~VtcmCacheInstance() {
    if (!persistent) (void)release();
}

VtcmCacheInstance::VtcmCacheInstance(VtcmCacheInstance &&other) noexcept
    : window(other.window), env(other.env), graph(other.graph), error(other.error), released(other.released),
      persistent(false) {
    other.released = true;
}

VtcmCacheInstance &VtcmCacheInstance::operator=(VtcmCacheInstance &&other) noexcept {
    if (this != &other) {
        window = other.window;
        env = other.env;
        graph = other.graph;
        error = other.error;
        released = other.released;
        other.released = true;
    }
    return *this;
}

int VtcmCacheInstance::release() {
    if (released || error != 0 || !env) return 0;
    NN_LOG(3, "%s:222:%p Releasing Cache\n", kVtcmFile, static_cast<void *>(this));
    const int r = env->vtcm_cached_release(graph, window);
    if (r != 0) {
        NN_LOG_ERROR("%s:225::ERROR:Failed to release cache for context %u, err = 0x%x\n", kVtcmFile,
                     window->context_id, static_cast<unsigned>(r));
        return kxn::kStatusVtcmReleaseFailed;
    }
    released = true;
    if (graph) graph->cache_held = false;
    return 0;
}

int VtcmCacheInstance::release_and_reacquire() {
    if (released || error != 0 || !env) return 0;
    NN_LOG(3, "%s:242:%p Releasing and then Re-Acquire Cache\n", kVtcmFile, static_cast<void *>(this));
    error = env->vtcm_release_and_reacquire(graph, window);
    return 0;
}

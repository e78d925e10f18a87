// The C interface's environments and log controls.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

#include "kxn/c_api.h"
#include "kxn/env_options.h"
#include "kxn/environment.h"
#include "kxn/log.h"
#include "kxn/os_services.h"
#include "kxn/status.h"
#include "nyra/kestrel_nn.h"

namespace {

constexpr const char *kFile = "c_interface";
constexpr std::uint32_t kInterfaceVersion = 3;
constexpr std::uint32_t kArchVersion = 73;

// The environments this interface created, by handle. Looked up on every call, so that a closed or
// invented handle never reaches an object.
struct EnvSet {
    std::mutex mutex;
    std::set<std::uint64_t> handles;
    // The handle found last, while it is in the set: a caller executing on one environment over and over
    // finds it without the lock. Written only under the mutex, and cleared there before its handle leaves.
    std::atomic<std::uint64_t> last_found{0};
};
EnvSet &env_set() {
    static EnvSet set;
    return set;
}

} // namespace

namespace kxn {

KestrelNNEnv *c_api_find_env(std::uint64_t handle) {
    if (handle == 0) return nullptr;
    EnvSet &s = env_set();
    KestrelNNEnv *const e = reinterpret_cast<KestrelNNEnv *>(static_cast<std::uintptr_t>(handle));
    if (s.last_found.load(std::memory_order_acquire) == handle) return e;
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.handles.count(handle) == 0) return nullptr;
    s.last_found.store(handle, std::memory_order_release);
    return e;
}

} // namespace kxn

namespace {

int set_thread_count(uint64_t env, uint32_t kind, uint32_t count) {
    if (kind > KESTREL_NN_THREADS_SARN) return kxn::kCApiFailure;
    KestrelNNEnv *e = kxn::c_api_find_env(env);
    if (e == nullptr) return kxn::kCApiFailure;
    bool accepted = false;
    switch (kind) {
    case KESTREL_NN_THREADS_VEXA:
        accepted = e->set_vexa_threads(count);
        break;
    case KESTREL_NN_THREADS_TEML:
        accepted = e->set_teml_threads(count);
        break;
    default:
        accepted = e->set_sarn_threads(count);
        break;
    }
    return accepted ? 0 : kxn::kCApiFailure;
}

int get_thread_count(uint64_t env, uint32_t kind, uint32_t *count) {
    if (kind > KESTREL_NN_THREADS_SARN || count == nullptr) return kxn::kCApiFailure;
    const KestrelNNEnv *e = kxn::c_api_find_env(env);
    if (e == nullptr) return kxn::kCApiFailure;
    switch (kind) {
    case KESTREL_NN_THREADS_VEXA:
        *count = e->vexa_threads();
        break;
    case KESTREL_NN_THREADS_TEML:
        *count = e->teml_threads();
        break;
    default:
        *count = e->elt_threads();
        break;
    }
    return 0;
}

} // namespace

extern "C" {

NYRA_EXPORT int kestrel_nn_open(const char *options, uint64_t *env) {
    if (env == nullptr) return kxn::kCApiFailure;
    return kxn::c_api_guarded(__func__, kxn::kCApiFailure, [&]() -> int {
        std::unique_ptr<KestrelNNEnv> e(kxn::open_env_with_options(options));
        if (e == nullptr) return kxn::kCApiFailure;
        const std::uint64_t handle = reinterpret_cast<std::uintptr_t>(e.get());
        try {
            EnvSet &s = env_set();
            std::lock_guard<std::mutex> lock(s.mutex);
            s.handles.insert(handle);
        } catch (...) {
            NN_LOG_ERROR("%s:158::ERROR:Error creating environment\n", kFile);
            return kxn::kCApiFailure;
        }
        (void)e.release();
        *env = handle;
        return 0;
    });
}

// The environment's destructor stops its workers; nothing of that may reach the caller, who is told 0.
NYRA_EXPORT int kestrel_nn_close(uint64_t env) {
    return kxn::c_api_guarded(__func__, kxn::kStatusOk, [&]() -> int {
        NN_LOG(3, "%s:212:Closing environment: %p\n", kFile,
               reinterpret_cast<void *>(static_cast<std::uintptr_t>(env)));
        EnvSet &s = env_set();
        bool known = false;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            if (s.last_found.load(std::memory_order_relaxed) == env) s.last_found.store(0, std::memory_order_seq_cst);
            known = s.handles.erase(env) != 0;
        }
        if (known) delete reinterpret_cast<KestrelNNEnv *>(static_cast<std::uintptr_t>(env));
        return 0;
    });
}

NYRA_EXPORT int kestrel_nn_set_thread_count(uint64_t env, uint32_t kind, uint32_t count) {
    return kxn::c_api_guarded(__func__, kxn::kCApiFailure, [&] { return set_thread_count(env, kind, count); });
}

NYRA_EXPORT int kestrel_nn_get_thread_count(uint64_t env, uint32_t kind, uint32_t *count) {
    return kxn::c_api_guarded(__func__, kxn::kCApiFailure, [&] { return get_thread_count(env, kind, count); });
}

NYRA_EXPORT int kestrel_nn_version(uint64_t /*env*/, uint32_t *version) {
    if (version == nullptr) return kxn::kCApiFailure;
    *version = kInterfaceVersion;
    return 0;
}

NYRA_EXPORT int kestrel_nn_preemption_support(uint64_t /*env*/, uint32_t *supported) {
    if (supported == nullptr) return kxn::kCApiFailure;
    *supported = 0;
    NN_LOG(3, "%s:233:Preemption support: %d\n", kFile, 0);
    return 0;
}

NYRA_EXPORT int kestrel_nn_device_preemption_support(uint64_t /*env*/, uint8_t *supported) {
    if (supported == nullptr) return kxn::kCApiFailure;
    *supported = 0;
    return 0;
}

int kestrel_nn_get_arch_version(uint64_t /*env*/, uint32_t *arch) {
    if (arch == nullptr) return kxn::kCApiFailure;
    *arch = kArchVersion;
    return 0;
}

NYRA_EXPORT int kestrel_nn_set_prof_filename(uint64_t /*env*/, const char *name) {
    nn_os_set_prof_filename(name);
    return 0;
}

NYRA_EXPORT int kestrel_nn_set_log_callback(kestrel_nn_log_callback_t callback) {
    SetLogCallbackFunc(callback);
    return 0;
}

NYRA_EXPORT kestrel_nn_log_callback_t kestrel_nn_get_log_callback(void) {
    return GetLogCallbackFunc();
}

NYRA_EXPORT int kestrel_nn_set_log_level(uint64_t /*env*/, int32_t level) {
    SetLogPriorityLevel(level);
    return 0;
}

NYRA_EXPORT int kestrel_nn_get_log_level(uint64_t /*env*/, int32_t *level) {
    if (level == nullptr) return kxn::kCApiFailure;
    *level = GetLogPriorityLevel();
    return 0;
}

} // extern "C"

// The C interface's environments and log controls.

#include <cstdint>
#include <mutex>
#include <set>

#include "kxn/c_api.h"
#include "kxn/env_options.h"
#include "kxn/environment.h"
#include "kxn/log.h"
#include "kxn/status.h"
#include "nyra/kestrel_nn.h"

namespace {

constexpr const char *kFile = "c_interface";

// The environments this interface created, by handle. Looked up on every call, so that a closed or
// invented handle never reaches an object.
struct EnvSet {
    std::mutex mutex;
    std::set<std::uint64_t> handles;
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
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.handles.count(handle) != 0 ? reinterpret_cast<KestrelNNEnv *>(static_cast<std::uintptr_t>(handle))
                                        : nullptr;
}

} // namespace kxn

extern "C" {

NYRA_EXPORT int kestrel_nn_open(const char *options, uint64_t *env) {
    if (env == nullptr) return kxn::kCApiFailure;
    KestrelNNEnv *e = kxn::open_env_with_options(options);
    if (e == nullptr) return kxn::kCApiFailure;
    const std::uint64_t handle = reinterpret_cast<std::uintptr_t>(e);
    try {
        EnvSet &s = env_set();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.handles.insert(handle);
    } catch (...) {
        delete e;
        NN_LOG_ERROR("%s:158::ERROR:Error creating environment\n", kFile);
        return kxn::kCApiFailure;
    }
    *env = handle;
    return 0;
}

NYRA_EXPORT int kestrel_nn_close(uint64_t env) {
    try {
        NN_LOG(3, "%s:212:Closing environment: %p\n", kFile,
               reinterpret_cast<void *>(static_cast<std::uintptr_t>(env)));
        EnvSet &s = env_set();
        bool known = false;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            known = s.handles.erase(env) != 0;
        }
        if (known) delete reinterpret_cast<KestrelNNEnv *>(static_cast<std::uintptr_t>(env));
    } catch (...) {
        // The environment's destructor stops its workers; nothing of that may reach the caller.
    }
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

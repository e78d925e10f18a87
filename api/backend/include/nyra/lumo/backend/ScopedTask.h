#ifndef NYRA_LUMO_BACKEND_SCOPEDTASK_H
#define NYRA_LUMO_BACKEND_SCOPEDTASK_H

#include <functional>
#include <mutex>

#include "log/ApiLog.h"
#include "nyra/foundation/ApiLog.h"
#include "nyra/lumo/backend/BackendRegistry.h"
#include "nyra/lumo/backend/RouterPort.h"

namespace nyra::lumo {

// Kind of handle an API call names; selects its logging scope.
enum class HandleType : uint32_t {
    Backend = 0,
    Device = 1,
    Context = 2,
    Graph = 3,
    Memory = 4,
    Profile = 5,
    Signal = 6,
    PowerConfigId = 7,
    LogHandle = 8,
};

class LoggerSetupTaskBase {
public:
    virtual ~LoggerSetupTaskBase() = default;
    virtual void setLogHandle(LogHandle *handle) = 0;
    virtual Status initialize() = 0;
};

class LoggerSetupTask final : public LoggerSetupTaskBase {
public:
    LoggerSetupTask(RouterPort &router, GraphEnvPort &graphEnvs);

    // The most recently created log handle is the current one; null for none.
    void setLogHandle(LogHandle *handle) override;
    Status initialize() override;
    LogHandle *currentLogHandle();
    // Makes `handle` no longer current (true when it was), before it is freed.
    bool clearLogHandleIf(const LogHandle *handle);

    // Pre-task of every call; the extended form also sets the native validator's and the engine's level.
    Status applyLogHandle(bool extended);
    LogHandleRegistry &logHandles() { return logHandles_; }

private:
    RouterPort &router_;
    GraphEnvPort &graphEnvs_;
    LogHandleRegistry logHandles_;
    std::mutex mutex_;
    LogHandle *current_ = nullptr;
};

template <typename Task> class ScopedTaskManager;

// Logging scope around every entry point. The post-task does nothing for any handle type.
template <> class ScopedTaskManager<LoggerSetupTask> {
public:
    ScopedTaskManager(LoggerSetupTask &task, HandleType type, uint64_t handle, bool extended = false)
        : handle_(static_cast<uint32_t>(handle)), type_(type) {
        status_ = task.applyLogHandle(extended);
    }
    Status status() const { return status_; }
    HandleType type() const { return type_; }
    uint32_t handle() const { return handle_; }

private:
    uint32_t handle_;
    HandleType type_;
    Status status_ = 0;
};

// Counts one API call as active on a backend for the lifetime of the scope.
class BackendLifecycleManager;
template <> class ScopedTaskManager<BackendLifecycleManager> {
public:
    ScopedTaskManager(BackendRegistry &registry, uint32_t backend)
        : handle_(backend), status_(registry.beginApiCall(backend)),
          post_([&registry, backend] { return registry.endApiCall(backend); }) {}
    ~ScopedTaskManager() { post_(); }
    ScopedTaskManager(const ScopedTaskManager &) = delete;
    ScopedTaskManager &operator=(const ScopedTaskManager &) = delete;
    Status status() const { return status_; }
    uint32_t backend() const { return handle_; }

private:
    uint32_t handle_;
    Status status_;
    std::function<Status()> post_;
};

} // namespace nyra::lumo

#endif

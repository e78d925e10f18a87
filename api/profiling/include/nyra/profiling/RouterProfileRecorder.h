#ifndef NYRA_PROFILING_ROUTERPROFILERECORDER_H
#define NYRA_PROFILING_ROUTERPROFILERECORDER_H

// The profiling back end as the router and the pipelines see it: one recorder of one kind for one API call,
// which binds to the client's profile, takes event values and turns the engine's run, yield and operator
// trace records into profile events.

#include <memory>

#include "nyra/lumo/router/ProfileRecorder.h"
#include "nyra/profiling/OpProfiling.h"

namespace nyra::nyra_profile {

class RouterProfileRecorder final : public nyra::lumo::ProfileRecorder {
public:
    explicit RouterProfileRecorder(uint32_t kind) : kind_(kind) {}
    ~RouterProfileRecorder() override;
    RouterProfileRecorder(const RouterProfileRecorder &) = delete;
    RouterProfileRecorder &operator=(const RouterProfileRecorder &) = delete;

    Status resetProfile(nyra::lumo::ProfileHandle profile) override;
    Status attach(nyra::lumo::ProfileHandle profile) override;
    uint32_t level() override;
    Status setEventValue(uint32_t phase, uint32_t eventType, uint64_t value, uint32_t unit) override;
    Status addYieldEvents(const nyra::lumo::YieldRecord *yields, size_t count, bool detailed) override;
    Status addLoadTimeEvents(const nyra::lumo::RunRecord &run) override;
    Status collectDetailedOpStats(const nyra::lumo::TraceInfo &trace, size_t capacity) override;
    Status collectLintingOpStats(const nyra::lumo::TraceInfo &trace, const std::vector<opinfo> &ops,
                                 const nyra::lumo::RunInfo &runs, size_t capacity, uint32_t traceParameter) override;
    Status setOpProfileEvents(const std::map<uint32_t, std::string> &opNames, const nyra::lumo::TraceInfo &trace,
                              uint32_t level, int64_t parent) override;
    void discardOpStats() override;

    // The bound profile's op-trace flag (graph finalize asks it).
    bool opTraceEnabled();
    uint32_t kind() const { return kind_; }
    RecorderHolder *holder() { return &holder_; }

private:
    uint32_t kind_;
    RecorderHolder holder_ = nullptr;
    OpProfileObjs objs_;
};

// The recorder of one API call that has a profile handle: the profile is reset, a recorder of the call's
// kind is bound to it, and it is destroyed with the scope on every path. Without a profile nothing is
// recorded and every record answers 0.
class CallProfileScope {
public:
    CallProfileScope(uint32_t kind, ProfileHandle profile);
    // 0, or the failure of the bind (the call then fails with its own code).
    Status status() const { return status_; }
    nyra::lumo::ProfileRecorder *recorder() { return recorder_.get(); }
    ProfileHandle profile() const { return profile_; }
    Status record(uint32_t type, uint64_t value, uint32_t unit);

private:
    uint32_t kind_;
    ProfileHandle profile_;
    std::unique_ptr<RouterProfileRecorder> recorder_;
    Status status_ = status::kSuccess;
};

// A recorder of the kind (0 init, 1 execute, 2 deinit); null when out of memory.
std::unique_ptr<nyra::lumo::ProfileRecorder> makeRouterProfileRecorder(uint32_t kind);

// The run record's timer ticks (19.2 MHz) in microseconds.
uint64_t ticksToMicroseconds(uint64_t ticks);

} // namespace nyra::nyra_profile

#endif

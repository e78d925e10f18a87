/*
 * Adapts the router's recorder interface to the slot-based recorder functions, picking the init,
 * execute or deinit variant from the kind given at construction. It decodes raw yield and run
 * records into timestamps and passes them on, and keeps per-op statistics in objs_ between
 * collecting them and emitting them as events. Attaching comes before recording, and collecting op
 * statistics comes before setOpProfileEvents. CallProfileScope wraps the same recorder for a
 * single call and turns recording into a no-op when there is no profile.
 */
#include "nyra/profiling/RouterProfileRecorder.h"

#include <cstring>
#include <new>

#include "nyra/profiling/ExecuteProfileEvents.h"

namespace nyra::nyra_profile {

namespace {

// Copies eight bytes in host byte order, since the record is a plain byte array with no promised
// alignment. The caller must keep offset + 8 within the record.
uint64_t wordAt(const uint8_t *record, size_t offset) {
    uint64_t v;
    std::memcpy(&v, record + offset, sizeof v);
    return v;
}

// Yield records: five timer values, then five cycle values at b, sync, vs, va, vr.
constexpr size_t kYieldCycles = 40;
// Run records: eight timer values at b, e, vab, vae, rpob, rpoe, eb, ee, then the cycle values.
constexpr size_t kRunVab = 16, kRunVae = 24, kRunRpob = 32, kRunRpoe = 40;

} // namespace

// The result is rounded down. For 1000 ticks: 1000 / 192 is 5, giving 50; the remaining 40 ticks
// give 400 / 192 = 2; the sum is 52, matching 1000 / 19.2 = 52.08.
uint64_t ticksToMicroseconds(uint64_t ticks) {
    // 19.2 ticks per microsecond; split so that large counts do not overflow.
    return ticks / 192 * 10 + ticks % 192 * 10 / 192;
}

// The slot is owned by this object and is released with the function that matches its kind; kinds
// other than deinit and execute count as init, as they do in attach.
RouterProfileRecorder::~RouterProfileRecorder() {
    objs_.clear();
    if (kind_ == kRecorderDeinit)
        deleteDeinitProfileRecorder(&holder_);
    else if (kind_ == kRecorderExecute)
        deleteExecuteProfileRecorder(&holder_);
    else
        deleteInitProfileRecorder(&holder_);
}

Status RouterProfileRecorder::resetProfile(nyra::lumo::ProfileHandle profile) {
    return nyraProfileReset(profile);
}

// Can be called again on the same object: an existing recorder is kept and only rebound.
Status RouterProfileRecorder::attach(nyra::lumo::ProfileHandle profile) {
    switch (kind_) {
    case kRecorderExecute:
        return attachExecuteProfileRecorder(&holder_, profile);
    case kRecorderDeinit:
        // The init and deinit attach functions refuse an empty slot, so the recorder is created
        // first. The execute one above creates its own.
        if (holder_ == nullptr)
            if (const Status st = newDeinitProfileRecorder(&holder_); st != status::kSuccess) return st;
        return attachDeinitProfileRecorder(&holder_, profile);
    default:
        if (holder_ == nullptr)
            if (const Status st = newInitProfileRecorder(&holder_); st != status::kSuccess) return st;
        return attachInitProfileRecorder(&holder_, profile);
    }
}

uint32_t RouterProfileRecorder::level() {
    return profileRecorderLevel(&holder_);
}

bool RouterProfileRecorder::opTraceEnabled() {
    return kind_ == kRecorderDeinit ? deinitProfileRecorderOptraceEnabled(&holder_)
                                    : initProfileRecorderOptraceEnabled(&holder_);
}

// Phase, not the kind given at construction, selects the route, so it should name the kind of
// recorder held here. Values recorded this way carry no name, and their core is set to -1.
Status RouterProfileRecorder::setEventValue(uint32_t phase, uint32_t eventType, uint64_t value, uint32_t unit) {
    return setProfileEventValue(&holder_, phase, eventType, value, unit, nullptr, -1);
}

// Reports the full number of yields but timestamps for at most kMaxYieldHooks of them. A null
// array gives no timestamps, while the count is still passed on.
Status RouterProfileRecorder::addYieldEvents(const nyra::lumo::YieldRecord *yields, size_t count, bool detailed) {
    std::vector<YieldTimestamps> times;
    try {
        times.resize(yields == nullptr ? 0 : std::min(count, kMaxYieldHooks));
    } catch (const std::bad_alloc &) {
        return NYRA_COMMON_ERROR_MEM_ALLOC;
    }
    for (size_t i = 0; i < times.size(); ++i) {
        const uint8_t *y = yields[i].data();
        // The cycle values start at byte 40, eight bytes apart: b at 40, sync at 48, vs at 56, va
        // at 64 and vr at 72. The one at 56 is skipped. They are passed on as cycles, without
        // conversion to microseconds.
        times[i].releaseStart = wordAt(y, kYieldCycles);
        times[i].releaseEnd = wordAt(y, kYieldCycles + 8);
        times[i].waitEnd = wordAt(y, kYieldCycles + 24);
        times[i].restoreEnd = wordAt(y, kYieldCycles + 32);
    }
    // Clamped because the event takes 32 bits; a plain cast would wrap a larger count round to a
    // small number.
    const auto n = static_cast<uint32_t>(std::min<size_t>(count, UINT32_MAX));
    return recordYieldCountEvent(&holder_, n, times.data(), times.size(), detailed ? 1u : 0u);
}

// Reads four of the eight timer values, the third to the sixth, at bytes 16 to 40. These are timer
// ticks, so unlike the yield cycles they are converted to microseconds.
Status RouterProfileRecorder::addLoadTimeEvents(const nyra::lumo::RunRecord &run) {
    ExecuteTimestamps t;
    t.vtcmAcquireStart = ticksToMicroseconds(wordAt(run.data(), kRunVab));
    t.vtcmAcquireEnd = ticksToMicroseconds(wordAt(run.data(), kRunVae));
    t.powerOnStart = ticksToMicroseconds(wordAt(run.data(), kRunRpob));
    t.powerOnEnd = ticksToMicroseconds(wordAt(run.data(), kRunRpoe));
    return recordAcquireTimeEvents(&holder_, t);
}

// Starts from an empty objs_, so statistics of an earlier run do not mix with this one. The
// namespace in the call is needed: without it the name would find this method instead of the free
// function.
Status RouterProfileRecorder::collectDetailedOpStats(const nyra::lumo::TraceInfo &trace, size_t capacity) {
    objs_.clear();
    return nyra_profile::collectDetailedOpStats(trace.records, objs_, capacity);
}

Status RouterProfileRecorder::collectLintingOpStats(const nyra::lumo::TraceInfo &trace, const std::vector<opinfo> &ops,
                                                    const nyra::lumo::RunInfo &, size_t capacity,
                                                    uint32_t traceParameter) {
    objs_.clear();
    return nyra_profile::collectLintingOpStats(trace.records, ops, objs_, capacity, traceParameter);
}

// Emits what the last collect call left in objs_ and does not clear it; discardOpStats does that.
// The parent is narrowed to 32 bits, so it has to fit in that range.
Status RouterProfileRecorder::setOpProfileEvents(const std::map<uint32_t, std::string> &opNames,
                                                 const nyra::lumo::TraceInfo &, uint32_t level, int64_t parent) {
    return nyra_profile::setOpProfileEvents(&holder_, &opNames, objs_, level, static_cast<int32_t>(parent));
}

void RouterProfileRecorder::discardOpStats() {
    objs_.clear();
}

// A zero profile means profiling is off, and no recorder is made. Otherwise the profile is reset
// before the recorder is attached, and status_ keeps the outcome of creating and attaching for
// record() to check.
CallProfileScope::CallProfileScope(uint32_t kind, ProfileHandle profile) : kind_(kind), profile_(profile) {
    if (profile == 0) return;
    (void)nyraProfileReset(profile);
    recorder_.reset(new (std::nothrow) RouterProfileRecorder(kind));
    status_ = recorder_ == nullptr ? Status{NYRA_COMMON_ERROR_MEM_ALLOC} : recorder_->attach(profile);
}

// Without a profile this succeeds and does nothing, so callers need no test of their own. If a
// profile was given but the set-up failed, each call reports an invalid handle, whatever the first
// error was.
Status CallProfileScope::record(uint32_t type, uint64_t value, uint32_t unit) {
    if (profile_ == 0) return status::kSuccess;
    if (recorder_ == nullptr || status_ != status::kSuccess) return NYRA_PROFILE_ERROR_INVALID_HANDLE;
    return recorder_->setEventValue(kind_, type, value, unit);
}

// Returns null when memory runs out, so the result has to be checked. The recorder is not yet
// attached to a profile.
std::unique_ptr<nyra::lumo::ProfileRecorder> makeRouterProfileRecorder(uint32_t kind) {
    return std::unique_ptr<nyra::lumo::ProfileRecorder>(new (std::nothrow) RouterProfileRecorder(kind));
}

} // namespace nyra::nyra_profile

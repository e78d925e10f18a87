/*
 * Turns per-run operator execution records into one profile object per operator, then into values
 * set on a recorder. The detailed path adds up cycles per op id. The linting path places start and
 * end entries on a 64-bit timeline, sorts it, and sweeps it to split main-thread time into
 * running, waiting and overlap with background operators. Both collectors check the object count
 * against the capacity before they touch the output, and both deliver objects in ascending op id
 * order. setOpProfileEvents depends on that order, because it merges the objects with the name
 * table in one forward pass.
 */
#include "nyra/profiling/OpProfiling.h"

#include <algorithm>
#include <unordered_map>

#include "log/ApiLog.h"

namespace nyra::nyra_profile {

namespace {

// Bits tested in OpInfoRecord::flags. kFlagBackground takes an operator off the main timeline,
// kFlag800 together with kFlag200 sets noWait, and resourcesOf folds the lower four into a small
// mask.
constexpr uint32_t kFlagBackground = 0x4;
constexpr uint32_t kFlag8 = 0x8;
constexpr uint32_t kFlag20 = 0x20;
constexpr uint32_t kFlag200 = 0x200;
constexpr uint32_t kFlag800 = 0x800;

// The table is keyed by 32-bit ids, so a larger id is rejected before the cast; otherwise it could
// pick up the name of an operator that shares its low 32 bits.
bool isNamed(const OpNames *names, uint64_t opId) {
    return names != nullptr && opId <= UINT32_MAX && names->count(static_cast<uint32_t>(opId)) != 0;
}

// Packs the flags into three bits, with 0x20 and 0x200 sharing one. For example, flags 0x24 give 1
// | 4 = 5.
uint8_t resourcesOf(uint32_t flags) {
    uint8_t r = 0;
    if (flags & kFlagBackground) r |= 1;
    if (flags & kFlag8) r |= 2;
    if (flags & (kFlag20 | kFlag200)) r |= 4;
    return r;
}

// Both collectors call this before moving objects out, so the caller's list is unchanged when the
// capacity is exceeded.
Status tooMany(size_t capacity) {
    apiLog(kApiLogError, " <E> Incorrect number of op stats were found, more than allocated: %lu\n",
           static_cast<unsigned long>(capacity));
    return NYRA_GRAPH_ERROR_SET_PROFILE;
}

// Equal times: background ends, main ends, main starts, background starts.
int tieRank(const LintingTimelineEntry &e) {
    // The order decides which interval an entry at a boundary belongs to. A background end at time
    // t closes within the interval ending at t, while a background start at t counts towards the
    // next one. A main end has to precede a main start at the same time: if the start came first,
    // the whole run of the finishing operator would be charged to its successor.
    if (!e.main) return e.isStart ? 3 : 0;
    return e.isStart ? 2 : 1;
}

// Whatever status the setter returns on failure, callers see NYRA_GRAPH_ERROR_SET_PROFILE. The
// unit passed is cycles for every event type, even where the value is a mask.
Status recordOpEvent(RecorderHolder *holder, uint32_t type, uint64_t value, const std::string &name, uint64_t opId,
                     int32_t core) {
    apiLog(kApiLogVerbose, " <V> profile event for %s (%lu) as %lu\n", name.c_str(), static_cast<unsigned long>(opId),
           static_cast<unsigned long>(value));
    if (setProfileEventValue(holder, kRecorderExecute, type, value, kUnitCycles, name.c_str(), core) !=
        status::kSuccess) {
        apiLog(kApiLogError, " <E> fail to set event value for event type %u of op id %d\n", type,
               static_cast<int>(opId));
        return NYRA_GRAPH_ERROR_SET_PROFILE;
    }
    return status::kSuccess;
}

// Emits one event per neighbour, with the neighbour's op id as the value and its display name as
// the label. The owning opId goes to the log messages and is not part of the event. The set is
// unordered, so the order of these events is unspecified.
Status recordOpNeighbourEvents(RecorderHolder *holder, const OpNames *names, uint32_t type, uint64_t opId,
                               const std::unordered_set<uint64_t> &neighbours) {
    const bool filtered = names != nullptr && !names->empty();
    for (uint64_t n : neighbours) {
        // When a name table is in use, neighbours missing from it are dropped, except the input
        // and output operators, which need no entry there.
        if (filtered && !isNamed(names, n) && n != kInputOpId && n != kOutputOpId) continue;
        const std::string name = opDisplayName(names, n, nullptr);
        apiLog(kApiLogVerbose, " <V> profile event for %s (%lu) as %lu\n", name.c_str(),
               static_cast<unsigned long>(opId), static_cast<unsigned long>(n));
        if (setProfileEventValue(holder, kRecorderExecute, type, n, kUnitCycles, name.c_str(), -1) !=
            status::kSuccess) {
            apiLog(kApiLogError, " <E> fail to set event value for event type %u of op id %d\n", type,
                   static_cast<int>(opId));
            return NYRA_GRAPH_ERROR_SET_PROFILE;
        }
    }
    return status::kSuccess;
}

// The sweep over the sorted timeline.
Status sweepLintingTimeline(const std::vector<LintingTimelineEntry> &timeline,
                            const std::map<uint64_t, uint8_t> &resources,
                            std::unordered_map<uint64_t, std::unique_ptr<NyraLumoOpLintingProfileObj>> &objs) {
    // Needs a timeline ordered by sortLintingTimeline. Each main entry closes the interval that
    // began at the previous main time: the interval before a main end is running time, and the one
    // before a main start is waiting time. Background entries are queued until the next main entry
    // measures their overlap. Background operators get objects too, but no time is charged to
    // them, and background entries after the last main entry are charged to nobody.
    if (timeline.empty()) return status::kSuccess;
    uint64_t last = timeline.front().time;
    // Holds pointers into the timeline, so the vector must not change during the sweep.
    std::vector<const LintingTimelineEntry *> queue;
    std::unordered_set<uint64_t> running;
    bool runningFlag = false;
    uint64_t runStart = 0;
    for (const LintingTimelineEntry &e : timeline) {
        // Done before any entry is skipped, so an operator with zero-length intervals still gets
        // an object.
        auto &slot = objs[e.opId];
        if (slot == nullptr) {
            slot.reset(new (std::nothrow) NyraLumoOpLintingProfileObj);
            if (slot == nullptr) {
                apiLog(kApiLogError, " <E> Failed to allocate op profiling data entry\n");
                return NYRA_COMMON_ERROR_MEM_ALLOC;
            }
            slot->opId = e.opId;
        }
        NyraLumoOpLintingProfileObj &obj = *slot;
        if (auto r = resources.find(e.opId); r != resources.end()) obj.resources = r->second;
        if (!e.main) {
            queue.push_back(&e);
            continue;
        }
        // An empty interval charges nothing. The queue is left alone, so background entries
        // already waiting are handled by the next main entry with a later time.
        if (e.time == last) continue;
        // With noWait set, the gap before the start counts as the operator's own running time
        // instead of waiting time.
        const bool wait = e.isStart && !e.noWait;
        auto &neighbours = wait ? obj.waitNeighbours : obj.runNeighbours;
        // Linked background operators are what this entry waits for, so they count neither as
        // overlap nor as neighbours here. Those carried over from earlier intervals are removed
        // now, and the loop below skips those still queued.
        if (runningFlag) {
            for (uint64_t id : e.linked)
                running.erase(id);
            if (running.empty()) runningFlag = false;
        }
        uint64_t overlap = 0;
        // Operators still running from an earlier interval overlap from the beginning of this one.
        runStart = last;
        for (const LintingTimelineEntry *q : queue) {
            if (e.linked.count(q->opId) != 0) continue;
            if (q->isStart) {
                running.insert(q->opId);
            } else {
                running.erase(q->opId);
                neighbours.insert(q->opId);
            }
            // Overlap is the time during which at least one background operator runs, so parallel
            // ones are not counted twice. Suppose last is 100 and the main entry is at 160, while
            // A runs from 110 to 130 and B from 120 to 150. The count opens at 110 and closes at
            // 150 when the set empties, giving 40 of the 60 cycles.
            if (!runningFlag && !running.empty()) {
                runningFlag = true;
                runStart = q->time;
            } else if (runningFlag && running.empty()) {
                runningFlag = false;
                // The times are unsigned, so an out-of-order pair would turn the difference into a
                // huge value; the sweep stops with an error instead.
                if (q->time < runStart) return NYRA_GRAPH_ERROR_SET_PROFILE;
                overlap += q->time - runStart;
            }
        }
        // Operators that outlast the interval are counted up to its end and stay in the running
        // set, so the next interval goes on counting them.
        if (!running.empty()) {
            if (e.time < runStart) return NYRA_GRAPH_ERROR_SET_PROFILE;
            overlap += e.time - runStart;
            for (uint64_t id : running)
                neighbours.insert(id);
        }
        if (e.time < last) return NYRA_GRAPH_ERROR_SET_PROFILE;
        const uint64_t d = e.time - last;
        if (wait) {
            obj.waitTime += d;
            obj.overlapWaitTime += overlap;
        } else {
            obj.nodeTime += d;
            obj.overlapTime += overlap;
        }
        // Background entries of this interval leave the queue, including those skipped as linked,
        // so they are not applied a second time.
        std::erase_if(queue, [&](const LintingTimelineEntry *q) { return !(q->isStart && q->time == e.time); });
        last = e.time;
    }
    return status::kSuccess;
}

} // namespace

// Op id 1 counts as an operator when it has an execution address; without one the record is not an
// operator run. For other ids the low 32 bits decide, so an id such as 0x100000000 is skipped.
bool isUsedOpRecord(const OpExecRecord &record) {
    if (record.op_id == 1) return record.exec_addr != 0;
    return static_cast<uint32_t>(record.op_id) != 0;
}

// Appends to the output without clearing it. Records are grouped by the low 32 bits of the op id,
// and the ordered map makes the appended objects ascend by id.
Status collectDetailedOpStats(const std::vector<OpExecRecord> &records, OpProfileObjs &out, size_t capacity) {
    std::map<uint32_t, std::unique_ptr<NyraLumoOpDetailedProfileObj>> objs;
    for (const OpExecRecord &r : records) {
        if (!isUsedOpRecord(r)) continue;
        const uint32_t key = static_cast<uint32_t>(r.op_id);
        // Subtracting in 32 bits gives the right duration across one counter wrap: start
        // 0xFFFFFFF0 and end 0x10 yield 0x20, which is 32 cycles. A single run must stay below
        // 2^32 cycles. The sum itself is 64 bits wide.
        const uint64_t duration = static_cast<uint32_t>(r.end_cycles - r.start_cycles);
        auto &slot = objs[key];
        if (slot == nullptr) {
            slot.reset(new (std::nothrow) NyraLumoOpDetailedProfileObj);
            if (slot == nullptr) {
                apiLog(kApiLogError, " <E> Failed to allocate op profiling data entry\n");
                return NYRA_COMMON_ERROR_MEM_ALLOC;
            }
            slot->opId = key;
        }
        slot->cycles += duration;
    }
    apiLog(kApiLogVerbose, " <V> Number of op stats found: %zu\n", objs.size());
    if (objs.size() > capacity) return tooMany(capacity);
    for (auto &[key, obj] : objs)
        out.push_back(std::move(obj));
    return status::kSuccess;
}

// Produces a start and an end entry for each used record that has op info, in record order and not
// yet sorted. It also fills the resource mask of each operator. The records of one thread must
// arrive in execution order, because a start below the previous end is taken as a counter wrap.
std::vector<LintingTimelineEntry> buildLintingTimeline(const std::vector<OpExecRecord> &records,
                                                       const std::map<uint64_t, OpInfoRecord> &infos,
                                                       const std::map<uint64_t, std::unordered_set<uint64_t>> &linked,
                                                       std::map<uint64_t, uint8_t> &resources) {
    // Extends the 32-bit cycle counter of one thread to 64 bits. Every thread starts at epoch 0,
    // so times from different threads line up when their first records fall in the same counter
    // period.
    struct ThreadClock {
        uint32_t lastEnd = 0;
        uint64_t epoch = 0;
    };
    std::unordered_map<uint32_t, ThreadClock> clocks;
    std::vector<LintingTimelineEntry> timeline;
    timeline.reserve(records.size() * 2);
    // Gives the reference below something to bind to for operators without links, which avoids
    // building an empty set per record.
    static const std::unordered_set<uint64_t> kNone;
    for (const OpExecRecord &r : records) {
        if (!isUsedOpRecord(r)) continue;
        ThreadClock &c = clocks[r.thread_tag];
        const uint32_t s = r.start_cycles, e = r.end_cycles, p = c.lastEnd;
        // The counter wraps: a start below the thread's last end, or an end below the start, is a new epoch.
        if (e >= s && s < p)
            c.epoch += 1;
        else if (e < s && s >= p)
            c.epoch += 1;
        else if (e < s && s < p)
            c.epoch += 2;
        // Updated before the op info lookup, so a record dropped for missing info still moves its
        // thread's clock and a wrap is not lost.
        c.lastEnd = e;
        // The epoch belongs to the end, and the start is derived backwards from it. With start
        // 0xFFFFFFF0, end 0x10 and epoch 1, the end is 0x100000010 and the start 0xFFFFFFF0, which
        // lies in the previous epoch as it should.
        const uint64_t end = (c.epoch << 32) + e;
        const uint64_t start = end - static_cast<uint32_t>(e - s);
        auto info = infos.find(r.op_id);
        if (info == infos.end()) {
            apiLog(kApiLogWarning, " <W> opinfo for opId %llu not found during profiling\n",
                   static_cast<unsigned long long>(r.op_id));
            continue;
        }
        const uint32_t flags = info->second.flags;
        // Masks of repeated runs of an operator are combined.
        resources[r.op_id] |= resourcesOf(flags);
        auto l = linked.find(r.op_id);
        const std::unordered_set<uint64_t> &links = l == linked.end() ? kNone : l->second;
        LintingTimelineEntry entry;
        entry.opId = r.op_id;
        entry.main = (flags & kFlagBackground) ? 0 : 1;
        // A linked operator never gets waiting time of its own: the sweep adds the gap before it
        // to its node time.
        entry.noWait = (((flags & kFlag800) && (flags & kFlag200)) || !links.empty()) ? 1 : 0;
        entry.linked = links;
        entry.linked.max_load_factor(1.0f);
        entry.isStart = 1;
        entry.time = start;
        // Pushed as a copy, because the same entry is then altered to become the end; both halves
        // thus carry the same links and flags.
        timeline.push_back(entry);
        entry.isStart = 0;
        entry.time = end;
        timeline.push_back(std::move(entry));
    }
    return timeline;
}

// Has to run before the sweep. Entries with equal time and equal rank end up in an unspecified
// order.
void sortLintingTimeline(std::vector<LintingTimelineEntry> &timeline) {
    std::sort(timeline.begin(), timeline.end(), [](const LintingTimelineEntry &a, const LintingTimelineEntry &b) {
        if (a.time != b.time) return a.time < b.time;
        return tieRank(a) < tieRank(b);
    });
}

// Links main-thread operators to the background operators they wait for, then builds, sorts and
// sweeps the timeline. Replaces the contents of the output on success and leaves it untouched on
// every error. Links go by thread id, while the timeline tells main from background by
// kFlagBackground.
Status collectLintingOpStats(const std::vector<OpExecRecord> &records, const std::vector<OpInfoRecord> &infos,
                             OpProfileObjs &out, size_t capacity, uint32_t mainThreadId) {
    std::map<uint64_t, OpInfoRecord> infoOf;
    // If an op id occurs twice in the infos, the first one is kept.
    for (const OpInfoRecord &i : infos)
        infoOf.emplace(i.op_id, i);
    std::vector<const OpExecRecord *> mainRecords, backgroundRecords;
    for (const OpExecRecord &r : records) {
        if (!isUsedOpRecord(r)) continue;
        (r.thread_tag == mainThreadId ? mainRecords : backgroundRecords).push_back(&r);
    }
    // Background operators by the checkpoint they signal; a main-thread operator waiting on that checkpoint
    // is linked to them.
    std::map<int32_t, std::vector<uint64_t>> byCheckpoint;
    for (const OpExecRecord *r : backgroundRecords) {
        auto i = infoOf.find(r->op_id);
        if (i == infoOf.end()) {
            apiLog(kApiLogError, " <E> Checkpoint info not found for Vexa thread op with op id: %llu\n",
                   static_cast<unsigned long long>(r->op_id));
            return kMissingOpInfo;
        }
        // A negative index means that the operator signals no checkpoint, so nothing can be linked
        // to it. The wait index below is read the same way.
        const auto index = static_cast<int32_t>(i->second.signal_checkpoint);
        if (index >= 0) byCheckpoint[index].push_back(r->op_id);
    }
    std::map<uint64_t, std::unordered_set<uint64_t>> linked;
    for (const OpExecRecord *r : mainRecords) {
        auto i = infoOf.find(r->op_id);
        if (i == infoOf.end()) {
            apiLog(kApiLogError, " <E> Checkpoint info not found for main thread op with op id: %llu\n",
                   static_cast<unsigned long long>(r->op_id));
            return kMissingOpInfo;
        }
        const auto index = static_cast<int32_t>(i->second.wait_checkpoint);
        if (index < 0) continue;
        auto b = byCheckpoint.find(index);
        if (b == byCheckpoint.end()) continue;
        // If background operators 7 and 9 signal checkpoint 3 and main operator 12 waits on 3, the
        // entry for 12 becomes {7, 9}. Repeated runs add no duplicates.
        auto &set = linked[r->op_id];
        set.max_load_factor(1.0f);
        set.insert(b->second.begin(), b->second.end());
    }
    std::map<uint64_t, uint8_t> resources;
    std::vector<LintingTimelineEntry> timeline = buildLintingTimeline(records, infoOf, linked, resources);
    sortLintingTimeline(timeline);
    std::unordered_map<uint64_t, std::unique_ptr<NyraLumoOpLintingProfileObj>> objs;
    objs.max_load_factor(1.0f);
    if (const Status st = sweepLintingTimeline(timeline, resources, objs); st != status::kSuccess) return st;
    apiLog(kApiLogVerbose, " <V> Number of op stats found: %zu\n", objs.size());
    if (objs.size() > capacity) return tooMany(capacity);
    // sortOpProfileObjs
    out.clear();
    for (auto &[id, obj] : objs)
        out.push_back(std::move(obj));
    // The hash map yields its objects in no particular order, and setOpProfileEvents needs them
    // ascending.
    std::sort(out.begin(), out.end(), [](const auto &a, const auto &b) { return a->opId < b->opId; });
    return status::kSuccess;
}

// Input and output ids take precedence over the name table. An operator 5 named conv with suffix
// "(cycles)" becomes "conv:OpId_5 (cycles)"; without a name it is "OpId_5 (cycles)". A null suffix
// still leaves the space at the end.
std::string opDisplayName(const OpNames *names, uint64_t opId, const char *suffix) {
    const std::string s = suffix != nullptr ? suffix : "";
    const std::string id = std::to_string(opId);
    if (opId == kOutputOpId) return "Output OpId_" + id + " " + s;
    if (opId == kInputOpId) return "Input OpId_" + id + " " + s;
    if (isNamed(names, opId)) return names->at(static_cast<uint32_t>(opId)) + ":OpId_" + id + " " + s;
    return "OpId_" + id + " " + s;
}

// The level selects the concrete object type, and an object of another type is an error. A level
// that is neither detailed nor linting records nothing and succeeds. The sum may be null;
// otherwise it grows before the events are set, so it includes an object whose events then fail.
// The core is used at the detailed level, while linting events pass -1.
Status recordOpProfileObj(RecorderHolder *holder, const OpNames *names, const NyraLumoOpProfileObj *obj, uint32_t level,
                          uint64_t *sum, int32_t core) {
    if (holder == nullptr || *holder == nullptr) {
        apiLog(kApiLogError, " <E> could not process execute profile\n");
        return NYRA_GRAPH_ERROR_SET_PROFILE;
    }
    if (obj == nullptr) {
        apiLog(kApiLogError, " <E> could not process execute profile\n");
        return NYRA_GRAPH_ERROR_SET_PROFILE;
    }
    const auto wrongKind = [obj] {
        apiLog(kApiLogError, " <E> could not process execute profile for op id %u\n", static_cast<unsigned>(obj->opId));
        return NYRA_GRAPH_ERROR_SET_PROFILE;
    };
    const std::string name = opDisplayName(names, obj->opId, "(cycles)");
    if (level == kLevelDetailed) {
        const auto *d = dynamic_cast<const NyraLumoOpDetailedProfileObj *>(obj);
        if (d == nullptr) return wrongKind();
        if (sum != nullptr) *sum += d->cycles;
        return recordOpEvent(holder, 404, d->cycles, name, obj->opId, core);
    }
    if (level != kLevelLinting) return status::kSuccess;
    const auto *l = dynamic_cast<const NyraLumoOpLintingProfileObj *>(obj);
    if (l == nullptr) return wrongKind();
    // The overlap times are left out because they are already part of node and waiting time.
    if (sum != nullptr) *sum += l->nodeTime + l->waitTime;
    const struct {
        uint32_t type;
        uint64_t value;
    } values[] = {{5001, l->waitTime}, {5002, l->overlapTime}, {5003, l->overlapWaitTime}, {5004, l->resources}};
    // Events are set one by one up to the first failure, and those already set stay in the
    // recorder.
    if (const Status st = recordOpEvent(holder, 404, l->nodeTime, name, obj->opId, -1); st != status::kSuccess)
        return st;
    for (const auto &v : values)
        if (const Status st = recordOpEvent(holder, v.type, v.value, profileEventTypeName(v.type), obj->opId, -1);
            st != status::kSuccess)
            return st;
    if (const Status st = recordOpNeighbourEvents(holder, names, 5006, obj->opId, l->waitNeighbours);
        st != status::kSuccess)
        return st;
    return recordOpNeighbourEvents(holder, names, 5005, obj->opId, l->runNeighbours);
}

// Stands in for an operator without measurements. It passes no sum, so the placeholder adds
// nothing to the summary.
Status recordEmptyOpProfileObj(RecorderHolder *holder, const OpNames *names, uint32_t level, uint64_t opId) {
    if (level == kLevelDetailed) {
        NyraLumoOpDetailedProfileObj empty;
        empty.opId = opId;
        return recordOpProfileObj(holder, names, &empty, level, nullptr, -1);
    }
    NyraLumoOpLintingProfileObj empty;
    empty.opId = opId;
    return recordOpProfileObj(holder, names, &empty, level, nullptr, -1);
}

// Both the objects and the names must ascend by op id. With names, each named operator gets an
// event even if it never ran, and the output operator comes last. With no objects at all, not even
// the summary is recorded.
Status setOpProfileEvents(RecorderHolder *holder, const OpNames *names, const OpProfileObjs &objs, uint32_t level,
                          int32_t core) {
    if (objs.empty()) return status::kSuccess;
    uint64_t sum = 0;
    bool failed = false;
    if (names == nullptr || names->empty()) {
        // Without names the objects are recorded as they come, up to the first failure; the
        // summary below then holds the partial sum.
        for (const auto &o : objs)
            if (recordOpProfileObj(holder, names, o.get(), level, &sum, core) != status::kSuccess) {
                failed = true;
                break;
            }
    } else {
        bool inputRecorded = false;
        const NyraLumoOpProfileObj *output = nullptr;
        // Cursor of the merge. Take objects 3, 5, 8 and names for 5 and 6, none of them the input
        // or output id: 3 is recorded by id, then an empty input, 5 by name, 6 as empty, 8 by id,
        // and finally an empty output.
        size_t next = 0;
        // One object without names; the output operator is held back to the end.
        const auto recordUnnamed = [&](const NyraLumoOpProfileObj *o) {
            if (o->opId == kOutputOpId) {
                output = o;
                // The input event must not be missing once the output turns up, so an empty one is
                // recorded at this point.
                if (!inputRecorded) {
                    inputRecorded = true;
                    if (recordEmptyOpProfileObj(holder, names, level, kInputOpId) != status::kSuccess) failed = true;
                }
                return;
            }
            if (o->opId == kInputOpId) inputRecorded = true;
            if (recordOpProfileObj(holder, nullptr, o, level, &sum, -1) != status::kSuccess) failed = true;
        };
        const auto recordBelow = [&](uint64_t bound) {
            while (!failed && next < objs.size() && objs[next]->opId < bound)
                recordUnnamed(objs[next++].get());
        };
        recordBelow(names->begin()->first);
        // An input operator's object still to come is recorded where it stands instead of an empty event.
        const bool inputToCome = std::any_of(objs.begin() + static_cast<std::ptrdiff_t>(next), objs.end(),
                                             [](const auto &o) { return o->opId == kInputOpId; });
        if (!failed && !inputRecorded && !inputToCome) {
            inputRecorded = true;
            if (recordEmptyOpProfileObj(holder, names, level, kInputOpId) != status::kSuccess) failed = true;
        }
        for (auto n = names->begin(); !failed && n != names->end(); ++n) {
            const uint64_t k = n->first;
            recordBelow(k);
            if (failed) break;
            // recordBelow has already moved the cursor past all smaller ids, so looking at one
            // object is enough.
            const bool present = next < objs.size() && objs[next]->opId == k;
            if (k == kOutputOpId) {
                // Held back to the end with the other output events.
                if (present) output = objs[next++].get();
                continue;
            }
            if (present) {
                if (k == kInputOpId) inputRecorded = true;
                if (recordOpProfileObj(holder, names, objs[next++].get(), level, &sum, -1) != status::kSuccess)
                    failed = true;
            } else if (k != kInputOpId) {
                if (recordEmptyOpProfileObj(holder, names, level, k) != status::kSuccess) failed = true;
            }
        }
        while (!failed && next < objs.size())
            recordUnnamed(objs[next++].get());
        // After a failure the input and output events and the summary are still recorded.
        if (!inputRecorded && recordEmptyOpProfileObj(holder, names, level, kInputOpId) != status::kSuccess)
            failed = true;
        const Status out = output != nullptr ? recordOpProfileObj(holder, nullptr, output, level, &sum, -1)
                                             : recordEmptyOpProfileObj(holder, names, level, kOutputOpId);
        if (out != status::kSuccess) failed = true;
    }
    // Zero marks a level without a summary event.
    const uint32_t summary = level == kLevelDetailed ? 3003u : level == kLevelLinting ? 6001u : 0u;
    if (summary != 0) {
        if (setProfileEventValue(holder, kRecorderExecute, summary, sum, kUnitCycles, nullptr, -1) != status::kSuccess)
            failed = true;
    }
    return failed ? Status{NYRA_GRAPH_ERROR_SET_PROFILE} : status::kSuccess;
}

} // namespace nyra::nyra_profile

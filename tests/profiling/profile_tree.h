/*
 * Turns the events held by a profile handle into EventNode values that tests can compare, walking
 * from event ids down through sub-event ids and checking the status of each lookup. ScopedProfile
 * owns the handle, and ScopedRecorder binds a recorder to it through which a test sets event
 * values. Declare the profile before its recorder, so that the recorder is destroyed while the
 * profile still exists. A failed lookup is reported as a non-fatal test failure and the walk goes
 * on.
 */
#ifndef TESTS_PROFILING_PROFILE_TREE_H
#define TESTS_PROFILING_PROFILE_TREE_H

// Reads a profile's events back as a tree, and scoped profiles and recorders for the profiling suites.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "nyra/profiling/ProfileEvents.h"
#include "nyra/profiling/ProfileRecorders.h"

namespace proftest {

using namespace nyra::nyra_profile;
using nyra::Status;

struct EventNode {
    uint64_t id = 0;
    uint32_t type = 0;
    std::string name;
    uint64_t value = 0;
    uint32_t unit = 0;
    int32_t core = 0;
    std::vector<EventNode> subs;
};

inline std::vector<EventNode> readEvents(const uint64_t *ids, uint32_t count) {
    std::vector<EventNode> out;
    for (uint32_t i = 0; i < count; ++i) {
        ProfileEvent *e = nullptr;
        EXPECT_EQ(getProfileEventData(ids[i], &e), 0u);
        // An event that yields no data is dropped together with its sub-events, so the result can
        // be shorter than count and later positions shift down.
        if (e == nullptr) continue;
        // The name becomes a std::string, so the tree stays readable after the profile is reset or
        // freed.
        EventNode n{ids[i], e->type, e->name, e->value, e->unit, e->core, {}};
        const uint64_t *sub = nullptr;
        uint32_t subCount = 0;
        EXPECT_EQ(getProfileSubEventIds(ids[i], &sub, &subCount), 0u);
        n.subs = readEvents(sub, subCount);
        out.push_back(std::move(n));
    }
    return out;
}

inline std::vector<EventNode> profileTree(ProfileHandle handle) {
    const uint64_t *ids = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(getProfileEventIds(&handle, &ids, &count), 0u);
    return readEvents(ids, count);
}

inline std::vector<uint32_t> typesOf(const std::vector<EventNode> &events) {
    std::vector<uint32_t> t;
    for (const EventNode &e : events)
        t.push_back(e.type);
    return t;
}

inline std::vector<std::string> namesOf(const std::vector<EventNode> &events) {
    std::vector<std::string> t;
    for (const EventNode &e : events)
        t.push_back(e.name);
    return t;
}

class ScopedProfile {
public:
    explicit ScopedProfile(uint32_t level) { EXPECT_EQ(createProfileRecord(&handle, 1, level), 0u); }
    ~ScopedProfile() {
        // Zero marks a profile without a record, which is also the state before creation succeeds.
        if (handle != 0) freeProfileRecord(&handle);
    }
    ScopedProfile(const ScopedProfile &) = delete;
    ScopedProfile &operator=(const ScopedProfile &) = delete;
    ProfileHandle handle = 0;
};

// A recorder of one kind bound to a profile.
class ScopedRecorder {
public:
    ScopedRecorder(uint32_t kind, ProfileHandle profile) : kind(kind) {
        Status st;
        if (kind == kRecorderExecute) {
            st = attachExecuteProfileRecorder(&holder, profile);
        } else if (kind == kRecorderDeinit) {
            EXPECT_EQ(newDeinitProfileRecorder(&holder), 0u);
            st = attachDeinitProfileRecorder(&holder, profile);
        } else {
            // Every kind other than execute and deinit takes this init path.
            EXPECT_EQ(newInitProfileRecorder(&holder), 0u);
            st = attachInitProfileRecorder(&holder, profile);
        }
        EXPECT_EQ(st, 0u);
    }
    ~ScopedRecorder() { delete holder; }
    ScopedRecorder(const ScopedRecorder &) = delete;
    ScopedRecorder &operator=(const ScopedRecorder &) = delete;

    Status set(uint32_t type, uint64_t value, uint32_t unit = kUnitCycles, const char *name = nullptr) {
        return setProfileEventValue(&holder, kind, type, value, unit, name, -1);
    }

    uint32_t kind;
    RecorderHolder holder = nullptr;
};

} // namespace proftest

#endif

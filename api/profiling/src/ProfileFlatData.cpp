#include "nyra/profiling/ProfileFlatData.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "log/ApiLog.h"

namespace nyra::nyra_profile {

namespace {

uint32_t u32(const void *record, uint64_t offset) {
    uint32_t v;
    std::memcpy(&v, static_cast<const uint8_t *>(record) + offset, sizeof v);
    return v;
}
uint64_t u64(const void *record, uint64_t offset) {
    uint64_t v;
    std::memcpy(&v, static_cast<const uint8_t *>(record) + offset, sizeof v);
    return v;
}
void setU32(void *record, uint64_t offset, uint32_t v) {
    std::memcpy(static_cast<uint8_t *>(record) + offset, &v, sizeof v);
}

Status invalidForMaker() {
    apiLog(kApiLogError, " <%c> Invalid profile flat data\n", 'E');
    return NYRA_PROFILE_ERROR_INVALID_HANDLE;
}
Status invalidForReader() {
    apiLog(kApiLogError, " <E> Invalid profile flat data or profile pointer\n");
    return NYRA_PROFILE_ERROR_INVALID_HANDLE;
}
Status wrongType(uint32_t type) {
    apiLog(kApiLogError, " <E> Invalid profile flat data type %u\n", type);
    return NYRA_COMMON_ERROR_INVALID_ARGUMENT;
}

uint64_t opTraceHeaderOffset(uint32_t opSlots) {
    return kExecuteOpRecordsOffset + uint64_t{16} * opSlots;
}

// The accelerator time and per-graph times of an init or deinit record.
Status recordTimes(const void *record, RecorderHolder *recorder, uint32_t type, uint32_t kind, uint32_t total,
                   uint32_t perGraph, uint64_t totalOffset, uint64_t countOffset, int32_t core) {
    if (record == nullptr || recorder == nullptr) return invalidForReader();
    if (u32(record, 4) != type) return wrongType(u32(record, 4));
    if (u32(record, 8) == 0) return status::kSuccess;
    const uint64_t graphs = u32(record, countOffset);
    if (kFlatDataHeaderSize + 8 * graphs > u32(record, 0)) return wrongType(type);
    if (setProfileEventValue(recorder, kind, total, u64(record, totalOffset), kUnitMicroseconds, nullptr, core) !=
        status::kSuccess)
        return NYRA_COMMON_ERROR_INVALID_ARGUMENT;
    for (uint32_t g = 0; g < graphs; ++g)
        if (setProfileEventValue(recorder, kind, perGraph, u64(record, kFlatDataHeaderSize + 8 * uint64_t{g}),
                                 kUnitMicroseconds, nullptr, core) != status::kSuccess) {
            apiLog(kApiLogError, " <E> fail to set event value for event type %u of %uth graph\n", perGraph, g);
            return NYRA_COMMON_ERROR_INVALID_ARGUMENT;
        }
    return status::kSuccess;
}

Status attachFlat(void **recordHolder, RecorderHolder *recorder, uint32_t type, uint32_t kind) {
    if (recordHolder == nullptr || *recordHolder == nullptr || recorder == nullptr) return invalidForReader();
    const void *record = *recordHolder;
    if (u32(record, 4) != type) return wrongType(u32(record, 4));
    if (u32(record, 8) == 0) {
        *recordHolder = nullptr;
        return status::kSuccess;
    }
    if (*recorder == nullptr) {
        const Status st =
            kind == kRecorderDeinit ? newDeinitProfileRecorder(recorder) : newInitProfileRecorder(recorder);
        if (st != status::kSuccess) return st;
    }
    return kind == kRecorderDeinit ? attachDeinitProfileRecorder(recorder, flatDataHandle(record))
                                   : attachInitProfileRecorder(recorder, flatDataHandle(record));
}

// One op record of an execute record as the per-operator events.
class FlatOpRecorder {
public:
    FlatOpRecorder(RecorderHolder *recorder, const OpNames *names, uint32_t level, uint32_t unit)
        : recorder_(recorder), names_(names), level_(level), unit_(unit),
          suffix_(unit == kUnitMicroseconds ? "(us)" : "(cycles)") {}

    Status event(uint32_t type, uint64_t value, const std::string &name, uint64_t opId) {
        if (setProfileEventValue(recorder_, kRecorderExecute, type, value, unit_, name.c_str(), -1) !=
            status::kSuccess) {
            apiLog(kApiLogError, " <E> fail to set event value for event type %u of op OpId_%d\n\n", type,
                   static_cast<int>(opId));
            return NYRA_COMMON_ERROR_INVALID_ARGUMENT;
        }
        return status::kSuccess;
    }

    // A record at its address, or an empty one (null) for the op id.
    Status op(const uint8_t *rec, uint64_t opId) {
        const std::string name = opDisplayName(names_, opId, suffix_);
        if (level_ == kLevelDetailed) return event(404, rec ? u64(rec, 8) : 0, name, opId);
        if (Status st = event(404, rec ? u64(rec, 0) : 0, name, opId); st != status::kSuccess) return st;
        const uint32_t types[] = {5001, 5002, 5003};
        for (uint32_t i = 0; i < 3; ++i)
            if (Status st = event(types[i], rec ? u64(rec, 8 * (i + 1)) : 0, profileEventTypeName(types[i]), opId);
                st != status::kSuccess)
                return st;
        if (Status st = event(5004, rec ? rec[200] : 0, profileEventTypeName(5004), opId); st != status::kSuccess)
            return st;
        if (rec == nullptr || names_ == nullptr || names_->empty()) return status::kSuccess;
        // The two neighbour lists hold at most ten ids each, whatever their counts say.
        const struct {
            uint32_t type;
            uint64_t offset;
            uint8_t count;
        } lists[] = {{5006, 120, rec[202]}, {5005, 40, rec[201]}};
        for (const auto &l : lists)
            for (uint32_t k = 0; k < std::min<uint32_t>(l.count, 10); ++k) {
                const uint64_t n = u64(rec, l.offset + 8 * k);
                const bool named = n <= UINT32_MAX && names_->count(static_cast<uint32_t>(n)) != 0;
                if (!named && n != kInputOpId && n != kOutputOpId) continue;
                if (Status st = event(l.type, n, opDisplayName(names_, n, nullptr), opId); st != status::kSuccess)
                    return st;
            }
        return status::kSuccess;
    }

private:
    RecorderHolder *recorder_;
    const OpNames *names_;
    uint32_t level_;
    uint32_t unit_;
    const char *suffix_;
};

} // namespace

ProfileHandle flatDataHandle(const void *record) {
    return static_cast<ProfileHandle>(reinterpret_cast<uintptr_t>(record));
}

Status initInitFlatData(void *record, uint32_t capacity, uint32_t givenWord) {
    if (record == nullptr || capacity < kFlatDataHeaderSize) return invalidForMaker();
    std::memset(record, 0, kFlatDataHeaderSize);
    setU32(record, 0, kFlatDataHeaderSize);
    setU32(record, 4, kInitFlatDataType);
    setU32(record, 24, givenWord);
    return status::kSuccess;
}

Status initDeinitFlatData(void *record, uint32_t capacity, uint32_t givenWord) {
    if (record == nullptr || capacity < kFlatDataHeaderSize) return invalidForMaker();
    std::memset(record, 0, kFlatDataHeaderSize);
    setU32(record, 0, kFlatDataHeaderSize);
    setU32(record, 4, kDeinitFlatDataType);
    setU32(record, 16, givenWord);
    return status::kSuccess;
}

Status initExecuteFlatData(void *record, uint32_t size, uint32_t opSlots, bool opTrace, uint32_t opTraceCapacity) {
    if (record == nullptr) return invalidForMaker();
    const uint64_t need = opTraceHeaderOffset(opSlots) + (opTrace ? kOpTraceHeaderSize + uint64_t{opTraceCapacity} : 0);
    if (need > size) return NYRA_COMMON_ERROR_INVALID_ARGUMENT;
    std::memset(record, 0, static_cast<size_t>(need));
    setU32(record, 0, size);
    setU32(record, 4, kExecuteFlatDataType);
    setU32(record, 12, opSlots);
    auto *bytes = static_cast<uint8_t *>(record);
    bytes[kExecuteOpTracePresentOffset] = opTrace ? 1 : 0;
    if (opTrace) {
        setU32(record, opTraceHeaderOffset(opSlots) + 12, opTraceCapacity);
        apiLog(kApiLogDebug, " <%c> Optrace buffer header addr, event buffer addr: %p, %p\n", 'D',
               static_cast<void *>(bytes + opTraceHeaderOffset(opSlots)),
               static_cast<void *>(bytes + opTraceHeaderOffset(opSlots) + kOpTraceHeaderSize));
    }
    return status::kSuccess;
}

Status setExecuteFlatDataHandle(void *record, uint32_t handleWord) {
    if (record == nullptr) return invalidForMaker();
    if (u32(record, 4) != kExecuteFlatDataType) return wrongType(u32(record, 4));
    setU32(record, 8, handleWord);
    return status::kSuccess;
}

Status getOptraceBuffers(void *record, uint32_t **header, uint8_t **buffer) {
    if (record == nullptr || header == nullptr || buffer == nullptr) return invalidForMaker();
    if (u32(record, 4) != kExecuteFlatDataType) return wrongType(u32(record, 4));
    const uint64_t at = opTraceHeaderOffset(u32(record, 12));
    const uint64_t size = u32(record, 0);
    // The buffer's capacity must lie inside the record.
    if (at + kOpTraceHeaderSize > size || u32(record, at + 12) > size - at - kOpTraceHeaderSize)
        return NYRA_COMMON_ERROR_INVALID_ARGUMENT;
    auto *bytes = static_cast<uint8_t *>(record);
    *header = reinterpret_cast<uint32_t *>(bytes + at);
    *buffer = bytes + at + kOpTraceHeaderSize;
    apiLog(kApiLogDebug, " <%c> Optrace buffer header addr, event buffer addr: %p, %p\n", 'D',
           static_cast<void *>(*header), static_cast<void *>(*buffer));
    return status::kSuccess;
}

Status attachInitFlatData(void **recordHolder, RecorderHolder *recorder) {
    return attachFlat(recordHolder, recorder, kInitFlatDataType, kRecorderInit);
}

Status attachDeinitFlatData(void **recordHolder, RecorderHolder *recorder) {
    return attachFlat(recordHolder, recorder, kDeinitFlatDataType, kRecorderDeinit);
}

Status checkExecuteFlatData(void **recordHolder) {
    if (recordHolder == nullptr || *recordHolder == nullptr) return invalidForReader();
    if (u32(*recordHolder, 4) != kExecuteFlatDataType) return wrongType(u32(*recordHolder, 4));
    if (u32(*recordHolder, 8) == 0) *recordHolder = nullptr;
    return status::kSuccess;
}

Status recordLoadFlatData(const void *record, RecorderHolder *recorder, int32_t core) {
    return recordTimes(record, recorder, kInitFlatDataType, kRecorderInit, 1003, 1004, 16, 28, core);
}

Status recordFinalizeFlatData(const void *record, RecorderHolder *recorder, int32_t core) {
    return recordTimes(record, recorder, kInitFlatDataType, kRecorderInit, 2002, 2003, 16, 28, core);
}

Status recordDeinitFlatData(const void *record, RecorderHolder *recorder, int32_t core) {
    return recordTimes(record, recorder, kDeinitFlatDataType, kRecorderDeinit, 4002, 4003, 24, 20, core);
}

Status recordExecuteFlatData(const void *record, RecorderHolder *recorder, const OpNames *names, int32_t core) {
    if (record == nullptr || recorder == nullptr) return invalidForReader();
    if (u32(record, 4) != kExecuteFlatDataType) return wrongType(u32(record, 4));
    if (u32(record, 8) == 0) return status::kSuccess;
    if (*recorder == nullptr) {
        apiLog(kApiLogError, " <E> could not process execute profile\n");
        return NYRA_COMMON_ERROR_INVALID_ARGUMENT;
    }
    const uint64_t size = u32(record, 0);
    if (size < kExecuteOpRecordsOffset) return wrongType(kExecuteFlatDataType);
    const uint32_t level = profileRecorderLevel(recorder);
    const bool detailedOrLinting = level == kLevelDetailed || level == kLevelLinting;
    const auto value = [&](uint32_t type, uint64_t v, uint32_t unit, const char *name) {
        return setProfileEventValue(recorder, kRecorderExecute, type, v, unit, name, core) == status::kSuccess
                   ? status::kSuccess
                   : Status{NYRA_COMMON_ERROR_INVALID_ARGUMENT};
    };
    if (Status st = value(3002, u64(record, 24), kUnitMicroseconds, nullptr); st != status::kSuccess) return st;
    const uint64_t yields = u64(record, 80);
    if (yields != 0) {
        static const char *const kFormats[] = {"Yield %zu release time(cycles)", "Yield %zu wait time(cycles)",
                                               "Yield %zu restore time(cycles)"};
        for (uint64_t i = 0; i < std::min<uint64_t>(yields, kMaxFlatYields); ++i)
            for (uint32_t k = 0; k < 3; ++k) {
                char name[128];
                std::snprintf(name, sizeof name, kFormats[k], static_cast<size_t>(i));
                if (Status st =
                        value(3006 + k, u64(record, kExecuteYieldRecordsOffset + 32 * i + 8 * k), kUnitCycles, name);
                    st != status::kSuccess)
                    return st;
            }
    }
    if (yields != 0 || detailedOrLinting)
        if (Status st = value(3009, yields, kUnitCount, nullptr); st != status::kSuccess) return st;
    if (detailedOrLinting) {
        if (Status st = value(3010, u64(record, 64), kUnitMicroseconds, nullptr); st != status::kSuccess) return st;
        if (Status st = value(3011, u64(record, 72), kUnitMicroseconds, nullptr); st != status::kSuccess) return st;
        const uint32_t recordSize = level == kLevelLinting ? kLintingOpRecordSize : kDetailedOpRecordSize;
        // The op records present, bounded by the slots and by the record's size.
        const uint64_t slots = u32(record, 12);
        const uint64_t room = (size - kExecuteOpRecordsOffset) / recordSize;
        const uint64_t present = std::min({uint64_t{u32(record, 16)}, slots, room});
        const auto *ops = static_cast<const uint8_t *>(record) + kExecuteOpRecordsOffset;
        const auto opAt = [&](uint64_t i) { return ops + i * recordSize; };
        const auto opIdAt = [&](uint64_t i) { return u64(opAt(i), level == kLevelLinting ? 32 : 0); };
        switch (u32(record, 20)) {
        case 0: {
            FlatOpRecorder r(recorder, names, level, kUnitMicroseconds);
            const uint64_t count = names != nullptr ? std::min<uint64_t>(names->size(), present) : present;
            for (uint64_t i = 0; i < count; ++i)
                if (Status st = r.op(opAt(i), opIdAt(i)); st != status::kSuccess) return st;
            if (Status st = value(3005, u64(record, 56), kUnitMicroseconds, nullptr); st != status::kSuccess) return st;
            break;
        }
        case 1: {
            FlatOpRecorder r(recorder, names, level, kUnitCycles);
            const bool hasInput = present > 0 && opIdAt(0) == kInputOpId;
            const bool hasOutput = present > 1 && opIdAt(1) == kOutputOpId;
            if (Status st = r.op(hasInput ? opAt(0) : nullptr, kInputOpId); st != status::kSuccess) return st;
            uint64_t i = 2;
            auto n = names != nullptr ? names->begin() : OpNames::const_iterator{};
            const auto namesEnd = names != nullptr ? names->end() : OpNames::const_iterator{};
            while (i < present || n != namesEnd) {
                Status st;
                if (n != namesEnd && (i >= present || n->first < opIdAt(i))) {
                    st = r.op(nullptr, n->first);
                    ++n;
                } else {
                    if (n != namesEnd && n->first == opIdAt(i)) ++n;
                    st = r.op(opAt(i), opIdAt(i));
                    ++i;
                }
                if (st != status::kSuccess) return st;
            }
            if (Status st = r.op(hasOutput ? opAt(1) : nullptr, kOutputOpId); st != status::kSuccess) return st;
            const uint32_t summary = level == kLevelDetailed ? 3003 : 6001;
            if (Status st = value(summary, u64(record, 48), kUnitCycles, nullptr); st != status::kSuccess) return st;
            break;
        }
        default:
            apiLog(kApiLogError, " <E> unknown accelerator backend\n");
            return NYRA_COMMON_ERROR_INVALID_ARGUMENT;
        }
    }
    if (Status st = value(3004, u64(record, 32), kUnitMicroseconds, nullptr); st != status::kSuccess) return st;
    if (Status st = value(3012, u64(record, 40), kUnitMicroseconds, nullptr); st != status::kSuccess) return st;
    if (static_cast<const uint8_t *>(record)[kExecuteOpTracePresentOffset] != 0) {
        uint32_t *header = nullptr;
        uint8_t *buffer = nullptr;
        if (Status st = getOptraceBuffers(const_cast<void *>(record), &header, &buffer); st != status::kSuccess)
            return st;
        // The used size never reaches past the buffer's capacity.
        const uint32_t used = std::min(header[4], header[3]);
        if (setProfileEventBlob(recorder, kRecorderExecute, 600, buffer, used, nullptr, nullptr, core) !=
            status::kSuccess)
            return NYRA_COMMON_ERROR_INVALID_ARGUMENT;
    }
    return status::kSuccess;
}

} // namespace nyra::nyra_profile

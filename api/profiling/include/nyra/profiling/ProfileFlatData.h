#ifndef NYRA_PROFILING_PROFILEFLATDATA_H
#define NYRA_PROFILING_PROFILEFLATDATA_H

// Flat profile records: the profile data of one API call as one block of memory (little-endian words at
// fixed offsets), for load-binary and finalize times (type 18), an execution (type 19) and deinit times
// (type 20). A record names its profile by its own address, which must be registered as a profile handle.
// Every read is bounded by the record's own size word.

#include <cstdint>

#include "nyra/profiling/OpProfiling.h"

namespace nyra::nyra_profile {

inline constexpr uint32_t kInitFlatDataType = 18;
inline constexpr uint32_t kExecuteFlatDataType = 19;
inline constexpr uint32_t kDeinitFlatDataType = 20;

inline constexpr uint32_t kFlatDataHeaderSize = 32;
inline constexpr uint32_t kExecuteOpRecordsOffset = 1144;
inline constexpr uint32_t kExecuteYieldRecordsOffset = 88;
inline constexpr uint32_t kExecuteOpTracePresentOffset = 1112;
inline constexpr uint32_t kOpTraceHeaderSize = 24;
inline constexpr uint32_t kMaxFlatYields = 32;
inline constexpr uint32_t kDetailedOpRecordSize = 16;
inline constexpr uint32_t kLintingOpRecordSize = 208;

// The profile handle a flat record stands for.
ProfileHandle flatDataHandle(const void *record);

// capacity: bytes of the block from the record's start.
Status initInitFlatData(void *record, uint32_t capacity, uint32_t givenWord);
Status initDeinitFlatData(void *record, uint32_t capacity, uint32_t givenWord);
Status initExecuteFlatData(void *record, uint32_t size, uint32_t opSlots, bool opTrace, uint32_t opTraceCapacity);
Status setExecuteFlatDataHandle(void *record, uint32_t handleWord);
Status getOptraceBuffers(void *record, uint32_t **header, uint8_t **buffer);

Status attachInitFlatData(void **recordHolder, RecorderHolder *recorder);
Status attachDeinitFlatData(void **recordHolder, RecorderHolder *recorder);
Status checkExecuteFlatData(void **recordHolder);

Status recordLoadFlatData(const void *record, RecorderHolder *recorder, int32_t core);
Status recordFinalizeFlatData(const void *record, RecorderHolder *recorder, int32_t core);
Status recordDeinitFlatData(const void *record, RecorderHolder *recorder, int32_t core);
Status recordExecuteFlatData(const void *record, RecorderHolder *recorder, const OpNames *names, int32_t core);

} // namespace nyra::nyra_profile

#endif

#ifndef NYRA_CONTEXT_CONTEXTBINARYBLOB_H
#define NYRA_CONTEXT_CONTEXTBINARYBLOB_H

// The backend's context blob inside a caller's context binary, found through the container and refused when
// the binary was recorded by a newer build than this one.

#include <cstdint>

#include "nyra/foundation/StatusCodes.h"

namespace nyra {

// A version triple: of the context blobs this build writes, or of the backend API that recorded a binary.
struct ContextBlobVersion {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t patch = 0;
};

// The context blob found inside a context binary, or why there is none.
struct ContextBlobResult {
    Status status = status::kSuccess;
    ContextBlobVersion version;
    const void *blob = nullptr;
    uint64_t size = 0;
};

// The blob points into the caller's binary; version is the recording backend API's, also on a refusal.
ContextBlobResult getContextBlob(const void *binary, uint64_t binarySize);
// True for a binary recorded by a backend API above 5.36.
bool isNewerContextBinary(const ContextBlobVersion &version);

} // namespace nyra

#endif

/*
 * Locates the context blob inside a serialized binary and returns it with the backend version the
 * serializer reports. An empty blob, or one from a backend newer than 5.36, is refused. The
 * version is filled in on every path, while blob and size are set only on success.
 */
#include "nyra/context/ContextBinaryBlob.h"

#include "log/ApiLog.h"
#include "nyra/NyraContext.h"
#include "nyra/context/Serializer.h"

namespace nyra {

namespace {

// The newest backend API a binary may have been written by and still be read here.
constexpr uint32_t kNewestMajor = 5;
constexpr uint32_t kNewestMinor = 36;

} // namespace

// Patch plays no part: 5.36.9 is accepted, 5.37.0 and 6.0.0 are newer.
bool isNewerContextBinary(const ContextBlobVersion &version) {
    return version.major > kNewestMajor || (version.major == kNewestMajor && version.minor > kNewestMinor);
}

ContextBlobResult getContextBlob(const void *binary, uint64_t binarySize) {
    ContextBlobResult r;
    const void *blob = nullptr;
    uint64_t blobSize = 0;
    // Zeroed so that the version copied below is defined even if the serializer fails before
    // setting it.
    Nyra_Version_t backendApi{};
    const Status st = Serializer::getContextBlob(binary, binarySize, &blob, &blobSize, nullptr, &backendApi);
    r.version = {backendApi.major, backendApi.minor, backendApi.patch};
    if (st != status::kSuccess) {
        apiLog(kApiLogError, " <%c> Serializer failed to get context blob.\n", 'E');
        r.status = st;
        return r;
    }
    if (blobSize == 0) {
        apiLog(kApiLogError, " <%c> Serializer getContextBlob gets context blob size is 0.\n", 'E');
        r.status = NYRA_CONTEXT_ERROR_CREATE_FROM_BINARY;
        return r;
    }
    if (isNewerContextBinary(r.version)) {
        apiLog(kApiLogError, " <E> Using newer context binary on old SDK\n");
        r.status = NYRA_CONTEXT_ERROR_INVALID_ARGUMENT;
        return r;
    }
    r.blob = blob;
    r.size = blobSize;
    return r;
}

} // namespace nyra

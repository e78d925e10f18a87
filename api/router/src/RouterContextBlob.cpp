// The context-blob helpers of the context-binary roads: the blob buffer, the version this build writes, and
// the blob inside a caller's context binary with the check for binaries written by a newer build.

#include <new>

#include "log/ApiLog.h"
#include "nyra/context/Serializer.h"
#include "nyra/lumo/router/Router.h"

namespace nyra::lumo {

namespace {

constexpr ContextBlobVersion kWrittenBlobVersion{3, 2, 3};
// The newest backend API a binary may have been written by and still be read here.
constexpr uint32_t kNewestMajor = 5;
constexpr uint32_t kNewestMinor = 36;

} // namespace

Status RouterKestrel::allocateContextBlob(std::unique_ptr<uint8_t[]> &buffer, uint64_t size) {
    buffer.reset();
    uint8_t *block = size <= SIZE_MAX ? new (std::nothrow) uint8_t[static_cast<size_t>(size)]() : nullptr;
    if (block == nullptr) {
        apiLog(kApiLogError, " <E> Error malloc context blob.\n");
        return NYRA_COMMON_ERROR_MEM_ALLOC;
    }
    buffer.reset(block);
    return status::kSuccess;
}

Status RouterKestrel::getContextBlobVersion(ContextBlobVersion *version, bool *flag) {
    if (version == nullptr) {
        apiLog(kApiLogError, " <E> Error null pt for contextBlobVersion.\n");
        return NYRA_CONTEXT_ERROR_INVALID_HANDLE;
    }
    *version = kWrittenBlobVersion;
    if (flag != nullptr) *flag = false;
    return status::kSuccess;
}

Status RouterKestrel::setContextBlob(Serializer &serializer, const void *blob, uint64_t size) {
    const Status st = serializer.setContextBlob(blob, size, 0);
    if (st != status::kSuccess) apiLog(kApiLogError, " <E> Serializer failed to set context blob.\n");
    return st;
}

bool RouterKestrel::isNewerContextBinary(const ContextBlobVersion &version) {
    return version.major > kNewestMajor || (version.major == kNewestMajor && version.minor > kNewestMinor);
}

ContextBlobResult RouterKestrel::getContextBlob(const void *binary, uint64_t binarySize) {
    ContextBlobResult r;
    const void *blob = nullptr;
    uint64_t blobSize = 0;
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

} // namespace nyra::lumo

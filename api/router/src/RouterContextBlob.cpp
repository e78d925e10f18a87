// The context-blob helpers of the context-binary writing road: the blob buffer, the version this build writes,
// and the hand-over of the written blob to the serializer.

#include <new>

#include "log/ApiLog.h"
#include "nyra/context/Serializer.h"
#include "nyra/lumo/router/Router.h"

namespace nyra::lumo {

namespace {

constexpr ContextBlobVersion kWrittenBlobVersion{3, 2, 3};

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

} // namespace nyra::lumo

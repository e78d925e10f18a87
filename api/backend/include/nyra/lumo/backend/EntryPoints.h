#ifndef NYRA_LUMO_BACKEND_ENTRYPOINTS_H
#define NYRA_LUMO_BACKEND_ENTRYPOINTS_H

// The guard every interface function runs in. The functions themselves are declared by the layers that define
// them: the provider's (nyra/lumo/provider/EntryPoints.h) and the devices' (nyra/lumo/device/DeviceEntryPoints.h).

#include "internal/CatchAtBoundary.h"
#include "log/ApiLog.h"
#include "nyra/NyraError.h"

namespace nyra::lumo {

// No exception crosses the interface: what is thrown below an entry point is logged with the entry's name and
// becomes a memory error (out of memory) or a general error (anything else).
struct EntryFailure {
    static Nyra_ErrorHandle_t failed(const char *entry, boundary::Thrown kind, const char *what) noexcept {
        apiLog(kApiLogError, " <E> %s ended by an exception: %s\n", entry, what);
        return kind == boundary::Thrown::OutOfMemory ? NYRA_COMMON_ERROR_MEM_ALLOC : NYRA_COMMON_ERROR_GENERAL;
    }
};
template <typename F> Nyra_ErrorHandle_t guarded(F &&body) noexcept {
    return boundary::catchAll(
        [](boundary::Thrown kind, const char *what) noexcept { return EntryFailure::failed("API call", kind, what); },
        body);
}

} // namespace nyra::lumo

#endif

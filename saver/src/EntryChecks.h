#ifndef NYRA_SAVER_ENTRYCHECKS_H
#define NYRA_SAVER_ENTRYCHECKS_H

// The steps the entry points share: the guard around a call and the handle checks, each logging its message
// at error level and answering its status.

#include <memory>

#include "Saver.h"
#include "SaverLog.h"
#include "internal/CatchAtBoundary.h"

namespace nyra::saver {

// What an exception thrown below one of the saver's entries becomes: one error line naming the entry, and 1002.
struct SaverFailure {
    static Nyra_ErrorHandle_t failed(const char *entry, boundary::Thrown, const char *what) noexcept {
        saverLog(1, "%s ended by an exception: %s\n", entry, what);
        return kMemAlloc;
    }
};

// Runs an entry's body under the saver's lock; no exception leaves it.
template <typename Body> Nyra_ErrorHandle_t runEntry(Body &&body) noexcept {
    return boundary::catchAll([](boundary::Thrown kind,
                                 const char *what) noexcept { return SaverFailure::failed("saver entry", kind, what); },
                              [&]() -> Nyra_ErrorHandle_t {
                                  auto guard = Saver::instance().lock();
                                  return body(Saver::instance());
                              });
}

// The start step of a recording entry.
inline Nyra_ErrorHandle_t start(Saver &saver) {
    return saver.ensureStarted() == kSuccess ? kSuccess : kCannotStart;
}

Nyra_ErrorHandle_t checkContext(Saver &saver, Nyra_ContextHandle_t handle, Nyra_ErrorHandle_t nullStatus,
                                Nyra_ErrorHandle_t unknownStatus, std::shared_ptr<SaverContext> *context);
Nyra_ErrorHandle_t checkGraph(Saver &saver, Nyra_GraphHandle_t handle, std::shared_ptr<SaverGraph> *graph);
Nyra_ErrorHandle_t checkProfile(Saver &saver, Nyra_ProfileHandle_t handle, std::shared_ptr<SaverProfile> *profile);
Nyra_ErrorHandle_t checkDevice(Saver &saver, Nyra_DeviceHandle_t handle, std::shared_ptr<SaverDevice> *device);

} // namespace nyra::saver

#endif

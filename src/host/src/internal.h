#ifndef HOST_SRC_INTERNAL_H
#define HOST_SRC_INTERNAL_H

// State shared between the host stand-ins and the test hooks of host/fakes.h.

#include <cstdint>
#include <ctime>
#include <functional>

#include "host/fakes.h"

namespace host::detail {

// True when a refused creation was pending (and uses it up).
bool take_thread_create_failure();

// The installed debug sink, or an empty function when lines go to stderr.
DebugSink debug_sink();

int power_set_result();
int power_destroy_result();
int grow_size_result();
void log_power_event(const PowerEvent &event);

// Copies of the installed driver's hook; false when no driver matches.
bool driver_named(const char *name);
bool driver_invoke(int handle, int method, void *arg0, void *arg1, int *result);
inline constexpr int kDriverHandle = 3;

// Restores the KAP function pointers (kap.cpp) and the PMU registers (ostra_misc.cpp).
void reset_kap_pointers();
void reset_pmu();

// Absolute CLOCK_MONOTONIC deadline for a wait of timeout_us from now. Timeouts too long to express are
// clamped; the result then lies centuries ahead, which callers treat as "no timeout".
timespec monotonic_deadline(std::uint64_t timeout_us);
std::uint64_t monotonic_ns();

} // namespace host::detail

#endif

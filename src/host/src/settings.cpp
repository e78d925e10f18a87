/*
 * Builds one process-wide Settings object on first use, starting from its defaults and letting
 * environment variables replace single fields.
 */
#include "host/settings.h"

#include <cstdlib>

namespace host {
namespace {

template <typename T> void read_env(const char *name, T &value) {
    if (const char *text = std::getenv(name); text && *text) {
        char *end = nullptr;
        unsigned long long v = std::strtoull(text, &end, 0);
        // Text must parse to its end: 0x10 gives 16, while 8x leaves the default.
        if (end && *end == '\0') value = static_cast<T>(v);
    }
}

} // namespace

Settings &settings() {
    static Settings s = [] {
        Settings init;
        read_env("NYRA_HOST_VEXA_UNITS", init.vexa_units);
        read_env("NYRA_HOST_HW_THREADS", init.hw_threads);
        read_env("NYRA_HOST_CHIP_FAMILY_ID", init.chip_family_id);
        return init;
    }();
    return s;
}

} // namespace host

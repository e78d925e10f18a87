#ifndef HOST_SETTINGS_H
#define HOST_SETTINGS_H

// What the host pretends the device is. Defaults describe an architecture-73 device; each can be
// overridden by an environment variable read once at first use, and tests may change them directly.

#include <cstdint>

namespace host {

struct Settings {
    unsigned vexa_units = 4;            // NYRA_HOST_VEXA_UNITS
    unsigned hw_threads = 7;            // NYRA_HOST_HW_THREADS
    std::uint32_t chip_family_id = 135; // NYRA_HOST_CHIP_FAMILY_ID; the SoC table maps it to a v73 model
};

Settings &settings();

} // namespace host

#endif

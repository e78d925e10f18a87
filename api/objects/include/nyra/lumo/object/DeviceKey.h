#ifndef NYRA_LUMO_OBJECT_DEVICEKEY_H
#define NYRA_LUMO_OBJECT_DEVICEKEY_H

#include <cstddef>
#include <cstdint>
#include <tuple>

namespace nyra {

// One hardware configuration a device is bound to: device, core and process domain.
struct LumoDeviceKey {
    uint32_t deviceId = 0;
    uint32_t coreId = 0;
    uint32_t pdId = 0;

    // Generated multicore keys carry bit 16 in their core id.
    bool isMulticore() const { return (coreId & 0x10000u) != 0; }

    friend bool operator==(const LumoDeviceKey &a, const LumoDeviceKey &b) = default;
    friend bool operator<(const LumoDeviceKey &a, const LumoDeviceKey &b) {
        return std::tie(a.deviceId, a.coreId, a.pdId) < std::tie(b.deviceId, b.coreId, b.pdId);
    }
};

struct LumoDeviceKeyHash {
    // The device id does not enter the hash: keys of one device spread by core and domain.
    size_t operator()(const LumoDeviceKey &k) const { return static_cast<size_t>(k.pdId | (k.coreId << 8)); }
};

} // namespace nyra

#endif

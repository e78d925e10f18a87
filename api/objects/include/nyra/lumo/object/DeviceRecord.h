#ifndef NYRA_LUMO_OBJECT_DEVICERECORD_H
#define NYRA_LUMO_OBJECT_DEVICERECORD_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "nyra/NyraInterface.h"
#include "nyra/foundation/SettingsTable.h"
#include "nyra/lumo/object/DeviceKey.h"

namespace nyra {

// The signed process-domain choice of a device; made and read by the router.
struct SignedPdSetting {
    uint32_t deviceId = 0;
    bool usesSignedPd = false;
};

// Saved copy of a platform information: header, one hardware device, its extension and its cores, all in
// one block that points only into itself.
struct SavedPlatformInfo {
    std::unique_ptr<uint8_t[]> block;
    uint64_t size = 0;
    const NyraDevice_PlatformInfo_t *info() const {
        return reinterpret_cast<const NyraDevice_PlatformInfo_t *>(block.get());
    }
};

class DeviceRecord {
public:
    DeviceRecord();

    std::mutex mutex; // guards the context list and the key list
    uint32_t logHandle = 0;
    std::vector<uint32_t> contexts;
    std::vector<LumoDeviceKey> keys;
    SavedPlatformInfo savedPlatformInfo;
    std::unique_ptr<SignedPdSetting> signedPd;
    std::unique_ptr<uint8_t[]> secondBlock;
    DeviceSettings settings;

    void addContext(uint32_t context);
    // First equal entry removed; false when it was not there.
    bool removeContext(uint32_t context);
    bool hasContexts();
    void addKey(const LumoDeviceKey &key);
    void appendKeysTo(std::vector<LumoDeviceKey> &list);
    std::vector<LumoDeviceKey> keySnapshot();
};

} // namespace nyra

#endif

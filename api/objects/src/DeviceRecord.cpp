#include "nyra/lumo/object/DeviceRecord.h"

#include <algorithm>

namespace nyra {

DeviceRecord::DeviceRecord() {
    for (const SettingFacts &row : device_setting::kFacts)
        writeDefault(settings, row);
}

void DeviceRecord::addContext(uint32_t context) {
    std::lock_guard lock(mutex);
    contexts.push_back(context);
}

bool DeviceRecord::removeContext(uint32_t context) {
    std::lock_guard lock(mutex);
    auto it = std::find(contexts.begin(), contexts.end(), context);
    if (it == contexts.end()) return false;
    contexts.erase(it);
    return true;
}

bool DeviceRecord::hasContexts() {
    std::lock_guard lock(mutex);
    return !contexts.empty();
}

void DeviceRecord::addKey(const LumoDeviceKey &key) {
    std::lock_guard lock(mutex);
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
}

void DeviceRecord::appendKeysTo(std::vector<LumoDeviceKey> &list) {
    std::lock_guard lock(mutex);
    for (const LumoDeviceKey &k : keys)
        if (std::find(list.begin(), list.end(), k) == list.end()) list.push_back(k);
}

std::vector<LumoDeviceKey> DeviceRecord::keySnapshot() {
    std::lock_guard lock(mutex);
    return keys;
}

} // namespace nyra

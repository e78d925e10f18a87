#ifndef NYRA_LUMO_POWER_PERFINFRAINTERNAL_H
#define NYRA_LUMO_POWER_PERFINFRAINTERNAL_H

// The perf-infrastructure operations without their logging scope and start and done lines.

#include "nyra/lumo/power/PerfInfrastructure.h"

namespace nyra::lumo::perf {

Status createPowerConfigIdBody(Bundle &b, uint32_t deviceId, uint32_t coreId, uint32_t *id);
Status destroyPowerConfigIdBody(Bundle &b, uint32_t id);
Status setPowerConfigBody(Bundle &b, uint32_t id, const LumoPowerConfig **configs);
Status setMemoryConfigBody(Bundle &b, uint32_t deviceId, uint32_t coreId, const LumoMemoryConfig **configs);
Status setLumoPowerDeviceInstanceBody(Bundle &b, uint32_t id, const LumoDeviceKey &key);
Status deleteLumoPowerDeviceInstanceBody(Bundle &b, uint32_t id);
Status getPowerConfigIdForDevBody(Bundle &b, std::vector<uint32_t> *ids, const LumoDeviceKey &key);
Status updatePerfInfraConfigsBody(Bundle &b, const LumoDeviceKey &key);

} // namespace nyra::lumo::perf

#endif

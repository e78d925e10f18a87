#ifndef NYRA_LUMO_PIPELINE_LOGPIPELINE_H
#define NYRA_LUMO_PIPELINE_LOGPIPELINE_H

// Client log handles: the newest one is current for every later call; level changes reach the devices
// that use the handle.

#include "nyra/lumo/pipeline/Pipeline.h"

namespace nyra::lumo::pipeline {

Status logCreate(Bundle bundle, NyraLog_Callback_t callback, uint32_t level, Nyra_LogHandle_t *logger);
Status logSetLogLevel(Bundle bundle, Nyra_LogHandle_t logger, uint32_t level);
Status logFree(Bundle bundle, Nyra_LogHandle_t logger);

Status applyLogLevelToDevices(Bundle &bundle, uint32_t logHandle, uint32_t level);
Status applyLogLevelToDeviceKey(Bundle &bundle, const LumoDeviceKey &key, const std::vector<uint32_t> &devices,
                                uint32_t logHandle, uint32_t level);

} // namespace nyra::lumo::pipeline

#endif

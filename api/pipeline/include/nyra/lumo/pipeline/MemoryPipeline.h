#ifndef NYRA_LUMO_PIPELINE_MEMORYPIPELINE_H
#define NYRA_LUMO_PIPELINE_MEMORYPIPELINE_H

// Registration of client buffers with a context. The router of this build offers none, so every
// well-formed registration is refused with 1000.

#include "nyra/NyraMem.h"
#include "nyra/lumo/pipeline/Pipeline.h"

namespace nyra::lumo::pipeline {

Status memRegister(Bundle bundle, Nyra_ContextHandle_t context, const Nyra_MemDescriptor_t *descriptors, uint32_t count,
                   Nyra_MemHandle_t *memHandles);
Status memDeRegister(Bundle bundle, const Nyra_MemHandle_t *memHandles, uint32_t count);

} // namespace nyra::lumo::pipeline

#endif

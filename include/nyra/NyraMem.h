#ifndef NYRA_MEM_H
#define NYRA_MEM_H

// Descriptors of the buffers a client registers with a context.

#include <stdint.h>

#include "nyra/NyraTensor.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NYRA_MEM_TYPE_ION 1u
#define NYRA_MEM_TYPE_CUSTOM 2u

// Kinds of a custom buffer; bit 0 is a variant flag that does not change the kind.
#define NYRA_MEM_CUSTOM_KIND_WEIGHTS 2u
#define NYRA_MEM_CUSTOM_KIND_SCRATCH 3u

typedef struct {
    uint32_t kind;
    uint32_t reserved;
    uint64_t size;
    void *buffer;
    uint64_t offset; // the usable part starts here
} NyraMem_CustomInfo_t;

typedef struct {
    uint32_t numDimensions;
    uint32_t *dimensions;
    const char *shapeConfig;
} Nyra_MemShape_t;

struct Nyra_MemDescriptor {
    Nyra_MemShape_t memShape;
    uint32_t dataType;
    uint32_t memType;
    union {
        int32_t memFd;
        const NyraMem_CustomInfo_t *customInfo;
    };
};

#ifdef __cplusplus
}
#endif

#endif

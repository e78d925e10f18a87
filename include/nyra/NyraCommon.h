#ifndef NYRA_COMMON_H
#define NYRA_COMMON_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Marks a versioned structure or an enumeration code as unset.
#define NYRA_VERSION_UNDEFINED 0x7fffffffu

typedef struct {
    uint32_t major;
    uint32_t minor;
    uint32_t patch;
} Nyra_Version_t;

#ifdef __cplusplus
}
#endif

#endif

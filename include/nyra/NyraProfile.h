#ifndef NYRA_PROFILE_H
#define NYRA_PROFILE_H

// Records of the profile calls: configuration entries and the event data a client reads back.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NYRA_PROFILE_LEVEL_BASIC 1u
#define NYRA_PROFILE_LEVEL_DETAILED 2u

#define NYRA_PROFILE_CONFIG_OPTION_CUSTOM 0u
#define NYRA_PROFILE_CONFIG_OPTION_MAX_EVENTS 1u
#define NYRA_PROFILE_CONFIG_OPTION_ENABLE_OPTRACE 2u

struct NyraProfile_Config {
    uint32_t option;
    union {
        const void *customConfig;
        uint64_t numMaxEvents;
    };
};

struct NyraProfile_EventData {
    uint32_t type;
    uint32_t unit;
    uint64_t value;
    const char *identifier;
};

// Version 1 of the extended record. For unit 5 (an object) the timestamp words hold the 32-bit value and 0,
// value holds the 64-bit value and text the object's text.
struct NyraProfile_ExtendedEventData {
    uint32_t version;
    uint32_t reserved0;
    uint32_t type;
    uint32_t unit;
    uint64_t timestamp;
    uint64_t value;
    const char *text;
    uint32_t reserved1[3];
    const char *identifier;
    uint32_t reserved2;
};

#ifdef __cplusplus
}
#endif

#endif

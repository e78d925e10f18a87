#ifndef NYRA_LUMO_OBJECT_PRIORITY_H
#define NYRA_LUMO_OBJECT_PRIORITY_H

#include <cstdint>

namespace nyra::lumo {

constexpr uint32_t kPriorityUndefined = 0x7FFFFFFFu;

// The API's priority values pass unchanged; everything else is undefined.
constexpr uint32_t validatePriorityValue(uint32_t priority) {
    return priority == 0 || priority == 100 || priority == 150 || priority == 200 ? priority : kPriorityUndefined;
}

// Engine priority of an API priority (lower is more urgent): 0 -> 197, 200 -> 187, 150 -> 189, else 192.
constexpr uint32_t enginePriorityOf(uint32_t apiPriority) {
    switch (validatePriorityValue(apiPriority)) {
    case 0:
        return 197;
    case 200:
        return 187;
    case 150:
        return 189;
    default:
        return 192;
    }
}

} // namespace nyra::lumo

#endif

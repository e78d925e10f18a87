#ifndef NYRA_LUMO_OBJECT_PRIORITY_H
#define NYRA_LUMO_OBJECT_PRIORITY_H

#include <cstdint>

namespace nyra::lumo {

constexpr uint32_t kPriorityUndefined = 0x7FFFFFFFu;

// The API's priority values pass unchanged; everything else is undefined.
constexpr uint32_t validatePriorityValue(uint32_t priority) {
    return priority == 0 || priority == 100 || priority == 150 || priority == 200 ? priority : kPriorityUndefined;
}

} // namespace nyra::lumo

#endif

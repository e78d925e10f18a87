#ifndef TESTS_SUPPORT_RESIDENT_MEMORY_H
#define TESTS_SUPPORT_RESIDENT_MEMORY_H

// The process's resident memory as the kernel counts it, for tests that bound what reading damaged input may
// take. Address space that is mapped but never touched does not count: only pages that were backed.

#include <cstdint>
#include <functional>
#include <optional>

namespace support {

// How far the resident size rose above its level at the call while f ran (the peak, not the size after f, so
// memory taken and given back inside f counts); nullopt where the kernel does not let the peak be restarted.
std::optional<std::uint64_t> resident_growth_during(const std::function<void()> &f);

} // namespace support

#endif

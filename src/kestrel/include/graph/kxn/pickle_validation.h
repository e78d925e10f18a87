#ifndef KXN_PICKLE_VALIDATION_H
#define KXN_PICKLE_VALIDATION_H

// Whether a serialized graph (one pickle, or a barrel of per-core pickles) can run on a described target,
// answered without restoring it.

#include <cstddef>
#include <cstdint>

#include "nyra/kestrel_nn.h"

namespace kxn {

inline constexpr int kPickleValid = 0;
inline constexpr int kPickleInvalid = 1;
// Valid, but the target differs from the one the graph was made for.
inline constexpr int kPickleValidOtherTarget = 2;

// kPickleValid, kPickleInvalid or kPickleValidOtherTarget. May throw std::runtime_error for a barrel
// without a usable content record.
int validate_pickle(const PickleValidationInfo &target, const void *buffer, std::size_t size);
// One pickle (no barrel); never throws.
int validate_one_pickle(const PickleValidationInfo &target, const void *buffer, std::size_t size);

} // namespace kxn

#endif

#ifndef KXN_WIDE_IOVEC_H
#define KXN_WIDE_IOVEC_H

// A buffer handed to the engine by address and length, both 64-bit whatever the pointer width.

#include <cstdint>

struct kestrel_nn_wide_iovec_t {
    std::uint64_t address;
    std::uint64_t length;
};

#endif

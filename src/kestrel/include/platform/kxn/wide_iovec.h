#ifndef KXN_WIDE_IOVEC_H
#define KXN_WIDE_IOVEC_H

// A buffer handed to the engine by address and length, both 64-bit whatever the pointer width; the record
// is part of the engine's C interface.

#include "nyra/kestrel_nn.h"

#endif

// Leaky rectifiers of 8- and 16-bit codes run as linear clips with their own parameter blocks; this file
// registers nothing of its own.

#include "kxn/op_registration.h"

KXN_OP_FILE_EMPTY("activation/leaky_relu")

// Registers no operator: the 16-bit cosine and sine live in cos_sin_16.

#include "kxn/op_registration.h"

KXN_OP_FILE_EMPTY("unary/cos_sin")

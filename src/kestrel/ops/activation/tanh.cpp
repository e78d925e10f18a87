// 8-bit tanh runs as a table lookup with a table the graph carries; this file registers nothing of its own.

#include "kxn/op_registration.h"

KXN_OP_FILE_EMPTY("activation/tanh")

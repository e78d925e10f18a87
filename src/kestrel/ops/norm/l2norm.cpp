// L2 normalization of quantized codes runs through the plan-driven operators of l2norm_opt; this file
// registers nothing of its own.

#include "kxn/op_registration.h"

KXN_OP_FILE_EMPTY("norm/l2norm")

// An operator file of the library whose tables are empty: it registers no operator.

#include "kxn/op_registration.h"

KXN_OP_FILE_EMPTY("unary/recip_opt")

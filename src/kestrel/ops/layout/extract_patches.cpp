// An operator file of the library beside the flattens whose tables are empty: it registers no operator.

#include "kxn/op_registration.h"

KXN_OP_FILE_EMPTY("layout/extract_patches")

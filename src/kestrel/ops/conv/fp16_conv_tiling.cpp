// The fp16 convolution tiling holds no operators: it adds an empty table to the registration walk.

#include "kxn/op_registration.h"

KXN_OP_FILE_EMPTY("conv/fp16_conv_tiling")

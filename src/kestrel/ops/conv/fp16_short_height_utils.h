#ifndef KXN_OPS_CONV_FP16_SHORT_HEIGHT_UTILS_H
#define KXN_OPS_CONV_FP16_SHORT_HEIGHT_UTILS_H

// The d2s placement of a flat fp16 vector into crouton blocks, for callers outside its file (the benchmarks).

#include "kxn/concrete_tensor.h"

namespace kxn::ops::conv {
int fp16_d2s_flat_to_crouton(ConcreteTensor<Tdefs::F16Crouton_TCM> &out,
                             const ConcreteTensor<Tdefs::PlainFloat16_TCM> &in);
} // namespace kxn::ops::conv

#endif

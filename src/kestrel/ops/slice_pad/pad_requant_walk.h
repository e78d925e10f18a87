#ifndef KXN_OPS_INT_PAD_REQUANT_WALK_H
#define KXN_OPS_INT_PAD_REQUANT_WALK_H

// The reference walk of the edge and mirror padding operators: every output element the input element at
// the mapped coordinates, its code converted from the input's quantization to the output's.

#include <cstring>

#include "pad_codes.h"
#include "pad_maps.h"

namespace kxn::pad_codes {

template <Kind K, typename L> void requant_elements(L &out, const L &in, const kxn::ops::pad_maps::Maps &m) {
    using E = typename Codes<K>::E;
    const Quant q{in.interface_scale(), out.interface_scale_recip(), static_cast<float>(out.interface_offset()),
                  in.interface_offset()};
    kxn::ops::pad_maps::walk_elements(m, [&](const long *o, const long *i) {
        E v;
        std::memcpy(&v, in.element_addr0(4, i), sizeof v);
        v = convert<K>(v, q);
        std::memcpy(out.element_addr0(4, o), &v, sizeof v);
    });
}

} // namespace kxn::pad_codes

#endif

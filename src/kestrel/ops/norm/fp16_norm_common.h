#ifndef KXN_OPS_NORM_FP16_NORM_COMMON_H
#define KXN_OPS_NORM_FP16_NORM_COMMON_H

// What the fp16 normalization operators share: the crouton operands their block walks take and the
// element counts of their parameter streams.

#include <cstdint>

#include "crouton_grid.h"
#include "kxn/layout_crouton.h"
#include "kxn/log.h"
#include "layernorm_common.h"

namespace kxn::fp16norm {

using layernorm::block_index;
using layernorm::kRefused;
using layernorm::storage_elements;

// Output and input of one grid with the valid region at the origin of the first block, whole blocks in
// every dim, and every block of the valid batches in the tables: what a walk by block index may assume.
template <typename T> bool block_walk_fits(const char *file, const T &out, const T &in) {
    if (!layernorm::starts_at_origin(file, in) || !layernorm::starts_at_origin(file, out)) return false;
    const unsigned *P = in.shape_ptr->padded_dims;
    bool ok = kxn::ops::same_grid(out, in) && P[1] % 8 == 0 && P[2] % 4 == 0 && P[3] % 32 == 0;
    for (unsigned k = 0; ok && k < 4; ++k)
        ok = in.dim(k) <= P[k];
    ok = ok && std::uint64_t(in.dim(0)) * (P[1] / 8) * (P[2] / 4) * (P[3] / 32) <= in.blocktab_len();
    if (!ok) NN_LOG_ERROR("%s:%d::ERROR:input and output differ in shape or in their blocks\n", file, __LINE__);
    return ok;
}

// A parameter stream of at least `need` elements; logged otherwise.
template <typename T> bool holds(const char *file, const char *what, const T &t, std::uint64_t need) {
    if (storage_elements(t) >= need) return true;
    NN_LOG_ERROR("%s:%d::ERROR:%s holds %llu elements, %llu needed\n", file, __LINE__, what,
                 static_cast<unsigned long long>(storage_elements(t)), static_cast<unsigned long long>(need));
    return false;
}

// Every element of t at its padded coordinates lies in a block of its table.
template <typename T> bool padded_fits(const T &t) {
    const unsigned *P = t.shape_ptr->padded_dims;
    const std::uint8_t *o = t.shape_ptr->pad_offsets;
    if (P[1] % 8 != 0 || P[2] % 4 != 0 || P[3] % 32 != 0) return false;
    for (unsigned k = 0; k < 4; ++k)
        if (std::uint64_t(o[k]) + t.dim(k) > P[k]) return false;
    return std::uint64_t(P[0]) * (P[1] / 8) * (P[2] / 4) * (P[3] / 32) <= t.blocktab_len();
}
// Element (b, h, w, c) of a 16-bit crouton at its padded coordinates (padded_fits holds).
template <typename T> std::uint16_t *code_at(const T &t, unsigned b, unsigned h, unsigned w, unsigned c) {
    const unsigned *P = t.shape_ptr->padded_dims;
    const std::uint8_t *o = t.shape_ptr->pad_offsets;
    b += o[0], h += o[1], w += o[2], c += o[3];
    return static_cast<std::uint16_t *>(t.blocktab_ptr()[block_index<8, 4>(P, b, h / 8, w / 4, c / 32)]) +
           Ldefs::Crouton_16::in_block(h, w, c);
}

} // namespace kxn::fp16norm

#endif

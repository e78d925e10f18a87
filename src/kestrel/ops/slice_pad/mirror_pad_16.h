#ifndef KXN_OPS_SLICE_PAD_MIRROR_PAD_16_H
#define KXN_OPS_SLICE_PAD_MIRROR_PAD_16_H

// Mirror padding's operands and the 16-bit crouton form, which the quantized and the fp16 mirror-pad
// operators share. The paddings are a flat Int32 tensor of rows of S values, row r (batch, height, width,
// depth) holding before at r * S and after at r * S + 1, a negative value counting as 0; the mode is
// element (0, 0, 0, 0) of any tensor read as a real and truncated: 0 symmetric (the edge repeated, a pad
// up to the dim), anything else reflect (a non-zero pad below the dim).

#include <cmath>
#include <cstdint>

#include "element_access.h"
#include "kxn/log.h"
#include "kxn/tensor.h"
#include "pad_maps.h"

namespace kxn::ops::mirror {

inline constexpr int kBadLimit = 2;
inline constexpr int kNotSupported = 7;

struct Pads {
    std::uint32_t before[4] = {}, after[4] = {};
    unsigned e = 0; // 1 reflect, 0 symmetric
};

inline bool has_element(const Tensor &t) {
    for (unsigned k = 0; k < t.rank(); ++k)
        if (t.dim(k) == 0) return false;
    return true;
}

// False when the paddings tensor is too short for four rows of two values or the mode has no element.
inline bool read_pads(const Tensor &paddings, const void *data, const Tensor &mode, Pads &m) {
    if (paddings.rank() == 0 || !has_element(mode)) return false;
    std::uint64_t count = 1;
    for (unsigned k = 0; k < paddings.rank(); ++k)
        count *= paddings.dim(k);
    const std::uint64_t S = paddings.dim(paddings.rank() - 1);
    if (S < 2 || count < 3 * S + 2) return false;
    const auto *v = static_cast<const std::int32_t *>(data);
    for (unsigned r = 0; r < 4; ++r) {
        m.before[r] = v[r * S] > 0 ? std::uint32_t(v[r * S]) : 0u;
        m.after[r] = v[r * S + 1] > 0 ? std::uint32_t(v[r * S + 1]) : 0u;
    }
    m.e = std::trunc(scalar_at_origin(mode)) != 0.0f ? 1u : 0u;
    return true;
}

// The limits of dims [first, last], with n the input's dims.
inline bool within_limits(const Pads &m, const std::uint64_t *n, unsigned first, unsigned last) {
    for (unsigned k = first; k <= last; ++k)
        for (std::uint32_t p : {m.before[k], m.after[k]})
            if (m.e == 0 ? p > n[k] : (p != 0 && p >= n[k])) return false;
    return true;
}

inline bool output_matches(const Tensor &out, const std::uint64_t *n, const Pads &m) {
    if (out.rank() != 4) return false;
    for (unsigned k = 0; k < 4; ++k)
        if (out.dim(k) != n[k] + m.before[k] + m.after[k]) return false;
    return true;
}

inline pad_maps::Maps maps(const std::uint64_t *n, const Pads &m) {
    pad_maps::Maps r;
    for (unsigned k = 0; k < 4; ++k)
        r[k] = pad_maps::mirror_map(m.before[k], std::uint32_t(n[k]), m.after[k], m.e);
    return r;
}

inline void input_dims(const Tensor &in, std::uint64_t *n) {
    for (unsigned k = 0; k < 4; ++k)
        n[k] = in.dim(k);
}

// The 16-bit crouton form: height and width only; the output's column pairs are rebuilt from the input's
// lanes, and a pair whose second column lies past the output's width carries zeros there.
template <typename L, typename FI>
int mirror_pad_vexa_16b(L &out, const L &in, const FI &paddings, const Tensor &mode) {
    Pads m;
    if (!read_pads(paddings, paddings.storage, mode, m)) return kBadLimit;
    std::uint64_t n[4];
    input_dims(in, n);
    if (!within_limits(m, n, 0, 3)) return kBadLimit;
    if ((m.before[0] | m.after[0] | m.before[3] | m.after[3]) != 0) {
        NN_LOG_ERROR("%s:729::ERROR:mirror_pad_vexa_16b batch/depth padding not supported\n", "mirror_pad_16");
        return kNotSupported;
    }
    if (!output_matches(out, n, m)) return kBadLimit;
    if (n[0] == 0) return 0;
    const pad_maps::Maps mp = maps(n, m);
    if (!pad_maps::column_walkable(out, in))
        pad_maps::copy_elements(out, in, mp);
    else
        pad_maps::crouton_columns(out, in, mp[1], mp[2], true);
    return 0;
}

} // namespace kxn::ops::mirror

#endif

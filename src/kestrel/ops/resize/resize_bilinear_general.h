#ifndef KXN_OPS_RESIZE_RESIZE_BILINEAR_GENERAL_H
#define KXN_OPS_RESIZE_RESIZE_BILINEAR_GENERAL_H

// The quantized bilinear slice operators' implementations, for callers outside the registration table
// (benchmarks): output slice and input window of one tensor type (8-bit codes: flat or crouton; 16-bit
// likewise), the height and width descriptors.

#include <cstdint>

#include "kxn/concrete_tensor.h"

namespace kxn::resize_bilinear {

// The fixed-ratio kernel a special slice takes, by its tables in order: 8-bit codes from the width step S
// and the height start's low word; 16-bit codes also from the width start's high word (the first input
// column). none: no kernel serves the ratio and phase, and the slice goes to the general body.
enum class FixedKernel : std::uint8_t {
    none,
    b_hpc_x2,
    b_x2,
    b_xhalf,
    b_x8,
    b_hpc_x4,
    b_x4,
    b_1x1toNxM,
    b_65to513,
    h_xhalf,
    h_hpc_x2,
    h_x2,
    h_x4,
    h_x8,
    h_128to513_hpc,
    h_128to513,
    h_1x1toNxM,
};
// The fixed-ratio slice (8-bit codes: E = 1; 16-bit: E = 2) and the flat 8-bit slice with its upscale by 4,
// for callers outside the registration table (benchmarks).
template <unsigned E, typename T>
int slice_special(T &out, const T &in, const ConcreteTensor<Tdefs::Int32> &hd, const ConcreteTensor<Tdefs::Int32> &wd);
template <typename T>
int slice_flat_x4(T &out, const T &in, const ConcreteTensor<Tdefs::Int32> &hd, const ConcreteTensor<Tdefs::Int32> &wd);

// The antialiased special slice (8-bit crouton) with its tap weights, and the fused 8-bit resize and arg-max
// of one slice into Int32 indices.
template <typename T>
int aa_special(T &out, const T &in, const ConcreteTensor<Tdefs::Int32> &hd, const ConcreteTensor<Tdefs::Int32> &wd,
               const ConcreteTensor<Tdefs::Int32> &hw, const ConcreteTensor<Tdefs::Int32> &ww);
template <typename T>
int argmax_resize_slice(Tensor &indices, const T &scores, const T &labels, const ConcreteTensor<Tdefs::Int32> &hd,
                        const ConcreteTensor<Tdefs::Int32> &wd);

FixedKernel fixed_kernel_choice(unsigned bytes, std::int64_t w_step, std::int64_t h_start, std::int64_t w_start,
                                unsigned in_h, unsigned in_w);

template <typename T>
int slice_qu8(T &out, const T &in, const ConcreteTensor<Tdefs::Int32> &hd, const ConcreteTensor<Tdefs::Int32> &wd);
template <typename T>
int slice_qu16(T &out, const T &in, const ConcreteTensor<Tdefs::Int32> &hd, const ConcreteTensor<Tdefs::Int32> &wd);

} // namespace kxn::resize_bilinear

#endif

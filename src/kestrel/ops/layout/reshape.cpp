// Reshapes: new dims over the same row-major element order. Flat tensors copy their storage (or share it,
// in place); crouton tensors copy element by element, or go to a flat output by the crouton-to-flat
// kernels, or move whole block rows between batch, height and width; the dynamic forms first map the
// input's current dims onto the output's.

#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <iterator>

#include "common/crouton_desc.h"
#include "crouton_flat.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/dyn_validation.h"
#include "kxn/log.h"
#include "kxn/op.h"
#include "kxn/op_graph.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "kxn/tile_access.h"
#include "reshape_dims.h"
#include "vmem/vmem.h"

namespace {

using namespace kxn::layout_ops;
using kxn::ops::ImplOp;
namespace T = Tdefs;

constexpr const char *kFile = "reshape";

// Byte copies of any length through the vector copy, which takes a 32-bit count.
void copy_bytes(void *dst, const void *src, std::uint64_t n) {
    auto *d = static_cast<unsigned char *>(dst);
    const auto *s = static_cast<const unsigned char *>(src);
    constexpr std::uint64_t kChunk = std::uint64_t{1} << 30;
    for (; n > 0; d += kChunk, s += kChunk, n -= std::min(n, kChunk))
        vmemcpy_h(d, s, static_cast<std::int32_t>(std::min(n, kChunk)));
}

void log_reference(const Tensor &out, const Tensor &in) {
    const Dims4 i = dims4(in), o = dims4(out);
    NN_LOG(1, "%s:49:WARNING:reshape using refrence codes: dims=%zdx%zdx%zdx%zd to dims=%zdx%zdx%zdx%zd\n", kFile,
           ssize_t(i[0]), ssize_t(i[1]), ssize_t(i[2]), ssize_t(i[3]), ssize_t(o[0]), ssize_t(o[1]), ssize_t(o[2]),
           ssize_t(o[3]));
    NN_LOG(11, "%s:50:in=%p out=%p\n", kFile, static_cast<const void *>(&in), static_cast<const void *>(&out));
}

// Refused: the output holds another number of elements than the input, or less storage than a copy needs.
int refuse(const char *what, const Tensor &out, const Tensor &in) {
    NN_LOG_ERROR("%s:660::ERROR:reshape of %s into %s: %s\n", kFile, in.true_name(), out.true_name(), what);
    return kRefused;
}

// --- element copy (crouton to crouton) ---

template <typename L> int reshape_copy(L &out, const L &in) {
    log_reference(out, in);
    if (elements(out) != elements(in)) return refuse("the element counts differ", out, in);
    kxn::tensor_copy_4d(out, in);
    return 0;
}

// --- flat storage copies ---

template <typename L> int reshape_copy_flat(L &out, const L &in) {
    log_reference(out, in);
    const std::uint64_t bytes = std::uint64_t{in.total_storage_elements()} * L::element_size;
    if (out.total_storage_bytes() < bytes) return refuse("the output's storage is smaller", out, in);
    copy_bytes(out.storage, in.storage, bytes);
    return 0;
}

template <typename Out, typename In> int reshape_copy_5d_to_4d(Out &out, const In &in) {
    const auto i = in.get_dims();
    const Dims4 o = dims4(out);
    NN_LOG(1, "%s:86:WARNING:reshape using refrence codes: dims=%zdx%zdx%zdx%zd%zd to dims=%zdx%zdx%zdx%zd\n", kFile,
           ssize_t(i[0]), ssize_t(i[1]), ssize_t(i[2]), ssize_t(i[3]), ssize_t(i[4]), ssize_t(o[0]), ssize_t(o[1]),
           ssize_t(o[2]), ssize_t(o[3]));
    NN_LOG(11, "%s:87:in=%p out=%p\n", kFile, static_cast<const void *>(&in), static_cast<const void *>(&out));
    const std::uint64_t bytes = std::uint64_t{in.total_storage_elements()} * In::element_size;
    if (out.total_storage_bytes() < bytes) return refuse("the output's storage is smaller", out, in);
    copy_bytes(out.storage, in.storage, bytes);
    return 0;
}

template <typename Out, typename In> int reshape_copy_4d_to_5d(Out &out, const In &in) {
    const std::uint64_t bytes = std::uint64_t{in.total_storage_elements()} * In::element_size;
    if (out.total_storage_bytes() < bytes) return refuse("the output's storage is smaller", out, in);
    copy_bytes(out.storage, in.storage, bytes);
    return 0;
}

// --- crouton to flat ---

template <bool Dynamic, typename Out, typename In> int crouton_to_flat_reshape(Out &out, const In &in) {
    if (in.get_dtype_intfc().dtype != DType::Float16 && in.get_dtype_intfc().dtype != DType::Int32)
        check_same_quant(out, in, kFile, 98, 99, "reshape");
    return crouton_to_flat(out, in, In::element_size == 1, Dynamic ? FlatKernel::general : FlatKernel::chosen, kFile);
}

// The raw bytes of an 8-bit crouton as flat data. That is a reshape only where a block row of 8 columns of
// 32 channels is a flat row: a valid region at the storage origin, 8 columns wide in storage and current
// dims, 32 channels in both. Then the valid rows of every block are copied through the block table; any
// other crouton is refused rather than copied past either tensor.
template <typename Out, typename In> int reshape_crt2flat_bypass(Out &out, const In &in) {
    const unsigned *P = in.shape_ptr->padded_dims;
    const std::uint8_t *p = in.shape_ptr->pad_offsets;
    const Dims4 d = dims4(in);
    const bool flat_rows =
        p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0 && P[2] == 8 && P[3] == 32 && d[2] == 8 && d[3] == 32;
    if (!flat_rows) return refuse("the crouton bytes are not in flat order", out, in);
    if (elements(out) != count4(d) || out.total_storage_elements() < count4(d))
        return refuse("the element counts differ", out, in);
    auto *dst = static_cast<unsigned char *>(out.storage);
    const std::uint32_t hb_n = P[1] / 8;
    for (std::uint32_t b = 0; b < d[0]; ++b)
        for (std::uint32_t hb = 0; hb * 8 < d[1]; ++hb) {
            const std::uint32_t rows = std::min(8u, d[1] - hb * 8);
            copy_bytes(dst, in.storage[std::uint64_t{b} * hb_n + hb], std::uint64_t{rows} * 256);
            dst += std::uint64_t{rows} * 256;
        }
    return 0;
}

// --- in place ---

// Execute has nothing to do when the output lies on the input's storage; an output the memory plan placed
// elsewhere gets the input's elements copied, so that it never holds stale data.
template <typename L> int reshape_inplace(L &out, const L &in) {
    if (out.storage == in.storage) return 0;
    const std::uint64_t n = elements(in);
    if (elements(out) != n || out.total_storage_elements() < n) return refuse("the element counts differ", out, in);
    copy_bytes(out.storage, in.storage, n * L::element_size);
    return 0;
}

// --- batch to width ---

template <typename L> struct CroutonPlace {
    const unsigned *P;
    const std::uint8_t *p;
    void *const *table;
    explicit CroutonPlace(const L &t) : P(t.shape_ptr->padded_dims), p(t.shape_ptr->pad_offsets), table(t.storage) {}
    // The block of storage row 0 plus ph, column w plus pw, channel d plus pd, batch b (pb included).
    unsigned char *block(std::uint64_t b, std::uint64_t w, std::uint64_t d) const {
        using Lay = typename L::LayoutDef;
        const std::uint64_t at =
            ((b * (P[1] / 8) + p[1] / 8) * (P[2] / Lay::BW) + (w + p[2]) / Lay::BW) * (P[3] / 32) + (d + p[3]) / 32;
        return static_cast<unsigned char *>(table[at]);
    }
};

// Whether input and output blocks of a batch-to-width move stay inside both tables, and whether the moved
// vectors start where the elements do (the width pad offsets on whole vectors, the depth pad offsets on
// whole 32-channel groups).
template <typename L> bool b2w_inside(const L &out, const L &in, const Dims4 &od) {
    const Dims4 id = dims4(in);
    const unsigned *Pi = in.shape_ptr->padded_dims;
    return std::uint64_t{od[0]} * od[2] <= id[0] && id[1] >= 1 && id[2] >= 1 &&
           (std::uint64_t{od[3]} + 31) / 32 * 32 + in.shape_ptr->pad_offsets[3] <= Pi[3] && od[3] <= out.dim(3);
}
template <typename L> bool b2w_aligned(const L &out, const L &in) {
    constexpr unsigned cols = L::element_size == 1 ? 4 : 2; // columns per 128-byte vector
    const std::uint8_t *pi = in.shape_ptr->pad_offsets, *po = out.shape_ptr->pad_offsets;
    return pi[2] % cols == 0 && pi[3] % 32 == 0 && po[2] % cols == 0 && po[3] % 32 == 0;
}

// Output (b, 0, w, c) = input (b x W + w, 0, 0, c), whole 32-channel groups, four 8-bit columns (two 16-bit
// column pairs) per stored vector; the columns a last group has past W repeat a lane's data in the pad
// area. Pad offsets off whole vectors take the element copy, which is the same reshape.
template <typename L> int crouton_b2w(L &out, const L &in) {
    const Dims4 od = dims4(out);
    if (od[0] == 0 || od[3] == 0) return 0;
    if (!b2w_inside(out, in, od)) return refuse("the input holds too few batches or channels", out, in);
    if (!b2w_aligned(out, in)) {
        if (elements(out) != elements(in)) return refuse("the element counts differ", out, in);
        copy_codes(out, in);
        return 0;
    }
    const CroutonPlace<L> src(in), dst(out);
    const std::uint64_t W = od[2];
    if constexpr (L::element_size == 1) {
        const unsigned in_at = kxn::crouton_offset(1, src.p[1], src.p[2], 0);
        for (std::uint64_t d = 0; d < od[3]; d += 32)
            for (std::uint64_t b = 0; b < od[0]; ++b)
                for (std::uint64_t w = 0; w < W; w += 4) {
                    const std::uint64_t left = W - w;
                    unsigned char *o = dst.block(b + dst.p[0], w, d) +
                                       kxn::crouton_offset(1, dst.p[1], std::uint32_t(w + dst.p[2]), 0);
                    for (unsigned l = 0; l < 4; ++l) {
                        const std::uint64_t wl = w + (l < left ? l : 0);
                        std::memcpy(o + l * 32, src.block(src.p[0] + b * W + wl, 0, d) + in_at, 32);
                    }
                }
    } else {
        const unsigned in_at = kxn::crouton_run_offset(2, src.p[1], src.p[2]);
        for (std::uint64_t d = 0; d < od[3]; d += 32)
            for (std::uint64_t b = 0; b < od[0]; ++b)
                for (std::uint64_t w = 0; w < W; w += 2) {
                    const std::uint64_t w1 = W - w >= 2 ? w + 1 : w;
                    const auto *l0 =
                        reinterpret_cast<const std::uint16_t *>(src.block(src.p[0] + b * W + w, 0, d)) + in_at;
                    const auto *l1 =
                        reinterpret_cast<const std::uint16_t *>(src.block(src.p[0] + b * W + w1, 0, d)) + in_at;
                    auto *o = reinterpret_cast<std::uint16_t *>(dst.block(b + dst.p[0], w, d)) +
                              kxn::crouton_run_offset(2, dst.p[1], std::uint32_t(w + dst.p[2]));
                    for (unsigned c = 0; c < 32; ++c) {
                        o[2 * c] = l0[2 * c];
                        o[2 * c + 1] = l1[2 * c];
                    }
                }
    }
    return 0;
}

// --- height and width folding ---

// One input row cut into up to 8 output rows, or up to 8 input rows laid into one, by 256-byte block rows.
// The block walks hold for one batch, whole 32-channel groups equal on both sides, an output at its storage
// origin and widths that fill their block columns; any other case of equal element counts takes the
// element copy, which is the same reshape.
template <typename L> int reshape_hw_crouton(L &out, const L &in) {
    const Dims4 id = dims4(in), od = dims4(out);
    if (elements(out) != elements(in) || id[3] != od[3]) return refuse("the element counts differ", out, in);
    const unsigned *Pi = in.shape_ptr->padded_dims, *Po = out.shape_ptr->padded_dims;
    const std::uint8_t *pi = in.shape_ptr->pad_offsets, *po = out.shape_ptr->pad_offsets;
    const std::uint64_t C = (std::uint64_t{od[3]} + 31) / 32;
    const bool common = Pi[0] == 1 && Po[0] == 1 && Pi[3] / 32 == C && Po[3] / 32 == C && pi[0] == 0 && pi[3] == 0 &&
                        po[0] == 0 && po[1] == 0 && po[2] == 0 && po[3] == 0 && id[2] % 8 == 0 && od[2] % 8 == 0;
    const std::uint64_t in_blocks = LayoutTensor<typename L::LayoutDef>::block_count(*in.shape_ptr),
                        out_blocks = LayoutTensor<typename L::LayoutDef>::block_count(*out.shape_ptr);
    if (common && id[1] == 1 && od[1] <= 8 && Po[1] == 8 && Po[2] == od[2] && pi[1] < 8 && pi[2] < 8) {
        // Split: output block i, row h from row ph of input block i + h x S (and of the next width block
        // for the columns a width offset moves past it).
        const std::uint64_t S = od[2] / 8 * C, N = out_blocks, shift = pi[2] % 8u;
        if (N - 1 + (od[1] - 1) * S + (shift != 0 ? C : 0) < in_blocks) {
            const unsigned row = kxn::crouton_byte_offset(L::element_size, pi[1], 0, 0);
            for (std::uint64_t i = 0; i < N; ++i)
                for (std::uint64_t h = 0; h < od[1]; ++h) {
                    auto *o = static_cast<unsigned char *>(out.storage[i]) +
                              kxn::crouton_byte_offset(L::element_size, std::uint32_t(h), 0, 0);
                    const auto *a = static_cast<const unsigned char *>(in.storage[i + h * S]) + row;
                    std::memcpy(o, a + shift * 32, (8 - shift) * 32);
                    if (shift != 0)
                        std::memcpy(o + (8 - shift) * 32,
                                    static_cast<const unsigned char *>(in.storage[i + h * S + C]) + row, shift * 32);
                }
            return 0;
        }
    } else if (common && id[1] <= 8 && od[1] == 1 && Pi[1] == 8 && Pi[2] == id[2] && pi[1] == 0 && pi[2] == 0) {
        // Fold: row h of input block i into row 0 of output block i + h x S.
        const std::uint64_t S = id[2] / 8 * C, N = in_blocks;
        if (N - 1 + (id[1] - 1) * S < out_blocks) {
            for (std::uint64_t i = 0; i < N; ++i)
                for (std::uint64_t h = 0; h < id[1]; ++h)
                    std::memcpy(out.storage[i + h * S],
                                static_cast<const unsigned char *>(in.storage[i]) +
                                    kxn::crouton_byte_offset(L::element_size, std::uint32_t(h), 0, 0),
                                256);
            return 0;
        }
    }
    copy_codes(out, in);
    return 0;
}

// --- dynamic shapes ---

// The output's current dims mapped from the input's; refused (state 5) when they do not map.
template <typename Out, typename In> int validate_reshape(Out &out, const In &in) {
    std::uint32_t cur[4], imax[4], omax[4], dims[4];
    for (unsigned k = 0; k < 4; ++k) {
        cur[k] = in.dim(k);
        imax[k] = in.max_dim(k);
        omax[k] = out.max_dim(k);
    }
    if (!reshape_valid_dims(dims, 4, cur, imax, omax)) {
        NN_LOG_ERROR("%s:650::ERROR:Invalid dynamic reshape\n", kFile);
        return 5;
    }
    out.set_valid_dims(dims);
    return static_cast<int>(out.get_dynamic_state());
}

template <auto Impl, typename O, typename I>
constexpr auto kDyn =
    &kxn::dyn_validation_general<Impl, &validate_reshape<O, I>>::template wrapper_impl<O &, const I &>;

template <typename X> using CopyOp = ImplOp<&reshape_copy<LT<X>>, LT<X>, LT<X>>;
template <typename X> using FlatCopyOp = ImplOp<&reshape_copy_flat<LT<X>>, LT<X>, LT<X>>;
template <typename O, typename I> using To4dOp = ImplOp<&reshape_copy_5d_to_4d<LT<O>, LT<I>>, LT<O>, LT<I>>;
template <typename O, typename I> using To5dOp = ImplOp<&reshape_copy_4d_to_5d<LT<O>, LT<I>>, LT<O>, LT<I>>;
template <typename O, typename I> using ToFlatOp = ImplOp<&crouton_to_flat_reshape<false, LT<O>, LT<I>>, LT<O>, LT<I>>;
template <typename O, typename I> using BypassOp = ImplOp<&reshape_crt2flat_bypass<LT<O>, LT<I>>, LT<O>, LT<I>>;
template <typename X> using B2wOp = ImplOp<&crouton_b2w<LT<X>>, LT<X>, LT<X>>;
template <typename X> using InplaceOp = ImplOp<&reshape_inplace<LT<X>>, LT<X>, LT<X>>;
template <typename X> using HwOp = ImplOp<&reshape_hw_crouton<LT<X>>, LT<X>, LT<X>>;
template <typename X> using DynFlatCopyOp = ImplOp<kDyn<&reshape_copy_flat<LT<X>>, LT<X>, LT<X>>, LT<X>, LT<X>>;
template <typename O, typename I>
using DynToFlatOp = ImplOp<kDyn<&crouton_to_flat_reshape<true, LT<O>, LT<I>>, LT<O>, LT<I>>, LT<O>, LT<I>>;
template <typename X> using DynHwOp = ImplOp<kDyn<&reshape_hw_crouton<LT<X>>, LT<X>, LT<X>>, LT<X>, LT<X>>;

} // namespace

// The allocation hook of the in-place dynamic forms: the output's data is the input's.
int reshape_inplace_alloc(kxn::OpGraph & /*graph*/, Op &op) {
    NN_LOG(11, "%s:373:ctor hook for IN_PLACE reshape!\n", kFile);
    auto *out = const_cast<Tensor *>(op.get_input_output(0, false));
    auto *in = const_cast<Tensor *>(op.get_input_output(0, true));
    if (out != nullptr && in != nullptr) out->set_raw_data_despite_danger(in->raw_data());
    return 0;
}

namespace {

template <class Base> class InplaceAllocOp final : public Base {
public:
    using Base::Base;
    int allocate(kxn::OpGraph &graph) override { return reshape_inplace_alloc(graph, *this); }
};
template <typename X>
using DynFreeOp = InplaceAllocOp<ImplOp<kDyn<&reshape_inplace<LT<X>>, LT<X>, LT<X>>, LT<X>, LT<X>>>;

constexpr const char *kName = "v::Reshape";
constexpr const char *kB2w = "v::Reshape_B2W";
constexpr const char *kB2wTcm = "v::Reshape_B2W.tcm";
constexpr const char *kDynName = "v::Reshape_dyn";

// Keys whose memory classes the tables leave open pair main memory with main memory and TCM with TCM; the
// rank-4 to rank-5 u8 copy is "Reshape@f5B.fB", the dynamic u8 crouton-to-flat form main memory.
constexpr kxn::OpImplDef kReshapeOps[] = {
    kxn::op_entry<CopyOp<T::QUint8Crouton>>(kName, "Reshape@cB*2"),
    kxn::op_entry<CopyOp<T::QUint8Crouton>>(kName, "Reshape@CB*2"),
    kxn::op_entry<CopyOp<T::QUint16Crouton>>(kName, "Reshape@CH*2"),
    kxn::op_entry<CopyOp<T::F16Crouton>>(kName, "Reshape@Ce*2"),
    kxn::op_entry<CopyOp<T::Int32Crouton>>(kName, "Reshape@Ci*2"),
    kxn::op_entry<FlatCopyOp<T::PlainFloat>>(kName, "Reshape@Ff*2"),
    kxn::op_entry<To4dOp<T::QuantUint8, T::QuantUint8_5D>>(kName, "Reshape@fB.f5B"),
    kxn::op_entry<To5dOp<T::QuantUint8_5D, T::QuantUint8>>(kName, "Reshape@f5B.fB"),
    kxn::op_entry<To4dOp<T::PlainFloat, T::PlainFloat5D>>(kName, "Reshape@ff.f5f"),
    kxn::op_entry<ToFlatOp<T::QuantUint8, T::QUint8Crouton>>(kName, "Reshape@fB.cB"),
    kxn::op_entry<ToFlatOp<T::QuantUint8, T::QUint8Crouton>>(kName, "Reshape@FB.CB"),
    kxn::op_entry<ToFlatOp<T::QuantUint16, T::QUint16Crouton>>(kName, "Reshape@fH.cH"),
    kxn::op_entry<ToFlatOp<T::QuantUint16, T::QUint16Crouton>>(kName, "Reshape@FH.CH"),
    kxn::op_entry<ToFlatOp<T::PlainFloat16, T::F16Crouton>>(kName, "Reshape@fe.ce"),
    kxn::op_entry<ToFlatOp<T::PlainFloat16, T::F16Crouton>>(kName, "Reshape@Fe.Ce"),
    kxn::op_entry<ToFlatOp<T::Int32, T::Int32Crouton>>(kName, "Reshape@fi.ci"),
    kxn::op_entry<ToFlatOp<T::Int32, T::Int32Crouton>>(kName, "Reshape@Fi.Ci"),
    kxn::op_entry<BypassOp<T::QuantUint8, T::QUint8Crouton>>("v::Reshape_crt2flat_bypass",
                                                             "Reshape_crt2flat_bypass@fB.cB"),
    kxn::op_entry<BypassOp<T::QuantUint8, T::QUint8Crouton>>("v::Reshape_crt2flat_bypass",
                                                             "Reshape_crt2flat_bypass@FB.CB"),
    kxn::op_entry<B2wOp<T::QUint8Crouton>>(kB2w, "Reshape_B2W@cB*2"),
    kxn::op_entry<B2wOp<T::QUint8Crouton>>(kB2wTcm, "Reshape_B2W.tcm@CB*2"),
    kxn::op_entry<B2wOp<T::QUint16Crouton>>(kB2w, "Reshape_B2W@cH*2"),
    kxn::op_entry<B2wOp<T::QUint16Crouton>>(kB2wTcm, "Reshape_B2W.tcm@CH*2"),
    kxn::op_entry<B2wOp<T::F16Crouton>>(kB2w, "Reshape_B2W@ce*2"),
    kxn::op_entry<B2wOp<T::F16Crouton>>(kB2wTcm, "Reshape_B2W.tcm@Ce*2"),
    kxn::op_entry<InplaceOp<T::PlainFloat16>>(kB2w, "Reshape_B2W@fe*2"),
    kxn::op_entry<InplaceOp<T::PlainFloat16>>(kB2wTcm, "Reshape_B2W.tcm@Fe*2"),
    kxn::op_entry<InplaceOp<T::PlainFloat>>(kB2w, "Reshape_B2W@ff*2"),
    kxn::op_entry<InplaceOp<T::PlainFloat>>(kB2wTcm, "Reshape_B2W.tcm@Ff*2"),
    kxn::op_entry<InplaceOp<T::QuantUint8>>(kB2w, "Reshape_B2W@fB*2"),
    kxn::op_entry<InplaceOp<T::QuantUint8>>(kB2wTcm, "Reshape_B2W.tcm@FB*2"),
    kxn::op_entry<InplaceOp<T::QuantUint16>>(kB2w, "Reshape_B2W@fH*2"),
    kxn::op_entry<InplaceOp<T::QuantUint16>>(kB2wTcm, "Reshape_B2W.tcm@FH*2"),
    kxn::op_entry<HwOp<T::QUint8Crouton>>("v::Reshape.hw", "Reshape.hw@cB*2"),
    kxn::op_entry<HwOp<T::QUint8Crouton>>("v::Reshape.hw", "Reshape.hw@CB*2"),
    kxn::op_entry<DynFreeOp<T::QuantUint8_TCM>>(kDynName, "Reshape_dyn_free@FB*2"),
    kxn::op_entry<DynFreeOp<T::QuantUint8>>(kDynName, "Reshape_dyn_free@fB*2"),
    kxn::op_entry<DynFreeOp<T::QuantUint16_TCM>>(kDynName, "Reshape_dyn_free@FH*2"),
    kxn::op_entry<DynFreeOp<T::QuantUint16>>(kDynName, "Reshape_dyn_free@fH*2"),
    kxn::op_entry<DynFlatCopyOp<T::QuantUint8>>(kDynName, "Reshape_dyn@FB*2"),
    kxn::op_entry<DynFlatCopyOp<T::QuantUint8>>(kDynName, "Reshape_dyn@fB*2"),
    kxn::op_entry<DynFlatCopyOp<T::QuantUint16>>(kDynName, "Reshape_dyn@FH*2"),
    kxn::op_entry<DynToFlatOp<T::QuantUint8, T::QUint8Crouton>>(kDynName, "Reshape_dyn@fB.cB"),
    kxn::op_entry<DynToFlatOp<T::QuantUint16, T::QUint16Crouton>>(kDynName, "Reshape_dyn@fH.cH"),
    kxn::op_entry<DynToFlatOp<T::QuantUint16, T::QUint16Crouton>>(kDynName, "Reshape_dyn@FH.CH"),
    kxn::op_entry<DynHwOp<T::QUint8Crouton>>("v::Reshape.hw_dyn", "Reshape.hw_dyn@CB*2"),
};
static_assert(std::size(kReshapeOps) == 46, "the reshape file registers 46 implementations");

} // namespace

KXN_OP_FILE("layout/reshape", kReshapeOps)

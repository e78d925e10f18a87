// Flattening an activation into a flat tensor in row-major (batch, height, width, depth) order: a crouton
// input by the crouton-to-flat kernels, a flat input of rank 4 or 5 by a requantizing element loop, and any
// tensor through its element interface into a [1, 1, 1, N] vector.

#include <sys/types.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "code_table.h"
#include "crouton_flat.h"
#include "each_coord.h"
#include "element_access.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/float16.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "reshape_dims.h"

namespace {

using namespace kxn::layout_ops;
using kxn::ops::ImplOp;
namespace T = Tdefs;

constexpr const char *kFile = "flatten";
constexpr int kFailed = -1;

void log_4d(const Tensor &out, const Tensor &in, const Dims4 &d) {
    NN_LOG(11, "%s:44:flatten execute... dims=%zdx%zdx%zdx%zd\n", kFile, ssize_t(d[0]), ssize_t(d[1]), ssize_t(d[2]),
           ssize_t(d[3]));
    NN_LOG(11, "%s:45:in=%p out=%p\n", kFile, static_cast<const void *>(&in), static_cast<const void *>(&out));
    NN_LOG(1, "%s:46:WARNING:flatten reference execute... dims=%zdx%zdx%zdx%zd\n", kFile, ssize_t(d[0]), ssize_t(d[1]),
           ssize_t(d[2]), ssize_t(d[3]));
    NN_LOG(1, "%s:47:WARNING:in=%p out=%p\n", kFile, static_cast<const void *>(&in), static_cast<const void *>(&out));
}
void log_5d(const Tensor &out, const Tensor &in) {
    const auto d = in.get_dims();
    NN_LOG(11, "%s:82:flatten execute... dims=%zdx%zdx%zdx%zdx%zd\n", kFile, ssize_t(d[0]), ssize_t(d[1]),
           ssize_t(d[2]), ssize_t(d[3]), ssize_t(d[4]));
    NN_LOG(11, "%s:83:in=%p out=%p\n", kFile, static_cast<const void *>(&in), static_cast<const void *>(&out));
    NN_LOG(1, "%s:84:WARNING:in=%p out=%p\n", kFile, static_cast<const void *>(&in), static_cast<const void *>(&out));
}

// The output takes dims [1, 1, 1, n]; an output that then cannot hold n elements along its last dim (a
// static output of another shape) is refused before anything is written.
bool set_vector_dims(Tensor &out, std::uint64_t n) {
    const unsigned d[4] = {1, 1, 1, static_cast<unsigned>(n)};
    out.set_valid_dims(d);
    if (out.dim(0) == 1 && out.dim(1) == 1 && out.dim(2) == 1 && out.dim(3) == n) return true;
    NN_LOG_ERROR("%s:50::ERROR:flatten output %ux%ux%ux%u cannot hold %llu elements\n", kFile, out.dim(0), out.dim(1),
                 out.dim(2), out.dim(3), static_cast<unsigned long long>(n));
    return false;
}

// Any 4-D tensor into a [1, 1, 1, N] vector, element by element through both interfaces.
int flatten_impl(Tensor &out, const Tensor &in) {
    if (in.rank() != 4) {
        NN_LOG_ERROR("%s:34::ERROR:Regular flatten wants 4d tensor on input\n", kFile);
        return kFailed;
    }
    if (out.rank() != 4) {
        NN_LOG_ERROR("%s:37::ERROR:Regular flatten wants 4d tensor on output\n", kFile);
        return kFailed;
    }
    const Dims4 d = dims4(in);
    log_4d(out, in, d);
    if (!set_vector_dims(out, count4(d))) return kFailed;
    if (d[0] == 0) return 0;
    kxn::ops::Coords o{};
    kxn::codeop::each_coord(d, [&](const long *i) {
        kxn::ops::write_real(out, 4, o.data(), kxn::ops::read_real(in, 4, i));
        ++o[3];
    });
    return 0;
}

// Any 5-D tensor into a [1, 1, 1, N] vector.
int flatten_5d_impl(Tensor &out, const Tensor &in) {
    if (in.rank() != 5) {
        NN_LOG_ERROR("%s:72::ERROR:5d flatten wants 5d tensor on input\n", kFile);
        return kFailed;
    }
    if (out.rank() != 4) {
        NN_LOG_ERROR("%s:79::ERROR:5d flatten wants 4d tensor on output\n", kFile);
        return kFailed;
    }
    log_5d(out, in);
    std::uint64_t n = 1;
    for (unsigned v : in.get_dims())
        n *= v;
    if (!set_vector_dims(out, n)) return kFailed;
    const auto d = in.get_dims();
    if (d[0] == 0) return 0;
    kxn::ops::Coords i{}, o{};
    for (i[0] = 0; i[0] < long(d[0]); ++i[0])
        for (i[1] = 0; i[1] < long(d[1]); ++i[1])
            for (i[2] = 0; i[2] < long(d[2]); ++i[2])
                for (i[3] = 0; i[3] < long(d[3]); ++i[3])
                    for (i[4] = 0; i[4] < long(d[4]); ++i[4], ++o[3])
                        kxn::ops::write_real(out, 4, o.data(), kxn::ops::read_real(in, 5, i.data()));
    return 0;
}

// A flat input of rank 4 or 5 into a flat 4-D output of the same element type, element i to element i:
// quantized codes requantized to the output's parameters (nearest, ties to even; NaN as -1 before the
// clamp), fp16 values kept.
template <typename E, typename Out, typename In> int flatten_flat(Out &out, const In &in) {
    if constexpr (In::Rank == 5)
        log_5d(out, in);
    else
        log_4d(out, in, dims4(in));
    if constexpr (In::Rank == 4) {
        // Below its max dims the input's elements fill the output's only in part: the output's current dims
        // are the input's carried across, as a reshape carries them, so that only they reach its consumer.
        std::uint32_t cur[4], imax[4], omax[4], dims[4];
        bool below = false;
        for (unsigned k = 0; k < 4; ++k) {
            cur[k] = in.dim(k);
            imax[k] = in.max_dim(k);
            omax[k] = out.max_dim(k);
            below = below || cur[k] != imax[k];
        }
        if (below) {
            if (!reshape_valid_dims(dims, 4, cur, imax, omax)) return kFailed;
            out.set_valid_dims(dims);
        }
    }
    if (in.dim(0) == 0) return 0;
    const std::uint64_t n = elements(in);
    if (out.total_storage_elements() < n) {
        NN_LOG_ERROR("%s:120::ERROR:flatten output of %u elements cannot hold %llu\n", kFile,
                     out.total_storage_elements(), static_cast<unsigned long long>(n));
        return kFailed;
    }
    const auto *src = static_cast<const E *>(in.storage);
    auto *dst = static_cast<E *>(out.storage);
    if constexpr (std::is_same_v<E, Float16>) {
        for (std::uint64_t k = 0; k < n; ++k)
            dst[k] = Float16(static_cast<float>(src[k]));
    } else if constexpr (sizeof(E) == 1) {
        // The loop below, by a table of the 256 codes: the same codes, a copy when it maps each to itself.
        const DTypeScaleOffset q = in.get_dtype_intfc();
        kxn::ops::CodeTable<E> table;
        table.template build<E>(q.scale, q.offset, out.interface_scale_recip(), out.interface_offset());
        table.map(dst, src, n);
    } else {
        const DTypeScaleOffset q = in.get_dtype_intfc();
        const float recip = out.interface_scale_recip(), off = static_cast<float>(out.interface_offset());
        constexpr float lo = std::is_signed_v<E> ? -float(1 << (8 * sizeof(E) - 1)) : 0.0f;
        constexpr float hi =
            std::is_signed_v<E> ? float((1 << (8 * sizeof(E) - 1)) - 1) : float((1 << (8 * sizeof(E))) - 1);
        for (std::uint64_t k = 0; k < n; ++k) {
            const float v = q.scale * static_cast<float>(int(src[k]) - q.offset);
            float r = std::nearbyint(std::fmaf(v, recip, off));
            if (r != r) r = -1.0f;
            dst[k] = static_cast<E>(std::clamp(r, lo, hi));
        }
    }
    return 0;
}

// A crouton input into a flat output of its element type (4-D, or 5-D with the same data): codes copied
// as they are; a quantization mismatch is logged and still copied.
template <bool OnePixel, int Line, typename Out, typename In> int flatten_crouton(Out &out, const In &in) {
    const Dims4 d = dims4(in);
    NN_LOG(11, "%s:%d:flatten execute... dims=%zdx%zdx%zdx%zd\n", kFile, Line, ssize_t(d[0]), ssize_t(d[1]),
           ssize_t(d[2]), ssize_t(d[3]));
    if (in.get_dtype_intfc().dtype != DType::Float16)
        check_same_quant(out, in, kFile, Line + 1, Line + 2, "data_prepare");
    return crouton_to_flat(out, in, OnePixel, FlatKernel::chosen, kFile);
}

int unflatten(Tensor & /*out*/, const Tensor & /*in*/, const Tensor & /*shape*/) {
    NN_LOG_ERROR("%s:227::ERROR:This function is deprecated and should not be used (doesn't do anything).\n", kFile);
    return kFailed;
}

using GenericOp = ImplOp<&flatten_impl, Tensor, Tensor>;
using Generic5dOp = ImplOp<&flatten_5d_impl, Tensor, Tensor>;
using UnflattenOp = ImplOp<&unflatten, Tensor, Tensor, Tensor>;
template <typename O, typename I, bool OnePixel = false>
using CroutonOp = ImplOp<&flatten_crouton<OnePixel, 114, LT<O>, LT<I>>, LT<O>, LT<I>>;
template <typename O, typename I, bool OnePixel = false>
using Crouton5dOp = ImplOp<&flatten_crouton<OnePixel, 155, LT<O>, LT<I>>, LT<O>, LT<I>>;
template <typename O, typename I>
using FlatOp = ImplOp<&flatten_flat<typename O::element_type, LT<O>, LT<I>>, LT<O>, LT<I>>;

constexpr const char *kName = "v::Flatten";

// Crouton-to-flat keys pair main memory with main memory and TCM with TCM, as the surviving rows do.
constexpr kxn::OpImplDef kFlattenOps[] = {
    kxn::op_entry<GenericOp>(kName, "Flatten@t*2"),
    kxn::op_entry<Generic5dOp>("v::Flatten5D", "Flatten5D@t*2"),
    kxn::op_entry<UnflattenOp>("v::UnFlatten5D", "UnFlatten5D@f5f.t"),
    kxn::op_entry<CroutonOp<T::QuantUint8, T::QUint8Crouton, true>>(kName, "Flatten@fB.cB"),
    kxn::op_entry<CroutonOp<T::QuantUint8, T::QUint8Crouton, true>>(kName, "Flatten@FB.CB"),
    kxn::op_entry<CroutonOp<T::QuantInt8, T::QInt8Crouton>>(kName, "Flatten@fb.cb"),
    kxn::op_entry<CroutonOp<T::QuantInt8, T::QInt8Crouton>>(kName, "Flatten@Fb.Cb"),
    kxn::op_entry<CroutonOp<T::QuantUint16, T::QUint16Crouton>>(kName, "Flatten@fH.cH"),
    kxn::op_entry<CroutonOp<T::QuantUint16, T::QUint16Crouton>>(kName, "Flatten@FH.CH"),
    kxn::op_entry<CroutonOp<T::QuantInt16, T::QInt16Crouton>>(kName, "Flatten@fh.ch"),
    kxn::op_entry<CroutonOp<T::QuantInt16, T::QInt16Crouton>>(kName, "Flatten@Fh.Ch"),
    kxn::op_entry<CroutonOp<T::PlainFloat16, T::F16Crouton>>(kName, "Flatten@fe.ce"),
    kxn::op_entry<CroutonOp<T::PlainFloat16, T::F16Crouton>>(kName, "Flatten@Fe.Ce"),
    kxn::op_entry<Crouton5dOp<T::QuantUint8_5D, T::QUint8Crouton, true>>(kName, "Flatten@f5B.cB"),
    kxn::op_entry<Crouton5dOp<T::QuantUint8_5D, T::QUint8Crouton, true>>(kName, "Flatten@F5B.CB"),
    kxn::op_entry<Crouton5dOp<T::QuantInt8_5D, T::QInt8Crouton>>(kName, "Flatten@f5b.cb"),
    kxn::op_entry<Crouton5dOp<T::QuantInt8_5D, T::QInt8Crouton>>(kName, "Flatten@F5b.Cb"),
    kxn::op_entry<Crouton5dOp<T::QuantUint16_5D, T::QUint16Crouton>>(kName, "Flatten@f5H.cH"),
    kxn::op_entry<Crouton5dOp<T::QuantUint16_5D, T::QUint16Crouton>>(kName, "Flatten@F5H.CH"),
    kxn::op_entry<Crouton5dOp<T::PlainFloat16_5D, T::F16Crouton>>(kName, "Flatten@f5e.ce"),
    kxn::op_entry<Crouton5dOp<T::PlainFloat16_5D, T::F16Crouton>>(kName, "Flatten@F5e.Ce"),
    kxn::op_entry<FlatOp<T::QuantUint8, T::QuantUint8>>(kName, "Flatten@FB*2"),
    kxn::op_entry<FlatOp<T::QuantUint8, T::QuantUint8>>(kName, "Flatten@fB*2"),
    kxn::op_entry<FlatOp<T::QuantInt8, T::QuantInt8>>(kName, "Flatten@Fb*2"),
    kxn::op_entry<FlatOp<T::QuantInt8, T::QuantInt8>>(kName, "Flatten@fb*2"),
    kxn::op_entry<FlatOp<T::QuantUint16, T::QuantUint16>>(kName, "Flatten@FH*2"),
    kxn::op_entry<FlatOp<T::QuantUint16, T::QuantUint16>>(kName, "Flatten@fH*2"),
    kxn::op_entry<FlatOp<T::QuantInt16, T::QuantInt16>>(kName, "Flatten@Fh*2"),
    kxn::op_entry<FlatOp<T::QuantInt16, T::QuantInt16>>(kName, "Flatten@fh*2"),
    kxn::op_entry<FlatOp<T::PlainFloat16, T::PlainFloat16>>(kName, "Flatten@Fe*2"),
    kxn::op_entry<FlatOp<T::PlainFloat16, T::PlainFloat16>>(kName, "Flatten@fe*2"),
    kxn::op_entry<FlatOp<T::QuantUint8, T::QuantUint8_5D>>(kName, "Flatten@FB.F5B"),
    kxn::op_entry<FlatOp<T::QuantUint8, T::QuantUint8_5D>>(kName, "Flatten@fB.f5B"),
    kxn::op_entry<FlatOp<T::QuantUint16, T::QuantUint16_5D>>(kName, "Flatten@FH.F5H"),
    kxn::op_entry<FlatOp<T::QuantUint16, T::QuantUint16_5D>>(kName, "Flatten@fH.f5H"),
    kxn::op_entry<FlatOp<T::PlainFloat16, T::PlainFloat16_5D>>(kName, "Flatten@Fe.F5e"),
    kxn::op_entry<FlatOp<T::PlainFloat16, T::PlainFloat16_5D>>(kName, "Flatten@fe.f5e"),
};
static_assert(std::size(kFlattenOps) == 37, "the flatten file registers 37 implementations");

} // namespace

KXN_OP_FILE("layout/flatten", kFlattenOps)

// Broadcast: an input whose dims equal the output's or are 1 repeated along the others, by tile copies
// where the codes move unchanged and by an element loop that requantizes otherwise; and the single-pixel
// bilinear resize that fills a one-block 8-bit crouton with its input pixel, requantized in place on
// request.

#include <sys/types.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <type_traits>

#include "common/requant.h"
#include "crouton_flat.h"
#include "each_coord.h"
#include "element_access.h"
#include "impl_op.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tile_access.h"
#include "relayout/relayout.h"

namespace {

using kxn::layout_ops::Dims4;
using kxn::layout_ops::dims4;
using kxn::layout_ops::LT;
using kxn::ops::ImplOp;
namespace T = Tdefs;

constexpr const char *kFile = "broadcast";
constexpr int kRefused = 7;

// All ones where the input's dim equals the output's, else 0: a differing dim is read at index 0.
struct Masks {
    long m[4];
    Masks(const Dims4 &in, const Dims4 &out) {
        for (unsigned k = 0; k < 4; ++k)
            m[k] = in[k] == out[k] ? -1L : 0L;
    }
};

// An input without elements has nothing to repeat into an output that has some.
bool announce_empty_input(const Dims4 &id, const Dims4 &od) {
    const bool empty_in = id[0] == 0 || id[1] == 0 || id[2] == 0 || id[3] == 0;
    const bool empty_out = od[0] == 0 || od[1] == 0 || od[2] == 0 || od[3] == 0;
    if (empty_in && !empty_out)
        NN_LOG_ERROR("%s:52::ERROR:Broadcast input %ux%ux%ux%u has no element to repeat into %ux%ux%ux%u\n", kFile,
                     id[0], id[1], id[2], id[3], od[0], od[1], od[2], od[3]);
    return empty_in && !empty_out;
}

// f(output coords, input coords) over the output, depth innermost.
template <typename F> void for_each_output(const Dims4 &od, const Masks &mk, F &&f) {
    long i[4];
    kxn::codeop::each_coord(od, [&](const long *o) {
        for (unsigned k = 0; k < 4; ++k)
            i[k] = o[k] & mk.m[k];
        f(o, i);
    });
}

int broadcast_impl(Tensor &out, const Tensor &in) {
    const Dims4 id = dims4(in), od = dims4(out);
    if (announce_empty_input(id, od)) return kRefused;
    const unsigned orank = std::min(4u, out.rank()), irank = std::min(4u, in.rank());
    for_each_output(od, Masks(id, od), [&](const long *o, const long *i) {
        kxn::ops::write_real(out, orank, o, kxn::ops::read_real(in, irank, i));
    });
    return 0;
}

// Output code of real v: nearest even of fma(v, 1 / out_scale, out_offset), clamped to the code range (NaN
// as 0), or saturated to 32 bits for signed 32-bit codes.
template <typename E> E requantized(float v, float recip, float off) {
    float r = std::nearbyint(std::fmaf(v, recip, off));
    if (r != r) return E(0);
    if constexpr (std::is_same_v<E, std::int32_t>) {
        if (r >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
        if (r < -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
        return static_cast<std::int32_t>(r);
    } else {
        return static_cast<E>(std::clamp(r, 0.0f, float(std::numeric_limits<E>::max())));
    }
}

template <typename X, bool Quantized> int broadcast_tile_impl(LT<X> &out, const LT<X> &in) {
    using E = typename X::element_type;
    constexpr unsigned ES = sizeof(E);
    const Dims4 id = dims4(in), od = dims4(out);
    NN_LOG(11, "%s:57:Broadcast.... in: (%zd, %zd, %zd %zd) out: (%zd, %zd, %zd %zd) %s \n", kFile, ssize_t(id[0]),
           ssize_t(id[1]), ssize_t(id[2]), ssize_t(id[3]), ssize_t(od[0]), ssize_t(od[1]), ssize_t(od[2]),
           ssize_t(od[3]), __PRETTY_FUNCTION__);
    if (announce_empty_input(id, od)) return kRefused;
    const Masks mk(id, od);
    const DTypeScaleOffset qi = in.get_dtype_intfc(), qo = out.get_dtype_intfc();
    bool same = true;
    if constexpr (Quantized) same = qi.scale == qo.scale && qi.offset == qo.offset;
    if (same) {
        // The tile copy replicates axes of size 1 only; another differing dim is read at index 0 here.
        bool tiles = true;
        for (unsigned k = 0; k < 4; ++k)
            tiles = tiles && (id[k] == od[k] || id[k] == 1);
        if (tiles) {
            using kxn::tileExt_priv::TILE_SUPPORTED;
            if (!(out.tile_support_bits() & TILE_SUPPORTED) || !(in.tile_support_bits() & TILE_SUPPORTED)) {
                NN_LOG_ERROR("%s:61::ERROR:Broadcast tile copy is not supported by these tensors\n", kFile);
                return kRefused;
            }
            return tileExt::raw_copy_by_tiles<ES>(out, in, kxn::tileExt_priv::TILE_BROADCAST) == 0 ? 0 : kRefused;
        }
        for_each_output(od, mk, [&](const long *o, const long *i) {
            std::memcpy(out.element_addr0(4, o), const_cast<LT<X> &>(in).element_addr0(4, i), ES);
        });
        return 0;
    }
    if constexpr (Quantized) {
        const float in_scale = qi.scale, recip = out.interface_scale_recip(), off = float(out.interface_offset());
        const int in_off = qi.offset;
        for_each_output(od, mk, [&](const long *o, const long *i) {
            const E q = *static_cast<const E *>(const_cast<LT<X> &>(in).element_addr0(4, i));
            const float v = in_scale * static_cast<float>(static_cast<long long>(q) - in_off);
            *static_cast<E *>(out.element_addr0(4, o)) = requantized<E>(v, recip, off);
        });
    }
    return 0;
}

// The pixel at the start of each input depth block over every position of the output's single block row
// and column; then, on request, every byte of those blocks requantized in place by the given words.
int broadcast_1x1x1xd_to_1xnxnxd(LT<T::QUint8Crouton> &out, const LT<T::QUint8Crouton> &in, const Tensor &words) {
    const Dims4 id = dims4(in), od = dims4(out);
    const unsigned *OP = out.shape_ptr->padded_dims, *IP = in.shape_ptr->padded_dims;
    const std::uint8_t *ip = in.shape_ptr->pad_offsets, *op = out.shape_ptr->pad_offsets;
    const unsigned d = id[3], blocks = (d + 31) / 32;
    // One output block per depth block, and the input pixel at the origin of its blocks.
    const bool fits = id[0] == 1 && id[1] == 1 && id[2] == 1 && OP[0] == 1 && OP[1] == 8 && OP[2] == 8 &&
                      OP[3] / 32 >= blocks && IP[3] / 32 >= blocks && ip[0] == 0 && ip[1] == 0 && ip[2] == 0 &&
                      ip[3] == 0 && op[3] == 0 && od[3] == d;
    if (!fits) {
        NN_LOG_ERROR("%s:140::ERROR:crouton_broadcast serves one 1x1x1xd pixel into one 8x8 block, not %ux%ux%ux%u "
                     "into %ux%ux%ux%u\n",
                     kFile, id[0], id[1], id[2], id[3], od[0], od[1], od[2], od[3]);
        return kRefused;
    }
    if (words.total_storage_elements() < 3 || words.valid_storage_elements() < 3) {
        NN_LOG_ERROR("%s:145::ERROR:crouton_broadcast needs three requantize words\n", kFile);
        return kRefused;
    }
    std::int32_t w[3];
    std::memcpy(w, const_cast<Tensor &>(words).raw_data(), sizeof w);
    if (d == 0) return 0;
    auto *const *ob = reinterpret_cast<std::uint8_t *const *>(out.storage);
    auto *const *ib = reinterpret_cast<const std::uint8_t *const *>(in.storage);
    kxn::broadcast_pixel_crouton_b(ob, ib, blocks);
    if (w[0] != 0) kxn::requantize_crouton_u8(ob, ob, blocks, std::uint32_t(w[1]), std::uint32_t(w[2]));
    return 0;
}

template <typename X, bool Q> using Tile = ImplOp<&broadcast_tile_impl<X, Q>, LT<X>, LT<X>>;
using Gen = ImplOp<&broadcast_impl, Tensor, Tensor>;
using Pixel = ImplOp<&broadcast_1x1x1xd_to_1xnxnxd, LT<T::QUint8Crouton>, LT<T::QUint8Crouton>, Tensor>;

constexpr const char *kName = "v::Broadcast";

constexpr kxn::OpImplDef kBroadcastOps[] = {
    kxn::op_entry<Pixel>("v::ResizeBilinear.crouton_broadcast", "ResizeBilinear.crouton_broadcast@cB*2.fi"),
    kxn::op_entry<Pixel>("v::ResizeBilinear.crouton_broadcast.tcm", "ResizeBilinear.crouton_broadcast.tcm@CB*2.fi"),
    kxn::op_entry<Gen>(kName, "Broadcast@t*2"),
    kxn::op_entry<Tile<T::QuantUint8, true>>(kName, "Broadcast@fB*2"),
    kxn::op_entry<Tile<T::QuantUint8, true>>(kName, "Broadcast@FB*2"),
    kxn::op_entry<Tile<T::QUint8Crouton, true>>(kName, "Broadcast@cB*2"),
    kxn::op_entry<Tile<T::QUint8Crouton, true>>(kName, "Broadcast@CB*2"),
    kxn::op_entry<Tile<T::QuantUint16, true>>(kName, "Broadcast@fH*2"),
    kxn::op_entry<Tile<T::QuantUint16, true>>(kName, "Broadcast@FH*2"),
    kxn::op_entry<Tile<T::QUint16Crouton, true>>(kName, "Broadcast@cH*2"),
    kxn::op_entry<Tile<T::QUint16Crouton, true>>(kName, "Broadcast@CH*2"),
    kxn::op_entry<Tile<T::PlainFloat, false>>(kName, "Broadcast@ff*2"),
    kxn::op_entry<Tile<T::PlainFloat, false>>(kName, "Broadcast@Ff*2"),
    kxn::op_entry<Tile<T::QuantInt32, true>>(kName, "Broadcast@fs*2"),
    kxn::op_entry<Tile<T::QuantInt32, true>>(kName, "Broadcast@Fs*2"),
    kxn::op_entry<Tile<T::Int32, false>>(kName, "Broadcast@fi*2"),
    kxn::op_entry<Tile<T::Int32, false>>(kName, "Broadcast@Fi*2"),
    kxn::op_entry<Tile<T::PlainFloat16, false>>(kName, "Broadcast@fe*2"),
    kxn::op_entry<Tile<T::PlainFloat16, false>>(kName, "Broadcast@Fe*2"),
    kxn::op_entry<Tile<T::F16Crouton, false>>(kName, "Broadcast@ce*2"),
    kxn::op_entry<Tile<T::F16Crouton, false>>(kName, "Broadcast@Ce*2"),
};
static_assert(std::size(kBroadcastOps) == 21, "the broadcast file registers 21 implementations");

} // namespace

KXN_OP_FILE("layout/broadcast", kBroadcastOps)

// The 8-bit top-k for k up to 256 in three depth ranges: rows of 256 to 65,536 codes (Top256), of 129 to 256
// (N256) and of 1 to 128 (N128). A row is taken in tiles of 256 keys held in byte planes (code, position in
// the tile, tile number), each tile sorted by a bitonic network and merged into the running best 256, so that
// the key order is the family's order with the larger index first among equal codes. Past a short row N128 writes
// the empty entry (code 0, or 255 in the smallest form, index 0) and N256 leaves the positions as they were.
// A row outside a form's depth range or a k outside its range is refused. Past the first tile only the codes
// that can still enter the first k are sorted: the running tile's k-th key bounds them.

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "bitonic/bitonic.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "topk_common.h"
#include "topk_ops.h"

namespace kxn::ops::topk {

namespace {

struct Range {
    std::uint64_t min_depth, max_depth, max_k;
};
constexpr Range range_of(Tile t) {
    return t == Tile::top256 ? Range{256, 65536, 256} : t == Tile::n256 ? Range{129, 256, 256} : Range{1, 128, 128};
}

// A tile's byte planes (values, positions, tile number) from `n` codes of the row, the other lanes the weakest
// key (all planes 0). The smallest forms hold 255 - code, so that one descending order serves both forms: the
// extreme code first, and among equal codes the larger (tile, position), the larger depth index.
template <bool Largest>
void build_tile(std::uint8_t *tile, const std::uint8_t *codes, std::uint64_t n, std::uint8_t t) {
    for (std::uint32_t i = 0; i < 256; ++i) {
        const bool real = i < n;
        tile[i] = real ? (Largest ? codes[i] : std::uint8_t(255 - codes[i])) : 0;
        tile[256 + i] = real ? std::uint8_t(i) : 0;
        tile[512 + i] = real ? t : 0;
    }
}

} // namespace

template <bool Largest, Tile Form, typename V, typename I, typename X, typename KT>
int topk_planes(V &values, I &indices, const X &data, const KT &kt) {
    std::int64_t k = 0;
    if (!k_of(kt, k)) return kRefused;
    constexpr Range r = range_of(Form);
    const std::uint64_t B = extent(data, 0), H = extent(data, 1), W = extent(data, 2), D = extent(data, 3);
    bool ok = D >= r.min_depth && D <= r.max_depth && k >= 1 && std::uint64_t(k) <= r.max_k && storage_holds(data);
    for (const Tensor *t : {static_cast<const Tensor *>(&values), static_cast<const Tensor *>(&indices)})
        ok = ok && extent(*t, 0) >= B && extent(*t, 1) >= H && extent(*t, 2) >= W &&
             extent(*t, 3) >= std::uint64_t(k) && storage_holds(*t);
    if (!ok) {
        NN_LOG_ERROR("%s:%d::ERROR:top-%lld of rows of %llu: this form takes rows of %llu to %llu, k up to %llu and "
                     "outputs that hold them\n",
                     kFile, __LINE__, static_cast<long long>(k), static_cast<unsigned long long>(D),
                     static_cast<unsigned long long>(r.min_depth), static_cast<unsigned long long>(r.max_depth),
                     static_cast<unsigned long long>(r.max_k));
        return kRefused;
    }
    const std::uint8_t *in = data_of(data);
    std::uint8_t *vo = data_of(values);
    std::int32_t *io = data_of(indices);
    const std::uint64_t written = std::min(std::uint64_t(k), D);
    // The merge levels whose entries must be exact (the network runs them all).
    const std::uint64_t exact = D <= 255 ? D : std::uint64_t(k);
    std::int32_t levels = 0;
    while ((std::uint64_t(1) << levels) < exact)
        ++levels;
    alignas(128) std::uint8_t run[768], fresh[768];
    const auto sort = [levels](std::uint8_t *t) {
        topk_sort_planes3(t, t + 128, t + 256, t + 384, t + 512, t + 640, levels);
    };
    for (std::uint64_t b = 0; b < B; ++b)
        for (std::uint64_t h = 0; h < H; ++h)
            for (std::uint64_t w = 0; w < W; ++w) {
                const std::uint8_t *row = in + row_at(data, b, h, w);
                build_tile<Largest>(run, row, std::min<std::uint64_t>(256, D), 0);
                sort(run);
                // Past the first tile only the codes that can still enter the first k are sorted and merged. The
                // running tile's k-th key bounds them: a later code has a larger depth index than every key
                // kept so far, so it enters when its value reaches that key's value, and never otherwise. They
                // gather in a fresh tile, sorted and merged when full and at the row's end; each merge raises
                // the bound.
                std::uint32_t pending = 0;
                std::uint8_t bound = run[written - 1];
                const auto flush = [&] {
                    std::fill(fresh + pending, fresh + 256, 0);
                    std::fill(fresh + 256 + pending, fresh + 512, 0);
                    std::fill(fresh + 512 + pending, fresh + 768, 0);
                    sort(fresh);
                    topk_merge_planes3(run, fresh);
                    pending = 0;
                    bound = run[written - 1];
                };
                for (std::uint64_t d = 256; d < D; ++d) {
                    const std::uint8_t v = Largest ? row[d] : std::uint8_t(255 - row[d]);
                    if (v < bound) continue;
                    fresh[pending] = v;
                    fresh[256 + pending] = std::uint8_t(d);
                    fresh[512 + pending] = std::uint8_t(d >> 8);
                    if (++pending == 256) flush();
                }
                if (pending > 0) flush();
                std::uint8_t *vr = vo + row_at(values, b, h, w);
                std::int32_t *ir = io + row_at(indices, b, h, w);
                for (std::uint64_t j = 0; j < written; ++j) {
                    vr[j] = Largest ? run[j] : std::uint8_t(255 - run[j]);
                    ir[j] = std::int32_t(run[512 + j]) * 256 + run[256 + j];
                }
                if constexpr (Form == Tile::n128)
                    for (std::uint64_t j = written; j < std::uint64_t(k); ++j)
                        vr[j] = Largest ? 0 : 255, ir[j] = 0;
            }
    return 0;
}

// The Top256 rows of the bench.
template int topk_planes<true, Tile::top256>(ConcreteTensor<Tdefs::QuantUint8> &, Ints &,
                                             const ConcreteTensor<Tdefs::QuantUint8> &, const Ints &);

} // namespace kxn::ops::topk

namespace {

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;
using B8 = CT<QuantUint8>;
using B8T = CT<QuantUint8_TCM>;
using Ints = CT<Int32>;
using IntsT = CT<Int32_TCM>;
namespace tk = kxn::ops::topk;
using tk::Tile;

template <bool L, Tile F, typename V, typename I, typename X, typename KT>
using PlanesOp = kxn::ops::MultiImplOp<&tk::topk_planes<L, F, V, I, X, KT>, 2, V, I, X, KT>;

// Per form: the plain key, the memory classes of values and data, the ".tcm" twins (data and indices in TCM,
// k in either class) and the smallest form.
#define KXN_TOPK_PLANES_FORM(F, NAME)                                                                                  \
    kxn::op_entry<PlanesOp<true, F, B8, Ints, B8, Ints>>("v::" NAME, NAME "@fB.fi.fB.fi"),                             \
        kxn::op_entry<PlanesOp<true, F, B8, Ints, B8T, Ints>>("v::" NAME, NAME "@fB.fi.FB.fi"),                        \
        kxn::op_entry<PlanesOp<true, F, B8T, Ints, B8, Ints>>("v::" NAME, NAME "@FB.fi.fB.fi"),                        \
        kxn::op_entry<PlanesOp<true, F, B8T, Ints, B8T, Ints>>("v::" NAME, NAME "@FB.fi.FB.fi"),                       \
        kxn::op_entry<PlanesOp<true, F, B8T, IntsT, B8T, Ints>>("v::" NAME ".tcm", NAME ".tcm@FB.Fi.FB.fi"),           \
        kxn::op_entry<PlanesOp<true, F, B8T, IntsT, B8T, IntsT>>("v::" NAME ".tcm", NAME ".tcm@FB.Fi.FB.Fi"),          \
        kxn::op_entry<PlanesOp<false, F, B8, Ints, B8, Ints>>("v::" NAME "_smallest", NAME "_smallest@fB.fi.fB.fi")

constexpr kxn::OpImplDef kTopkPlanesOps[] = {
    KXN_TOPK_PLANES_FORM(Tile::top256, "Top256"),
    KXN_TOPK_PLANES_FORM(Tile::n128, "Top256_N128"),
    KXN_TOPK_PLANES_FORM(Tile::n256, "Top256_N256"),
};
static_assert(std::size(kTopkPlanesOps) == 21);

#undef KXN_TOPK_PLANES_FORM

} // namespace

KXN_OP_FILE("topk/topk_planes", kTopkPlanesOps)

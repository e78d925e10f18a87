// Non-zero: the coordinates of the elements that are not zero, in row-major order, as N entries of k
// Int32 coordinates; entries past the count repeat the last one, and no non-zero element gives -1
// everywhere. The scatter forms write [N][k], the sort-compaction forms [k][N] with the positions gathered
// to the front of each 32-lane vector by a bitonic sort; the reference form works through interfaces.
//
// The count is data: more non-zero elements than N stop at N entries, and nothing is written outside the
// output. A k above 4 is refused.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "bitonic/bitonic.h"
#include "common/vstore.h"
#include "each_coord.h"
#include "element_access.h"
#include "impl_op.h"
#include "index/index.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "kxn/tensor_types.h"

namespace {

namespace ki = kxn::index;
using namespace Tdefs;

constexpr const char *kFile = "nonzero";

enum class Layout { Rows, Columns }; // [N][k] or [k][N]
enum class Decoder { General, Fast };

bool powers_of_two(const std::uint32_t *d) {
    for (unsigned k = 0; k < 4; ++k)
        if (d[k] == 0 || (d[k] & (d[k] - 1)) != 0) return false;
    return true;
}

// The sort-compaction gather: per 64 lanes, two vectors of 32 keys (the linear index of a non-zero lane,
// all ones for the others) sorted ascending, their first counts the lanes' indices in order.
template <typename C, typename Pred>
std::size_t positions_by_sort(std::uint32_t *lin, std::size_t max_out, const C *in, std::size_t n, Pred &&nz) {
    alignas(128) std::uint32_t a[32], b[32];
    std::size_t found = 0;
    for (std::size_t base = 0; base < n && found < max_out; base += 64) {
        kxn::VexaVector va{}, vb{};
        std::uint32_t ca = 0, cb = 0;
        for (std::uint32_t l = 0; l < 64; ++l) {
            const std::size_t at = base + l;
            const bool on = at < n && nz(in[at]);
            kxn::bitonic::set_key(l < 32 ? va : vb, l % 32, on ? static_cast<std::uint32_t>(at) : 0xFFFFFFFFu);
            (l < 32 ? ca : cb) += on ? 1 : 0;
        }
        bitonic_sort_words(a, b, 0, &va, &vb);
        for (std::uint32_t i = 0; i < ca && found < max_out; ++i)
            lin[found++] = a[i];
        for (std::uint32_t i = 0; i < cb && found < max_out; ++i)
            lin[found++] = b[i];
    }
    return found;
}

template <typename In, bool Fp16>
std::size_t find_positions(std::vector<std::uint32_t> &lin, std::size_t max_out, const ConcreteTensor<In> &in,
                           std::size_t n, bool by_sort) {
    using E = typename In::element_type;
    const void *raw = const_cast<ConcreteTensor<In> &>(in).raw_data();
    lin.resize(max_out);
    if constexpr (Fp16) {
        const auto *p = static_cast<const std::uint16_t *>(raw);
        if (by_sort)
            return positions_by_sort(lin.data(), max_out, p, n, [](std::uint16_t c) { return (c & 0x7FFF) != 0; });
        return ki::nonzero_positions_f16(lin.data(), max_out, p, n);
    } else if constexpr (sizeof(E) == 1) {
        const auto *p = static_cast<const std::uint8_t *>(raw);
        const auto zero = static_cast<std::uint8_t>(in.interface_offset());
        if (by_sort) return positions_by_sort(lin.data(), max_out, p, n, [zero](std::uint8_t c) { return c != zero; });
        return ki::nonzero_positions_u8(lin.data(), max_out, p, n, zero);
    } else {
        const auto *p = static_cast<const std::uint16_t *>(raw);
        const auto zero = static_cast<std::uint16_t>(in.interface_offset());
        if (by_sort) return positions_by_sort(lin.data(), max_out, p, n, [zero](std::uint16_t c) { return c != zero; });
        return ki::nonzero_positions_u16(lin.data(), max_out, p, n, zero);
    }
}

} // namespace

// The vector forms: the output cleared, the first N non-zero positions decoded into the layout, the tail
// entries copied from the last, or -1 everywhere when there is none.
template <typename Out, typename In, Layout L, Decoder Dec, bool Fp16>
int nonzero_vector_impl(ConcreteTensor<Out> &out, const ConcreteTensor<In> &in) {
    unsigned od[4], id[4];
    if (!kxn::ops::rank4_dims(out, od) || !kxn::ops::rank4_dims(in, id)) return kxn::ops::kUnsupported;
    const std::uint64_t entries = L == Layout::Rows ? od[2] : od[3], k = L == Layout::Rows ? od[3] : od[2];
    const std::uint64_t n = std::uint64_t{id[0]} * id[1] * id[2] * id[3];
    if (k > 4 || entries * k * 4 > out.total_storage_bytes() ||
        n * sizeof(typename In::element_type) > in.total_storage_bytes() || n > UINT32_MAX) {
        NN_LOG_ERROR("%s:80::ERROR:non-zero output of %llu entries of %llu coordinates is not supported\n", kFile,
                     static_cast<unsigned long long>(entries), static_cast<unsigned long long>(k));
        return kxn::ops::kUnsupported;
    }
    auto *o = static_cast<std::int32_t *>(out.raw_data());
    std::memset(o, 0, out.total_storage_bytes());
    if (k == 0) return 0;
    std::vector<std::uint32_t> lin;
    const std::size_t count = find_positions<In, Fp16>(lin, entries, in, n, L == Layout::Columns);
    if (count == 0) {
        std::memset(o, 0xFF, out.total_storage_bytes());
        return 0;
    }
    const std::uint32_t dims[4] = {id[0], id[1], id[2], id[3]};
    const std::size_t es = L == Layout::Rows ? k : 1, cs = L == Layout::Rows ? 1 : entries;
    const auto first = static_cast<std::uint32_t>(4 - k);
    if (Dec == Decoder::Fast && powers_of_two(dims))
        ki::nonzero_decode_fast(o, es, cs, lin.data(), count, dims, first);
    else
        ki::nonzero_decode_general(o, es, cs, lin.data(), count, dims, first);
    for (std::size_t e = count; e < entries; ++e)
        for (std::size_t j = 0; j < k; ++j)
            o[e * es + j * cs] = o[(count - 1) * es + j * cs];
    return 0;
}

// The reference form: k from the input's dims, entries at (0, 0, e, j) of the output, elements whose real
// value is neither 0 nor NaN.
int nonZero_reference_impl(Tensor &out, const Tensor &in) {
    NN_LOG(1, "%s:49:WARNING:Running reference implementation for nonZero op...\n", kFile);
    std::uint64_t d[4] = {1, 1, 1, 1};
    const unsigned r = in.rank();
    if (r > 4 || out.rank() != 4) return kxn::ops::kUnsupported;
    for (unsigned i = 0; i < r; ++i)
        d[i] = in.dim(i);
    const unsigned k = d[0] != 1 ? 4 : d[1] != 1 ? 3 : d[2] != 1 ? 2 : 1;
    const std::uint64_t entries = out.dim(2);
    if (out.dim(3) < k || out.dim(0) == 0 || out.dim(1) == 0) return kxn::ops::kUnsupported;
    std::uint64_t count = 0;
    kxn::ops::Coords o{};
    // The walk ends once the output's entries are full.
    kxn::codeop::each_coord(d, [&](const long *c) {
        if (count >= entries) return false;
        const float v = kxn::ops::read_real(in, r, c);
        if (v == 0.0f || std::isnan(v)) return true;
        o[2] = static_cast<long>(count++);
        for (unsigned j = 0; j < k; ++j) {
            o[3] = j;
            kxn::ops::write_real(out, 4, o.data(), static_cast<float>(c[4 - k + j]));
        }
        return true;
    });
    if (count == 0) {
        const unsigned od[4] = {out.dim(0), out.dim(1), out.dim(2), out.dim(3)};
        kxn::codeop::each_coord(od, [&](const long *e) { kxn::ops::write_real(out, 4, e, -1.0f); });
        return 0;
    }

    kxn::ops::Coords src{};
    src[2] = static_cast<long>(count - 1);
    o = kxn::ops::Coords{};
    for (std::uint64_t e = count; e < entries; ++e)
        for (unsigned j = 0; j < k; ++j) {
            o[2] = static_cast<long>(e), o[3] = j, src[3] = j;
            kxn::ops::write_real(out, 4, o.data(), kxn::ops::read_real(out, 4, src.data()));
        }
    return 0;
}

namespace {

template <typename Out, typename In, Layout L, Decoder D, bool F>
using NzOp = kxn::ops::ImplOp<&nonzero_vector_impl<Out, In, L, D, F>, ConcreteTensor<Out>, ConcreteTensor<In>>;
constexpr Layout R = Layout::Rows, Cl = Layout::Columns;
constexpr Decoder G = Decoder::General, Fa = Decoder::Fast;
using I = Int32_TCM;
using U8 = QuantUint8_TCM;
using U16 = QuantUint16_TCM;
using H = PlainFloat16_TCM;

// clang-format off
constexpr kxn::OpImplDef kNonZeroOps[] = {
    kxn::op_entry<kxn::ops::ImplOp<&nonZero_reference_impl, Tensor, Tensor>>("v::NonZero.ref", "NonZero.ref@t*2"),
    kxn::op_entry<NzOp<I, U8, R, G, false>>("v::NonZero", "NonZero@Fi.FB"),
    kxn::op_entry<NzOp<QuantInt32_TCM, U8, R, G, false>>("v::NonZero", "NonZero@Fs.FB"),
    kxn::op_entry<NzOp<I, U16, R, G, false>>("v::NonZero", "NonZero@Fi.FH"),
    kxn::op_entry<NzOp<I, H, R, G, true>>("v::NonZero", "NonZero@Fi.Fe"),
    kxn::op_entry<NzOp<I, U8, R, Fa, false>>("v::NonZero.fast", "NonZero.fast@Fi.FB"),
    kxn::op_entry<NzOp<I, U16, R, Fa, false>>("v::NonZero.fast", "NonZero.fast@Fi.FH"),
    kxn::op_entry<NzOp<I, H, R, Fa, true>>("v::NonZero.fast", "NonZero.fast@Fi.Fe"),
    kxn::op_entry<NzOp<I, U8, Cl, G, false>>("v::NonZero.non.tcm", "NonZero.non.tcm@Fi.FB"),
    kxn::op_entry<NzOp<I, U16, Cl, G, false>>("v::NonZero.non.tcm", "NonZero.non.tcm@Fi.FH"),
    kxn::op_entry<NzOp<I, H, Cl, G, true>>("v::NonZero.non.tcm", "NonZero.non.tcm@Fi.Fe"),
    kxn::op_entry<NzOp<I, U8, Cl, Fa, false>>("v::NonZero.non.tcm.fast", "NonZero.non.tcm.fast@Fi.FB"),
    kxn::op_entry<NzOp<I, U16, Cl, Fa, false>>("v::NonZero.non.tcm.fast", "NonZero.non.tcm.fast@Fi.FH"),
    kxn::op_entry<NzOp<I, H, Cl, Fa, true>>("v::NonZero.non.tcm.fast", "NonZero.non.tcm.fast@Fi.Fe"),
};
// clang-format on
static_assert(std::size(kNonZeroOps) == 14, "the reference form and 13 vector forms");

} // namespace

KXN_OP_FILE("gather/nonzero", kNonZeroOps)

// 8-bit table lookup: every code of a tensor replaced by its entry in a 256-byte table that the graph
// carries (u8_lookup_table, see tablegen.h), flat or crouton, and the composition of two tables into one.
// An 8-bit smooth activation (sigmoid, tanh, gelu, ...) runs as one of these lookups.

#include <cstdint>

#include "clip_ops.h"
#include "code_op.h"
#include "crouton_grid.h"
#include "kxn/concrete_tensor.h"
#include "kxn/dyn_validation.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "lut/lut.h"
#include "tablegen.h"

namespace {

using namespace kxn::codeop;
using Flat8 = ConcreteTensor<Tdefs::QuantUint8>;
constexpr const char *kFile = "tablegen";
constexpr unsigned kTableBytes = 256;

// The table's bytes, when its storage holds all 256 (null, logged, otherwise).
const std::uint8_t *table_bytes(const Flat8 &t) {
    if (storage_elements(t) < kTableBytes) {
        NN_LOG_ERROR("%s:%d::ERROR:lookup table holds %llu bytes of 256\n", kFile, __LINE__,
                     static_cast<unsigned long long>(storage_elements(t)));
        return nullptr;
    }
    return static_cast<const std::uint8_t *>(t.storage);
}

template <typename T> kxn::lut_crouton_desc lut_desc(const T &t, unsigned b, unsigned width, const Tensor &in) {
    const unsigned *P = t.shape_ptr->padded_dims;
    const std::uint32_t chunks = P[3] / 32, per_row = P[2] / 8 * chunks;
    return {t.blocktab_ptr() + std::size_t(b) * (P[1] / 8) * per_row, chunks, per_row, width, in.dim(1), in.dim(3)};
}

// The crouton kernel addresses blocks from each grid's origin: out's rows from its first block row and
// both tensors' columns from the same left padding. It may run when those blocks exist and the batch and
// depth paddings are zero (the kernel does not apply them).
template <typename T> bool lut_grid_fits(const T &out, const T &in) {
    const auto *po = out.shape_ptr->pad_offsets, *pi = in.shape_ptr->pad_offsets;
    const unsigned *Po = out.shape_ptr->padded_dims, *Pi = in.shape_ptr->padded_dims;
    if (po[0] != 0 || pi[0] != 0 || po[3] != 0 || pi[3] != 0) return false;
    const unsigned B = in.dim(0), H = in.dim(1), cover = in.dim(2) + pi[2];
    const std::uint32_t chunks = kxn::ops::depth_chunks(in.dim(3));
    const auto holds = [&](const unsigned *P, unsigned rows) {
        return P[0] >= B && P[1] >= rows && P[2] >= (cover + 7) / 8 * 8 && P[3] / 32 >= chunks;
    };
    return holds(Po, H) && holds(Pi, H + pi[1]);
}

} // namespace

// Flat lookup over the input's codes (which the output's storage must hold as well).
template <typename T> int table_lookup_impl_vexa(T &out, const T &in, const Flat8 &table) {
    const std::uint8_t *t = table_bytes(table);
    if (t == nullptr) return kBadShape;
    if constexpr (T::layout_type::family == Ldefs::Family::Flat) {
        std::uint32_t n = 0;
        if (!flat_walk_fits(out, in, kFile, n)) return kBadShape;
        if (n != 0)
            kxn::vexa_table_lookup_flat_u8(static_cast<std::uint8_t *>(out.storage),
                                           static_cast<const std::uint8_t *>(in.storage), t, n);
        return 0;
    } else {
        for (unsigned k = 0; k < 4; ++k)
            if (out.dim(k) != in.dim(k)) {
                NN_LOG_ERROR("%s:204::ERROR:Oops: bad dims for table lookup\n", kFile);
                return 255;
            }
        const auto *po = out.shape_ptr->pad_offsets, *pi = in.shape_ptr->pad_offsets;
        const bool origin = po[1] == 0 && pi[2] == po[2];
        if (origin && lut_grid_fits(out, in)) {
            const unsigned cover = in.dim(2) + pi[2];
            for (unsigned b = 0; b < in.dim(0); ++b) {
                const kxn::lut_crouton_desc od = lut_desc(out, b, cover, in);
                kxn::lut_crouton_desc id = lut_desc(in, b, cover, in);
                // Whole block rows of top padding are skipped here; the kernel takes the rest (0 to 7 rows).
                id.blocks += std::size_t(pi[1] / 8) * id.blocks_per_row;
                kxn::vexa_table_lookup_crouton_u8(&od, &id, t, pi[1] % 8, 8);
            }
            return 0;
        }
        if (!origin && GetLogPriorityLevel() > 0)
            nyradsp_log(1, "%s:213:WARNING:Oops: bad origin in tablelookup, bailing to tile impl...\n", kFile);
        tile_walk(out, in, 8, 8, 0, 0, [t](void *o, const void *i) {
            kxn::vexa_table_lookup_flat_u8(static_cast<std::uint8_t *>(o), static_cast<const std::uint8_t *>(i), t,
                                           2048);
        });
        return 0;
    }
}

// Element by element through each tensor's own layout.
template <typename T> int table_lookup_impl(T &out, const T &in, const Flat8 &table) {
    const std::uint8_t *t = table_bytes(table);
    if (t == nullptr) return kBadShape;
    unsigned long e[4];
    if (!ref_walk_fits(out, in, kFile, e)) return kBadShape;
    each_coord(e, [&](const long *c) { *out.element_ptr(4, c) = t[kxn::u8_lookup_index(*in.element_ptr(4, c))]; });
    return 0;
}

// out(c) = second(first(c)): the first input applies first.
int merge_table_impl(Flat8 &out, const Flat8 &first, const Flat8 &second) {
    const std::uint8_t *a = table_bytes(first), *b = table_bytes(second);
    if (a == nullptr || b == nullptr || storage_elements(out) < kTableBytes) {
        if (a != nullptr && b != nullptr)
            NN_LOG_ERROR("%s:%d::ERROR:merged table output holds fewer than 256 bytes\n", kFile, __LINE__);
        return kBadShape;
    }
    std::uint8_t merged[kTableBytes];
    for (unsigned c = 0; c < kTableBytes; ++c)
        merged[kxn::u8_lookup_index(c)] = b[kxn::u8_lookup_index(a[kxn::u8_lookup_index(c)])];
    auto *o = static_cast<std::uint8_t *>(out.storage);
    for (unsigned k = 0; k < kTableBytes; ++k)
        o[k] = merged[k];
    return 0;
}

template <typename T> int validate_table_lookup(T &out, const T &in, const Flat8 &) {
    return unary_validation(out, in);
}

namespace {

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;

// The placement of the aligned lookup's output was settled when the graph was prepared.
int table_aligned_alloc() {
    return 0;
}

template <typename T> using Vexa = CodeOp<&table_lookup_impl_vexa<CT<T>>, 4>;
template <typename T> using Ref = CodeOp<&table_lookup_impl<CT<T>>, 4>;
template <typename T>
using Dyn = CodeOp<&kxn::dyn_validation_general<&table_lookup_impl_vexa<CT<T>>, &validate_table_lookup<CT<T>>>::
                       template wrapper_impl<CT<T> &, const CT<T> &, const Flat8 &>,
                   4>;

constexpr kxn::OpImplDef kTableOps[] = {
    kxn::op_entry<Vexa<QuantUint8>>("v::TableLookup", "TableLookup@fB*3"),
    kxn::op_entry<Vexa<QuantUint8_TCM>>("v::TableLookup", "TableLookup@FB*2.fB"),
    kxn::op_entry<Dyn<QuantUint8>>("v::TableLookup_dyn", "TableLookup_dyn@fB*3"),
    kxn::op_entry<Dyn<QuantUint8_TCM>>("v::TableLookup_dyn", "TableLookup_dyn@FB*2.fB"),
    kxn::op_entry<Vexa<QUint8Crouton>>("v::TableLookup", "TableLookup_aligned@cB*2.fB", &table_aligned_alloc),
    kxn::op_entry<Vexa<QUint8Crouton_TCM>>("v::TableLookup", "TableLookup_aligned@CB*2.fB", &table_aligned_alloc),
    kxn::op_entry<CodeOp<&merge_table_impl, 4>>("v::Merge_TableGen", "Merge_TableGen@fB*3"),
    kxn::op_entry<Ref<QuantUint8>>("v::TableLookup", "TableLookup_ref@fB*3"),
    kxn::op_entry<Ref<QUint8Crouton>>("v::TableLookup", "TableLookup_ref@cB*2.fB"),
};
static_assert(std::size(kTableOps) == 9);

} // namespace

KXN_OP_FILE("activation/tablegen", kTableOps)

template int table_lookup_impl_vexa(ConcreteTensor<Tdefs::QUint8Crouton> &,
                                    const ConcreteTensor<Tdefs::QUint8Crouton> &, const Flat8 &);

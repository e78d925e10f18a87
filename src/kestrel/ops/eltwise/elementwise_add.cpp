// The quantized crouton add and what builds on it: the compiled block-streaming form, the per-run weighted
// add that picks the block kernel, the tile path or the reference, the dynamic-shape validation and its
// fallback, the weighted sum and the flat 8-bit add with run-time scaling.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "crouton_grid.h"
#include "each_coord.h"
#include "elementwise.h"
#include "elementwise_vexa.h"
#include "eltwise/eltwise.h"
#include "kxn/log.h"
#include "kxn/op.h"
#include "kxn/op_graph.h"
#include "kxn/op_registration.h"

namespace kxn::elementwise {

namespace {

using u8 = std::uint8_t;
using u16 = std::uint16_t;

// Has to be a compile-time constant: it selects `if constexpr` branches whose kernels take
// different scaling structs, and it guards the two weighted adds through static_assert.
template <typename T> constexpr bool kSixteen = T::element_size == 2;

// The in-block position of the first valid element: equal origins (with equal padded shapes) mean that
// element k of block j holds the same logical element in every operand.
template <typename T> unsigned block_origin(const T &t) {
    const std::uint8_t *p = t.shape_ptr->pad_offsets;
    // Height, width and depth padding enter the position. The batch offset does not, because it
    // cannot move an element within its block.
    return T::LayoutDef::in_block(p[1], p[2], p[3]);
}

template <typename T> bool same_padded_shape(const T &x, const T &y) {
    // Padded dims decide how many blocks a table has and in what order they lie, so they are
    // compared here instead of the valid dims.
    for (unsigned k = 0; k < 4; ++k)
        if (x.shape_ptr->padded_dims[k] != y.shape_ptr->padded_dims[k]) return false;
    return true;
}

// The block kernel streams all three block tables with one count: the origins must agree, and so must the
// padded shapes, or a table shorter than the output's would be read past its end.
template <typename T> bool streams_blocks(const T &out, const T &a, const T &b) {
    const unsigned o = block_origin(out);
    return block_origin(a) == o && block_origin(b) == o && same_padded_shape(out, a) && same_padded_shape(out, b);
}

// Tiles are addressed at padded depth coordinates: three operands can be paired tile by tile only when
// none has channels padded in front.
template <typename T> bool tiles_pair(const T &out, const T &a, const T &b) {
    return out.shape_ptr->pad_offsets[3] == 0 && a.shape_ptr->pad_offsets[3] == 0 && b.shape_ptr->pad_offsets[3] == 0;
}

// The number of output steps that one input step is worth. With input scale 0.5, weight 1 and
// output scale 0.25 (reciprocal 4) the ratio is 2: each input code step moves the result by two
// output codes.
template <typename T> float ratio(const T &in, float weight, const T &out) {
    return (in.interface_scale() * weight) * out.interface_scale_recip();
}

// The literal false is the subtract argument, so both ratios enter as an addition. The caller must
// test too_large before it uses the multipliers, shift or offset.
template <typename T> AddU8Scaling u8_params(const T &out, const T &a, const T &b, float wa, float wb) {
    return add_u8_scaling(ratio(a, wa, out), ratio(b, wb, out), false, a.interface_offset(), b.interface_offset(),
                          out.interface_offset());
}

// The 16-bit counterpart reports an unusable ratio through a negative shift instead of a flag, so
// callers test shift before casting it to unsigned.
template <typename T> AddU16Scaling u16_params(const T &out, const T &a, const T &b, float wa, float wb) {
    return add_u16_scaling(ratio(a, wa, out), ratio(b, wb, out), false, a.interface_offset(), b.interface_offset(),
                           out.interface_offset());
}

// A crouton tensor's storage is a table of block pointers and not the element data itself, hence
// the pointer to pointers. The const applies to the table entries: the blocks they point to stay
// writable, which the output needs.
template <typename T> auto blocks(const T &t) {
    using E = typename T::element_type;
    return reinterpret_cast<E *const *>(t.storage);
}

// The reference with weights: each real input value times its weight, then the sum, stored in the output's
// quantization. Weights 1 are the reference add itself.
template <typename T, typename InT> int weighted_reference(T &out, const InT &a, const InT &b, float wa, float wb) {
    if (wa == 1.0f && wb == 1.0f) return elementwise_impl<T, add_operation<float>, InT, InT>(out, a, b);
    std::size_t od[4] = {}, ad[4] = {}, bd[4] = {};
    if (!dims4(a, ad) || !dims4(b, bd) || !dims4(out, od)) return kBadShape;
    long am[4], bm[4];
    for (unsigned i = 0; i < 4; ++i) {
        // A broadcast dimension is read at index 0, so an input with no elements there has nothing
        // to read. An output that is empty in that dimension visits no coordinate, so it is let
        // through.
        if (od[i] != 0 && (ad[i] == 0 || bd[i] == 0)) return kBadShape;
        // The masks make the broadcast branch-free: ANDing with -1 keeps a coordinate, ANDing with
        // 0 pins it to index 0. With output depth 8, an input of depth 8 reads c = 5 at 5, while
        // an input of depth 1 reads it at 0.
        am[i] = ad[i] == od[i] ? -1L : 0L;
        bm[i] = bd[i] == od[i] ? -1L : 0L;
    }
    using E = typename T::element_type;
    // The largest code of the element type: the shift count is 8 * sizeof(E), giving 255 for one
    // byte and 65535 for two. It is computed in 64 bits and bounds the conversion back to a code.
    constexpr std::int64_t max_code = (std::int64_t(1) << 8 * sizeof(E)) - 1;
    const float sa = a.interface_scale(), sb = b.interface_scale(), recip = out.interface_scale_recip();
    const std::int32_t oa = a.interface_offset(), ob = b.interface_offset(), oo = out.interface_offset();
    long ca[4], cb[4];
    kxn::codeop::each_coord(od, [&](const long *c) {
        for (unsigned i = 0; i < 4; ++i) {
            ca[i] = c[i] & am[i];
            cb[i] = c[i] & bm[i];
        }
        // The offset is removed in integers before the scale is applied. With scale 0.5 and offset
        // 128, code 130 becomes 2 and then 1.0, and code 120 becomes -4.0.
        const float va = sa * static_cast<float>(*a.element_ptr(4, ca) - oa);
        const float vb = sb * static_cast<float>(*b.element_ptr(4, cb) - ob);
        const float r = wa * va + wb * vb;
        *out.element_ptr(4, c) = static_cast<E>(real_to_code(r, recip, oo, max_code));
    });
    return 0;
}

// The tile path: tiles of a and b at the output's coordinates, the kernel arithmetic on 2 x rows vectors,
// the result written in place where the output hands out its own blocks.
template <typename T>
int add_by_tiles(T &out, const T &a, const T &b, const AddU8Scaling *p8, const AddU16Scaling *p16) {
    // The caller passes the scaling struct that matches the element width and null for the other
    // one; the `if constexpr` below dereferences just the matching pointer. Tile coordinates also
    // require that tiles_pair held for the three operands.
    std::size_t od[4] = {};
    if (!dims4(out, od)) return kBadShape;
    const std::size_t H = od[1];
    if (H == 0) return 0;
    // Short outputs process just their own rows and pass that count in the tile flags; from 8 rows
    // up, whole tiles are processed with flags 0. H = 5 gives one pass of 5 rows, H = 10 gives two
    // passes of 8 rows at h = 0 and h = 8.
    const unsigned rows = H <= 7 ? static_cast<unsigned>(H) : 8u;
    const unsigned flags = H <= 7 ? rows : 0u;
    const bool in_place = (out.tile_support_bits() & 0x20u) != 0;
    constexpr long BW = T::LayoutDef::BW;
    // One full tile is 8 rows of 256 bytes, which is 2048 bytes. A row holds 256 one-byte or 128
    // two-byte codes, which is where the kernels' element counts rows * 256 and rows * 128 come
    // from.
    alignas(128) unsigned char buf_a[2048], buf_b[2048], buf_o[2048];
    for (std::size_t n = 0; n < od[0]; ++n)
        for (long h = 0; h < static_cast<long>(H); h += 8)
            for (long w = 0; w < static_cast<long>(od[2]); w += BW)
                for (long d = 0; d < static_cast<long>(od[3]); d += 32) {
                    const unsigned bn = static_cast<unsigned>(n);
                    const int hh = static_cast<int>(h), ww = static_cast<int>(w), dd = static_cast<int>(d);
                    // The returned pointer is what must be read: a tile may come back in the
                    // buffer or as the operand's own memory, so buf_a and buf_b are not used
                    // directly afterwards.
                    const void *ta = a.read_tile(flags, buf_a, bn, hh, ww, dd);
                    const void *tb = b.read_tile(flags, buf_b, bn, hh, ww, dd);
                    // The extra 0x100 flag is passed for the output alone, to obtain a destination
                    // and not input data. Without in-place support the kernel writes to buf_o, and
                    // the pointer comparison after it decides whether the tile still has to be
                    // stored.
                    void *to = in_place ? out.read_tile(flags | 0x100u, buf_o, bn, hh, ww, dd) : buf_o;
                    if constexpr (kSixteen<T>)
                        elementwise_add_flat_u16(static_cast<u16 *>(to), static_cast<const u16 *>(ta),
                                                 static_cast<const u16 *>(tb), rows * 128u, p16->ma, p16->mb,
                                                 static_cast<std::uint32_t>(p16->shift), p16->offset);
                    else
                        elementwise_add_flat_u8(static_cast<u8 *>(to), static_cast<const u8 *>(ta),
                                                static_cast<const u8 *>(tb), rows * 256u, p8->ma, p8->mb, p8->shift,
                                                p8->offset);
                    // A tile the output could not hand out in place came back as the buffer.
                    if (to == buf_o) out.write_tile(flags, buf_o, bn, hh, ww, dd);
                }
    return 0;
}

template <typename T> void log_weighted_add(const T &out, float wa, float wb) {
    // The level is tested first so that the four dims are not fetched on runs that would not print
    // them.
    if (GetLogPriorityLevel() > 10) {
        const auto z = [&](unsigned i) { return static_cast<std::ptrdiff_t>(out.dim(i)); };
        NN_LOG(11, "%s:331:Elementwise WeightedSum Add! a_weight=%f b_weight=%f out=%zdx%zdx%zdx%zd\n", kFile,
               static_cast<double>(wa), static_cast<double>(wb), z(0), z(1), z(2), z(3));
    }
}

void log_too_large() {
    NN_LOG(1, "%s:343:WARNING:Oops: scale for add/sub is too large, trying to bail...\n", kFile);
}
void log_bad_origin() {
    NN_LOG(1, "%s:361:WARNING:Oops: bad origin, bailing to tile impl...\n", kFile);
}

void prefetch_table(const void *const *table, std::uint32_t count) {
    const auto *p = reinterpret_cast<const char *>(table);
    // This covers the pointer table and not the blocks it points to, with one prefetch per 64
    // bytes. With 4-byte pointers, 20 entries are 80 bytes and take two prefetches, at offsets 0
    // and 64.
    const std::size_t bytes = std::size_t(count) * sizeof(void *);
    for (std::size_t i = 0; i < bytes; i += 64)
        __builtin_prefetch(p + i);
}

template <bool Sixteen> int compiled_execute(void const *data, OpGraph *graph, OsS context) {
    // The data pointer is the record that compile_crouton_add placed in the returned ExecType.
    // Multipliers, shift and offset were worked out there, so a run reads no scales. The record
    // holds the addresses of the block tables, and the entries are read afresh at every run.
    const AddCompileRecord &rec = *static_cast<const AddCompileRecord *>(data);
    const eltwiseAdd_params &p = rec.params;
    // A recompile that found the block kernel no longer applies left no blocks: the run list may still
    // call this entry, which then runs the operator's ordinary execute.
    if (p.block_count == 0) return rec.op->execute(graph, context);
    // The kernel reads the three tables in step, one entry of each per block, so all of them are
    // fetched before it starts.
    prefetch_table(p.a_blocks, p.block_count);
    prefetch_table(p.b_blocks, p.block_count);
    prefetch_table(p.out_blocks, p.block_count);
    if constexpr (Sixteen)
        elementwise_add_crouton_u16(
            reinterpret_cast<u16 *const *>(p.out_blocks), reinterpret_cast<const u16 *const *>(p.a_blocks),
            reinterpret_cast<const u16 *const *>(p.b_blocks), p.block_count, static_cast<std::uint32_t>(p.multiplier_a),
            static_cast<std::uint32_t>(p.multiplier_b), static_cast<std::uint32_t>(p.shift), p.offset);
    else
        elementwise_add_crouton_u8(reinterpret_cast<u8 *const *>(p.out_blocks),
                                   reinterpret_cast<const u8 *const *>(p.a_blocks),
                                   reinterpret_cast<const u8 *const *>(p.b_blocks), p.block_count, p.multiplier_a,
                                   p.multiplier_b, static_cast<std::uint32_t>(p.shift), p.offset, p.out_height);
    return 0;
}

// The real value at (0, 0, 0, 0) of a weight tensor; false for one without elements.
bool first_real(const Tensor &t, float &v) {
    const unsigned r = t.rank();
    // Coordinates here have four entries, so tensors of higher rank are refused as well as empty
    // ones.
    if (r > 4) return false;
    for (unsigned i = 0; i < r; ++i)
        if (t.dim(i) == 0) return false;
    const long c[4] = {0, 0, 0, 0};
    // Reading through the tensor's interface yields a real value whatever the weight's element
    // type or quantization, so callers need not know either.
    const InterfaceRef ir = t.interface();
    v = ir.entry->read_float(ir.obj, t.element_addr(4, c, nullptr));
    return true;
}

// The product is kept in 64 bits so that it can be compared with the stored counts before it is
// narrowed. Dims 65536 x 65536 x 1 x 1 give 2^32, which would wrap to 0 in 32 bits.
std::uint64_t element_count(const unsigned *dims) {
    std::uint64_t n = 1;
    for (unsigned k = 0; k < 4; ++k)
        n *= dims[k];
    return n;
}

} // namespace

// Three routes, tried from fastest to most general: the block kernel, the tile path, then the
// element walk. The scaling test comes first because the block and tile routes share the same
// multipliers, and ratios that do not fit them leave just the reference.
template <typename T> int weighted_add_crouton_u8(T &out, const T &a, const T &b, float a_weight, float b_weight) {
    static_assert(!kSixteen<T>);
    log_weighted_add(out, a_weight, b_weight);
    const AddU8Scaling p = u8_params(out, a, b, a_weight, b_weight);
    if (p.too_large) {
        log_too_large();
        return weighted_reference(out, a, b, a_weight, b_weight);
    }
    if (streams_blocks(out, a, b)) {
        // The count is taken from a's shape; it serves for all three tables because streams_blocks
        // has just found the padded shapes equal.
        elementwise_add_crouton_u8(blocks(out), blocks(a), blocks(b), T::block_count(*a.shape_ptr), p.ma, p.mb, p.shift,
                                   p.offset, ops::block_kernel_height(out));
        return 0;
    }
    log_bad_origin();
    // Operands that differ in height or width padding can still be paired by tile. Channels padded
    // in front of any operand shift the depth coordinates, so the element walk takes those.
    if (!tiles_pair(out, a, b)) return weighted_reference(out, a, b, a_weight, b_weight);
    return add_by_tiles(out, a, b, &p, nullptr);
}

template <typename T> int weighted_add_crouton_u16(T &out, const T &a, const T &b, float a_weight, float b_weight) {
    static_assert(kSixteen<T>);
    log_weighted_add(out, a_weight, b_weight);
    // This only logs, and the route is chosen by the shift below. With a larger input scale of
    // 1.0, 1/8192 is about 0.000122, so an output scale of 0.0001 logs the message. The weights
    // play no part in this test.
    if (std::max(a.interface_scale(), b.interface_scale()) * 0x1p-13f > out.interface_scale())
        NN_LOG_ERROR("%s:379::ERROR:add or sub q16 out of scaling range\n", kFile);
    const AddU16Scaling p = u16_params(out, a, b, a_weight, b_weight);
    if (p.shift < 0) {
        // No kernel shift exists for ratios of 2^14 or more: the reference computes the result.
        log_too_large();
        return weighted_reference(out, a, b, a_weight, b_weight);
    }
    if (streams_blocks(out, a, b)) {
        // Casting the shift to unsigned is valid here because negative shifts returned above.
        elementwise_add_crouton_u16(blocks(out), blocks(a), blocks(b), T::block_count(*a.shape_ptr), p.ma, p.mb,
                                    static_cast<std::uint32_t>(p.shift), p.offset);
        return 0;
    }
    log_bad_origin();
    if (!tiles_pair(out, a, b)) return weighted_reference(out, a, b, a_weight, b_weight);
    return add_by_tiles(out, a, b, nullptr, &p);
}

// The per-run form works out the scaling on every call, whereas compile_crouton_add does the same
// calculation once and stores it.
template <typename T> int vexa_add(T &out, const T &a, const T &b) {
    if constexpr (kSixteen<T>)
        return weighted_add_crouton_u16(out, a, b, 1.0f, 1.0f);
    else
        return weighted_add_crouton_u8(out, a, b, 1.0f, 1.0f);
}

template <typename T>
Executable::ExecType compile_crouton_add(Op &op, AddCompileRecord &rec, OpGraph &graph, T &out, const T &a,
                                         const T &b) {
    // The op's own execute is the default answer; it is replaced further down only when the
    // operands stream by blocks and the ratios fit the kernel.
    Executable::ExecType result{Executable::execute_address(&op), &op};
    // Clearing first matters on a recompile: if the kernel no longer applies, block_count stays 0,
    // and compiled_execute takes that as the sign to call the op's execute instead of using old
    // tables.
    rec.params = eltwiseAdd_params{};
    if (streams_blocks(out, a, b)) {
        eltwiseAdd_params &p = rec.params;
        bool fits = false;
        if constexpr (kSixteen<T>) {
            const AddU16Scaling s = u16_params(out, a, b, 1.0f, 1.0f);
            if ((fits = s.shift >= 0)) {
                // The 16-bit multipliers are unsigned but share signed fields with the 8-bit form.
                // compiled_execute casts them back, which restores the same bits.
                p.multiplier_a = static_cast<std::int32_t>(s.ma);
                p.multiplier_b = static_cast<std::int32_t>(s.mb);
                p.shift = s.shift;
                p.offset = s.offset;
            }
        } else {
            const AddU8Scaling s = u8_params(out, a, b, 1.0f, 1.0f);
            if ((fits = !s.too_large)) {
                p.multiplier_a = s.ma;
                p.multiplier_b = s.mb;
                p.shift = static_cast<std::int32_t>(s.shift);
                p.offset = s.offset;
            }
        }
        if (fits) {
            p.a_blocks = a.storage;
            p.b_blocks = b.storage;
            p.out_blocks = out.storage;
            p.block_count = T::block_count(*out.shape_ptr);
            p.out_height = ops::block_kernel_height(out);
            // The address of rec becomes the data pointer of the entry, so the record must stay at
            // that address for as long as the entry can be called.
            result = {&compiled_execute<kSixteen<T>>, &rec};
        }
    }
    // Enrolled once: a recompile refills the record in place and keeps its link.
    if (rec.op == nullptr) {
        // The op is recorded even when the block kernel was not chosen, because compiled_execute
        // needs it for its fallback and a null op is what marks the first compile.
        rec.op = &op;
        rec.next = nullptr;
        graph.enroll_for_recompile(op);
    }
    return result;
}

// Sets the output's dynamic shape to the smaller input dim in each dimension and answers a status
// code. Code 5 is returned before the output is touched; code 4 comes after its state and dims
// were updated.
template <typename T> unsigned validate_add_tcm_op(T &out, const T &a, const T &b) {
    std::array<unsigned, 4> n{};
    bool empty = false, partial = false, over = false;
    for (unsigned i = 0; i < 4; ++i) {
        n[i] = static_cast<unsigned>(std::min(static_cast<int>(a.dim(i)), static_cast<int>(b.dim(i))));
        empty |= n[i] == 0;
        partial |= n[i] < out.max_dim(i);
        over |= n[i] > out.max_dim(i);
    }
    // Dims beyond a dynamic output's allocation would address blocks it does not have.
    if (over && out.dynshape_ptr->dynamic != 0) return 5;
    // Empty is tested first, since a zero dim below the maximum also sets partial. Inputs 1x8x8x32
    // and 1x8x4x32 with output maximum 1x8x8x32 give dims 1x8x4x32 and state Partial.
    const DynamicStatus s = empty ? DynamicStatus::Empty : partial ? DynamicStatus::Partial : DynamicStatus::Full;
    out.dynshape_ptr->set_state(s);
    out.dynshape_ptr->set_dims(n);
    const unsigned r = static_cast<unsigned>(out.get_dynamic_state()) & 0xFFu;
    bool equal = true;
    for (unsigned i = 0; i < 4; ++i)
        equal &= a.dim(i) == b.dim(i);
    if (equal) return r;
    // Inputs of unequal dims are accepted only if neither has a state whose low byte is 0; inputs
    // of equal dims have already returned the output's state.
    if ((static_cast<unsigned>(a.get_dynamic_state()) & 0xFFu) == 0) return 4;
    if ((static_cast<unsigned>(b.get_dynamic_state()) & 0xFFu) == 0) return 4;
    return r;
}

template <typename T, typename Func, typename InA, typename InB>
int elementwise_masked_impl(T &out, const InA &a, const InB &b) {
    using E = typename T::element_type;
    constexpr std::int64_t max_code = (std::int64_t(1) << 8 * sizeof(E)) - 1;
    const Func f{};
    // The output's current dims are the area computed, and there is no broadcast: larger inputs
    // are simply read in part. The per-dimension minimum that validate_add_tcm_op sets meets the
    // check below.
    const unsigned *od = out.dims();
    // Both inputs are read at the output's coordinates: none may lie beyond an input's dims.
    for (unsigned k = 0; k < 4; ++k)
        if (od[k] > a.dim(k) || od[k] > b.dim(k)) {
            NN_LOG_ERROR("%s:455::ERROR:output dim %u (%u) beyond an input's (%u, %u)\n", kFile, k, od[k], a.dim(k),
                         b.dim(k));
            return kBadShape;
        }
    const float sa = a.interface_scale(), sb = b.interface_scale(), recip = out.interface_scale_recip();
    const std::int32_t oa = a.interface_offset(), ob = b.interface_offset(), oo = out.interface_offset();
    kxn::codeop::each_coord(od, [&](const long *c) {
        const float va = sa * static_cast<float>(std::int32_t(*a.element_ptr(4, c)) - oa);
        const float vb = sb * static_cast<float>(std::int32_t(*b.element_ptr(4, c)) - ob);
        *out.element_ptr(4, c) = static_cast<E>(real_to_code(f(va, vb), recip, oo, max_code));
    });
    return 0;
}

// False means the output was not written, so a caller may compute the whole result another way.
// Elements are paired by position in storage, without broadcast.
bool addsub_flat_u8_with_scaling(LayoutTensor<Ldefs::Flat_8> &out, const LayoutTensor<Ldefs::Flat_8> &a,
                                 const LayoutTensor<Ldefs::Flat_8> &b, bool subtract, float w_a, float w_b) {
    const float recip = out.interface_scale_recip();
    const float A = (a.interface_scale() * w_a) * recip, B = (b.interface_scale() * w_b) * recip;
    // Subtraction is carried entirely by the scaling parameters, which is why the same add kernel
    // serves both operations.
    const AddU8Scaling p =
        add_u8_scaling(A, B, subtract, a.interface_offset(), b.interface_offset(), out.interface_offset());
    if (p.too_large) {
        NN_LOG(1, "%s:273:WARNING:Oops: scale for add/sub is too large, trying to bail...\n", kFile);
        return false;
    }
    const std::uint64_t n = element_count(out.dims());
    // An input stored with fewer elements is refused here. An output of 1x8x8x32 needs 2048
    // elements, so a b that stores 32 returns false, and vexa_wsum then goes to the reference,
    // which broadcasts it.
    if (n > out.total_storage_elements() || n > a.total_storage_elements() || n > b.total_storage_elements()) {
        NN_LOG_ERROR("%s:401::ERROR:add/sub of %llu elements over shorter inputs\n", kFile,
                     static_cast<unsigned long long>(n));
        return false;
    }
    elementwise_add_flat_u8(static_cast<u8 *>(out.storage), static_cast<const u8 *>(a.storage),
                            static_cast<const u8 *>(b.storage), static_cast<std::uint32_t>(n), p.ma, p.mb, p.shift,
                            p.offset);
    return true;
}

template <typename T, typename Func>
int vexa_wsum(T &out, const T &a, const T &b, const Tensor &weight_a, const Tensor &weight_b) {
    // The weights are tensors and are read on each call, so the scaling that depends on them is
    // also worked out per run.
    float wa = 0.0f, wb = 0.0f;
    if (!first_real(weight_a, wa) || !first_real(weight_b, wb)) {
        NN_LOG_ERROR("%s:420::ERROR:weighted sum: a weight tensor without elements\n", kFile);
        return kBadShape;
    }
    // The choice is made at compile time. The crouton branch calls the 8-bit form, whose
    // static_assert stops a 16-bit crouton type from being instantiated here.
    if constexpr (T::family == Ldefs::Family::Crouton) {
        return weighted_add_crouton_u8(out, a, b, wa, wb);
    } else {
        // Where the kernel cannot take the ratios, the reference computes the weighted sum.
        if (!addsub_flat_u8_with_scaling(out, a, b, false, wa, wb)) return weighted_reference(out, a, b, wa, wb);
        return 0;
    }
}

// The template bodies live in this source file, so code elsewhere can link only to the types
// instantiated here; a further tensor type needs its own line below.
#define KXN_CROUTON_ADD_FORMS(T)                                                                                       \
    template int vexa_add<T>(T &, const T &, const T &);                                                               \
    template Executable::ExecType compile_crouton_add<T>(Op &, AddCompileRecord &, OpGraph &, T &, const T &,          \
                                                         const T &);                                                   \
    template unsigned validate_add_tcm_op<T>(T &, const T &, const T &);                                               \
    template int elementwise_masked_impl<T, add_operation<float>, T, T>(T &, const T &, const T &);
KXN_CROUTON_ADD_FORMS(Crouton8)
KXN_CROUTON_ADD_FORMS(Crouton8Tcm)
KXN_CROUTON_ADD_FORMS(Crouton16Tcm)
#undef KXN_CROUTON_ADD_FORMS

template int weighted_add_crouton_u8<Crouton8>(Crouton8 &, const Crouton8 &, const Crouton8 &, float, float);
template int weighted_add_crouton_u8<Crouton8Tcm>(Crouton8Tcm &, const Crouton8Tcm &, const Crouton8Tcm &, float,
                                                  float);
template int weighted_add_crouton_u16<Crouton16Tcm>(Crouton16Tcm &, const Crouton16Tcm &, const Crouton16Tcm &, float,
                                                    float);

#define KXN_WSUM_FORM(T)                                                                                               \
    template int vexa_wsum<T, add_operation<float>>(T &, const T &, const T &, const Tensor &, const Tensor &);
KXN_WSUM_FORM(CT<Tdefs::QuantUint8>)
KXN_WSUM_FORM(CT<Tdefs::QuantUint8_TCM>)
KXN_WSUM_FORM(Crouton8)
KXN_WSUM_FORM(Crouton8Tcm)
#undef KXN_WSUM_FORM

} // namespace kxn::elementwise

KXN_OP_FILE_EMPTY("eltwise/elementwise_add")

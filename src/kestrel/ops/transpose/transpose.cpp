// Transposes of rank-4 (and flat rank-5) tensors: element references that requantize, plan transposes that
// run a plan stored with the graph (rebuilt at execution when the input is below its prepared dims), the
// single-block plan transpose, and the crouton height/width and width/depth swaps on block kernels.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <type_traits>

#include "common/crouton_desc.h"
#include "each_coord.h"
#include "element_access.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/dyn_validation.h"
#include "kxn/float16.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "transpose/transpose.h"

namespace {

namespace T = Tdefs;
namespace W = kxn::plan_word;
// Operators are typed on a tensor class's layout and not on the class itself, so one instantiation
// can stand under several keys of the table at the end.
template <typename X> using LT = LayoutTensor<typename X::layout>;
using kxn::ops::Coords;

constexpr const char *kFile = "transpose";
constexpr int kFailed = kxn::kTransposeFailed;
// A reference input of another rank than the form's.
constexpr int kBadRank = -1;
// Given when no plan can be made at execution or its result would outgrow the output's storage. A
// stored plan that fails its check gives kFailed instead.
constexpr int kReplanFailed = kxn::kDynStateRefused;

// --- the permutation operand ---

// Entry i of perm: element (0, 0, 0, i) as a real value truncated toward zero; false when the tensor has no
// such element or the value is negative or NaN.
bool perm_entry(const Tensor &perm, unsigned i, std::int64_t &p) {
    // The last dim is compared with i before the read, so a permutation with three entries fails
    // at i = 3 and is not read past its end. Rank-5 orders also come in a rank-4 tensor, with at
    // least five entries in its last dim.
    if (perm.rank() != 4 || perm.dim(0) < 1 || perm.dim(1) < 1 || perm.dim(2) < 1 || perm.dim(3) <= i) return false;
    const Coords c{0, 0, 0, long(i)};
    const double v = std::trunc(double(kxn::ops::read_real(perm, 4, c.data())));
    // The negated comparison is also true for NaN, and the upper limit keeps infinity and huge
    // values away from the integer cast. The test sees the truncated value: 2.9 gives 2, and -0.5
    // gives 0 and is accepted.
    if (!(v >= 0.0) || v > 1e9) return false;
    p = static_cast<std::int64_t>(v);
    return true;
}

// The N entries as a permutation of 0 .. N - 1 (no entry past N - 1, none twice).
template <unsigned N> bool read_permutation(const Tensor &perm, std::array<unsigned, N> &out) {
    // Bit p is set once p has been taken. The order 0,2,1,3 takes the mask through 1, 5, 7 and 15,
    // while 0,2,2,3 stops at its third entry because bit 2 is already set. On false, out may hold
    // the entries accepted so far.
    unsigned used = 0;
    for (unsigned i = 0; i < N; ++i) {
        std::int64_t p = 0;
        // The range test comes before the shift, which keeps the shift count below N.
        if (!perm_entry(perm, i, p) || p > N - 1 || (used >> p & 1u) != 0) return false;
        used |= 1u << p;
        out[i] = static_cast<unsigned>(p);
    }
    return true;
}

// --- element conversion of the references ---

enum class Conv { u8, i8, u16, f16, copy };

// The integer type that carries one element's bits. An fp16 number travels as its 16-bit pattern,
// and copy moves 4-byte words, so it suits 4-byte elements alone.
template <Conv C> struct Code {
    using type = std::conditional_t<
        C == Conv::u8, std::uint8_t,
        std::conditional_t<C == Conv::i8, std::int8_t,
                           std::conditional_t<C == Conv::u16 || C == Conv::f16, std::uint16_t, std::uint32_t>>>;
};

// A code q stands for the real value in_scale * (q - in_offset), and the output code is that value
// * out_recip + out_offset.
struct Requant {
    float in_scale, out_recip, out_offset;
    int in_offset;
};

// For u8 with in_scale 0.5, in_offset 10, out_recip 4 and out_offset 0, code 30 is the real value
// 10 and becomes 40; code 200 is 95, which gives 380 and is clamped to 255.
template <Conv C> typename Code<C>::type convert(typename Code<C>::type q, const Requant &r) {
    using E = typename Code<C>::type;
    if constexpr (C == Conv::copy) {
        return q;
    } else if constexpr (C == Conv::f16) {
        // The elements are numbers and not codes, so the scales and offsets in r are not read
        // here.
        return kxn::fp16::from_float_bits(kxn::fp16::to_float_bits(q));
    } else {
        constexpr float lo = C == Conv::i8 ? -128.0f : 0.0f;
        constexpr float hi = C == Conv::u8 ? 255.0f : C == Conv::i8 ? 127.0f : 65535.0f;
        // The code is widened to int before the subtraction, so that a code below the offset gives
        // a negative difference: 3 with offset 10 is -7. The fused multiply-add rounds once.
        const float x = std::fmaf(r.in_scale * static_cast<float>(int(q) - r.in_offset), r.out_recip, r.out_offset);
        // Clamping has to come before the cast, since casting a float outside the target's range
        // is undefined. The clamp does not stop NaN, which is the one value unequal to itself, so
        // it is caught first and becomes code 0.
        return x == x ? static_cast<E>(std::clamp(std::nearbyint(x), lo, hi)) : E{0};
    }
}

// The callers build this once before their walk, so the interfaces are not asked again for each
// element. The output side is kept as a reciprocal so that convert multiplies and does not divide.
template <typename O, typename I> Requant requant_of(const O &out, const I &in) {
    return {in.interface_scale(), out.interface_scale_recip(), static_cast<float>(out.interface_offset()),
            in.interface_offset()};
}

// Reads dims 0 to 3, which is why transpose_any tests the rank before calling it.
void warn_reference4(const Tensor &in, const Tensor &out) {
    NN_LOG(1, "%s:28:WARNING:transpose reference execute... dims=%zdx%zdx%zdx%zd\n", kFile, std::size_t(in.dim(0)),
           std::size_t(in.dim(1)), std::size_t(in.dim(2)), std::size_t(in.dim(3)));
    NN_LOG(11, "%s:29:in=%p out=%p\n", kFile, static_cast<const void *>(&in), static_cast<const void *>(&out));
}

// The line in the message is a fixed number from the caller, 42 in the rank-4 references and 91 in
// the rank-5 one, so the log tells which of them refused the order.
int bad_order(int line) {
    NN_LOG_ERROR("%s:%d::ERROR:bad transpose order in transposeImpl\n", kFile, line);
    return kFailed;
}

// The output does not hold what the walk would write.
int output_mismatch() {
    NN_LOG_ERROR("%s:44::ERROR:transpose output dims do not match the permuted input\n", kFile);
    return kFailed;
}

// The rank is compared first, so that dim(k) is not asked for an axis the tensor lacks.
template <unsigned N> bool same_dims(const Tensor &t, const std::array<unsigned, N> &d) {
    if (t.rank() != N) return false;
    for (unsigned k = 0; k < N; ++k)
        if (t.dim(k) != d[k]) return false;
    return true;
}

// The references ask this after the dims have been matched: an empty result is a success with
// nothing to move, and they return 0 before the walk.
template <unsigned N> bool any_zero(const std::array<unsigned, N> &d) {
    return std::find(d.begin(), d.end(), 0u) != d.end();
}

// --- rank-4 references ---

// Any tensors, element by element through their interfaces; the output takes the permuted dims.
int transpose_any(Tensor &out, const Tensor &in, const Tensor &perm) {
    if (in.rank() != 4) return kBadRank;
    warn_reference4(in, out);
    std::array<unsigned, 4> p{}, nd{};
    if (!read_permutation<4>(perm, p)) return bad_order(42);
    for (unsigned k = 0; k < 4; ++k)
        nd[k] = in.dim(p[k]);
    // The dims are read back after being set, so an output that does not show them is refused
    // before an element is written.
    out.set_valid_dims(nd.data());
    if (!same_dims<4>(out, nd)) return output_mismatch();
    if (any_zero<4>(nd)) return 0;
    Coords c{};
    kxn::codeop::each_coord(nd, [&](const long *o) {
        // Output axis k runs along input axis p[k]. With p = 0,2,3,1 the output element (b, x, y,
        // z) comes from input (b, z, x, y). Because nd[k] is in.dim(p[k]), the input coordinate
        // stays inside the input.
        for (unsigned k = 0; k < 4; ++k)
            c[p[k]] = o[k];
        // The value passes through as a real number, so input and output may differ in element
        // type as well as in scale.
        kxn::ops::write_real(out, 4, o, kxn::ops::read_real(in, 4, c.data()));
    });
    return 0;
}

// Crouton tensors, addresses by the layout, codes requantized (fp16 through float). The output keeps its
// dims, which must be the permuted ones.
template <Conv C, typename L> int transpose_crouton_ref(L &out, const L &in, const Tensor &perm) {
    using E = typename Code<C>::type;
    warn_reference4(in, out);
    std::array<unsigned, 4> p{}, nd{};
    if (!read_permutation<4>(perm, p)) return bad_order(42);
    for (unsigned k = 0; k < 4; ++k)
        nd[k] = in.dim(p[k]);
    // Unlike transpose_any, this form does not set the output's dims: an output that does not
    // already have the permuted ones is refused.
    if (!same_dims<4>(out, nd)) return output_mismatch();
    if (any_zero<4>(nd)) return 0;
    const Requant r = requant_of(out, in);
    long c[4];
    kxn::codeop::each_coord(nd, [&](const long *o) {
        for (unsigned k = 0; k < 4; ++k)
            c[p[k]] = o[k];
        E q;
        // The layout gives the address of each element, because neighbours along an axis of a
        // crouton need not be neighbours in memory. memcpy moves the bits without assuming that
        // the address is aligned for E.
        std::memcpy(&q, in.element_addr0(4, c), sizeof q);
        q = convert<C>(q, r);
        std::memcpy(out.element_addr0(4, o), &q, sizeof q);
    });
    return 0;
}

// --- rank-5 references ---

template <Conv C, typename L> int transpose_5d(L &out, const L &in, const Tensor &perm) {
    using E = typename Code<C>::type;
    NN_LOG(1, "%s:79:WARNING:transpose reference execute... dims=%zdx%zdx%zdx%zdx%zd\n", kFile, std::size_t(in.dim(0)),
           std::size_t(in.dim(1)), std::size_t(in.dim(2)), std::size_t(in.dim(3)), std::size_t(in.dim(4)));
    NN_LOG(11, "%s:80:in=%p out=%p\n", kFile, static_cast<const void *>(&in), static_cast<const void *>(&out));
    std::array<unsigned, 5> p{}, nd{};
    if (!read_permutation<5>(perm, p)) return bad_order(91);
    for (unsigned k = 0; k < 5; ++k)
        nd[k] = in.dim(p[k]);
    if (!same_dims<5>(out, nd)) return output_mismatch();
    if (any_zero<5>(nd)) return 0;
    const Requant r = requant_of(out, in);
    // Input strides (elements) of each output dim, so that the walk keeps one running source offset.
    std::uint64_t is[5], s = 1;
    // Walking from the last axis back, s is the number of elements one step along axis k skips.
    // Input dims 2,3,4,5,6 have strides 360,120,30,6,1, and with p = 0,4,1,2,3 the output's axes
    // get 360,1,120,30,6. Since p is a permutation, each entry of is gets set. The test k-- > 0
    // ends the loop at axis 0 without an unsigned k going below zero.
    for (unsigned k = 5; k-- > 0;) {
        const std::uint64_t st = s;
        s *= in.dim(k);
        for (unsigned j = 0; j < 5; ++j)
            if (p[j] == k) is[j] = st;
    }
    const auto *src = static_cast<const E *>(const_cast<L &>(in).raw_data());
    E *dst = static_cast<E *>(out.raw_data());
    // The output is filled front to back, so n just counts up and needs no strides. This relies on
    // flat storage in which the current dims lie densely packed, as do the input strides above.
    std::uint64_t n = 0;
    for (std::uint64_t a = 0; a < nd[0]; ++a)
        for (std::uint64_t b = 0; b < nd[1]; ++b)
            for (std::uint64_t c = 0; c < nd[2]; ++c)
                for (std::uint64_t d = 0; d < nd[3]; ++d) {
                    // The four outer coordinates fix the base, so the inner loop adds one stride
                    // per element.
                    const std::uint64_t base = a * is[0] + b * is[1] + c * is[2] + d * is[3];
                    for (std::uint64_t e = 0; e < nd[4]; ++e)
                        dst[n++] = convert<C>(src[base + e * is[4]], r);
                }
    return 0;
}

// --- plan transposes ---

template <typename L> std::uint64_t storage_bytes(const L &t) {
    // Widened to 64 bits before the multiplication, so that large tensors do not wrap the byte
    // count.
    return std::uint64_t{t.total_storage_elements()} * L::element_size;
}

// The stored plan fits both tensors' storage and its output dims the output's extents.
template <typename L, typename C> bool stored_plan_fits(const L &out, const L &in, const C &ctl) {
    // The size of the control tensor is checked before its words are read; a shorter tensor would
    // be read past its end. Plan words take 4 bytes.
    if (storage_bytes(ctl) < std::uint64_t{kxn::kTransposePlanWords} * 4) return false;
    const auto *plan = static_cast<const std::uint32_t *>(const_cast<C &>(ctl).raw_data());
    if (!kxn::transpose_plan_fits(plan, storage_bytes(in), storage_bytes(out))) return false;
    // Compared with the largest extents and not with the current dims, because transpose_ctl sets
    // the current dims from the plan after this check.
    for (unsigned k = 0; k < 4; ++k)
        if (plan[W::out_dims + k] > out.max_dim(k)) return false;
    return true;
}

template <typename L> void log_ctl(const L &out, const L &in) {
    NN_LOG(11, "%s:173:transpose_ctl execute... dims=%zdx%zdx%zdx%zd\n", kFile, std::size_t(in.dim(0)),
           std::size_t(in.dim(1)), std::size_t(in.dim(2)), std::size_t(in.dim(3)));
    NN_LOG(11, "%s:174:transpose_ctl execute... dims=%zdx%zdx%zdx%zd\n", kFile, std::size_t(out.dim(0)),
           std::size_t(out.dim(1)), std::size_t(out.dim(2)), std::size_t(out.dim(3)));
    NN_LOG(11, "%s:175:in=%p out=%p\n", kFile, static_cast<const void *>(&in), static_cast<const void *>(&out));
}

// A plan for the input's current dims; the output takes the permuted dims. With run false (an empty input)
// nothing moves.
template <typename L> int exectime_adjust_control(L &out, const L &in, const Tensor &perm, bool run) {
    NN_LOG(11, "%s:184:transpose_ctl using execute time control adjust... \n", kFile);
    std::int32_t dims[4], map[4], od[4];
    for (unsigned k = 0; k < 4; ++k) {
        dims[k] = static_cast<std::int32_t>(in.dim(k));
        std::int64_t p = -1;
        // An entry that cannot be read or lies past 3 goes to the setup as -1. Whether the plan is
        // usable is judged by the setup's result below, not here.
        map[k] = perm_entry(perm, k, p) && p < 4 ? static_cast<std::int32_t>(p) : -1;
    }
    NN_LOG(11, "%s:153:exectime_adjust_control execute... in_dims[%zd,%zd,%zd,%zd], map_table[%zd,%zd,%zd,%zd]\n",
           kFile, std::size_t(dims[0]), std::size_t(dims[1]), std::size_t(dims[2]), std::size_t(dims[3]),
           std::size_t(map[0]), std::size_t(map[1]), std::size_t(map[2]), std::size_t(map[3]));
    std::uint32_t plan[kxn::kTransposePlanWords] = {};
    // The low byte of the result alone decides; higher bits are ignored.
    const bool planned = (gentranspose_setup(plan, L::element_size, 4, dims, map, od) & 0xFF) == 0;
    std::uint64_t bytes = L::element_size;
    // The loop is skipped when the setup failed, so od is used after a good setup only. For 4-byte
    // elements and output dims 1,8,16,32 it gives 16,384 bytes, which the output's storage must
    // hold.
    for (unsigned k = 0; planned && k < 4; ++k)
        bytes *= static_cast<std::uint32_t>(od[k]);
    if (!planned || bytes > storage_bytes(out)) {
        plan[W::strategy] = 0;
        NN_LOG_ERROR("%s:159::ERROR:oops, exectime transpose parameter error!\n", kFile);
        NN_LOG_ERROR("%s:188::ERROR:oops, exectime transpose control adjust error!\n", kFile);
        return kReplanFailed;
    }
    unsigned nd[4];
    // The dims also go into the plan's out_dims words, the place from which transpose_ctl reads
    // them in a stored plan.
    for (unsigned k = 0; k < 4; ++k)
        nd[k] = plan[W::out_dims + k] = static_cast<std::uint32_t>(od[k]);
    out.set_valid_dims(nd);
    return run ? execute_transpose(plan, out.raw_data(), const_cast<L &>(in).raw_data()) : 0;
}

// The stored plan describes the dims known when the graph was prepared. An input prepared as
// 1x8x16x32 that now holds 1x8x10x32 is Partial and needs a fresh plan, and an Empty one needs the
// output's dims but no move. In other states the stored plan decides the order by itself, and perm
// is not read.
template <typename L, typename C> int transpose_ctl(L &out, const L &in, const C &ctl, const Tensor &perm) {
    log_ctl(out, in);
    const DynamicStatus state = in.get_dynamic_state();
    if (state == DynamicStatus::Partial) return exectime_adjust_control(out, in, perm, true);
    if (state == DynamicStatus::Empty) return exectime_adjust_control(out, in, perm, false);
    // The stored plan was checked at restore; a patched constant is checked again here.
    if (!stored_plan_fits(out, in, ctl)) return kFailed;
    const auto *plan = static_cast<const std::uint32_t *>(const_cast<C &>(ctl).raw_data());
    unsigned nd[4];
    for (unsigned k = 0; k < 4; ++k)
        nd[k] = plan[W::out_dims + k];
    // Set after the check above has held these dims against the output's extents, and before the
    // data moves.
    out.set_valid_dims(nd);
    return execute_transpose(plan, out.raw_data(), const_cast<L &>(in).raw_data());
}

// Crouton plan operators run the crouton reference; the plan is not read.
template <Conv C, typename L, typename Ctl>
int transpose_ctl_crouton(L &out, const L &in, const Ctl &, const Tensor &perm) {
    log_ctl(out, in);
    // The order comes from perm and the walk follows the input's current dims, so a smaller input
    // needs no new plan. The output's dims are not set on this path, unlike in transpose_ctl, and
    // must already be the permuted ones.
    return transpose_crouton_ref<C>(out, in, perm);
}

// --- single-block transpose ---

using Flat8 = LT<T::QuantUint8_TCM>;
using Crouton8 = LT<T::QUint8Crouton_TCM>;
using Int32Flat = LT<T::Int32>;

// The input's first valid element: its block and the offset inside it.
struct FirstElement {
    // Points at the start of the block; the offset counts bytes from there.
    const std::uint8_t *block;
    unsigned offset;
};
// The table lists blocks row by row, with 8 rows, 8 columns and 32 depth entries to a block. For
// padded dims 1,16,16,64 and pads 0,8,0,32 the index is ((0 * 2 + 1) * 2 + 0) * 2 + 1 = 5.
bool first_element(const Crouton8 &in, FirstElement &f) {
    const std::uint8_t *pad = in.shape_ptr->pad_offsets;
    const unsigned *P = in.shape_ptr->padded_dims;
    const std::uint64_t idx =
        ((std::uint64_t{pad[0]} * (P[1] / 8) + pad[1] / 8) * (P[2] / 8) + pad[2] / 8) * (P[3] / 32) + pad[3] / 32;
    // The index is tested before the table entry is loaded, and f stays unchanged on false.
    if (idx >= in.blocktab_len()) return false;
    f = {static_cast<const std::uint8_t *>(in.storage[idx]), kxn::crouton_offset(1, pad[1], pad[2], pad[3])};
    return true;
}

bool single_plan_fits(const Flat8 &out, const Crouton8 &in, const Int32Flat &ctl) {
    FirstElement f{};
    // Both conditions guard reads that follow: f.offset means something only after a successful
    // lookup, and the plan's words exist only if the control tensor is long enough.
    if (!first_element(in, f) || storage_bytes(ctl) < std::uint64_t{kxn::kTransposePlanWords} * 4) return false;
    const auto *plan = static_cast<const std::uint32_t *>(const_cast<Int32Flat &>(ctl).raw_data());
    // A block of 8 x 8 x 32 one-byte codes has 2048 bytes, and the plan may read just those from
    // the first element on. An offset of 96 leaves 1952. Blocks need not be adjacent in memory, so
    // reading on past the end would not reach the next one.
    return kxn::transpose_plan_fits(plan, 2048 - f.offset, storage_bytes(out));
}

int single_crouton_transpose(Flat8 &out, const Crouton8 &in, const Int32Flat &ctl) {
    FirstElement f{};
    // single_plan_fits keeps its lookup to itself, so the first element is looked up again here
    // for its address.
    if (!single_plan_fits(out, in, ctl) || !first_element(in, f)) return kFailed;
    const auto *plan = static_cast<const std::uint32_t *>(const_cast<Int32Flat &>(ctl).raw_data());
    return execute_transpose(plan, out.raw_data(), f.block + f.offset);
}

// --- crouton two-axis transposes ---

template <typename L> bool no_pads(const L &t) {
    for (unsigned k = 0; k < 4; ++k)
        if (t.shape_ptr->pad_offsets[k] != 0) return false;
    return true;
}

// row_blocks is the number of table entries in one row of blocks: padded width 32 with BW 8 and
// padded depth 64 give 4 * 2 = 8. The dims follow in the order width, height, depth, not in the
// tensor's own order.
template <typename L> kxn::crouton_desc desc_of(const L &t, void *const *first) {
    constexpr unsigned BW = L::LayoutDef::BW;
    const unsigned *P = t.shape_ptr->padded_dims;
    return {first, P[3] / 32, (P[2] / BW) * (P[3] / 32), t.dim(2), t.dim(1), t.dim(3)};
}

// Two orders have block kernels, and the rest goes to the crouton reference. That fallback also
// does the refusing: a bad order or wrong output dims are reported there.
template <Conv C, typename L> int transpose_2D(L &out, const L &in, const Tensor &perm) {
    // The element size chooses the kernel family at compile time, so u16 and fp16 share the
    // two-byte kernels.
    constexpr bool wide = L::element_size == 2;
    std::int64_t p[4] = {-1, -1, -1, -1};
    // A bad entry becomes -1, which matches neither pattern below and so leads to the reference.
    for (unsigned k = 0; k < 4; ++k)
        if (!perm_entry(perm, k, p[k])) p[k] = -1;
    // Order 0,2,1,3 swaps height and width, turning 1x16x8x32 into 1x8x16x32; order 0,1,3,2 swaps
    // width and depth.
    const bool hxw = p[0] == 0 && p[1] == 2 && p[2] == 1 && p[3] == 3;
    const bool wxd = p[0] == 0 && p[1] == 1 && p[2] == 3 && p[3] == 2;
    // The kernels walk both tables from their first blocks: every pad offset must be 0, and the output must
    // have the permuted dims, which its blocks then hold.
    const std::array<unsigned, 4> nd = hxw ? std::array<unsigned, 4>{in.dim(0), in.dim(2), in.dim(1), in.dim(3)}
                                           : std::array<unsigned, 4>{in.dim(0), in.dim(1), in.dim(3), in.dim(2)};
    // For any other order nd holds dims that mean nothing, but the first condition already sends
    // that case to the reference.
    if (!(hxw || wxd) || !no_pads(in) || !no_pads(out) || !same_dims<4>(out, nd))
        return transpose_crouton_ref<C>(out, in, perm);
    kxn::crouton_desc di = desc_of(in, in.storage), dout = desc_of(out, out.storage);
    // Table entries per batch. A padded height of 16 with 8 blocks per row gives 16. Input and
    // output need separate steps, because swapping axes can change how many blocks the padding
    // takes.
    const std::uint64_t in_step = std::uint64_t(in.shape_ptr->padded_dims[1] / 8) * di.row_blocks;
    const std::uint64_t out_step = std::uint64_t(out.shape_ptr->padded_dims[1] / 8) * dout.row_blocks;
    // A kernel call handles one batch, and both tables then move on to the next batch's first
    // block.
    for (unsigned b = 0; b < in.dim(0); ++b) {
        if constexpr (wide)
            hxw ? transpose_h_hxw(&dout, &di) : transpose_h_wxd(&dout, &di);
        else
            hxw ? transpose_b_hxw(&dout, &di) : transpose_b_wxd(&dout, &di);
        di.blocktab += in_step;
        dout.blocktab += out_step;
    }
    return 0;
}

// --- dynamic validation ---

// The output's dims and state from the input's current dims, by signed entries read before any dim is:
// entries that are not a permutation of 0 .. 3, or dims past the output's extents, give state 5.
template <typename L> int validate_perm_dims(L &out, const L &in, const Tensor &perm) {
    // The result is collected in locals, so a return of 5 leaves the output's dims and state as
    // they were.
    std::array<unsigned, 4> p{};
    if (!read_permutation<4>(perm, p)) return 5;
    std::array<unsigned, 4> d{};
    DynamicStatus st = DynamicStatus::Full;
    bool empty = false;
    for (unsigned k = 0; k < 4; ++k) {
        d[k] = in.dim(p[k]);
        if (d[k] > out.max_dim(k)) return 5;
        empty = empty || d[k] == 0;
        // With extents 1,16,8,32, permuted dims of 1,10,8,32 give Partial and equal dims give
        // Full. A zero dim also lands here, but Empty takes precedence when the state is set.
        if (d[k] < out.max_dim(k)) st = DynamicStatus::Partial;
    }
    out.dynshape_ptr->set_state(empty ? DynamicStatus::Empty : st);
    out.dynshape_ptr->set_dims(d);
    return static_cast<int>(out.get_dynamic_state());
}
// Takes the unused plan so that its parameters match those of transpose_ctl, with which it is
// paired in CtlDynOp.
template <typename L, typename C> int validate_transpose_ctl(L &out, const L &in, const C &, const Tensor &perm) {
    return validate_perm_dims(out, in, perm);
}

// --- operator classes ---

// A plan transpose whose stored plan is checked when the graph is restored: a plan that would read or write
// past its tensors (or one that is no plan) refuses the restore.
template <auto Impl, typename L, typename C> class PlanOp final : public kxn::TypicalOpIoBase<1, 3> {
public:
    // A pointer dynamic_cast gives null for an operand of another type, and the null tests come
    // first so that the plan check does not dereference one. Input 1 is the plan; input 2, the
    // permutation, is not looked at here.
    explicit PlanOp(kxn::Deserz &d) : kxn::TypicalOpIoBase<1, 3>(d) {
        const auto *out = dynamic_cast<const L *>(outputs[0].get());
        const auto *in = dynamic_cast<const L *>(inputs[0]);
        const auto *ctl = dynamic_cast<const C *>(inputs[1]);
        if (out == nullptr || in == nullptr || ctl == nullptr || !stored_plan_fits(*out, *in, *ctl)) refuse();
    }
    int execute(kxn::OpGraph * /*graph*/, kxn::OsS /*context*/) const override {
        // The index sequence is 0, 1, 2, one position for each of the three inputs.
        return kxn::ops::run_typed<Impl, L, L, C, Tensor>(outputs[0], inputs, std::index_sequence_for<L, C, Tensor>{});
    }
    int prepare(kxn::OpIoPtrs const & /*io*/, bool /*flag*/) override { return 0; }
    unsigned get_op_flags() const override { return 4; }
    const char *get_description() const override { return ""; }

private:
    // Throwing from the constructor means that no operator object exists with a plan that failed
    // the check.
    [[noreturn]] static void refuse() {
        NN_LOG_ERROR("%s:170::ERROR:transpose plan does not fit its tensors\n", kFile);
        throw std::runtime_error("transpose plan does not fit its tensors");
    }
};

// Has no permutation operand, so the stored plan alone fixes the order and cannot be rebuilt at
// execution. The constructor applies the same check that single_crouton_transpose repeats on each
// run.
class SingleBlockOp final : public kxn::TypicalOpIoBase<1, 2> {
public:
    explicit SingleBlockOp(kxn::Deserz &d) : kxn::TypicalOpIoBase<1, 2>(d) {
        const auto *out = dynamic_cast<const Flat8 *>(outputs[0].get());
        const auto *in = dynamic_cast<const Crouton8 *>(inputs[0]);
        const auto *ctl = dynamic_cast<const Int32Flat *>(inputs[1]);
        if (out == nullptr || in == nullptr || ctl == nullptr || !single_plan_fits(*out, *in, *ctl)) {
            NN_LOG_ERROR("%s:170::ERROR:transpose plan does not fit its tensors\n", kFile);
            throw std::runtime_error("transpose plan does not fit its tensors");
        }
    }
    int execute(kxn::OpGraph * /*graph*/, kxn::OsS /*context*/) const override {
        return kxn::ops::run_typed<&single_crouton_transpose, Flat8, Crouton8, Int32Flat>(
            outputs[0], inputs, std::index_sequence_for<Crouton8, Int32Flat>{});
    }
    int prepare(kxn::OpIoPtrs const & /*io*/, bool /*flag*/) override { return 0; }
    unsigned get_op_flags() const override { return 4; }
    const char *get_description() const override { return ""; }
};

using kxn::ops::ImplOp;
using AnyOp = ImplOp<&transpose_any, Tensor, Tensor, Tensor>;
template <Conv C, typename X> using Ref5Op = ImplOp<&transpose_5d<C, LT<X>>, LT<X>, LT<X>, Tensor>;
template <typename X> using CtlOp = PlanOp<&transpose_ctl<LT<X>, Int32Flat>, LT<X>, Int32Flat>;
// Built on ImplOp and not on PlanOp: the implementation does not read the plan, so there is none
// to check at restore.
template <Conv C, typename X>
using CtlCroutonOp = ImplOp<&transpose_ctl_crouton<C, LT<X>, Int32Flat>, LT<X>, LT<X>, Int32Flat, Tensor>;
template <Conv C, typename X> using TwoDOp = ImplOp<&transpose_2D<C, LT<X>>, LT<X>, LT<X>, Tensor>;
// Joins the transpose and its validator in one function, which PlanOp runs like any other
// implementation, so the stored plan is still checked at restore.
template <typename X>
using CtlDynOp =
    PlanOp<&kxn::dyn_validation_general<&transpose_ctl<LT<X>, Int32Flat>, &validate_transpose_ctl<LT<X>, Int32Flat>>::
               template wrapper_impl<LT<X> &, const LT<X> &, const Int32Flat &, const Tensor &>,
           LT<X>, Int32Flat>;
template <Conv C, typename X>
using TwoDDynOp =
    ImplOp<&kxn::dyn_validation_general<&transpose_2D<C, LT<X>>, &validate_perm_dims<LT<X>>>::template wrapper_impl<
               LT<X> &, const LT<X> &, const Tensor &>,
           LT<X>, LT<X>, Tensor>;

// The Conv of an entry has to agree with the element width of its layout, because the references
// move sizeof the Code type per element: Conv::copy moves 4 bytes and is paired with PlainFloat5D.
// Keys that differ in the memory class, such as fB*2 and FB*2, name the same operator class.
constexpr kxn::OpImplDef kTransposeOps[] = {
    kxn::op_entry<AnyOp>("v::Transpose", "Transpose@t*3"),
    kxn::op_entry<Ref5Op<Conv::u8, T::QuantUint8_5D>>("v::Transpose", "Transpose@f5B*2.t"),
    kxn::op_entry<Ref5Op<Conv::i8, T::QuantInt8_5D>>("v::Transpose", "Transpose@f5b*2.t"),
    kxn::op_entry<Ref5Op<Conv::u16, T::QuantUint16_5D>>("v::Transpose", "Transpose@f5H*2.t"),
    kxn::op_entry<Ref5Op<Conv::copy, T::PlainFloat5D>>("v::Transpose", "Transpose@f5f*2.t"),
    kxn::op_entry<Ref5Op<Conv::f16, T::PlainFloat16_5D>>("v::Transpose", "Transpose@f5e*2.t"),
    kxn::op_entry<CtlOp<T::PlainFloat>>("v::Transpose_impl", "Transpose_impl@ff*2.fi.t"),
    kxn::op_entry<CtlOp<T::PlainFloat>>("v::Transpose_impl", "Transpose_impl@Ff*2.fi.t"),
    kxn::op_entry<CtlOp<T::QuantUint8>>("v::Transpose_impl", "Transpose_impl@fB*2.fi.t"),
    kxn::op_entry<CtlOp<T::QuantUint8>>("v::Transpose_impl", "Transpose_impl@FB*2.fi.t"),
    kxn::op_entry<CtlOp<T::QuantUint16>>("v::Transpose_impl", "Transpose_impl@fH*2.fi.t"),
    kxn::op_entry<CtlOp<T::QuantUint16>>("v::Transpose_impl", "Transpose_impl@FH*2.fi.t"),
    kxn::op_entry<CtlOp<T::QuantInt16>>("v::Transpose_impl", "Transpose_impl@fh*2.fi.t"),
    kxn::op_entry<CtlOp<T::QuantInt16>>("v::Transpose_impl", "Transpose_impl@Fh*2.fi.t"),
    kxn::op_entry<CtlOp<T::QuantInt32>>("v::Transpose_impl", "Transpose_impl@fs*2.fi.t"),
    kxn::op_entry<CtlOp<T::QuantInt32>>("v::Transpose_impl", "Transpose_impl@Fs*2.fi.t"),
    kxn::op_entry<CtlOp<T::Int32>>("v::Transpose_impl", "Transpose_impl@fi*3.t"),
    kxn::op_entry<CtlOp<T::Int32>>("v::Transpose_impl", "Transpose_impl@Fi*2.fi.t"),
    kxn::op_entry<CtlOp<T::QuantInt8>>("v::Transpose_impl", "Transpose_impl@fb*2.fi.t"),
    kxn::op_entry<CtlOp<T::QuantInt8>>("v::Transpose_impl", "Transpose_impl@Fb*2.fi.t"),
    kxn::op_entry<CtlOp<T::PlainFloat16>>("v::Transpose_impl", "Transpose_impl@fe*2.fi.t"),
    kxn::op_entry<CtlOp<T::PlainFloat16>>("v::Transpose_impl", "Transpose_impl@Fe*2.fi.t"),
    kxn::op_entry<CtlCroutonOp<Conv::u8, T::QUint8Crouton>>("v::Transpose_impl", "Transpose_impl@cB*2.fi.t"),
    kxn::op_entry<CtlCroutonOp<Conv::u8, T::QUint8Crouton>>("v::Transpose_impl", "Transpose_impl@CB*2.fi.t"),
    kxn::op_entry<CtlCroutonOp<Conv::u16, T::QUint16Crouton>>("v::Transpose_impl", "Transpose_impl@cH*2.fi.t"),
    kxn::op_entry<CtlCroutonOp<Conv::u16, T::QUint16Crouton>>("v::Transpose_impl", "Transpose_impl@CH*2.fi.t"),
    kxn::op_entry<CtlCroutonOp<Conv::f16, T::F16Crouton>>("v::Transpose_impl", "Transpose_impl@ce*2.fi.t"),
    kxn::op_entry<CtlCroutonOp<Conv::f16, T::F16Crouton>>("v::Transpose_impl", "Transpose_impl@Ce*2.fi.t"),
    kxn::op_entry<TwoDOp<Conv::u8, T::QUint8Crouton>>("v::Transpose.2D", "Transpose.2D@cB*2.t"),
    kxn::op_entry<TwoDOp<Conv::u8, T::QUint8Crouton>>("v::Transpose.2D", "Transpose.2D@CB*2.t"),
    kxn::op_entry<TwoDOp<Conv::u16, T::QUint16Crouton>>("v::Transpose.2D", "Transpose.2D@cH*2.t"),
    kxn::op_entry<TwoDOp<Conv::u16, T::QUint16Crouton>>("v::Transpose.2D", "Transpose.2D@CH*2.t"),
    kxn::op_entry<TwoDOp<Conv::f16, T::F16Crouton>>("v::Transpose.2D", "Transpose.2D@ce*2.t"),
    kxn::op_entry<TwoDOp<Conv::f16, T::F16Crouton>>("v::Transpose.2D", "Transpose.2D@Ce*2.t"),
    kxn::op_entry<SingleBlockOp>("v::Single_crouton_transpose", "Single_crouton_transpose@FB.CB.fi"),
    kxn::op_entry<CtlDynOp<T::QuantUint16>>("v::Transpose_impl_dyn", "Transpose_impl_dyn@FH*2.fi.t"),
    kxn::op_entry<CtlDynOp<T::QuantUint8>>("v::Transpose_impl_dyn", "Transpose_impl_dyn@FB*2.fi.t"),
    kxn::op_entry<TwoDDynOp<Conv::u8, T::QUint8Crouton>>("v::Transpose.2D_dyn", "Transpose.2D_dyn@CB*2.t"),
    kxn::op_entry<TwoDDynOp<Conv::u16, T::QUint16Crouton>>("v::Transpose.2D_dyn", "Transpose.2D_dyn@CH*2.t"),
};
// Adding or dropping a row stops the build until this count is changed with it.
static_assert(std::size(kTransposeOps) == 39, "the transpose file registers 39 implementations");

} // namespace

KXN_OP_FILE("transpose/transpose", kTransposeOps)

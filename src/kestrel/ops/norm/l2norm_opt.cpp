// L2 normalization of quantized codes over any axes: out = offset_out + (q - offset_x) recip_out / ||x||
// over each group of q. Flat tensors follow the plan's five extents (from the graph for a static shape,
// from its axes and the input's current dims otherwise), in the contiguous form (groups of rows) or the
// general one (each innermost position a group); croutons follow the plan's axis mask, position by position
// (over depth) or with per-channel totals carried across the positions of a group.
//
// The plan comes with the graph: its extents must describe exactly the elements of both tensors and its
// axis count may not exceed 4, or the execution is refused before anything is read.

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <vector>

#include "impl_op.h"
#include "kxn/dyn_validation.h"
#include "kxn/op_registration.h"
#include "sqnorm/sqnorm.h"
#include "sqnorm_common.h"

namespace {

using namespace Tdefs;
using namespace kxn::sqnorm_ops;
template <typename T> using CT = ConcreteTensor<T>;
constexpr const char *kFile = "l2norm_opt";
// Result for an axis mask that the crouton walks do not handle, kept apart from kRefused, which
// reports operands that do not fit.
constexpr int kUnsupportedMask = 7;
// The plan is read up to word 11: words 0 to 4 are the extents, word 5 the crouton axis mask,
// words 7 to 10 the axes and word 11 their count. kRun bounds the stack arrays of general_form to
// 256 totals and 256 gains.
constexpr std::uint32_t kPlanWords = 12, kRun = 256;

using Plan = CT<Int32>;
using Eps = CT<PlainFloat>;

// Offsets of input and output and the reciprocal of the output scale. The input scale is not
// needed: it multiplies both the value and its norm, so it cancels in the quotient.
struct Quant {
    std::int32_t ox, oo;
    float recip;
};
template <typename O, typename X> Quant quant_of(const O &out, const X &x) {
    return {x.interface_offset(), out.interface_offset(), out.interface_scale_recip()};
}

// On success w points into the plan's own storage, not at a copy, so it is good only while the
// plan is. The length is tested once here, and later code indexes words up to 11 without asking
// again.
bool plan_words(const Plan &plan, const std::int32_t *&w) {
    if (storage_elements(plan) < kPlanWords) {
        NN_LOG_ERROR("%s:%d::ERROR:L2Norm: plan of %llu words, at least %u needed\n", kFile, __LINE__,
                     static_cast<unsigned long long>(storage_elements(plan)), kPlanWords);
        return false;
    }
    w = static_cast<const std::int32_t *>(plan.storage);
    return true;
}

// --- flat forms ---

// T0 .. T4 from the axes and the current dims: runs of kept and normalized dims from depth down, the first
// kept (possibly empty).
bool derived_extents(const std::int32_t *w, const unsigned *dims, std::array<std::uint64_t, 5> &t) {
    // The count is bounded before it is used, so the loop below reads no further than word 10.
    const std::int32_t count = w[11];
    if (count < 0 || count > 4) {
        NN_LOG_ERROR("%s:%d::ERROR:L2Norm: %d axes, at most 4\n", kFile, __LINE__, count);
        return false;
    }
    unsigned mask = 0;
    // Axes outside 0 to 3, negative ones included, are passed over without an error, and a
    // repeated axis sets the same bit again.
    for (std::int32_t i = 0; i < count; ++i)
        if (w[7 + i] >= 0 && w[7 + i] <= 3) mask |= 1u << w[7 + i];
    // Filling starts at T4 and moves one slot down at each change between kept and normalized. For
    // dims {2, 3, 4, 5}, axis 3 gives {1, 1, 24, 5, 1}, axis 1 gives {1, 1, 2, 3, 20}, and axes 1
    // and 3 give {2, 3, 4, 5, 1}. Four dims allow at most four changes, so the slot never falls
    // below 0.
    t = {1, 1, 1, 1, 1};
    int slot = 4;
    bool normalized = false;
    for (int k = 3; k >= 0; --k) {
        const bool n = ((mask >> k) & 1u) != 0;
        if (n != normalized) {
            --slot;
            normalized = n;
        }
        t[slot] *= dims[k];
    }
    return true;
}

template <typename O, typename X>
bool flat_extents(const O &out, const X &x, const std::int32_t *w, std::array<std::uint64_t, 5> &t) {
    // A zero low byte of the dynamic state means the shape is static and the plan's extents can be
    // used as given. Negative words must be refused before the conversion, which would turn -1
    // into 2^64 - 1.
    if ((static_cast<unsigned>(x.get_dynamic_state()) & 0xFFu) == 0) {
        for (unsigned i = 0; i < 5; ++i) {
            if (w[i] < 0) {
                NN_LOG_ERROR("%s:%d::ERROR:L2Norm: plan word %u is %d\n", kFile, __LINE__, i, w[i]);
                return false;
            }
            t[i] = static_cast<std::uint64_t>(w[i]);
        }
    } else {
        const unsigned dims[4] = {x.dim(0), x.dim(1), x.dim(2), x.dim(3)};
        if (!derived_extents(w, dims, t)) return false;
    }
    // The product covers the extents that the chosen form walks: T0 to T3 when T4 is 1, T1 to T4
    // otherwise, as general_form has no loop over T0. Extents derived from the axes have T0 = 1
    // whenever depth is kept. Saturating keeps an oversized plan from wrapping round to a matching
    // count.
    const std::uint64_t n = t[4] == 1 ? kxn::ops::saturated_product({t[0], t[1], t[2], t[3]})
                                      : kxn::ops::saturated_product({t[1], t[2], t[3], t[4]});
    const std::uint64_t nx = current_elements(x), no = current_elements(out);
    // The plan must match the input exactly, while the output may be larger. Both storages are
    // checked besides the dims because the forms index raw storage. The 32-bit limit lets the
    // forms pass row lengths to the kernels as uint32_t without cutting them.
    if (n != nx || n > no || n > storage_elements(x) || n > storage_elements(out) || n > UINT32_MAX) {
        NN_LOG_ERROR("%s:%d::ERROR:L2Norm: plan %llu x %llu x %llu x %llu x %llu covers %llu codes, input has %llu, "
                     "output %llu\n",
                     kFile, __LINE__, static_cast<unsigned long long>(t[0]), static_cast<unsigned long long>(t[1]),
                     static_cast<unsigned long long>(t[2]), static_cast<unsigned long long>(t[3]),
                     static_cast<unsigned long long>(t[4]), static_cast<unsigned long long>(n),
                     static_cast<unsigned long long>(nx), static_cast<unsigned long long>(no));
        return false;
    }
    return true;
}

// Chooses the kernels by code width so that the two flat forms can be written once. The general
// template has no definition, so any other element type fails to compile.
template <typename E> struct Codes;
template <> struct Codes<std::uint8_t> {
    static void lanes(std::uint64_t *l, const std::uint8_t *q, std::uint32_t n, std::int32_t o) {
        l2_lane_sums_u8(l, q, n, o);
    }
    static void accumulate(std::uint64_t *t, const std::uint8_t *q, std::uint32_t n, std::int32_t o) {
        l2_accumulate_u8(t, q, n, o);
    }
    static void apply(std::uint8_t *out, const std::uint8_t *q, std::uint32_t n, const Quant &k, float g) {
        // The kernels take the gain between the two offsets. The 8-bit crouton walk does not come
        // through here but calls its own apply kernel, so the 8-bit layouts are not bound to give
        // identical codes.
        l2_apply_u8_half(out, q, n, k.ox, g, k.oo);
    }
    static void apply_lanes(std::uint8_t *out, const std::uint8_t *q, std::uint32_t n, const Quant &k, const float *g) {
        l2_apply_u8_half_lanes(out, q, n, k.ox, g, k.oo);
    }
};
template <> struct Codes<std::uint16_t> {
    static void lanes(std::uint64_t *l, const std::uint16_t *q, std::uint32_t n, std::int32_t o) {
        l2_lane_sums_u16(l, q, n, o);
    }
    static void accumulate(std::uint64_t *t, const std::uint16_t *q, std::uint32_t n, std::int32_t o) {
        l2_accumulate_u16(t, q, n, o);
    }
    static void apply(std::uint16_t *out, const std::uint16_t *q, std::uint32_t n, const Quant &k, float g) {
        l2_apply_u16(out, q, n, k.ox, g, k.oo);
    }
    static void apply_lanes(std::uint16_t *out, const std::uint16_t *q, std::uint32_t n, const Quant &k,
                            const float *g) {
        l2_apply_u16_lanes(out, q, n, k.ox, g, k.oo);
    }
};

// Groups (k0, k2) of T1 rows of T3 codes, T2 T3 codes apart.
template <typename E> void contiguous_form(E *out, const E *x, const std::array<std::uint64_t, 5> &t, const Quant &k) {
    // With extents {2, 3, 4, 5, 1}, k0 = 1, r1 = 2 and k2 = 3, a row starts at ((1 * 3 + 2) * 4 +
    // 3) * 5 = 115 and ends at 119, the last of the 120 codes.
    const std::uint64_t T0 = t[0], T1 = t[1], T2 = t[2], T3 = t[3];
    for (std::uint64_t k0 = 0; k0 < T0; ++k0)
        for (std::uint64_t k2 = 0; k2 < T2; ++k2) {
            // A group without rows has nothing to sum or write. Leaving here also avoids computing
            // a gain for it.
            if (T1 == 0) continue;
            // The lanes are cleared once per group and carried over all of its T1 rows. They are
            // merged only after the last row, so the total covers the whole group.
            std::uint64_t lanes[kxn::sqnorm::kLanes] = {};
            for (std::uint64_t r1 = 0; r1 < T1; ++r1)
                Codes<E>::lanes(lanes, x + ((k0 * T1 + r1) * T2 + k2) * T3, static_cast<std::uint32_t>(T3), k.ox);
            const float s = kxn::sqnorm::lane_tree_sum(lanes);
            // The gain already includes the reciprocal of the output scale, so the apply kernel
            // needs nothing more than this factor and the two offsets.
            const float g = kxn::sqnorm::rsqrt_two_steps(s) * k.recip;
            // Writing has to wait for a second pass over the same rows, since the gain is not
            // known until the whole group has been summed.
            for (std::uint64_t r1 = 0; r1 < T1; ++r1) {
                const std::uint64_t at = ((k0 * T1 + r1) * T2 + k2) * T3;
                Codes<E>::apply(out + at, x + at, static_cast<std::uint32_t>(T3), k, g);
            }
        }
}

// Each innermost position k4 (for each k2) its own group over (r1, r3), in runs of kRun positions.
template <typename E> void general_form(E *out, const E *x, const std::array<std::uint64_t, 5> &t, const Quant &k) {
    // T0 is left out on purpose: flat_extents has checked the count over T1 to T4 for this form.
    const std::uint64_t T1 = t[1], T2 = t[2], T3 = t[3], T4 = t[4];
    std::uint64_t totals[kRun];
    float g[kRun];
    for (std::uint64_t k2 = 0; k2 < T2; ++k2)
        for (std::uint64_t k4 = 0; k4 < T4; k4 += kRun) {
            // For T4 = 600 the runs are 256, 256 and 88 positions long. Each run is finished, sums
            // and results, before the next one reuses the two arrays.
            const auto len = static_cast<std::uint32_t>(std::min<std::uint64_t>(kRun, T4 - k4));
            std::fill_n(totals, len, 0u);
            for (std::uint64_t r1 = 0; r1 < T1; ++r1)
                for (std::uint64_t r3 = 0; r3 < T3; ++r3)
                    Codes<E>::accumulate(totals, x + ((r1 * T2 + k2) * T3 + r3) * T4 + k4, len, k.ox);
            l2_gains(g, totals, len, 0.0f, k.recip);
            for (std::uint64_t r1 = 0; r1 < T1; ++r1)
                for (std::uint64_t r3 = 0; r3 < T3; ++r3) {
                    const std::uint64_t at = ((r1 * T2 + k2) * T3 + r3) * T4 + k4;
                    Codes<E>::apply_lanes(out + at, x + at, len, k, g);
                }
        }
}

// The flat forms do not use epsilon; the operand stays so that both layouts share one signature.
// Nothing is read from the codes until the plan has passed its checks.
template <typename O, typename X> int l2norm_flat(O &out, const X &x, const Plan &plan, const Eps & /*epsilon*/) {
    const std::int32_t *w = nullptr;
    std::array<std::uint64_t, 5> t{};
    if (!plan_words(plan, w) || !flat_extents(out, x, w, t)) return kRefused;
    using E = typename X::element_type;
    const Quant k = quant_of(out, x);
    auto *o = static_cast<E *>(out.storage);
    const auto *q = static_cast<const E *>(x.storage);
    // This test must stay the same as the one in flat_extents, because that one decides which four
    // extents were checked against the tensors.
    if (t[4] == 1)
        contiguous_form(o, q, t, k);
    else
        general_form(o, q, t, k);
    return 0;
}

// --- crouton forms ---

template <typename O, typename X> bool crouton_fits(const O &out, const X &x) {
    if (!covers(kFile, "L2Norm output", out, x)) return false;
    // Bounds the row buffers that the walks allocate from the depth: at the limit of 1048576
    // channels a row of 16-bit codes takes 2 MiB.
    if (x.dim(3) > (1u << 20)) {
        NN_LOG_ERROR("%s:%d::ERROR:L2Norm: depth %u\n", kFile, __LINE__, x.dim(3));
        return false;
    }
    return true;
}

// 8-bit over depth: the position's total saturated to 32 bits and cut to its 23 leading bits, at least
// epsilon.
template <typename O, typename X> void crouton_depth_u8(O &out, const X &x, const Quant &k, float eps) {
    const unsigned B = x.dim(0), H = x.dim(1), W = x.dim(2), D = x.dim(3);
    // One row of depth codes in plain order and one of results, reused for every position.
    // Gathering and scattering hide the block layout from the kernels.
    std::vector<std::uint8_t> row(D), res(D);
    for (unsigned b = 0; b < B; ++b)
        for (unsigned h = 0; h < H; ++h)
            for (unsigned w = 0; w < W; ++w) {
                gather_row(row.data(), x, b, h, w, D);
                // The lanes must be cleared for each position, since each position is a group of
                // its own.
                std::uint64_t lanes[kxn::sqnorm::kLanes] = {};
                l2_lane_sums_u8(lanes, row.data(), D, k.ox);
                std::uint64_t s = 0;
                for (const std::uint64_t l : lanes)
                    s += l;
                // For an input offset within 0 to 255 a squared difference is at most 65025, so
                // saturation needs more than 66051 channels.
                s = std::min<std::uint64_t>(s, 0xFFFFFFFFu);
                // The 1 is or-ed in because __builtin_clzll is undefined for 0; for any other
                // total the number of bits stays the same. A total of 33554431 has 25 bits, so its
                // lowest 2 are cleared, giving 33554428. At 23 significant bits the value converts
                // to float exactly.
                const int bits = 64 - __builtin_clzll(s | 1);
                if (bits > 23) s = (s >> (bits - 23)) << (bits - 23);
                float g = 0;
                l2_gains(&g, &s, 1, eps, k.recip);
                l2_apply_u8_trunc(res.data(), row.data(), D, k.ox, g, k.oo);
                scatter_row(out, res.data(), b, h, w, D);
            }
}

// 16-bit over depth (mask 8): one total per position.
template <typename O, typename X> void crouton_depth_u16(O &out, const X &x, const Quant &k) {
    const unsigned B = x.dim(0), H = x.dim(1), W = x.dim(2), D = x.dim(3);
    std::vector<std::uint16_t> row(D), res(D);
    for (unsigned b = 0; b < B; ++b)
        for (unsigned h = 0; h < H; ++h)
            for (unsigned w = 0; w < W; ++w) {
                gather_row(row.data(), x, b, h, w, D);
                std::uint64_t lanes[kxn::sqnorm::kLanes] = {};
                l2_lane_sums_u16(lanes, row.data(), D, k.ox);
                // Unlike the 8-bit walk, the full 64-bit total goes on to l2_gains, neither
                // saturated nor cut, and epsilon is fixed at 0.
                std::uint64_t s = 0;
                for (const std::uint64_t l : lanes)
                    s += l;
                float g = 0;
                l2_gains(&g, &s, 1, 0.0f, k.recip);
                l2_apply_u16(res.data(), row.data(), D, k.ox, g, k.oo);
                scatter_row(out, res.data(), b, h, w, D);
            }
}

// 16-bit over batch, height, width or both of the plane: the positions of a group are those that differ
// only on the normalized axes; each channel carries its own total across them.
template <typename O, typename X> void crouton_channels_u16(O &out, const X &x, const Quant &k, unsigned mask) {
    const unsigned ext[3] = {x.dim(0), x.dim(1), x.dim(2)}, D = x.dim(3);
    // Kept extents outside, normalized inside.
    unsigned kept[3], norm[3], nk = 0, nn = 0;
    // Bit a of the mask stands for axis a, and the conditional advances only the counter of the
    // list it picks. Mask 6 puts height and width in norm and batch in kept; mask 2 puts height in
    // norm and batch and width in kept.
    for (unsigned a = 0; a < 3; ++a)
        ((mask >> a) & 1u ? norm[nn++] : kept[nk++]) = a;
    std::vector<std::uint16_t> row(D), res(D);
    std::vector<std::uint64_t> totals(D);
    std::vector<float> g(D);
    // Splits j into one coordinate per normalized axis, the last axis running fastest. With height
    // 2 and width 3 normalized, j = 4 gives width 4 % 3 = 1 and height 1. An empty axis makes n
    // zero, so the remainder is never taken by 0.
    const auto walk = [&](std::array<unsigned, 3> &c, auto &&fn) {
        // Every combination of the normalized axes at the kept coordinates in c.
        std::uint64_t n = 1;
        for (unsigned i = 0; i < nn; ++i)
            n *= ext[norm[i]];
        for (std::uint64_t j = 0; j < n; ++j) {
            std::uint64_t r = j;
            for (unsigned i = nn; i-- > 0;) {
                c[norm[i]] = static_cast<unsigned>(r % ext[norm[i]]);
                r /= ext[norm[i]];
            }
            fn(c);
        }
    };
    std::uint64_t groups = 1;
    for (unsigned i = 0; i < nk; ++i)
        groups *= ext[kept[i]];
    // The group number is split over the kept axes in the same way. For mask 4 with 2 batches and
    // height 3 there are 6 groups, each running over the width.
    for (std::uint64_t gi = 0; gi < groups; ++gi) {
        std::array<unsigned, 3> c{};
        std::uint64_t r = gi;
        for (unsigned i = nk; i-- > 0;) {
            c[kept[i]] = static_cast<unsigned>(r % ext[kept[i]]);
            r /= ext[kept[i]];
        }
        // Totals are added to across positions, so without this reset a group would start with the
        // sums of the group before it.
        std::fill(totals.begin(), totals.end(), 0u);
        walk(c, [&](const std::array<unsigned, 3> &p) {
            gather_row(row.data(), x, p[0], p[1], p[2], D);
            l2_accumulate_u16(totals.data(), row.data(), D, k.ox);
        });
        l2_gains(g.data(), totals.data(), D, 0.0f, k.recip);
        // The first walk changed only the normalized entries of c, so this one meets the same
        // positions. The rows are gathered again because just one is buffered at a time.
        walk(c, [&](const std::array<unsigned, 3> &p) {
            gather_row(row.data(), x, p[0], p[1], p[2], D);
            l2_apply_u16_lanes(res.data(), row.data(), D, k.ox, g.data(), k.oo);
            scatter_row(out, res.data(), p[0], p[1], p[2], D);
        });
    }
}

template <typename O, typename X> int l2norm_crouton(O &out, const X &x, const Plan &plan, const Eps &epsilon) {
    const std::int32_t *w = nullptr;
    if (!plan_words(plan, w)) return kRefused;
    // Croutons go by the mask in word 5 and the tensor's own dims. The plan's extents and axis
    // list, which drive the flat forms, are not consulted here.
    const std::int32_t mask = w[5];
    const Quant k = quant_of(out, x);
    if constexpr (sizeof(typename X::element_type) == 1) {
        if (mask != 8) {
            NN_LOG_ERROR("%s:1923::ERROR:L2Norm: L2Norm case %d in crouton8 layout not yet supported and need to be "
                         "added!\n",
                         kFile, mask);
            return kUnsupportedMask;
        }
        if (!crouton_fits(out, x)) return kRefused;
        // This is the one form that uses epsilon, so an empty operand is refused here and ignored
        // in the others.
        if (storage_elements(epsilon) == 0) return kRefused;
        crouton_depth_u8(out, x, k, static_cast<const float *>(epsilon.storage)[0]);
    } else {
        // The accepted masks are batch, height, width, height with width, and depth. Other
        // combinations such as 3 or 5 return the unsupported code before the tensors are checked.
        // Negative masks fall out here too, so the later conversion to unsigned keeps the value.
        if (mask != 1 && mask != 2 && mask != 4 && mask != 6 && mask != 8) {
            NN_LOG_ERROR("%s:1912::ERROR:L2Norm: L2Norm case %d in crouton16 layout not yet supported and need to be "
                         "added!\n",
                         kFile, mask);
            return kUnsupportedMask;
        }
        if (!crouton_fits(out, x)) return kRefused;
        if (mask == 8)
            crouton_depth_u16(out, x, k);
        else
            crouton_channels_u16(out, x, k, static_cast<unsigned>(mask));
    }
    return 0;
}

// The layout is settled at compile time from the input type, so each registered operator contains
// a single route.
template <typename O, typename X> int l2norm_opt_impl(O &out, const X &x, const Plan &plan, const Eps &epsilon) {
    if constexpr (X::is_chunked)
        return l2norm_crouton(out, x, plan, epsilon);
    else
        return l2norm_flat(out, x, plan, epsilon);
}

template <typename O, typename X>
int validate_l2norm_opt_impl(O &out, const X &x, const Plan & /*plan*/, const Eps & /*epsilon*/) {
    // Validation looks at output and input alone. The plan is judged later, when the operator
    // itself runs.
    return kxn::codeop::unary_validation(out, x);
}

template <typename T> using L2Op = kxn::ops::ImplOp<&l2norm_opt_impl<CT<T>, CT<T>>, CT<T>, CT<T>, Plan, Eps>;
// Binds the same implementation as L2Op together with the validation above, with wrapper_impl
// taking the place of the direct call.
template <typename T>
using L2DynOp = kxn::ops::ImplOp<
    &kxn::dyn_validation_general<&l2norm_opt_impl<CT<T>, CT<T>>, &validate_l2norm_opt_impl<CT<T>, CT<T>>>::
        template wrapper_impl<CT<T> &, const CT<T> &, const Plan &, const Eps &>,
    CT<T>, CT<T>, Plan, Eps>;

// For 16-bit codes the names with and without _flat are bound to the same L2Op type, so a change
// to the implementation reaches both. The _dyn names exist for 8-bit TCM tensors, one flat and one
// crouton.
constexpr kxn::OpImplDef kL2NormOptOps[] = {
    kxn::op_entry<L2Op<QuantUint8>>("v::L2Norm_opt_flat", "L2Norm_opt_flat@fB*2.fi.ff"),
    kxn::op_entry<L2Op<QuantUint8_TCM>>("v::L2Norm_opt_flat", "L2Norm_opt_flat@FB*2.fi.ff"),
    kxn::op_entry<L2Op<QuantUint16>>("v::L2Norm_opt_flat", "L2Norm_opt_flat@fH*2.fi.ff"),
    kxn::op_entry<L2Op<QuantUint16_TCM>>("v::L2Norm_opt_flat", "L2Norm_opt_flat@FH*2.fi.ff"),
    kxn::op_entry<L2Op<QuantUint16>>("v::L2Norm_opt", "L2Norm_opt@fH*2.fi.ff"),
    kxn::op_entry<L2Op<QuantUint16_TCM>>("v::L2Norm_opt", "L2Norm_opt@FH*2.fi.ff"),
    kxn::op_entry<L2DynOp<QuantUint8_TCM>>("v::L2Norm_opt_flat_dyn", "L2Norm_opt_flat_dyn@FB*2.fi.ff"),
    kxn::op_entry<L2Op<QUint8Crouton>>("v::L2Norm_opt_flat", "L2Norm_opt_flat@cB*2.fi.ff"),
    kxn::op_entry<L2Op<QUint8Crouton_TCM>>("v::L2Norm_opt_flat", "L2Norm_opt_flat@CB*2.fi.ff"),
    kxn::op_entry<L2Op<QUint16Crouton>>("v::L2Norm_opt_flat", "L2Norm_opt_flat@cH*2.fi.ff"),
    kxn::op_entry<L2Op<QUint16Crouton_TCM>>("v::L2Norm_opt_flat", "L2Norm_opt_flat@CH*2.fi.ff"),
    kxn::op_entry<L2Op<QUint16Crouton>>("v::L2Norm_opt", "L2Norm_opt@cH*2.fi.ff"),
    kxn::op_entry<L2Op<QUint16Crouton_TCM>>("v::L2Norm_opt", "L2Norm_opt@CH*2.fi.ff"),
    kxn::op_entry<L2DynOp<QUint8Crouton_TCM>>("v::L2Norm_opt_flat_dyn", "L2Norm_opt_flat_dyn@CB*2.fi.ff"),
};
static_assert(std::size(kL2NormOptOps) == 14);

} // namespace

KXN_OP_FILE("norm/l2norm_opt", kL2NormOptOps)

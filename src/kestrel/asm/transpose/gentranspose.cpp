// The transpose planner and the plan checks. The planner reduces a permutation to a few strided loops:
// dims whose source strides chain merge, contiguous inner bytes widen the element, an unpermuted outer dim
// becomes a plain outer loop, and what remains picks the executor's strategy.

#include <algorithm>
#include <cstdint>
#include <utility>

#include "kxn/log.h"
#include "transpose/transpose.h"

namespace {

// Turns a dimension permutation into a flat array of plan words, and checks such plans against
// buffer sizes. Setup builds byte-stride rows from the innermost destination dim outward, shrinks
// them, then stores the rows and a strategy code from 1 to 6. Row order carries meaning: row 0 is
// the element, and strategies 4 to 6 read fixed roles from rows 1 and 2. The reach check works
// from the plan words alone, so it needs no access to the original dims.
constexpr const char *kFile = "gentranspose";
namespace W = kxn::plan_word;

struct Row {
    std::uint64_t size, in, out;
};

bool power_of_two(std::uint64_t x) {
    return x != 0 && (x & (x - 1)) == 0;
}

// Rows as the planner keeps them: row 0 the element, then up to six loops.
struct Rows {
    Row r[8];
    unsigned n = 0;
    // Keeps the remaining rows in order, because merging compares neighbours.
    void erase(unsigned i) {
        for (unsigned k = i; k + 1 < n; ++k)
            r[k] = r[k + 1];
        --n;
    }
};

int fail_rows(unsigned n) {
    NN_LOG_ERROR("%s:154::ERROR:?? %d rows in gentranspose\n", kFile, static_cast<int>(n));
    return kxn::kTransposeFailed;
}

} // namespace

extern "C" int gentranspose_setup(std::uint32_t *plan, std::int32_t element_size, std::int32_t ndims,
                                  const std::int32_t *in_dims, const std::int32_t *perm, std::int32_t *out_dims) {
    // Clearing comes before the checks, so a rejected call has already overwritten these words.
    for (unsigned k = 0; k < W::out_dims; ++k)
        plan[k] = 0;
    if (ndims < 2 || ndims > 6) {
        NN_LOG_ERROR("%s:55::ERROR:bad ndims\n", kFile);
        return kxn::kTransposeFailed;
    }
    const unsigned n = static_cast<unsigned>(ndims);
    const std::uint64_t es = static_cast<std::uint32_t>(element_size);
    std::uint64_t stride[6];
    std::uint64_t total = es;
    for (unsigned k = n; k-- > 0;) {
        stride[k] = total;
        total *= static_cast<std::uint32_t>(in_dims[k]);
    }
    Rows rows;
    // The element counts as a loop over single bytes with stride 1, which lets the merge below
    // widen it like any other row.
    rows.r[rows.n++] = {es, 1, 1};
    std::uint64_t out_stride = es;
    unsigned used = 0;
    for (unsigned i = n; i-- > 0;) {
        const std::int32_t p = perm[i];
        if (p < 0 || p >= ndims || (used >> p & 1u) != 0) {
            NN_LOG_ERROR("%s:86::ERROR:bad dimension map in gentranspose\n", kFile);
            return kxn::kTransposeFailed;
        }
        used |= 1u << p;
        const std::uint64_t size = static_cast<std::uint32_t>(in_dims[p]);
        rows.r[rows.n++] = {size, stride[p], out_stride};
        out_stride *= size;
        if (out_dims != nullptr) out_dims[i] = in_dims[p];
    }
    while (rows.n > 1 && rows.r[rows.n - 1].size == 1)
        --rows.n;
    // Destination strides chain by construction, so only the source stride needs testing. Going
    // downward, row i + 1 is already fully merged. With 4-byte elements, dims 2x3x4 and perm
    // 1,0,2, the innermost dim (size 4, stride 4) joins the element, leaving E = 16 and loops of 2
    // and 3.
    for (unsigned i = rows.n >= 2 ? rows.n - 1 : 0; i-- > 0;) {
        if (rows.r[i].size == 1 && i != 0) {
            rows.erase(i);
        } else if (rows.r[i + 1].in == rows.r[i].in * rows.r[i].size) {
            rows.r[i].size *= rows.r[i + 1].size;
            rows.erase(i + 1);
        }
    }
    // Equal strides on the outermost row mean it steps over whole independent blocks, so its
    // stride is also the byte count of one block.
    if (rows.n > 1 && rows.r[rows.n - 1].in == rows.r[rows.n - 1].out) {
        const Row outer = rows.r[--rows.n];
        plan[W::outer_count] = static_cast<std::uint32_t>(outer.size);
        plan[W::bytes] = plan[W::outer_in] = plan[W::outer_out] = static_cast<std::uint32_t>(outer.in);
    } else {
        plan[W::outer_count] = 1;
        plan[W::bytes] = static_cast<std::uint32_t>(total);
    }
    // With nonzero sizes, a lone loop would have source stride E and have merged into the element.
    if (rows.n == 2 || rows.n > kxn::kTransposeMaxRows) return fail_rows(rows.n);

    auto store = [&] {
        plan[W::rows] = rows.n;
        for (unsigned r = 0; r < rows.n; ++r) {
            plan[W::row(r, 0)] = static_cast<std::uint32_t>(rows.r[r].size);
            plan[W::row(r, 1)] = static_cast<std::uint32_t>(rows.r[r].in);
            plan[W::row(r, 2)] = static_cast<std::uint32_t>(rows.r[r].out);
        }
    };
    auto done = [&](std::uint32_t strategy) {
        store();
        plan[W::strategy] = strategy;
        return 0;
    };
    if (rows.n == 1) return done(1);

    Row *R = rows.r;
    const std::uint64_t E = R[0].size, r1 = R[1].size, r2 = R[2].size;
    if (rows.n == 3 && E <= 64 && power_of_two(E) && std::min(r1, r2) <= 4) {
        const std::uint64_t m = std::min(r1, r2);
        // The factor must sit in row 1 for strategy 6 and in row 2 for strategy 5. A factor of 4
        // wins over 3: sizes 3 and 4 give strategy 5 with factor 4.
        if (m == 2) return done(r1 == 2 ? 6 : 5);
        if (r1 == 4) return done(6);
        if (r2 == 4) return done(5);
        if (m == 3) return done(r1 == 3 ? 6 : 5);
    }
    if (E > 31 || !power_of_two(E)) {
        // Puts the much longer loop innermost: sizes 5 and 20 swap, since 20 > 10.
        if (r2 > 2 * r1) std::swap(R[1], R[2]);
        const bool short_rows = E <= 256 && (R[1].in % 64 != 0 || R[1].out % 64 != 0);
        return done(short_rows ? 2 : 3);
    }
    if (r1 <= 3) return done(2);
    unsigned inner = 2;
    // Square blocks need the source-contiguous row as row 2; swapping loops is harmless because
    // each row carries its own strides.
    if (R[2].in != E)
        for (unsigned k = 3; k < rows.n && k <= 4; ++k)
            if (R[k].in == E) {
                inner = k;
                break;
            }
    if (R[inner].size <= 3) return done(2);
    if (rows.n == 3) {
        // The outer loop moves into row 3 and bytes grows to cover it: count 5 over 128-byte
        // blocks becomes 640 with an outer count of 1.
        R[3] = {plan[W::outer_count], plan[W::outer_in], plan[W::outer_out]};
        rows.n = 4;
        plan[W::bytes] = static_cast<std::uint32_t>(std::uint64_t{plan[W::bytes]} * plan[W::outer_count]);
        plan[W::outer_count] = 1;
        plan[W::outer_in] = plan[W::outer_out] = 0;
    } else if (inner != 2) {
        std::swap(R[inner], R[2]);
    }
    if (R[1].out == E && R[2].in == E) return done(4);
    NN_LOG_ERROR("%s:279::ERROR:failed to set up bulk transpose\n", kFile);
    return kxn::kTransposeFailed;
}

namespace kxn {

// Computes the end offset of the last byte touched on each side: E plus (size - 1) times stride
// for every loop. On failure reach is left unchanged.
bool transpose_plan_reach(const std::uint32_t *plan, TransposeReach &reach) {
    const std::uint32_t s = plan[W::strategy], n = plan[W::rows];
    if (s < 1 || s > 6) return false;
    if (s == 1) {
        reach = {plan[W::bytes], plan[W::bytes]};
        return true;
    }
    if (n != 3 && n != 4 && n != 5) return false;
    const std::uint64_t E = plan[W::row(0, 0)];
    // A zero count would wrap in the size - 1 terms.
    if (E == 0 || plan[W::row(0, 1)] != 1 || plan[W::row(0, 2)] != 1 || plan[W::outer_count] == 0) return false;
    std::uint64_t in = (std::uint64_t{plan[W::outer_count]} - 1) * plan[W::outer_in] + E;
    std::uint64_t out = (std::uint64_t{plan[W::outer_count]} - 1) * plan[W::outer_out] + E;
    for (unsigned r = 1; r < n; ++r) {
        const std::uint64_t size = plan[W::row(r, 0)];
        if (size == 0) return false;
        in += (size - 1) * plan[W::row(r, 1)];
        out += (size - 1) * plan[W::row(r, 2)];
    }
    // Mirrors what the executor demands of strategy 4, which would otherwise fail at run time.
    if (s == 4 && (E > 16 || !power_of_two(E) || plan[W::row(1, 2)] != E || plan[W::row(2, 1)] != E)) return false;
    const std::uint32_t factor = s == 5 ? plan[W::row(2, 0)] : plan[W::row(1, 0)];
    if ((s == 5 || s == 6) && (factor < 2 || factor > 4)) return false;
    reach = {in, out};
    return true;
}

bool transpose_plan_fits(const std::uint32_t *plan, std::uint64_t in_bytes, std::uint64_t out_bytes) {
    TransposeReach r;
    return transpose_plan_reach(plan, r) && r.in_bytes <= in_bytes && r.out_bytes <= out_bytes;
}

} // namespace kxn

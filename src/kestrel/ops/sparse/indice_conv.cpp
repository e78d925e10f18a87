// Sparse convolution from precomputed index pairs: for every kernel offset k a list of (input row, output
// row) pairs says which input point reaches which output point through the filter slice of k. Single
// precision on the operands' real values; the output is resized to the graph's output point count.
//
// The pair tables, counts and point count are graph data: every row index, count and offset is checked
// against the tensors it addresses before the output is touched, so a bad table is refused whole.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "element_access.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "kxn/tensor_types.h"
#include "nn_axis.h"

namespace {

using namespace Tdefs;
using Ints = ConcreteTensor<Int32>;

constexpr const char *kFile = "indice_conv";
constexpr int kFailed = 255;

// Index values and counts are Int32 taken through float, as the interface reads them.
std::int64_t int_through_float(std::int32_t v) {
    return kxn::ops::truncate_axis(static_cast<float>(v));
}

struct Geometry {
    std::uint64_t nin = 0, nout = 0, cin = 0, cout = 0, k = 0; // k: the filter's offsets
    std::uint64_t pair_k = 0, pair_l = 0;                      // the pair table's offsets and pairs per offset
    std::uint64_t counts = 0;                                  // K': the count list's length
};

unsigned dim_or_one(const Tensor &t, unsigned i) {
    return i < t.rank() ? t.dim(i) : 1;
}

// One offset's pass over its first n pairs.
struct Pass {
    std::uint64_t k, n;
};

class IndiceConv {
public:
    IndiceConv(Tensor &out, const Tensor &features, const Tensor &filter, const Ints &pairs)
        : out_(out), features_(features), filter_(filter),
          pairs_(static_cast<const std::int32_t *>(const_cast<Ints &>(pairs).raw_data())) {}

    // Whether every pair of the passes names rows inside the features and the output.
    bool pairs_inside(const Geometry &g, const std::vector<Pass> &passes) const {
        for (const Pass &p : passes) {
            if (p.k >= g.pair_k || p.k >= g.k || p.n > g.pair_l) {
                NN_LOG_ERROR("%s:61::ERROR:offset %llu with %llu pairs is outside the pair table (%llu x %llu) or "
                             "the filter (%llu offsets)\n",
                             kFile, ull(p.k), ull(p.n), ull(g.pair_k), ull(g.pair_l), ull(g.k));
                return false;
            }
            for (std::uint64_t j = 0; j < p.n; ++j) {
                const std::int64_t ii = input_row(g, p.k, j), oi = output_row(g, p.k, j);
                if (ii < 0 || std::uint64_t(ii) >= g.nin || oi < 0 || std::uint64_t(oi) >= g.nout) {
                    NN_LOG_ERROR("%s:70::ERROR:pair %llu of offset %llu maps row %lld to row %lld, outside %llu "
                                 "input and %llu output rows\n",
                                 kFile, ull(j), ull(p.k), static_cast<long long>(ii), static_cast<long long>(oi),
                                 ull(g.nin), ull(g.nout));
                    return false;
                }
            }
        }
        return true;
    }

    void zero(const Geometry &g) {
        kxn::ops::Coords c{};
        for (c[2] = 0; std::uint64_t(c[2]) < g.nout; ++c[2])
            for (c[3] = 0; std::uint64_t(c[3]) < g.cout; ++c[3])
                kxn::ops::write_real(out_, 4, c.data(), 0.0f);
    }

    void accumulate(const Geometry &g, const Pass &p) {
        kxn::ops::Coords fc{}, wc{}, oc{};
        wc[1] = long(p.k);
        for (std::uint64_t j = 0; j < p.n; ++j) {
            fc[2] = long(input_row(g, p.k, j));
            oc[2] = long(output_row(g, p.k, j));
            for (std::uint64_t o = 0; o < g.cout; ++o) {
                wc[3] = oc[3] = long(o);
                float acc = 0.0f;
                for (std::uint64_t c = 0; c < g.cin; ++c) {
                    fc[3] = wc[2] = long(c);
                    acc = std::fma(kxn::ops::read_real(features_, 4, fc.data()),
                                   kxn::ops::read_real(filter_, 4, wc.data()), acc);
                }
                kxn::ops::write_real(out_, 4, oc.data(), kxn::ops::read_real(out_, 4, oc.data()) + acc);
            }
        }
    }

private:
    static unsigned long long ull(std::uint64_t v) { return v; }
    std::int64_t input_row(const Geometry &g, std::uint64_t k, std::uint64_t j) const {
        return int_through_float(pairs_[j + g.pair_l * k]);
    }
    std::int64_t output_row(const Geometry &g, std::uint64_t k, std::uint64_t j) const {
        return int_through_float(pairs_[j + g.pair_l * (g.pair_k + k)]);
    }

    Tensor &out_;
    const Tensor &features_, &filter_;
    const std::int32_t *pairs_;
};

std::int64_t first_int(const Ints &t) {
    return int_through_float(static_cast<const std::int32_t *>(const_cast<Ints &>(t).raw_data())[0]);
}

int indice_conv_ref(Tensor &out, const Tensor &features, const Tensor &filter, const Ints &pairs, const Ints &counts,
                    const Ints &nout, const Ints &submanifold) {
    if (nout.total_storage_elements() < 1 || submanifold.total_storage_elements() < 1 || features.rank() != 4 ||
        pairs.rank() != 4 || counts.rank() != 4 || filter.rank() < 2 || filter.rank() > 4) {
        NN_LOG_ERROR("%s:40::ERROR:IndiceConv operands of unexpected ranks or an empty scalar\n", kFile);
        return kFailed;
    }
    Geometry g;
    g.nin = features.dim(2);
    g.k = filter.dim(1);
    g.cin = dim_or_one(filter, 2);
    g.cout = dim_or_one(filter, 3);
    g.pair_k = pairs.dim(2);
    g.pair_l = pairs.dim(3);
    g.counts = counts.dim(3);
    const std::int64_t n_out = first_int(nout);
    if (n_out < 0 || g.cin > features.dim(3) || 2 * g.pair_k * g.pair_l > pairs.total_storage_elements() ||
        g.counts > counts.total_storage_elements()) {
        NN_LOG_ERROR("%s:48::ERROR:IndiceConv: %lld output points, or tables shorter than their dims\n", kFile,
                     static_cast<long long>(n_out));
        return kFailed;
    }
    g.nout = std::uint64_t(n_out);
    const unsigned od[4] = {1, 1, static_cast<unsigned>(g.nout), static_cast<unsigned>(g.cout)};
    if (out.rank() != 4 || out.max_dim(0) < 1 || out.max_dim(1) < 1 || g.nout > out.max_dim(2) ||
        g.cout > out.max_dim(3)) {
        NN_LOG_ERROR("%s:52::ERROR:IndiceConv output of %llu x %llu does not fit its allocation\n", kFile,
                     static_cast<unsigned long long>(g.nout), static_cast<unsigned long long>(g.cout));
        return kFailed;
    }

    const auto *cnt = static_cast<const std::int32_t *>(const_cast<Ints &>(counts).raw_data());
    const auto count = [&](std::uint64_t k) -> std::int64_t { return int_through_float(cnt[k]); };
    std::vector<Pass> passes;
    const bool sub = first_int(submanifold) != 0;
    const std::uint64_t centre = g.k / 2;
    if (sub) {
        // Every input point pairs with its own output row through the centre offset's list; the other
        // offsets run as many pairs as their mirror offset counts.
        passes.push_back({centre, g.nin});
        bool any = false;
        for (std::uint64_t k = 0; k < g.counts; ++k)
            any = any || count(k) != 0;
        if (g.k != 1 && any)
            for (std::uint64_t k = 0; k < g.counts; ++k) {
                if (k == centre) continue;
                if (k > centre && g.k - 1 - k >= g.counts) {
                    NN_LOG_ERROR("%s:58::ERROR:offset %llu mirrors offset %llu, past the %llu counts\n", kFile,
                                 static_cast<unsigned long long>(k), static_cast<unsigned long long>(g.k - 1 - k),
                                 static_cast<unsigned long long>(g.counts));
                    return kFailed;
                }
                const std::int64_t n = k < centre ? count(k) : count(g.k - 1 - k);
                if (n > 0) passes.push_back({k, std::uint64_t(n)});
            }
    } else {
        for (std::uint64_t k = 0; k < g.counts; ++k)
            if (count(k) > 0) passes.push_back({k, std::uint64_t(count(k))});
    }
    IndiceConv run(out, features, filter, pairs);
    if (!run.pairs_inside(g, passes)) return kFailed;
    out.set_valid_dims(od);
    run.zero(g);
    for (const Pass &p : passes)
        run.accumulate(g, p);
    return 0;
}

using IndiceConvOp = kxn::ops::ImplOp<&indice_conv_ref, Tensor, Tensor, Tensor, Ints, Ints, Ints, Ints>;

// clang-format off
constexpr kxn::OpImplDef kIndiceConvOps[] = {
    kxn::op_entry<IndiceConvOp>("v::IndiceConv", "IndiceConv@t*3.fi*4"),
};
// clang-format on

} // namespace

KXN_OP_FILE("sparse/indice_conv", kIndiceConvOps)

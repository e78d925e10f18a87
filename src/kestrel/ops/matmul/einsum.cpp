// Einsum of the one equation prepared graphs carry, "nkctv,nkvw->nctw": out(n, c, t, w) is the sum over
// k and v of in0(n, k, c, t, v) × in1(n, k, v, w), on real values, accumulated in double precision.
//
// The evaluation is the generic one: the equation is split into label strings, every label is mapped to
// the size of the dim it labels, and the output labels, then the summed ones, are walked depth-first. A
// tensor whose rank is not its label count, or a label seen again with another size, is logged and the
// operator fails without writing: the walk would otherwise address an operand with sizes that are not
// its own.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "element_access.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "kxn/tensor_types.h"

namespace {

using namespace Tdefs;

constexpr const char *kFile = "einsum";
constexpr std::string_view kEquation = "nkctv,nkvw->nctw";
constexpr int kFailed = 255;
constexpr unsigned kMaxLabels = 8;

struct Labels {
    std::string_view in0, in1, out;
};

// The text before the first comma labels the first input, the text up to the arrow the second, the rest
// the output (empty without an arrow).
Labels parse(std::string_view eq) {
    Labels l;
    const std::size_t comma = eq.find(',');
    l.in0 = eq.substr(0, comma);
    const std::string_view rest = comma == std::string_view::npos ? std::string_view{} : eq.substr(comma + 1);
    const std::size_t arrow = rest.find("->");
    l.in1 = rest.substr(0, arrow);
    l.out = arrow == std::string_view::npos ? std::string_view{} : rest.substr(arrow + 2);
    return l;
}

// Label → size, with the output labels and the summed labels in order of first appearance.
struct DimMap {
    std::array<char, kMaxLabels> label{};
    std::array<unsigned, kMaxLabels> size{};
    unsigned count = 0;
    std::array<unsigned, kMaxLabels> out_list{}, sum_list{}; // positions in label/size
    unsigned n_out = 0, n_sum = 0;
    bool consistent = true;

    int find(char c) const {
        for (unsigned i = 0; i < count; ++i)
            if (label[i] == c) return int(i);
        return -1;
    }
    // Registers the labels of one tensor of the given rank and dims.
    void add(std::string_view labels, unsigned rank, const unsigned *dims, bool is_output) {
        if (labels.size() != rank) {
            NN_LOG_ERROR("%s:92::ERROR:input tensor's label counts should be equal to the tensor's dimension\n", kFile);
            consistent = false;
        }
        for (unsigned i = 0; i < rank && i < labels.size(); ++i) {
            const int at = find(labels[i]);
            if (at >= 0) {
                if (size[unsigned(at)] != dims[i]) {
                    NN_LOG_ERROR("%s:100::ERROR:the same label should correspond to the same dimension\n", kFile);
                    consistent = false;
                }
                continue;
            }
            if (count == kMaxLabels) {
                consistent = false;
                continue;
            }
            label[count] = labels[i];
            size[count] = dims[i];
            (is_output ? out_list[n_out++] : sum_list[n_sum++]) = count;
            ++count;
        }
    }
};

// Where each label sits in an operand: its dims in label order and, per dim, the label's position in the map.
struct Operand {
    unsigned rank = 0;
    std::array<unsigned, kMaxLabels> dims{}, label_at{};
    Operand(const DimMap &m, std::string_view labels, const Tensor &t) : rank(t.rank()) {
        for (unsigned i = 0; i < rank && i < kMaxLabels; ++i) {
            dims[i] = t.dim(i);
            label_at[i] = unsigned(m.find(labels[i]));
        }
    }
    // Row-major element index at the walk's current label indices.
    std::size_t at(const std::array<unsigned, kMaxLabels> &index) const {
        std::size_t e = 0;
        for (unsigned i = 0; i < rank; ++i)
            e = e * dims[i] + index[label_at[i]];
        return e;
    }
    kxn::ops::Coords coords(const std::array<unsigned, kMaxLabels> &index) const {
        kxn::ops::Coords c{};
        for (unsigned i = 0; i < rank && i < kxn::ops::kMaxCoords; ++i)
            c[i] = long(index[label_at[i]]);
        return c;
    }
    // Saturating, so that dims from the graph cannot wrap past the storage check.
    std::uint64_t elements() const {
        std::uint64_t e = 1;
        for (unsigned i = 0; i < rank; ++i)
            e = kxn::ops::saturated_product({e, dims[i]});
        return e;
    }
};

// Every combination of the listed labels' indices, the first label outermost.
template <typename F>
void walk(const DimMap &m, const std::array<unsigned, kMaxLabels> &list, unsigned n, unsigned depth,
          std::array<unsigned, kMaxLabels> &index, F &&visit) {
    if (depth == n) {
        visit();
        return;
    }
    const unsigned l = list[depth];
    for (index[l] = 0; index[l] < m.size[l]; ++index[l])
        walk(m, list, n, depth + 1, index, visit);
}

// The evaluation over any operands: real0 and real1 read an input's element at the walk's indices, store
// writes the output's from the sum. With flat, the operands' storage must hold their dims.
template <typename Real0, typename Real1, typename Store>
int evaluate(const Tensor &out, const Tensor &in0, const Tensor &in1, bool flat, Real0 &&real0, Real1 &&real1,
             Store &&store) {
    const Labels l = parse(kEquation);
    DimMap m;
    const auto dims_of = [](const Tensor &t, std::array<unsigned, kMaxLabels> &d) {
        for (unsigned i = 0; i < t.rank() && i < kMaxLabels; ++i)
            d[i] = t.dim(i);
        return d.data();
    };
    std::array<unsigned, kMaxLabels> d0{}, d1{}, d2{};
    m.add(l.out, out.rank(), dims_of(out, d0), true);
    m.add(l.in0, in0.rank(), dims_of(in0, d1), false);
    m.add(l.in1, in1.rank(), dims_of(in1, d2), false);
    if (!m.consistent) return kFailed;
    const Operand o(m, l.out, out), a(m, l.in0, in0), b(m, l.in1, in1);
    if (flat && (o.elements() > out.total_storage_elements() || a.elements() > in0.total_storage_elements() ||
                 b.elements() > in1.total_storage_elements())) {
        NN_LOG_ERROR("%s:120::ERROR:einsum operands hold fewer elements than their dims name\n", kFile);
        return kFailed;
    }
    std::array<unsigned, kMaxLabels> index{};
    walk(m, m.out_list, m.n_out, 0, index, [&] {
        double acc = 0.0;
        walk(m, m.sum_list, m.n_sum, 0, index, [&] { acc += double(real0(a, index)) * double(real1(b, index)); });
        store(o, index, acc);
    });
    return 0;
}

float real_of_code(std::uint8_t code, float scale, std::int32_t offset) {
    return scale * static_cast<float>(std::int32_t(code) - offset);
}

std::uint8_t code_of(double acc, float recip, std::int32_t offset) {
    const float r = std::nearbyint(std::fma(static_cast<float>(acc), recip, static_cast<float>(offset)));
    if (std::isnan(r)) return 0;
    return static_cast<std::uint8_t>(std::clamp(r, 0.0f, 255.0f));
}

using Index = std::array<unsigned, kMaxLabels>;

template <typename In0T>
int einsum_impl(ConcreteTensor<QuantUint8> &out, const ConcreteTensor<In0T> &in0,
                const ConcreteTensor<QuantUint8> &in1) {
    const float s0 = in0.interface_scale(), s1 = in1.interface_scale(), recip = out.interface_scale_recip();
    const std::int32_t o0 = in0.interface_offset(), o1 = in1.interface_offset(), oo = out.interface_offset();
    const auto *p0 = static_cast<const std::uint8_t *>(const_cast<ConcreteTensor<In0T> &>(in0).raw_data());
    const auto *p1 = static_cast<const std::uint8_t *>(const_cast<ConcreteTensor<QuantUint8> &>(in1).raw_data());
    auto *po = static_cast<std::uint8_t *>(out.raw_data());
    return evaluate(
        out, in0, in1, true, [&](const Operand &a, const Index &i) { return real_of_code(p0[a.at(i)], s0, o0); },
        [&](const Operand &b, const Index &i) { return real_of_code(p1[b.at(i)], s1, o1); },
        [&](const Operand &o, const Index &i, double acc) { po[o.at(i)] = code_of(acc, recip, oo); });
}

// Any operands, through their interfaces: the sum is written as a real value, which the output's
// interface codes as its type does.
int einsum_tensor_impl(Tensor &out, const Tensor &in0, const Tensor &in1) {
    return evaluate(
        out, in0, in1, false,
        [&](const Operand &a, const Index &i) { return kxn::ops::read_real(in0, a.rank, a.coords(i).data()); },
        [&](const Operand &b, const Index &i) { return kxn::ops::read_real(in1, b.rank, b.coords(i).data()); },
        [&](const Operand &o, const Index &i, double acc) {
            kxn::ops::write_real(out, o.rank, o.coords(i).data(), static_cast<float>(acc));
        });
}

using EinsumQ5Op = kxn::ops::ImplOp<&einsum_impl<QuantUint8_5D>, ConcreteTensor<QuantUint8>,
                                    ConcreteTensor<QuantUint8_5D>, ConcreteTensor<QuantUint8>>;
using EinsumQ4Op = kxn::ops::ImplOp<&einsum_impl<QuantUint8>, ConcreteTensor<QuantUint8>, ConcreteTensor<QuantUint8>,
                                    ConcreteTensor<QuantUint8>>;
using EinsumTensorOp = kxn::ops::ImplOp<&einsum_tensor_impl, Tensor, Tensor, Tensor>;

// clang-format off
constexpr kxn::OpImplDef kEinsumOps[] = {
    kxn::op_entry<EinsumQ5Op>("v::Einsum", "Einsum@fB.f5B.fB"),
    kxn::op_entry<EinsumQ4Op>("v::Einsum", "Einsum@fB*3"),
    kxn::op_entry<EinsumTensorOp>("v::Einsum", "Einsum@t*3"),
};
// clang-format on
static_assert(std::size(kEinsumOps) == 3, "the rank-5 and rank-4 8-bit forms and the form over any tensors");

} // namespace

KXN_OP_FILE("matmul/einsum", kEinsumOps)

// Constant padding: the input placed at offset (before_b, before_h, before_w, before_d) in a larger output,
// every other position holding the fill (0, or a value from a tensor, quantized with the output's
// parameters). One element loop over the output, the reference form of padding; copied quantized codes are
// requantized to the output's parameters. The generic form takes whole rows of flat tensors at a time where
// that gives the same bytes: it prepares constant weights at every execution of a matrix product.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "each_coord.h"
#include "element_access.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/float16.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "pad_amounts.h"
#include "pad_codes.h"
#include "pad_generic.h"
#include "store_changed.h"

namespace {

using namespace kxn::pad_codes;
using kxn::ops::ImplOp;
namespace T = Tdefs;
template <typename X> using LT = LayoutTensor<typename X::layout>;
using kxn::pad_amounts::Amounts;
using kxn::pad_amounts::Dims;
using kxn::pad_amounts::dims4;
using kxn::pad_amounts::read_amounts;

// A paddings table too small for its eight entries, or a value tensor without an element.
constexpr int kBadParameter = -1;
// Amounts whose output extent is not the output's: nothing is written.
constexpr int kExtentMismatch = 2;

bool has_element(const Tensor &t) {
    for (unsigned k = 0; k < t.rank(); ++k)
        if (t.dim(k) == 0) return false;
    return true;
}

// The output's rows, batch and height outermost, each made of runs: fill, copied input, fill. Elements are
// E wide; copy moves n input elements into the output.
template <typename E, typename Copy>
void pad_rows(E *dst, const E *src, const std::array<unsigned, 4> &od, const Dims &id, const Amounts &a, E fill,
              Copy copy) {
    const std::size_t row = std::size_t(od[2]) * od[3], in_row = std::size_t(id[2]) * id[3];
    const std::size_t left = std::size_t(a.before[2]) * od[3], right = std::size_t(a.after[2]) * od[3];
    const bool whole_depth = a.before[3] == 0 && a.after[3] == 0;
    for (std::uint64_t ob = 0; ob < od[0]; ++ob)
        for (std::uint64_t oh = 0; oh < od[1]; ++oh, dst += row) {
            const std::uint64_t ib = ob - a.before[0], ih = oh - a.before[1];
            if (ob < a.before[0] || ib >= id[0] || oh < a.before[1] || ih >= id[1]) {
                std::fill_n(dst, row, fill);
                continue;
            }
            const E *s = src + (ib * id[1] + ih) * in_row;
            E *d = std::fill_n(dst, left, fill);
            if (whole_depth) {
                copy(d, s, in_row);
                d += in_row;
            } else {
                for (std::uint64_t iw = 0; iw < id[2]; ++iw, s += id[3]) {
                    d = std::fill_n(d, a.before[3], fill);
                    copy(d, s, id[3]);
                    d = std::fill_n(d + id[3], a.after[3], fill);
                }
            }
            std::fill_n(d, right, fill);
        }
}

// clang 16 emits no resolver for a cloned function that its own file does not call: it builds the baseline.
#if defined(__clang__)
#define KXN_PAD_CLONES
#else
#define KXN_PAD_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#endif

// A run of requantized 32-bit codes, convert<Kind::i32> code by code: the x86-64-v3 clone takes the fused
// multiply-add and the rounding in the current mode as instructions instead of the library's calls, with the
// same bits. The loop stays scalar; it runs over the products' weight-sum and bias vectors, one value per
// output channel at every execution.
KXN_PAD_CLONES void convert_run_i32(std::int32_t *d, const std::int32_t *s, std::size_t n, const Quant &q) {
    const Quant c = q;
    for (std::size_t k = 0; k < n; ++k)
        d[k] = convert<Kind::i32>(s[k], c);
}

template <Kind K, typename L> int pad_typed(L &out, const L &in, const Tensor &paddings, float value) {
    using E = typename Codes<K>::E;
    Amounts a;
    if (!read_amounts(paddings, a)) return kBadParameter;
    const Dims id = dims4(in);
    Dims od{};
    for (unsigned k = 0; k < 4; ++k) {
        od[k] = id[k] + a.before[k] + a.after[k];
        if (od[k] != out.dim(k)) return kExtentMismatch;
    }
    if (od[0] == 0) return 0;
    const Quant q{in.interface_scale(), out.interface_scale_recip(), static_cast<float>(out.interface_offset()),
                  in.interface_offset()};
    const E fill = quantize<K>(value, q);
    if constexpr (L::family == Ldefs::Family::Flat && L::Rank == 4) {
        // Flat rank-4 tensors hold their elements packed in row-major order of their current dims: the element
        // loop's stores in runs of whole rows (the matrix products' weight-sum and bias vectors are padded at
        // every execution).
        const long origin[4] = {0, 0, 0, 0};
        const std::array<unsigned, 4> dims{unsigned(od[0]), unsigned(od[1]), unsigned(od[2]), unsigned(od[3])};
        pad_rows(static_cast<E *>(out.element_addr0(4, origin)), static_cast<const E *>(in.element_addr0(4, origin)),
                 dims, id, a, fill, [&q](E *d, const E *src, std::size_t n) {
                     if constexpr (K == Kind::i32) {
                         convert_run_i32(d, src, n, q);
                     } else {
                         for (std::size_t k = 0; k < n; ++k)
                             d[k] = convert<K>(src[k], q);
                     }
                 });
        return 0;
    }
    long o[4], i[4];
    auto inside = [&](unsigned k) {
        return std::uint64_t(o[k]) >= a.before[k] && std::uint64_t(o[k]) - a.before[k] < id[k];
    };
    for (o[0] = 0; o[0] < long(od[0]); ++o[0])
        for (o[1] = 0; o[1] < long(od[1]); ++o[1]) {
            const bool row_in = inside(0) && inside(1);
            for (o[2] = 0; o[2] < long(od[2]); ++o[2])
                for (o[3] = 0; o[3] < long(od[3]); ++o[3]) {
                    E v = fill;
                    if (row_in && inside(2) && inside(3)) {
                        for (unsigned k = 0; k < 4; ++k)
                            i[k] = o[k] - long(a.before[k]);
                        std::memcpy(&v, in.element_addr0(4, i), sizeof v);
                        v = convert<K>(v, q);
                    }
                    std::memcpy(out.element_addr0(4, o), &v, sizeof v);
                }
        }
    return 0;
}

// The output code of every input code and the fill's, for one pair of 8-bit element types, their parameters
// and the fill value: the accessors' results depend on those alone, so that a pad met again at the next
// execution (the weights a matrix product pads at every one) takes its table instead of 512 accessor calls.
struct CodeTable {
    const kxn::IfcMethodEntry *in_entry = nullptr, *out_entry = nullptr;
    kxn::QParms in_parms{}, out_parms{};
    std::uint32_t value_bits = 0;
    std::array<std::uint8_t, 256> code{};
    std::uint8_t fill = 0;
    bool same = false;

    bool made_for(const kxn::InterfaceRef &i, const kxn::InterfaceRef &o, std::uint32_t v) const {
        return in_entry == i.entry && out_entry == o.entry && value_bits == v &&
               std::memcmp(&in_parms, i.entry->parameters(i.obj), sizeof in_parms) == 0 &&
               std::memcmp(&out_parms, o.entry->parameters(o.obj), sizeof out_parms) == 0;
    }
    void make(const kxn::InterfaceRef &i, const kxn::InterfaceRef &o, float value) {
        in_entry = i.entry;
        out_entry = o.entry;
        std::memcpy(&in_parms, i.entry->parameters(i.obj), sizeof in_parms);
        std::memcpy(&out_parms, o.entry->parameters(o.obj), sizeof out_parms);
        value_bits = std::bit_cast<std::uint32_t>(value);
        same = true;
        for (unsigned c = 0; c < 256; ++c) {
            const std::uint8_t from = static_cast<std::uint8_t>(c);
            o.entry->write_float(o.obj, &code[c], i.entry->read_float(i.obj, &from));
            same = same && code[c] == from;
        }
        fill = 0;
        o.entry->write_float(o.obj, &fill, value);
    }
};

// The last tables this thread made, the older one replaced first.
const CodeTable &code_table(const kxn::InterfaceRef &i, const kxn::InterfaceRef &o, float value) {
    thread_local CodeTable tables[4];
    thread_local unsigned next = 0;
    const std::uint32_t v = std::bit_cast<std::uint32_t>(value);
    for (const CodeTable &t : tables)
        if (t.made_for(i, o, v)) return t;
    CodeTable &t = tables[next];
    next = (next + 1) % std::size(tables);
    t.make(i, o, value);
    return t;
}

// The block form of the generic pad, for the flat rank-4 tensors where it gives the element form's bytes:
// one-byte codes of any quantization on either side (each input code has one output code, found through the
// two tensors' own accessors), and plain floats on both sides (the accessors copy them). False when the
// tensors are of another kind and the element form is to run.
bool pad_flat_blocks(Tensor &out, const Tensor &in, const std::array<unsigned, 4> &od, const Amounts &a, float value) {
    const Dims id = dims4(in);
    // The accessors the element form would take.
    const kxn::ops::Coords origin{};
    kxn::InterfaceRef ii, oi;
    in.element_addr(4, origin.data(), &ii);
    out.element_addr(4, origin.data(), &oi);
    const ::DType it = ii.entry->dtype(), ot = oi.entry->dtype();
    auto one_byte = [](::DType t) { return t == ::DType::QUInt8 || t == ::DType::QInt8; };
    auto *o8 = dynamic_cast<LayoutTensor<Ldefs::Flat_8> *>(&out);
    auto *i8 = dynamic_cast<const LayoutTensor<Ldefs::Flat_8> *>(&in);
    if (o8 != nullptr && i8 != nullptr && one_byte(it) && one_byte(ot)) {
        const CodeTable &table = code_table(ii, oi, value);
        const std::array<std::uint8_t, 256> &code = table.code;
        const bool same = table.same;
        const std::uint8_t fill = table.fill;
        const auto *src = static_cast<const std::uint8_t *>(i8->element_addr0(4, origin.data()));
        auto *dst = static_cast<std::uint8_t *>(o8->element_addr0(4, origin.data()));
        // The rows are stored only where they differ from the output's bytes: a pad of weights gives the same
        // result at every execution, and the cores that read it keep their copies.
        if (same)
            pad_rows(dst, src, od, id, a, fill,
                     [](std::uint8_t *d, const std::uint8_t *s, std::size_t n) { kxn::ops::store_changed(d, s, n); });
        else
            pad_rows(dst, src, od, id, a, fill, [&code](std::uint8_t *d, const std::uint8_t *s, std::size_t n) {
                constexpr std::size_t kChunk = 256;
                alignas(64) std::uint8_t codes[kChunk];
                for (std::size_t k0 = 0; k0 < n; k0 += kChunk) {
                    const std::size_t m = std::min(kChunk, n - k0);
                    for (std::size_t k = 0; k < m; ++k)
                        codes[k] = code[s[k0 + k]];
                    kxn::ops::store_changed(d + k0, codes, m);
                }
            });
        return true;
    }
    auto *of = dynamic_cast<LayoutTensor<Ldefs::Flat_32> *>(&out);
    auto *inf = dynamic_cast<const LayoutTensor<Ldefs::Flat_32> *>(&in);
    if (of != nullptr && inf != nullptr && it == ::DType::Float32 && ot == ::DType::Float32) {
        std::uint32_t fill = 0;
        oi.entry->write_float(oi.obj, &fill, value);
        const auto *src = static_cast<const std::uint32_t *>(inf->element_addr0(4, origin.data()));
        auto *dst = static_cast<std::uint32_t *>(of->element_addr0(4, origin.data()));
        pad_rows(dst, src, od, id, a, fill, [](std::uint32_t *d, const std::uint32_t *s, std::size_t n) {
            if (n != 0) std::memcpy(d, s, n * sizeof *d);
        });
        return true;
    }
    return false;
}

} // namespace

// Any tensor: through the element accessors (the reference form), or in blocks where pad_flat_blocks
// gives the same bytes.
int kxn::ops::pad_generic(Tensor &out, const Tensor &in, const Tensor &paddings, float value, PadForm form) {
    Amounts a;
    if (!read_amounts(paddings, a)) return kBadParameter;
    const Dims id = dims4(in);
    std::array<unsigned, 4> od{};
    for (unsigned k = 0; k < 4; ++k) {
        const std::uint64_t n = id[k] + a.before[k] + a.after[k];
        if (n > UINT32_MAX) return kExtentMismatch;
        od[k] = static_cast<unsigned>(n);
    }
    out.set_dims(od.data());
    const Dims have = dims4(out);
    for (unsigned k = 0; k < 4; ++k)
        if (have[k] != od[k] || (out.rank() < k + 1 && od[k] != 1)) return kExtentMismatch;
    if (od[0] == 0) return 0;
    if (form == PadForm::fastest && pad_flat_blocks(out, in, od, a, value)) return 0;
    kxn::ops::Coords i{};
    kxn::codeop::each_coord(od, [&](const long *o) {
        bool inside = true;
        for (unsigned k = 0; k < 4; ++k) {
            i[k] = o[k] - long(a.before[k]);
            inside = inside && i[k] >= 0 && std::uint64_t(i[k]) < id[k];
        }
        kxn::ops::write_real(out, 4, o, inside ? kxn::ops::read_real(in, 4, i.data()) : value);
    });
    return 0;
}

namespace {

using kxn::ops::pad_generic;

template <Kind K, typename L> int pad_impl(L &out, const L &in, const Tensor &paddings) {
    return pad_typed<K>(out, in, paddings, 0.0f);
}
int pad_impl(Tensor &out, const Tensor &in, const Tensor &paddings) {
    return pad_generic(out, in, paddings, 0.0f);
}

template <Kind K, typename L> int pad_value_impl(L &out, const L &in, const Tensor &paddings, const Tensor &value) {
    if (!has_element(value)) return kBadParameter;
    return pad_typed<K>(out, in, paddings, kxn::ops::scalar_at_origin(value));
}
int pad_value_impl(Tensor &out, const Tensor &in, const Tensor &paddings, const Tensor &value) {
    if (!has_element(value)) return kBadParameter;
    return pad_generic(out, in, paddings, kxn::ops::scalar_at_origin(value));
}

template <Kind K, typename X> using PadOp = ImplOp<&pad_impl<K, LT<X>>, LT<X>, LT<X>, Tensor>;
template <Kind K, typename X> using PadValueOp = ImplOp<&pad_value_impl<K, LT<X>>, LT<X>, LT<X>, Tensor, Tensor>;
using PadAnyOp =
    ImplOp<static_cast<int (*)(Tensor &, const Tensor &, const Tensor &)>(&pad_impl), Tensor, Tensor, Tensor>;
using PadValueAnyOp =
    ImplOp<static_cast<int (*)(Tensor &, const Tensor &, const Tensor &, const Tensor &)>(&pad_value_impl), Tensor,
           Tensor, Tensor, Tensor>;

constexpr kxn::OpImplDef kPadOps[] = {
    kxn::op_entry<PadAnyOp>("v::Pad", "Pad@t*3"),
    kxn::op_entry<PadOp<Kind::f32, T::PlainFloat>>("v::Pad", "Pad@ff*2.t"),
    kxn::op_entry<PadOp<Kind::f16, T::PlainFloat16>>("v::Pad", "Pad@fe*2.t"),
    kxn::op_entry<PadOp<Kind::u8, T::QuantUint8>>("v::Pad", "Pad@fB*2.t"),
    kxn::op_entry<PadOp<Kind::i32, T::QuantInt32>>("v::Pad", "Pad@fs*2.t"),
    kxn::op_entry<PadOp<Kind::f16, T::F16Crouton>>("v::Pad", "Pad@ce*2.t"),
    kxn::op_entry<PadOp<Kind::u8, T::QUint8Crouton>>("v::Pad", "Pad@cB*2.t"),
    kxn::op_entry<PadOp<Kind::u16, T::QUint16Crouton>>("v::Pad", "Pad@cH*2.t"),
    kxn::op_entry<PadOp<Kind::i32, T::QInt32Crouton>>("v::Pad", "Pad@cs*2.t"),
    kxn::op_entry<PadValueAnyOp>("v::Pad_value", "Pad_value@t*4"),
    kxn::op_entry<PadValueOp<Kind::f32, T::PlainFloat>>("v::Pad_value", "Pad_value@ff*2.t*2"),
    kxn::op_entry<PadValueOp<Kind::f16, T::PlainFloat16>>("v::Pad_value", "Pad_value@fe*2.t*2"),
    kxn::op_entry<PadValueOp<Kind::f16, T::F16Crouton>>("v::Pad_value", "Pad_value@ce*2.t*2"),
    kxn::op_entry<PadValueOp<Kind::u8, T::QUint8Crouton>>("v::Pad_value", "Pad_value@cB*2.t*2"),
};
static_assert(std::size(kPadOps) == 14, "the padding file registers 14 implementations");

} // namespace

KXN_OP_FILE("slice_pad/pad", kPadOps)

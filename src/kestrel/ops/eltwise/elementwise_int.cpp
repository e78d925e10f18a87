// The masking multiply and the 32-bit integer arithmetic: thin wrappers that hand whole flat buffers to
// their kernels once the operands are known to hold the elements the output asks for.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "divide/divide.h"
#include "each_coord.h"
#include "elementwise.h"
#include "elementwise_vexa.h"
#include "eltwise/eltwise.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"

namespace kxn::elementwise {

namespace {

// Kept in 64 bits so that holds can compare the full product before the kernels receive it as a
// 32-bit count. A zero in any dim gives 0.
std::uint64_t element_count(const unsigned *dims) {
    std::uint64_t n = 1;
    for (unsigned k = 0; k < 4; ++k)
        n *= dims[k];
    return n;
}

// n elements of the output's valid dims, and at least that many stored in every operand.
bool holds(std::uint64_t n, std::initializer_list<const Flat32 *> operands) {
    // Storage beyond n is accepted, and n = 0 passes for every operand. The first operand that is
    // too short is logged and ends the check.
    for (const Flat32 *t : operands)
        if (n > t->total_storage_elements()) {
            NN_LOG_ERROR("%s:512::ERROR:operand of %u elements where %llu are needed\n", kFile,
                         t->total_storage_elements(), static_cast<unsigned long long>(n));
            return false;
        }
    return true;
}

std::int32_t *data(Flat32 &t) {
    return static_cast<std::int32_t *>(t.storage);
}
const std::int32_t *data(const Flat32 &t) {
    return static_cast<const std::int32_t *>(t.storage);
}

// The kernel is a template argument, so each operation becomes its own function with a direct
// call. Operands are paired by storage position without broadcast, so a one-element b is refused
// as soon as the output has more than one element.
template <void (*Kernel)(std::int32_t *, const std::int32_t *, const std::int32_t *, std::uint32_t)>
int binary(Flat32 &out, const Flat32 &a, const Flat32 &b) {
    const std::uint64_t n = element_count(out.dims());
    if (!holds(n, {&out, &a, &b})) return kBadShape;
    Kernel(data(out), data(a), data(b), static_cast<std::uint32_t>(n));
    return 0;
}

template <typename T> const char *fancymul_signature_text() {
    // Built on first use, once per T. Being static, the string outlives the call, which keeps the
    // returned c_str pointer valid. Tensor is handled apart because the other branch needs a Tdef
    // member.
    static const std::string text = [] {
        std::string t = "GraphStatus fancymul_impl(TType &, const TType &, const TensorShape<4> &) [TType = ";
        if constexpr (std::is_same_v<T, Tensor>)
            t += "Tensor";
        else
            t += std::string("ConcreteTensor<Tdefs::") + T::Tdef::name + ">";
        return t + "]";
    }();
    return text.c_str();
}

} // namespace

template <typename T> int fancymul_impl(T &out, const T &in, const TensorShape<4u> &shape) {
    // The last dim of the shape argument is used as a channel index and not as a size: each output
    // element is the input element times channel m at the same batch, height and width.
    const unsigned m = shape.shape_dims[3];
    std::size_t od[4] = {}, id[4] = {};
    if (!dims4(out, od) || !dims4(in, id)) return kBadShape;
    // The mask channel and every output position must exist in the input.
    if (m >= id[3]) {
        NN_LOG_ERROR("%s:540::ERROR:mask channel %u outside the input's %zu channels\n", kFile, m, id[3]);
        return kBadShape;
    }
    // The element walk accepts an output smaller than the input, but the kernel runs linearly
    // through both buffers, so it also needs all four dims equal. Otherwise the same index would
    // mean different elements.
    bool same = true;
    for (unsigned k = 0; k < 4; ++k) {
        if (od[k] > id[k]) {
            NN_LOG_ERROR("%s:546::ERROR:masking multiply output dim %u (%zu) beyond the input's %zu\n", kFile, k, od[k],
                         id[k]);
            return kBadShape;
        }
        same &= od[k] == id[k];
    }
    if constexpr (!std::is_same_v<T, Tensor>) {
        // The kernel takes just the layout of four channels with the mask in the last one; other
        // channel counts or mask positions go to the element walk.
        if (m == 3 && od[3] == 4 && same) {
            const float M = ((in.interface_scale() * in.interface_scale()) * out.interface_scale_recip()) * 4.0f;
            // Adding 0x100, half of the 9 mantissa bits dropped below, rounds to nearest. It is
            // done on the whole bit pattern so that a carry reaches the exponent: 0x3EFFFFFF, just
            // under 0.5, becomes 0x3F0000FF, with e = 126 and m15 = 16384.
            const std::uint32_t bits = std::bit_cast<std::uint32_t>(M) + 0x100u;
            const int e = static_cast<int>((bits >> 23) & 0xFFu);
            const auto shift = static_cast<std::uint32_t>(e < 126 ? 126 - e : 0);
            // The implicit leading one plus the top 14 mantissa bits, so m15 lies in 16384 to
            // 32767. For M = 0.375, e is 125, shift is 1 and m15 is 24576: 24576 / 32768 = 0.75,
            // halved by the shift to 0.375.
            const auto m15 = static_cast<std::int32_t>(16384u + ((bits >> 9) & 0x3FFFu));
            const auto n = static_cast<std::uint32_t>(od[0] * od[1] * od[2] * 4);
            using E = typename T::element_type;
            if constexpr (sizeof(E) == 1)
                masking_mul_flat_u8(static_cast<std::uint8_t *>(out.storage),
                                    static_cast<const std::uint8_t *>(in.storage), n, in.interface_offset(),
                                    out.interface_offset(), m15, shift);
            else
                masking_mul_flat_u16(static_cast<std::uint16_t *>(out.storage),
                                     static_cast<const std::uint16_t *>(in.storage), n, in.interface_offset(),
                                     out.interface_offset(), m15, shift);
            return 0;
        }
    }
    if (GetLogPriorityLevel() > 10)
        NN_LOG(11, "%s:560:Masking Multiplication reference Code. %s\n", kFile, fancymul_signature_text<T>());
    long cm[4];
    kxn::codeop::each_coord(od, [&](const long *c) {
        cm[0] = c[0];
        cm[1] = c[1];
        cm[2] = c[2];
        // The mask coordinate follows the element's first three coordinates and differs in the
        // channel alone, so the mask channel is itself multiplied by its own value.
        cm[3] = m;
        if constexpr (std::is_same_v<T, Tensor>) {
            const InterfaceRef ii = in.interface(), oi = out.interface();
            const float q = ii.entry->read_float(ii.obj, in.element_addr(4, c, nullptr));
            const float k = ii.entry->read_float(ii.obj, in.element_addr(4, cm, nullptr));
            oi.entry->write_float(oi.obj, out.element_addr(4, c, nullptr), q * k);
        } else {
            using E = typename T::element_type;
            const float s = in.interface_scale();
            const std::int32_t o = in.interface_offset();
            // Both factors come from the same tensor and share one scale and offset. With scale
            // 0.5 and offset 10, codes 14 and 12 are 2.0 and 1.0, and the product 2.0 is then
            // stored in the output's quantization.
            const float q = s * static_cast<float>(std::int32_t(*in.element_ptr(4, c)) - o);
            const float k = s * static_cast<float>(std::int32_t(*in.element_ptr(4, cm)) - o);
            *out.element_ptr(4, c) = static_cast<E>(real_to_code(
                q * k, out.interface_scale_recip(), out.interface_offset(), (std::int64_t(1) << 8 * sizeof(E)) - 1));
        }
    });
    return 0;
}

// The body is defined in this file, so these instantiations are the types that callers elsewhere
// can link to.
template int fancymul_impl<CT<Tdefs::QuantUint8>>(CT<Tdefs::QuantUint8> &, const CT<Tdefs::QuantUint8> &,
                                                  const TensorShape<4u> &);
template int fancymul_impl<CT<Tdefs::QuantUint8_TCM>>(CT<Tdefs::QuantUint8_TCM> &, const CT<Tdefs::QuantUint8_TCM> &,
                                                      const TensorShape<4u> &);
template int fancymul_impl<CT<Tdefs::QuantUint16>>(CT<Tdefs::QuantUint16> &, const CT<Tdefs::QuantUint16> &,
                                                   const TensorShape<4u> &);
template int fancymul_impl<CT<Tdefs::QuantUint16_TCM>>(CT<Tdefs::QuantUint16_TCM> &, const CT<Tdefs::QuantUint16_TCM> &,
                                                       const TensorShape<4u> &);
template int fancymul_impl<Tensor>(Tensor &, const Tensor &, const TensorShape<4u> &);

int add_int32_flat(Flat32 &out, const Flat32 &a, const Flat32 &b) {
    return binary<elementwise_add_flat_i32>(out, a, b);
}
int sub_int32_flat(Flat32 &out, const Flat32 &a, const Flat32 &b) {
    return binary<elementwise_sub_flat_i32>(out, a, b);
}
int mul_int32_flat(Flat32 &out, const Flat32 &a, const Flat32 &b) {
    return binary<elementwise_mul_flat_i32>(out, a, b);
}
int div_int32_flat(Flat32 &out, const Flat32 &a, const Flat32 &b) {
    return binary<divide_flat_i32_trunc>(out, a, b);
}
// Differs from div_int32_flat in the kernel alone; the storage check and the element count are the
// same.
int div_qint32_flat(Flat32 &out, const Flat32 &a, const Flat32 &b) {
    return binary<vexa_divide_flat_i32>(out, a, b);
}

int mul_int32_flat_with_scaling(Flat32 &out, const Flat32 &a, const Flat32 &b, const Flat32 &c) {
    const std::uint64_t n = element_count(out.dims());
    // c needs just one stored element, and that must be established before data(c)[0] is read.
    if (!holds(n, {&out, &a, &b}) || !holds(1, {&c})) return kBadShape;
    const auto c0 = static_cast<std::uint32_t>(data(c)[0]);
    // The shift is the position of the lowest set bit: c = 8 gives 3, and c = 12, binary 1100,
    // gives 2. countr_zero accepts unsigned types only, hence the cast of c0.
    const auto shift = static_cast<std::uint32_t>(std::countr_zero(c0)); // 32 for 0
    elementwise_mul_flat_i32_with_scaling(data(out), data(a), data(b), static_cast<std::uint32_t>(n), shift);
    return 0;
}

int div_int32_flat_scalar_shift(Flat32 &out, const Flat32 &a, const Flat32 &b) {
    const std::uint64_t n = element_count(out.dims());
    if (!holds(n, {&out, &a}) || !holds(1, {&b})) return kBadShape;
    const auto b0 = static_cast<std::uint32_t>(data(b)[0]);
    // Zero is handled before the shift is derived, because countr_zero would answer 32, the full
    // width of an element.
    if (b0 == 0) {
        // No set bit: a division by zero, which gives 0 as the Int32 division does.
        for (std::uint64_t i = 0; i < n; ++i)
            data(out)[i] = 0;
        return 0;
    }
    // For a divisor that is a power of two the count of trailing zeros is its logarithm: b0 = 16
    // shifts by 4.
    shift_right_flat_i32(data(out), data(a), static_cast<std::uint32_t>(n),
                         static_cast<std::uint32_t>(std::countr_zero(b0)));
    return 0;
}

} // namespace kxn::elementwise

KXN_OP_FILE_EMPTY("eltwise/elementwise_int")

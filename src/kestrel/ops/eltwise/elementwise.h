#ifndef KXN_OPS_ELTWISE_ELEMENTWISE_H
#define KXN_OPS_ELTWISE_ELEMENTWISE_H

// The reference binary elementwise arithmetic: elementwise_impl walks the output element by element,
// reads both inputs as real values (dequantized by their interfaces), applies a float functor and stores
// the result in the output's representation. Any dimension of an input that differs from the output's is
// read at index 0 (broadcast, whatever its size). The vector operators fall back to it.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "code_range.h"
#include "each_coord.h"
#include "eltwise/eltwise_f32.h"
#include "kxn/concrete_tensor.h"
#include "kxn/interface.h"
#include "kxn/log.h"
#include "kxn/tensor.h"

namespace kxn::elementwise {

inline constexpr const char *kFile = "elementwise";
// Operands this walk cannot address: a rank above 4, or an empty input dimension under a non-empty output
// one (index 0 does not exist there).
inline constexpr int kBadShape = 7;

// The four dims (b, h, w, d) of an operand; a rank below 4 is completed with trailing 1s.
inline bool dims4(const Tensor &t, std::size_t (&d)[4]) {
    const unsigned r = t.rank();
    if (r > 4) return false;
    for (unsigned i = 0; i < 4; ++i)
        d[i] = i < r ? t.dim(i) : 1;
    return true;
}

using kxn::ops::real_to_code;

} // namespace kxn::elementwise

// The float functors: the name the debug line prints and one operation on (a, b). Of two NaN operands the
// sum and the product are a's, quieted: the compiler may exchange the operands of an operation that
// commutes, and the processor answers with its first source's NaN, so the functors state the order
// (kxn::f32_model) instead of leaving it to each instantiation.
template <typename T> struct add_operation {
    static constexpr const char *name = "add";
    T operator()(T a, T b) const {
        if constexpr (std::is_same_v<T, float>)
            return kxn::f32_model::add(a, b);
        else
            return a + b;
    }
};
template <typename T> struct sub_operation {
    static constexpr const char *name = "sub";
    T operator()(T a, T b) const { return a - b; }
};
template <typename T> struct mul_operation {
    static constexpr const char *name = "mul";
    T operator()(T a, T b) const {
        if constexpr (std::is_same_v<T, float>)
            return kxn::f32_model::mul(a, b);
        else
            return a * b;
    }
};
// An ordered comparison with zero: a NaN divisor divides normally, either zero gives the error and 255.
template <typename T> struct div_operation {
    static constexpr const char *name = "div";
    static void log_zero_divisor() {
        NN_LOG_ERROR("%s:62::ERROR:You shouldn't be dividing by 0... returning 255\n", kxn::elementwise::kFile);
    }
    T operator()(T a, T b) const {
        if (b == T(0)) {
            log_zero_divisor();
            return T(255);
        }
        return a / b;
    }
};
template <typename T> struct floordiv_operation {
    static constexpr const char *name = "floordiv";
    T operator()(T a, T b) const {
        if (b == T(0)) {
            NN_LOG_ERROR("%s:74::ERROR:You shouldn't be dividing by 0... returning 255\n", kxn::elementwise::kFile);
            return T(255);
        }
        return std::floor(a / b);
    }
};
template <typename T> struct minimum_operation {
    static constexpr const char *name = "minimum";
    T operator()(T a, T b) const { return b < a ? b : a; }
};
template <typename T> struct maximum_operation {
    static constexpr const char *name = "maximum";
    T operator()(T a, T b) const { return a < b ? b : a; }
};
template <typename T> struct squared_difference_operation {
    static constexpr const char *name = "squared_difference";
    T operator()(T a, T b) const {
        const T t = a - b;
        return t * t;
    }
};

namespace kxn::elementwise {
// The two debug lines of an execution: the functor, both inputs' dims, the three tensors.
template <typename Func>
void log_entry(const Tensor &a, const Tensor &b, const Tensor &out, const std::size_t (&ad)[4],
               const std::size_t (&bd)[4]) {
    if (GetLogPriorityLevel() <= 10) return;
    const auto z = [](std::size_t v) { return static_cast<std::ptrdiff_t>(v); };
    NN_LOG(11, "%s:112:%s execute... dims=%zdx%zdx%zdx%zd, %zdx%zdx%zdx%zd ", kFile, Func::name, z(ad[0]), z(ad[1]),
           z(ad[2]), z(ad[3]), z(bd[0]), z(bd[1]), z(bd[2]), z(bd[3]));
    NN_LOG(11, "%s:114:ins=%p,%p out=%p", kFile, static_cast<const void *>(&a), static_cast<const void *>(&b),
           static_cast<const void *>(&out));
}
} // namespace kxn::elementwise

// OutT is Tensor (stored through its interface) or a concrete flat-float or quantized tensor class (stored
// directly); InA and InB are any tensor classes. Answers 0, or kBadShape for operands it cannot address
// (nothing is written then).
template <typename OutT, typename Func, typename InA, typename InB>
int elementwise_impl(OutT &out, const InA &a, const InB &b) {
    using namespace kxn::elementwise;
    std::size_t od[4] = {}, ad[4] = {}, bd[4] = {};
    const bool ranks_ok = dims4(a, ad) && dims4(b, bd) && dims4(out, od);
    log_entry<Func>(a, b, out, ad, bd);
    if (!ranks_ok) return kBadShape;
    long am[4], bm[4];
    for (unsigned i = 0; i < 4; ++i) {
        if (od[i] != 0 && (ad[i] == 0 || bd[i] == 0)) return kBadShape;
        am[i] = ad[i] == od[i] ? -1L : 0L;
        bm[i] = bd[i] == od[i] ? -1L : 0L;
    }
    const Func f{};
    const kxn::InterfaceRef ai = a.interface(), bi = b.interface();
    [[maybe_unused]] const kxn::InterfaceRef oi = out.interface();
    long ca[4], cb[4];
    kxn::codeop::each_coord(od, [&](const long *c) {
        for (unsigned i = 0; i < 4; ++i) {
            ca[i] = c[i] & am[i];
            cb[i] = c[i] & bm[i];
        }
        const float va = ai.entry->read_float(ai.obj, a.element_addr(4, ca, nullptr));
        const float vb = bi.entry->read_float(bi.obj, b.element_addr(4, cb, nullptr));
        const float r = f(va, vb);
        if constexpr (std::is_same_v<OutT, Tensor>) {
            oi.entry->write_float(oi.obj, out.element_addr(4, c, nullptr), r);
        } else if constexpr (!OutT::quantized) {
            static_assert(std::is_same_v<typename OutT::element_type, float>);
            *static_cast<float *>(out.element_addr0(4, c)) = r;
        } else {
            using E = typename OutT::element_type;
            static_assert(std::is_unsigned_v<E>);
            *static_cast<E *>(out.element_addr0(4, c)) = static_cast<E>(real_to_code(
                r, out.interface_scale_recip(), out.interface_offset(), (std::int64_t(1) << 8 * sizeof(E)) - 1));
        }
    });
    return 0;
}

#endif

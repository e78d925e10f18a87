#ifndef KXN_OPS_POOL_MAXPOOL_H
#define KXN_OPS_POOL_MAXPOOL_H

// The reference max pooling: for every output element and channel, the largest input value under the
// window (rows y sh .. y sh + wh - 1, columns x sw .. x sw + ww - 1), clipped to the input, from the lowest
// finite float, by the maximum rule (a NaN is ignored, +0 is above -0). Generic tensors go through their
// element interfaces, flat fp32 through the array, quantized croutons by their codes, dequantized on read
// and stored with one fused multiply-add rounded to nearest even. Flat fp32 whose output has the input's
// channels and no batch past it runs the row kernel (the same bits as the walk), over the workers by output
// rows when the graph gives them.

#include <sys/types.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <type_traits>

#include "element_access.h"
#include "flat_pool_rows.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/shape_tensor.h"
#include "kxn/tensor.h"
#include "maxpool_common.h"
#include "pool/pool.h"

namespace kxn::maxpool {

inline constexpr const char *kFile = "maxpool.h";

// Four dims, 1 for each missing trailing one.
inline void dims4(const Tensor &t, unsigned (&d)[4]) {
    const unsigned r = t.rank();
    for (unsigned k = 0; k < 4; ++k)
        d[k] = k < r ? t.dim(k) : 1u;
}

template <typename Ttype> const char *signature_text() {
    static const std::string text = [] {
        std::string t;
        if constexpr (std::is_same_v<Ttype, Tensor>)
            t = "Tensor";
        else
            t = std::string("ConcreteTensor<Tdefs::") + Ttype::Tdef::name + ">";
        // A TCM twin runs its main-memory type's implementation, and names it.
        if (const auto at = t.find("_TCM>"); at != std::string::npos) t.erase(at, 4);
        return "int maxpool_impl(Ttype &, const Ttype &, const TensorShape<4> &, const TensorShape<4> &) "
               "[same_shape = false, Ttype = " +
               t + "]";
    }();
    return text.c_str();
}

template <bool same_shape, typename Ttype>
int maxpool_impl(Ttype &out, const Ttype &in, const TensorShape<4> &window, const TensorShape<4> &stride,
                 OpGraph *graph = nullptr) {
    unsigned id[4], od[4], wd[4];
    dims4(in, id);
    dims4(out, od);
    dims4(window, wd);
    NN_LOG(11, "%s:31:maxpool execute... dims=%zdx%zdx%zdx%zd\n", kFile, ssize_t(id[0]), ssize_t(id[1]), ssize_t(id[2]),
           ssize_t(id[3]));
    NN_LOG(11, "%s:32:maxpool execute... dims=%zdx%zdx%zdx%zd\n", kFile, ssize_t(wd[0]), ssize_t(wd[1]), ssize_t(wd[2]),
           ssize_t(wd[3]));
    NN_LOG(1, "%s:33:WARNING:maxpool using reference.... %s\n", kFile, signature_text<Ttype>());
    const std::uint64_t wh = window.dim(1), ww = window.dim(2), sh = stride.dim(1), sw = stride.dim(2);
    if (od[0] == 0) return 0;
    constexpr bool fp32 = std::is_same_v<Ttype, ConcreteTensor<Tdefs::PlainFloat>> ||
                          std::is_same_v<Ttype, ConcreteTensor<Tdefs::PlainFloat_TCM>>;
    float in_scale = 1.0f, out_recip = 1.0f;
    int in_off = 0, out_off = 0;
    if constexpr (!std::is_same_v<Ttype, Tensor> && !fp32) {
        in_scale = in.interface_scale();
        in_off = in.interface_offset();
        out_recip = out.interface_scale_recip();
        out_off = out.interface_offset();
    }
    const float *src = nullptr;
    float *dst = nullptr;
    if constexpr (fp32) {
        src = static_cast<const float *>(const_cast<Ttype &>(in).raw_data());
        dst = static_cast<float *>(out.raw_data());
        if (src == nullptr || dst == nullptr) return 0;
        if (od[0] <= id[0] && od[3] == id[3]) {
            const std::uint64_t in_row = std::uint64_t{id[2]} * id[3], out_row = std::uint64_t{od[2]} * od[3];
            ops::flat_pool_rows(graph, od[0], od[1], id[1], window.dim(1), stride.dim(1), 0, out_row * wh * ww,
                                [&](std::uint32_t b, std::uint32_t y, std::uint32_t r0, std::uint32_t rows) {
                                    maxpool_f32_row(dst + (std::uint64_t{b} * od[1] + y) * out_row,
                                                    src + (std::uint64_t{b} * id[1] + r0) * in_row, in_row, rows, id[2],
                                                    od[2], window.dim(2), stride.dim(2), od[3]);
                                });
            return 0;
        }
    }
    const auto read = [&](std::uint64_t b, std::uint64_t h, std::uint64_t w, std::uint64_t c) -> float {
        if constexpr (fp32) {
            return src[((b * id[1] + h) * id[2] + w) * id[3] + c];
        } else if constexpr (std::is_same_v<Ttype, Tensor>) {
            const ops::Coords k{long(b), long(h), long(w), long(c)};
            return ops::read_real(in, 4, k.data());
        } else {
            const long k[4] = {long(b), long(h), long(w), long(c)};
            const int q = *in.element_ptr(4, k);
            return in_scale * static_cast<float>(q - in_off);
        }
    };
    const auto write = [&](std::uint64_t b, std::uint64_t y, std::uint64_t x, std::uint64_t c, float acc) {
        if constexpr (fp32) {
            dst[((b * od[1] + y) * od[2] + x) * od[3] + c] = acc;
        } else if constexpr (std::is_same_v<Ttype, Tensor>) {
            const ops::Coords k{long(b), long(y), long(x), long(c)};
            ops::write_real(out, 4, k.data(), acc);
        } else {
            using Code = typename Ttype::element_type;
            constexpr float top = std::is_same_v<Code, std::uint8_t> ? 255.0f : 65535.0f;
            const float r = std::nearbyint(std::fma(acc, out_recip, static_cast<float>(out_off)));
            const long k[4] = {long(b), long(y), long(x), long(c)};
            *out.element_ptr(4, k) = std::isnan(r) ? Code{0} : static_cast<Code>(std::clamp(r, 0.0f, top));
        }
    };
    window_max(od, id, wh, ww, sh, sw, read, write);
    return 0;
}

// The quantized crouton forms (8- and 16-bit codes, main memory and TCM), defined with the operators.
template <typename Ttype>
int maxpool_opt(Ttype &out, const Ttype &in, const TensorShape<4> &window, const TensorShape<4> &stride,
                OpGraph *graph = nullptr);

} // namespace kxn::maxpool

#endif

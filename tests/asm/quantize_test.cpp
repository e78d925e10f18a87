#include "quant/fma_quantize.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "kernel_test_util.h"
#include "kxn/quantize.h"

namespace {

using kernel_test::seeded_rng;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The code types under one face, with the element path's own quantization beside each.
struct Quantizer {
    const char *name;
    unsigned bytes;
    bool is_signed;
    void (*fast)(void *dst, const float *src, std::size_t n, float recip, std::int32_t offset);
    void (*ref)(void *dst, const float *src, std::size_t n, float recip, std::int32_t offset);
    // The interface's write of one element, with parameters {offset, scale, recip}.
    void (*element)(void *dst, float x, const kxn::QParms &q);
};

template <class T, void (*F)(T *, const float *, std::size_t, float, std::int32_t)>
void erase(void *dst, const float *src, std::size_t n, float recip, std::int32_t offset) {
    F(static_cast<T *>(dst), src, n, recip, offset);
}
template <class T> void element(void *dst, float x, const kxn::QParms &q) {
    const T v = kxn::quantize<T>(x, q);
    std::memcpy(dst, &v, sizeof v);
}

// The lines of the list with a quantizer's signature (the fp16 packing has its own test below).
template <class T, auto F, auto R> void add_quantizer(std::vector<Quantizer> &v, const char *name) {
    if constexpr (std::is_invocable_v<decltype(F), T *, const float *, std::size_t, float, std::int32_t>)
        v.push_back({name, sizeof(T), std::is_signed_v<T>, erase<T, F>, erase<T, R>, element<T>});
}
const std::vector<Quantizer> kQuantizers = [] {
    std::vector<Quantizer> v;
#define KXN_KERNEL(ret, name, types, targets, body, params, args)                                                      \
    add_quantizer<KXN_KERNEL_OUT types, kxn::name, kxn::ref::name>(v, #name);
#include "quant/fma_quantize_kernels.inc"
#undef KXN_KERNEL
    return v;
}();

std::int64_t code_at(const std::vector<std::uint8_t> &b, unsigned bytes, bool is_signed, std::size_t i) {
    if (bytes == 1) return is_signed ? std::int64_t(std::int8_t(b[i])) : std::int64_t(b[i]);
    std::uint16_t v;
    std::memcpy(&v, b.data() + 2 * i, 2);
    return is_signed ? std::int64_t(std::int16_t(v)) : std::int64_t(v);
}

// The arithmetic pinned: ties to even, NaN as -1 before the clamp, saturation, the offset added inside the
// fused multiply-add (the last case rounds to 0.5, a tie, when the product is rounded first).
struct KnownCase {
    float x, recip;
    std::int32_t offset;
    std::int64_t u8, i8, u16, i16;
};
const KnownCase kKnown[] = {
    {0.5f, 1.0f, 0, 0, 0, 0, 0},
    {1.5f, 1.0f, 0, 2, 2, 2, 2},
    {2.5f, 1.0f, 0, 2, 2, 2, 2},
    {-0.5f, 1.0f, 0, 0, 0, 0, 0},
    {-1.5f, 1.0f, 0, 0, -2, 0, -2},
    {1.0f, 2.5f, 10, 12, 12, 12, 12},
    {kNaN, 1.0f, 5, 0, -1, 0, -1},
    {kInf, 1.0f, 0, 255, 127, 65535, 32767},
    {-kInf, 1.0f, 0, 0, -128, 0, -32768},
    {1e30f, 1.0f, 0, 255, 127, 65535, 32767},
    {300.0f, 1.0f, -200, 100, 100, 100, 100},
    {127.5f, 1.0f, 0, 128, 127, 128, 128},
    {-3e9f, 1.0f, 0, 0, -128, 0, -32768},
    {0x1.400002p+1f, 0x1.fffffep-1f, -2, 1, 1, 1, 1},
};

void expect_known(bool fast) {
    for (const KnownCase &c : kKnown) {
        for (const Quantizer &q : kQuantizers) {
            const std::int64_t want = q.bytes == 1 ? (q.is_signed ? c.i8 : c.u8) : (q.is_signed ? c.i16 : c.u16);
            std::vector<std::uint8_t> out(2);
            (fast ? q.fast : q.ref)(out.data(), &c.x, 1, c.recip, c.offset);
            EXPECT_EQ(code_at(out, q.bytes, q.is_signed, 0), want) << q.name << " x=" << c.x << " offset=" << c.offset;
        }
    }
}

TEST(QuantizeReference, KnownValues) {
    expect_known(false);
}

// Floats that hit the edges: ties at every half integer near the offset, NaN of both signs and payloads,
// infinities, values far out of range, subnormals, and plain random reals.
std::vector<float> edge_floats(std::mt19937 &rng, std::size_t n, float scale) {
    std::vector<float> v(n);
    std::uniform_int_distribution<int> kind(0, 7), half(-70000 * 2, 70000 * 2);
    std::uniform_real_distribution<float> real(-40000.0f, 40000.0f);
    for (float &x : v) {
        switch (kind(rng)) {
        case 0:
            x = static_cast<float>(half(rng)) * 0.5f * scale; // ties after the multiply when scale is a power of 2
            break;
        case 1:
            x = std::bit_cast<float>(std::uint32_t((0x7F800001u + (rng() & 0x7FFFFEu)) | (rng() & 0x80000000u)));
            break;
        case 2:
            x = (rng() & 1) ? kInf : -kInf;
            break;
        case 3:
            x = std::bit_cast<float>(std::uint32_t(rng())); // any pattern
            break;
        case 4:
            x = std::bit_cast<float>(std::uint32_t(rng() & 0x807FFFFFu)); // subnormals and zeros
            break;
        default:
            x = real(rng) * scale;
        }
    }
    return v;
}

KERNEL_TARGET_SUITE(QuantizeKernel);

TEST_P(QuantizeKernel, KnownValues) {
    expect_known(true);
}

// Fast form, reference and the element path agree bit for bit, at every length up to a few vectors (tails),
// for scales that make exact ties and scales that do not.
TEST_P(QuantizeKernel, MatchesTheReferenceAndTheElementPath) {
    std::mt19937 rng = seeded_rng();
    struct Parms {
        float scale;
        std::int32_t offset;
    };
    const Parms parms[] = {{1.0f, 0}, {0.5f, 128},  {0.25f, -3}, {0.0078125f, 32768},
                           {0.1f, 7}, {3.7e-5f, 0}, {1e-30f, 1}, {1e30f, -5}};
    for (const Quantizer &q : kQuantizers)
        for (const Parms &p : parms)
            for (std::size_t n : {std::size_t(0), std::size_t(1), std::size_t(7), std::size_t(33), std::size_t(67),
                                  std::size_t(1000)}) {
                const kxn::QParms qp = kxn::make_qparms(p.offset, p.scale);
                const std::vector<float> src = edge_floats(rng, n, p.scale);
                std::vector<std::uint8_t> fast(n * q.bytes + 1, 0xA5), ref(n * q.bytes + 1, 0xA5),
                    elem(n * q.bytes + 1, 0xA5);
                q.fast(fast.data(), src.data(), n, qp.scale_recip, qp.offset);
                q.ref(ref.data(), src.data(), n, qp.scale_recip, qp.offset);
                for (std::size_t i = 0; i < n; ++i)
                    q.element(elem.data() + i * q.bytes, src[i], qp);
                EXPECT_EQ(fast.back(), 0xA5) << q.name << ": written past the end";
                for (std::size_t i = 0; i < n; ++i) {
                    const std::int64_t f = code_at(fast, q.bytes, q.is_signed, i),
                                       r = code_at(ref, q.bytes, q.is_signed, i),
                                       e = code_at(elem, q.bytes, q.is_signed, i);
                    if (f != r || r != e) {
                        ADD_FAILURE() << q.name << " scale " << p.scale << " offset " << p.offset << " n " << n
                                      << " at " << i << ": x=" << src[i] << " (0x" << std::hex
                                      << std::bit_cast<std::uint32_t>(src[i]) << std::dec << ") fast " << f << " ref "
                                      << r << " element " << e;
                        break;
                    }
                }
            }
}

// fp16: fast form, reference and the element path's write agree on float patterns spread over the whole
// 32-bit range (every sign, exponent and rounding position), the edges around 65504 and the subnormal
// boundary, and every tail length.
TEST_P(QuantizeKernel, HalfFloatsMatchTheElementPath) {
    std::vector<float> src;
    for (std::uint64_t b = 0; b < (std::uint64_t(1) << 32); b += 65521)
        src.push_back(std::bit_cast<float>(std::uint32_t(b)));
    for (float edge : {65504.0f, 65519.996f, 65520.0f, 0x1p-14f, 0x1.ffcp-15f, 0x1p-24f, 0x1p-25f, 0x1.8p-25f})
        for (int k = -40; k <= 40; ++k) {
            const float x = std::bit_cast<float>(std::bit_cast<std::uint32_t>(edge) + std::uint32_t(k));
            src.push_back(x);
            src.push_back(-x);
        }
    std::mt19937 rng = seeded_rng();
    for (int i = 0; i < 20000; ++i)
        src.push_back(std::bit_cast<float>(std::uint32_t(rng())));
    for (std::size_t n : {src.size(), std::size_t(0), std::size_t(1), std::size_t(9), std::size_t(37)}) {
        std::vector<std::uint16_t> fast(n + 1, 0xA5A5), ref(n + 1, 0xA5A5);
        kxn::convert_f32_to_f16_sat(fast.data(), src.data(), n);
        kxn::ref::convert_f32_to_f16_sat(ref.data(), src.data(), n);
        EXPECT_EQ(fast[n], 0xA5A5) << "written past the end";
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint16_t e = kxn::float_to_fp16_sat(src[i]).bits;
            if (fast[i] != ref[i] || ref[i] != e) {
                ADD_FAILURE() << "n " << n << " at " << i << ": 0x" << std::hex << std::bit_cast<std::uint32_t>(src[i])
                              << " fast 0x" << fast[i] << " ref 0x" << ref[i] << " element 0x" << e;
                break;
            }
        }
    }
}

} // namespace

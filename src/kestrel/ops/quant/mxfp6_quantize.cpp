// Packed fp16 convolution weights compressed into the 6-bit block-float stream (mxfp6_format.h). Per
// block the shared exponent puts the largest magnitude in the top binade of the 6-bit format; elements
// round to nearest, ties to even, and saturate at 7.5. A last chunk shorter than 4096 elements takes its
// exponents from the elements it has (a block without any gets the zero block's byte) and codes 0 past
// its last element.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "cast_common.h"
#include "kxn/concrete_tensor.h"
#include "kxn/float16.h"
#include "kxn/op_registration.h"
#include "mxfp6_format.h"

namespace {

using namespace kxn::cast;
using namespace kxn::mxfp6;
constexpr const char *kFile = "mxfp6_quantize";

// floor(log2 |x|) of an fp16 value: -24 for zeros, 128 for infinities and NaN.
int element_exponent(std::uint16_t h) {
    const int field = (h >> 10) & 0x1F;
    const unsigned frac = h & 0x3FFu;
    if (field == 31) return 128;
    if (field != 0) return field - 15;
    if (frac == 0) return -24;
    return (31 - std::countl_zero(frac)) - 24;
}

// The exponent bytes of the first m elements of a chunk.
void mxfp6_block_exponents(std::uint8_t *exps, const std::uint16_t *chunk, std::size_t m) {
    int mx[kBlocks];
    std::fill(mx, mx + kBlocks, -24);
    for (std::size_t p = 0; p < m; ++p) {
        const unsigned b = block_of(p);
        mx[b] = std::max(mx[b], element_exponent(chunk[p]));
    }
    for (std::size_t b = 0; b < kBlocks; ++b)
        exps[b] = static_cast<std::uint8_t>(std::max(mx[b], -22) + 125);
}

std::uint8_t fp16_to_mxfp6_e2m3(std::uint16_t h, std::uint8_t E) {
    const float x = static_cast<float>(Float16::from_bits(h));
    const float y = std::ldexp(x, 127 - static_cast<int>(E));
    const std::uint8_t s = (h & 0x8000u) ? 0x20u : 0u;
    const float a = std::fabs(y);
    if (!(a < 7.75f)) return static_cast<std::uint8_t>(s | (3u << 3) | 7u); // also infinities and NaN
    int e, m;
    if (a < 1.0f) {
        m = static_cast<int>(std::nearbyint(a * 8.0f));
        e = 0;
        if (m == 8) e = 1, m = 0;
    } else {
        e = std::ilogb(a) + 1;
        m = static_cast<int>(std::nearbyint((std::ldexp(a, 1 - e) - 1.0f) * 8.0f));
        if (m == 8) m = 0, ++e;
    }
    if (e > 3) e = 3, m = 7;
    return static_cast<std::uint8_t>(s | static_cast<unsigned>(e) << 3 | static_cast<unsigned>(m));
}

// Four lanes of 128 codes into 384 bytes.
void mxfp6_pack_codes(std::uint8_t *out, const std::uint8_t *codes) {
    const std::uint8_t *A = codes, *B = codes + 128, *C = codes + 256, *D = codes + 384;
    for (std::size_t i = 0; i < 128; ++i) {
        out[i] = static_cast<std::uint8_t>(A[i] << 2 | (B[i] & 3));
        out[128 + i] = static_cast<std::uint8_t>((B[i] >> 2) << 4 | (C[i] & 15));
        out[256 + i] = static_cast<std::uint8_t>((C[i] >> 4) << 6 | D[i]);
    }
}

int block_quantize_hf_mxfp6_impl(Tensor &out, const Tensor &in) {
    const std::uint64_t n = in.total_storage_elements();
    const std::uint64_t bytes = stream_bytes(n);
    if (bytes > out.total_storage_bytes()) {
        NN_LOG_ERROR("%s:60::ERROR:stream of %llu bytes does not fit %u bytes\n", kFile,
                     static_cast<unsigned long long>(bytes), out.total_storage_bytes());
        return kBadShape;
    }
    const auto *src = data_of<std::uint16_t>(in);
    auto *dst = data_of<std::uint8_t>(out);
    // Chunk-sized scratch, once per execution.
    std::vector<std::uint8_t> codes(kChunk), exps(kBlocks);
    for (std::uint64_t c0 = 0; c0 < n; c0 += kChunk) {
        const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, n - c0));
        const std::uint16_t *chunk = src + c0;
        mxfp6_block_exponents(exps.data(), chunk, m);
        const std::size_t units = (m + kUnit - 1) / kUnit;
        std::fill(codes.begin(), codes.end(), 0);
        for (std::size_t p = 0; p < m; ++p)
            codes[p] = fp16_to_mxfp6_e2m3(chunk[p], exps[block_of(p)]);
        std::copy(exps.begin(), exps.end(), dst);
        dst += kExpBytes;
        for (std::size_t u = 0; u < units; ++u, dst += kUnitBytes)
            mxfp6_pack_codes(dst, codes.data() + u * kUnit);
    }
    return 0;
}

using namespace Tdefs;
constexpr kxn::OpImplDef kMxfp6QuantOps[] = {
    kxn::op_entry<CastOp<ConcreteTensor<QuantUint8>, ConcreteTensor<pkWeightsF16>, block_quantize_hf_mxfp6_impl>>(
        "v::mxfp6_quant", "mxfp6_quant@fB.xpe"),
};

} // namespace

KXN_OP_FILE("quant/mxfp6_quantize", kMxfp6QuantOps)

// The 6-bit block-float stream (mxfp6_format.h) expanded into packed fp16 weights in TCM: codes looked up
// in a table of the 64 values, multiplied by the block scale in single precision and rounded to fp16.
// Exactly the output's elements are written, also when their count is not a multiple of a unit. An
// exponent byte beyond the fp16 range (above 142, as a block holding an infinity or NaN gets) scales by the
// largest fp16 value, so that its saturated codes come back as infinities of their sign and its zero codes
// as zeros; bytes below 103 scale by 0.

#include <algorithm>
#include <cstdint>

#include "cast_common.h"
#include "kxn/concrete_tensor.h"
#include "kxn/float16.h"
#include "kxn/op_registration.h"
#include "kxn/tensor_registry.h"
#include "mxfp6_format.h"

namespace {

using namespace kxn::cast;
using namespace kxn::mxfp6;
constexpr const char *kFile = "mxfp6_dequantize";

// The 64 code values as floats (exact in fp16 too); built once per process.
const float *code_table() {
    static const auto table = [] {
        struct T {
            float v[64];
        } t{};
        for (unsigned c = 0; c < 64; ++c) {
            const unsigned e = (c >> 3) & 3, m = c & 7;
            const float mag = e == 0 ? static_cast<float>(m) / 8.0f
                                     : (1.0f + static_cast<float>(m) / 8.0f) * static_cast<float>(1u << e) / 2.0f;
            t.v[c] = (c & 0x20) ? -mag : mag;
        }
        return t;
    }();
    return table.v;
}

float block_scale(std::uint8_t E) {
    if (E > 142) return 65504.0f;
    if (E < 103) return 0.0f;
    return std::ldexp(1.0f, static_cast<int>(E) - 127);
}

int block_dequantize_mxfp6_hf_impl(Tensor &out, const Tensor &in) {
    const std::uint64_t n = out.total_storage_elements();
    const std::uint64_t bytes = stream_bytes(n);
    if (bytes > in.total_storage_bytes()) {
        NN_LOG_ERROR("%s:70::ERROR:%llu elements need %llu stream bytes, the input has %u\n", kFile,
                     static_cast<unsigned long long>(n), static_cast<unsigned long long>(bytes),
                     in.total_storage_bytes());
        return kBadShape;
    }
    const float *table = code_table();
    const auto *src = data_of<std::uint8_t>(in);
    auto *dst = data_of<Float16>(out);
    alignas(64) float scales[kBlocks];
    alignas(64) float row_scale[64];
    alignas(64) std::uint8_t codes[kUnit];
    alignas(64) float vals[kUnit];
    for (std::uint64_t c0 = 0; c0 < n; c0 += kChunk) {
        const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, n - c0));
        for (std::size_t b = 0; b < kBlocks; ++b)
            scales[b] = block_scale(src[b]);
        src += kExpBytes;
        for (std::size_t u = 0; u * kUnit < m; ++u, src += kUnitBytes) {
            const std::size_t p0 = u * kUnit;
            // The unit lies inside one group of 1024: one scale per column pair of its 64-element rows.
            const std::size_t g = p0 / kGroup;
            for (std::size_t j = 0; j < 64; ++j)
                row_scale[j] = scales[g * 32 + j / 2];
            const std::uint8_t *x = src, *y = src + 128, *z = src + 256;
            for (std::size_t i = 0; i < 128; ++i) {
                codes[i] = static_cast<std::uint8_t>(x[i] >> 2);
                codes[128 + i] = static_cast<std::uint8_t>((x[i] & 3) | (y[i] >> 4) << 2);
                codes[256 + i] = static_cast<std::uint8_t>((y[i] & 15) | (z[i] >> 6) << 4);
                codes[384 + i] = static_cast<std::uint8_t>(z[i] & 63);
            }
            for (std::size_t i = 0; i < kUnit; ++i)
                vals[i] = table[codes[i]] * row_scale[i % 64];
            const std::size_t k = std::min(kUnit, m - p0);
            kxn::convert_float_to_fp16(dst + c0 + p0, vals, k);
        }
    }
    return 0;
}

using namespace Tdefs;
constexpr kxn::OpImplDef kMxfp6DequantOps[] = {
    kxn::op_entry<
        CastOp<ConcreteTensor<pkWeightsF16_TCM>, ConcreteTensor<QuantUint8>, block_dequantize_mxfp6_hf_impl, 6>>(
        "v::mxfp6_dequant", "mxfp6_dequant@Xpe.fB", &kxn::register_tensor_type_hook<pkWeightsF16_TCM>),
};

} // namespace

KXN_OP_FILE("quant/mxfp6_dequantize", kMxfp6DequantOps)

// The codebook encoding of 8-bit 1x1 convolution weights in the packed and shuffled layouts, as scalar
// reference operators: the distinct pairs of adjacent weights per block of channels (the codebook), every pair
// replaced by its position in its block's row, those positions packed into 6 bits each, and the rows reordered
// for the vector unit's 16-bit table lookup. The expansion back to weights reads these formats.
//
// A pair is the 16-bit little-endian value at an even byte offset of a 32 x 32 weight block (weights (i, o)
// and (i + 1, o), i even, the even channel in the low byte); a block holds 512 of them. Codebook rows are 65
// entries: up to 64 distinct pair values ascending (unused entries 0), then their count.
//
// The block sizes come from the graph: sizes that are zero, NaN or negative, or that are not multiples of 32
// dividing the weights' depths, are refused with 255 before anything is written, and so are tensors too small
// for the rows, positions or planes an operator would touch.

#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor_registry.h"
#include "weight_op.h"
#include "weight_params.h"

namespace kxn::conv {

namespace {

constexpr const char *kFile = "conv_special_encodings";
constexpr int kFailed = 255;
constexpr unsigned kFlags = 0;
constexpr std::uint32_t kRow = 65;     // entries of a codebook row
constexpr std::uint32_t kEntries = 64; // of them, pair values
constexpr std::uint32_t kPairs = 512;  // pairs of a 32 x 32 block

using u32 = std::uint32_t;
template <typename T> using CT = ConcreteTensor<T>;
using namespace Tdefs;

template <typename W> constexpr bool kPacked = std::is_same_v<W, pkSWeights>;

struct Blocks {
    u32 din, dout, bi, bo, ni, no;
    std::uint64_t rows() const { return std::uint64_t{ni} * no; }
};

// The codebook blocks of the weights; false (with the error line) for block sizes that do not split them.
bool codebook_blocks(const Tensor &weights, const Tensor &params, const char *op, Blocks &b) {
    b.din = weights.dim(2);
    b.dout = weights.dim(3);
    const bool read = parameter_at(params, 1, b.bi) && parameter_at(params, 0, b.bo);
    if (!read || b.bi == 0 || b.bo == 0 || b.bi % 32 != 0 || b.bo % 32 != 0 || b.din % b.bi != 0 ||
        b.dout % b.bo != 0) {
        NN_LOG_ERROR("%s:60::ERROR:%s: block sizes %u x %u do not split %u x %u weights into 32-channel blocks\n",
                     kFile, op, read ? b.bi : 0u, read ? b.bo : 0u, b.din, b.dout);
        return false;
    }
    b.ni = b.din / b.bi;
    b.no = b.dout / b.bo;
    return true;
}

// Row of codebook block (bi, bo): the storage order of the layout's blocks.
template <typename W> std::uint64_t row_of(const Blocks &b, u32 bi, u32 bo) {
    if constexpr (kPacked<W>)
        return bi + std::uint64_t{bo} * b.ni;
    else
        return bo + std::uint64_t{bi} * b.no;
}

// The 1024 bytes of the 32 x 32 block at input channel i0 and output channel o0 (both multiples of 32).
template <typename T> auto *block_at(T &t, u32 i0, u32 o0) {
    const long c[4] = {0, 0, static_cast<long>(i0), static_cast<long>(o0)};
    return reinterpret_cast<std::conditional_t<std::is_const_v<T>, const std::uint8_t, std::uint8_t> *>(
        t.element_ptr(4, c));
}

std::uint16_t pair_at(const std::uint8_t *block, u32 m) {
    return static_cast<std::uint16_t>(block[2 * m] | block[2 * m + 1] << 8);
}

// Whether the layout's 1024-byte blocks of these depths lie inside the tensor's storage.
bool blocks_inside(const Tensor &t, u32 din, u32 dout) {
    return t.dim(0) >= 1 && t.dim(1) >= 1 && t.dim(2) >= din && t.dim(3) >= dout &&
           std::uint64_t{din} * dout <= t.total_storage_bytes();
}

template <typename W>
int gen_codebook_ref(CT<QuantUint16> &codebook, const CT<W> &weights, const Tensor &params, OpGraph *, OsS) {
    Blocks b{};
    if (!codebook_blocks(weights, params, "generate_codebook", b)) return kFailed;
    if (b.rows() * kRow > codebook.total_storage_elements() || !blocks_inside(weights, b.din, b.dout)) {
        NN_LOG_ERROR("%s:75::ERROR:generate_codebook: %llu rows into %u entries\n", kFile,
                     static_cast<unsigned long long>(b.rows()), codebook.total_storage_elements());
        return kFailed;
    }
    auto *rows = static_cast<std::uint16_t *>(codebook.raw_data());
    // The ordered set of a block's distinct pairs, as one bit per 16-bit value.
    auto seen = std::make_unique<std::bitset<65536>>();
    for (u32 bi = 0; bi < b.ni; ++bi)
        for (u32 bo = 0; bo < b.no; ++bo) {
            seen->reset();
            for (u32 i0 = bi * b.bi; i0 < (bi + 1) * b.bi; i0 += 32)
                for (u32 o0 = bo * b.bo; o0 < (bo + 1) * b.bo; o0 += 32) {
                    const std::uint8_t *block = block_at(weights, i0, o0);
                    for (u32 m = 0; m < kPairs; ++m)
                        seen->set(pair_at(block, m));
                }
            std::uint16_t *row = rows + row_of<W>(b, bi, bo) * kRow;
            std::fill_n(row, kRow, std::uint16_t{0});
            u32 count = 0;
            for (u32 v = 0; v < 65536; ++v)
                if (seen->test(v)) {
                    if (count < kEntries) row[count] = static_cast<std::uint16_t>(v);
                    ++count;
                }
            row[kEntries] = static_cast<std::uint16_t>(count);
        }
    return 0;
}

template <typename W>
int vector_quantize_ref(CT<W> &positions, const CT<W> &weights, const CT<QuantUint16> &codebook, const Tensor &params,
                        OpGraph *, OsS) {
    Blocks b{};
    if (!codebook_blocks(weights, params, "vector_quantize", b)) return kFailed;
    if (b.rows() * kRow > codebook.total_storage_elements() || !blocks_inside(weights, b.din, b.dout) ||
        !blocks_inside(positions, b.din, b.dout)) {
        NN_LOG_ERROR("%s:140::ERROR:vector_quantize: %u x %u weights with %llu codebook rows in %u entries, "
                     "positions %u x %u\n",
                     kFile, b.din, b.dout, static_cast<unsigned long long>(b.rows()), codebook.total_storage_elements(),
                     positions.dim(2), positions.dim(3));
        return kFailed;
    }
    const auto *rows = data_of<std::uint16_t>(codebook);
    // Blocks in the layout's storage order, so that the positions are written sequentially.
    const u32 outer = kPacked<W> ? b.dout : b.din, inner = kPacked<W> ? b.din : b.dout;
    for (u32 a = 0; a < outer; a += 32)
        for (u32 c = 0; c < inner; c += 32) {
            const u32 i0 = kPacked<W> ? c : a, o0 = kPacked<W> ? a : c;
            const std::uint16_t *row = rows + row_of<W>(b, i0 / b.bi, o0 / b.bo) * kRow;
            const std::uint8_t *src = block_at(weights, i0, o0);
            std::uint8_t *dst = block_at(positions, i0, o0);
            for (u32 m = 0; m < kPairs; ++m) {
                const std::uint16_t v = pair_at(src, m);
                const std::uint16_t *hit = std::find(row, row + kEntries, v);
                if (hit == row + kEntries) {
                    if constexpr (kPacked<W>)
                        NN_LOG(11,
                               "%s:153:\nWeight value not found in the codebook. Unable to vector quantize the "
                               "weights.\n\n",
                               kFile);
                    else
                        NN_LOG(11,
                               "%s:172:\nWeight value not found in the codebook. Unable to vector quantize the "
                               "weights.\n\n",
                               kFile);
                    return kFailed;
                }
                const auto p = static_cast<std::uint16_t>(hit - row);
                dst[2 * m] = static_cast<std::uint8_t>(p & 0xFF);
                dst[2 * m + 1] = static_cast<std::uint8_t>(p >> 8);
            }
        }
    return 0;
}

int shuffle_codebook_ref(CT<QuantUint16> &out, const CT<QuantUint16> &in, OpGraph *, OsS) {
    const u32 rows = out.dim(2), l = out.dim(3);
    if (l < 2) return 0;
    if (std::uint64_t{rows} * l > out.total_storage_elements() ||
        std::uint64_t{rows} * (l + 1) > in.total_storage_elements()) {
        NN_LOG_ERROR("%s:200::ERROR:shuffle_codebook: %u rows of %u entries from %u entries into %u\n", kFile, rows, l,
                     in.total_storage_elements(), out.total_storage_elements());
        return kFailed;
    }
    const auto *src = data_of<std::uint16_t>(in);
    auto *dst = static_cast<std::uint16_t *>(out.raw_data());
    const u32 half = l / 2;
    for (u32 r = 0; r < rows; ++r) {
        const std::uint16_t *s = src + std::size_t{r} * (l + 1);
        std::uint16_t *d = dst + std::size_t{r} * l;
        for (u32 k = 0; k < half; ++k) {
            d[2 * k] = s[k];
            d[2 * k + 1] = s[half + k];
        }
    }
    return 0;
}

std::uint32_t rotr32(std::uint32_t x, unsigned n) {
    return (x >> n) | (x << (32 - n));
}

// Bits 0..1 of every position go to plane two (two bits per quarter, rotated into place byte by byte); bits
// 2..5 to the word planes, rotated into place word by word.
void compress_chunk(std::uint8_t *out, const std::uint8_t *positions) {
    std::uint8_t p2[128] = {};
    std::uint32_t words[2][32] = {};
    for (u32 half = 0; half < 2; ++half) {
        std::uint8_t *p4 = reinterpret_cast<std::uint8_t *>(words[half]);
        for (u32 s = 2 * half; s < 2 * half + 2; ++s) {
            for (u32 k = 0; k < 64; ++k)
                for (u32 odd = 0; odd < 2; ++odd) {
                    const std::uint8_t x = positions[2 * (128 * s + 64 * odd + k)];
                    p4[2 * k + odd] |= static_cast<std::uint8_t>(x & 0x3C);
                    p2[2 * k + odd] |= static_cast<std::uint8_t>(x & 3);
                }
            for (std::uint8_t &v : p2)
                v = static_cast<std::uint8_t>((v >> 2) | (v << 6));
            for (std::uint32_t &w : words[half])
                w = rotr32(w, 4);
        }
        for (std::uint32_t &w : words[half])
            w = rotr32(w, 24);
    }
    std::memcpy(out, p2, 128);
    for (u32 half = 0; half < 2; ++half)
        for (u32 w = 0; w < 32; ++w)
            for (u32 b = 0; b < 4; ++b)
                out[128 + 128 * half + 4 * w + b] = static_cast<std::uint8_t>(words[half][w] >> (8 * b));
}

template <typename W> int compress_vector_quant_vals_ref(CT<W> &out, const CT<W> &in, OpGraph *, OsS) {
    const std::uint64_t bytes = std::uint64_t{in.dim(2)} * in.dim(3);
    const std::uint64_t chunks = bytes / 1024;
    const std::uint8_t *src = block_at(in, 0, 0);
    std::uint8_t *dst = block_at(out, 0, 0);
    if (bytes % 1024 != 0 || bytes > bytes_from(in, src) || chunks * 384 > bytes_from(out, dst)) {
        NN_LOG_ERROR("%s:230::ERROR:compress_vector_quant_vals: %llu position bytes into %u\n", kFile,
                     static_cast<unsigned long long>(bytes), out.total_storage_bytes());
        return kFailed;
    }
    for (std::uint64_t c = 0; c < chunks; ++c)
        compress_chunk(dst + 384 * c, src + 1024 * c);
    return 0;
}

template <typename W> using GenCodebook = WeightPrepOp<&gen_codebook_ref<W>, kFlags, CT<QuantUint16>, CT<W>, Tensor>;
template <typename W>
using Quantize = WeightPrepOp<&vector_quantize_ref<W>, kFlags, CT<W>, CT<W>, CT<QuantUint16>, Tensor>;
using Shuffle = WeightPrepOp<&shuffle_codebook_ref, kFlags, CT<QuantUint16>, CT<QuantUint16>>;
template <typename W> using Compress = WeightPrepOp<&compress_vector_quant_vals_ref<W>, kFlags, CT<W>, CT<W>>;

constexpr auto kXpb = &register_tensor_type_hook<pkSWeights>;
constexpr auto kXsb = &register_tensor_type_hook<shflSWeights>;

constexpr kxn::OpImplDef kEncodingOps[] = {
    kxn::op_entry<GenCodebook<pkSWeights>>("v::generate_codebook", "generate_codebook@fH.xpb.t"),
    kxn::op_entry<GenCodebook<shflSWeights>>("v::generate_codebook", "generate_codebook@fH.xsb.t"),
    kxn::op_entry<Quantize<pkSWeights>>("v::vector_quantize", "vector_quantize@xpb*2.fH.t", kXpb),
    kxn::op_entry<Quantize<shflSWeights>>("v::vector_quantize", "vector_quantize@xsb*2.fH.t", kXsb),
    kxn::op_entry<Shuffle>("v::shuffle_codebook", "shuffle_codebook@fH*2"),
    kxn::op_entry<Compress<pkSWeights>>("v::compress_vector_quant_vals", "compress_vector_quant_vals@xpb*2", kXpb),
    kxn::op_entry<Compress<shflSWeights>>("v::compress_vector_quant_vals", "compress_vector_quant_vals@xsb*2", kXsb),
};
static_assert(std::size(kEncodingOps) == 7);

} // namespace

} // namespace kxn::conv

KXN_OP_FILE("conv_prep/conv_special_encodings", kxn::conv::kEncodingOps)

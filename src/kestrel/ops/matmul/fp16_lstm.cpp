// The LSTM's peephole multiply of an fp16 crouton cell state by per-channel weights (two per channel, one for
// the even and one for the odd columns, as the block interleaves them): whole block rows when the valid
// region starts at a block's origin, element by element otherwise.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "common/crouton_desc.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/layout_crouton.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "matmul_f16/matmul_f16.h"
#include "norm_f16/norm_f16.h"

namespace {

// Scales each cell-state element by a weight for its channel and stores fp16 results block by
// block. One function checks the shapes, then picks one of two walks from where the padding puts
// the first valid element. Both walks index the input and output block tables with the same
// number, so the checks before them must prove that the two layouts are identical. The op table at
// the end binds this function to ordinary and TCM tensors.
constexpr const char *kFile = "fp16_lstm";
constexpr int kRefused = 255;

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;

template <typename X, typename W> int fp16_peephole_mul(X &out, const X &in, const W &weights) {
    NN_LOG(11, "%s:19:fp16_peephole_mul execute!\n", kFile);
    const unsigned *P = in.shape_ptr->padded_dims;
    const std::uint8_t *pad = in.shape_ptr->pad_offsets;
    const unsigned B = in.dim(0), H = in.dim(1), W4 = in.dim(2), D = in.dim(3);
    // Depth is rounded up to whole 32-channel blocks, and each takes 64 weights: D = 40 gives 2
    // chunks, so 128 weights must be present.
    const std::uint32_t chunks = (D + 31) / 32;
    // The walks address out and in alike, block by block or at padded coordinates.
    bool ok = P[1] % 8 == 0 && P[2] % 4 == 0 && P[3] % 32 == 0 &&
              std::uint64_t(P[0]) * (P[1] / 8) * (P[2] / 4) * (P[3] / 32) <= in.blocktab_len() &&
              weights.total_storage_elements() >= 64ull * chunks;
    // Equal padding and dims let one index serve both tensors, and the last test keeps padded
    // coordinates inside the padded extent; the sum is widened to 64 bits so it cannot wrap.
    for (unsigned k = 0; k < 4; ++k)
        ok = ok && out.dim(k) == in.dim(k) && out.shape_ptr->padded_dims[k] == P[k] &&
             out.shape_ptr->pad_offsets[k] == pad[k] && std::uint64_t(pad[k]) + in.dim(k) <= P[k];
    ok = ok && out.blocktab_len() >= in.blocktab_len();
    if (!ok) {
        NN_LOG_ERROR("%s:%d::ERROR:cell state, output and weights differ in shape or cannot hold the walk\n", kFile,
                     __LINE__);
        // Nothing has been written to the output at this point.
        return kRefused;
    }
    const auto *w = static_cast<const std::uint16_t *>(const_cast<W &>(weights).raw_data());
    void *const *ot = out.blocktab_ptr();
    void *const *it = in.blocktab_ptr();
    const unsigned offset = kxn::crouton_byte_offset(2, pad[1], pad[2], pad[3]);
    if (offset == 0) {
        // Every image (the vector unit's walk covers the first only).
        const std::size_t groups = P[2] / 4, per_row = groups * (P[3] / 32), per_image = (P[1] / 8) * per_row;
        const unsigned hb0 = pad[1] / 8, wb0 = pad[2] / 4, q0 = pad[3] / 32;
        for (unsigned b = 0; b < B; ++b)
            for (std::uint32_t g = 0; g < chunks; ++g)
                for (unsigned hb = 0; 8 * hb < H; ++hb)
                    for (unsigned wb = 0; 4 * wb < W4; ++wb) {
                        // Blocks are ordered by image, block row, column group, then depth. With
                        // padded dims 1x16x8x64, per_row is 4 and per_image 8, so without padding
                        // hb = wb = g = 1 gives 4 + 2 + 1 = 7, the last block.
                        const std::size_t at = (std::size_t(b) + pad[0]) * per_image + (hb0 + hb) * per_row +
                                               (wb0 + wb) * (P[3] / 32) + q0 + g;
                        // Only the row count is trimmed: for H = 10 the second block gets min(8,
                        // 2) = 2 rows.
                        kxn::f16norm::scale_hf_block(ot[at], it[at], w + 64 * std::size_t(g), std::min(8u, H - 8 * hb));
                    }
        return 0;
    }
    NN_LOG(1, "%s:58:WARNING:Peephole cell state mul pad execute reference code!\n", kFile);
    for (unsigned b = 0; b < B; ++b)
        for (unsigned h = 0; h < H; ++h)
            for (unsigned x = 0; x < W4; ++x)
                for (unsigned d = 0; d < D; ++d) {
                    const unsigned pb = b + pad[0], ph = h + pad[1], pw = x + pad[2], pd = d + pad[3];
                    // This is the block walk's order in nested form, from padded coordinates: in
                    // the same 1x16x8x64 layout, ph = 9, pw = 5, pd = 40 also gives block 7.
                    const std::size_t at =
                        ((std::size_t(pb) * (P[1] / 8) + ph / 8) * (P[2] / 4) + pw / 4) * (P[3] / 32) + pd / 32;
                    const std::size_t e = Ldefs::Crouton_16::in_block(ph, pw, pd);
                    // Two 11-bit significands multiply to at most 22 bits, which a float holds
                    // exactly, so narrowing is left to result_code.
                    const float r = float(::Float16::from_bits(w[2 * std::size_t(d)])) *
                                    float(::Float16::from_bits(static_cast<const std::uint16_t *>(it[at])[e]));
                    static_cast<std::uint16_t *>(ot[at])[e] = kxn::f16mm::result_code(r);
                }
    return 0;
}

template <typename X, typename W> using PeepholeOp = kxn::ops::ImplOp<&fp16_peephole_mul<X, W>, X, X, W>;

constexpr kxn::OpImplDef kFp16LstmOps[] = {
    kxn::op_entry<PeepholeOp<CT<F16Crouton>, CT<PlainFloat16>>>("v::lstm_fp16_peephole_mul",
                                                                "lstm_fp16_peephole_mul@ce*2.fe"),
    kxn::op_entry<PeepholeOp<CT<F16Crouton_TCM>, CT<PlainFloat16_TCM>>>("v::lstm_fp16_peephole_mul.tcm",
                                                                        "lstm_fp16_peephole_mul.tcm@Ce*2.Fe"),
};
static_assert(std::size(kFp16LstmOps) == 2);

} // namespace

KXN_OP_FILE("matmul/fp16_lstm", kFp16LstmOps)

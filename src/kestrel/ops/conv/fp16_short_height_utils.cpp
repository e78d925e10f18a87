// The fp16 short-height convolution's utilities: a 1x1 convolution over a flat vector of 4C channels is run as a
// 2x2 convolution over a 2x2 image of C channels. Within each group of 128 channels, channel
// 128 g + 32 (2 r + c) + d becomes channel 32 g + d at row r and column c: the flat-to-crouton casts place the
// values so (from fp32, through the engine's half rule, or from fp16), the weights follow the same mapping;
// with them a block copy into TCM by the DMA engine and the exchange of a filter's first and third depth
// entries.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "common/crouton_desc.h"
#include "each_coord.h"
#include "element_access.h"
#include "fp16_short_height_utils.h"
#include "graph_unary_op.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/dma_manager.h"
#include "kxn/float16.h"
#include "kxn/log.h"
#include "kxn/op_graph.h"
#include "kxn/op_registration.h"

namespace {

constexpr const char *kFile = "fp16_short_height_utils";
constexpr int kRefused = 255;

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;

std::uint16_t half_of(float v) {
    return ::Float16(v).bits;
}
std::uint16_t half_of(std::uint16_t h) {
    return h;
}

// Group g's 128 values (the last group only as far as the input holds values, the rest of its two rows +0)
// into rows 0 and 1 of the output's block g: row r, column c, channel d takes value 128 g + 64 r + 32 c + d.
template <typename E, typename In> int d2s_flat_to_crouton(CT<F16Crouton_TCM> &out, const In &in) {
    const std::uint64_t N = in.dim(3);
    if (N == 0) return 0;
    const std::uint64_t groups = (N + 127) / 128;
    const std::uint8_t *pad = out.shape_ptr->pad_offsets;
    if ((pad[0] | pad[1] | pad[2] | pad[3]) != 0 || groups > out.blocktab_len() || N > in.total_storage_elements()) {
        NN_LOG_ERROR("%s:%d::ERROR:d2s of %llu values needs %llu blocks from the output's origin\n", kFile, __LINE__,
                     static_cast<unsigned long long>(N), static_cast<unsigned long long>(groups));
        return kRefused;
    }
    const auto *src = static_cast<const E *>(const_cast<In &>(in).raw_data());
    for (std::uint64_t g = 0; g < groups; ++g) {
        auto *block = static_cast<std::uint16_t *>(out.blocktab_ptr()[g]);
        for (unsigned r = 0; r < 2; ++r)
            for (unsigned c = 0; c < 2; ++c)
                for (unsigned d = 0; d < 32; ++d) {
                    const std::uint64_t v = 128 * g + 64 * r + 32 * c + d;
                    block[kxn::crouton_offset(2, r, c, d)] = v < N ? half_of(src[v]) : std::uint16_t(0);
                }
    }
    return 0;
}
int fp32_d2s_flat_input_cast(CT<F16Crouton_TCM> &out, const CT<PlainFloat_TCM> &in) {
    return d2s_flat_to_crouton<float>(out, in);
}

} // namespace

int kxn::ops::conv::fp16_d2s_flat_to_crouton(CT<F16Crouton_TCM> &out, const CT<PlainFloat16_TCM> &in) {
    return d2s_flat_to_crouton<std::uint16_t>(out, in);
}

namespace {

// The 1x1 weights (1, 1, 4 C', Dout) as 2x2 weights (2, 2, C', Dout'): input row 128 k + 32 (2 a + b) + j
// becomes the start of output row (2 a + b) C' + 32 k + j, the row of filter position (a, b), channel 32 k + j.
int d2s_conv_weights(CT<PlainFloat16> &out, const CT<PlainFloat16> &in) {
    const std::uint64_t C = out.dim(2), Dout = in.dim(3), Dpad = out.dim(3);
    if (C % 32 != 0 || out.dim(1) != 2 || out.dim(0) != 2 || Dout > Dpad || in.dim(2) < 4 * C ||
        4 * C * Dout > in.total_storage_elements() || 4 * C * Dpad > out.total_storage_elements()) {
        NN_LOG_ERROR("%s:%d::ERROR:d2s weights of dims %u,%u,%u,%u from dims %u,%u,%u,%u\n", kFile, __LINE__,
                     out.dim(0), out.dim(1), out.dim(2), out.dim(3), in.dim(0), in.dim(1), in.dim(2), in.dim(3));
        return kRefused;
    }
    const auto *src = static_cast<const std::uint16_t *>(const_cast<CT<PlainFloat16> &>(in).raw_data());
    auto *dst = static_cast<std::uint16_t *>(out.raw_data());
    for (std::uint64_t k = 0; 32 * k < C; ++k)
        for (unsigned j = 0; j < 32; ++j)
            for (unsigned p = 0; p < 4; ++p)
                std::copy_n(src + (128 * k + 32 * p + j) * Dout, Dout, dst + (p * C + 32 * k + j) * Dpad);
    return 0;
}

// One 2048-byte transfer per block of the input into the output block of the same index, queued on the
// graph's DMA manager; the graph's DMA waits finish them.
int zero_to_vtcm(CT<F16Crouton_TCM> &out, const CT<F16Crouton> &in, kxn::OpGraph &graph) {
    const unsigned n = CT<F16Crouton>::block_count(*in.shape_ptr);
    if (CT<F16Crouton_TCM>::block_count(*out.shape_ptr) < n) {
        NN_LOG_ERROR("%s:%d::ERROR:zero_to_vtcm: %u blocks into %u\n", kFile, __LINE__, n,
                     CT<F16Crouton_TCM>::block_count(*out.shape_ptr));
        return kRefused;
    }
    for (unsigned i = 0; i < n; ++i) {
        kxn::PortableDMA *d = graph.dma.new_dma_desc();
        kxn::DMA_Manager::fill_linear(d, out.blocktab_ptr()[i], in.blocktab_ptr()[i], 2048, 0);
        graph.dma.link(d);
    }
    return 0;
}

// Depth entries 0 and 2 exchanged, entry 1 kept, through the tensors' interfaces (dims from the output, a
// missing dim counting as 1).
int swap_depth_filters(Tensor &out, const Tensor &in) {
    const auto od = out.get_dims();
    const auto dim = [&od](unsigned k) { return k < od.size() ? static_cast<long>(od[k]) : 1L; };
    bool ok = dim(2) == 3;
    const auto id = in.get_dims();
    for (unsigned k = 0; k < 4 && ok; ++k)
        ok = (k < id.size() ? static_cast<long>(id[k]) : 1L) >= dim(k);
    if (!ok) {
        NN_LOG_ERROR("%s:%d::ERROR:Swap_depth_filters takes a dim 2 of 3 and an input that covers the output\n", kFile,
                     __LINE__);
        return kRefused;
    }
    // Each (b, h, d) walks its three columns from there, so the columns stay innermost.
    const long columns[4] = {dim(0), dim(1), 1, dim(3)}, three[4] = {1, 1, 3, 1};
    kxn::codeop::each_coord(columns, [&](const long *at) {
        kxn::codeop::each_coord(
            three,
            [&](const long *c) {
                kxn::ops::Coords s{};
                std::copy_n(c, s.size(), s.begin());
                s[2] = 2 - c[2];
                kxn::ops::write_real(out, 4, c, kxn::ops::read_real(in, 4, s.data()));
            },
            at);
    });
    return 0;
}

constexpr kxn::OpImplDef kFp16ShortHeightOps[] = {
    kxn::op_entry<kxn::ops::ImplOp<&fp32_d2s_flat_input_cast, CT<F16Crouton_TCM>, CT<PlainFloat_TCM>>>(
        "v::fp32_d2s_flat_input_cast", "fp32_d2s_flat_input_cast@Ce.Ff"),
    kxn::op_entry<
        kxn::ops::ImplOp<&kxn::ops::conv::fp16_d2s_flat_to_crouton, CT<F16Crouton_TCM>, CT<PlainFloat16_TCM>>>(
        "v::fp16_d2s_flat_to_crouton", "fp16_d2s_flat_to_crouton@Ce.Fe"),
    kxn::op_entry<kxn::ops::ImplOp<&d2s_conv_weights, CT<PlainFloat16>, CT<PlainFloat16>>>("v::d2s_conv_weights",
                                                                                           "d2s_conv_weights@fe*2"),
    kxn::op_entry<kxn::dataprep::UnaryGraphOp<&zero_to_vtcm, 4>>("v::zero_to_vtcm.fp16", "zero_to_vtcm.fp16@Ce.ce."),
    kxn::op_entry<kxn::ops::ImplOp<&swap_depth_filters, Tensor, Tensor>>("v::Swap_depth_filters",
                                                                         "Swap_depth_filters@t*2"),
};
static_assert(std::size(kFp16ShortHeightOps) == 5);

} // namespace

KXN_OP_FILE("conv/fp16_short_height_utils", kFp16ShortHeightOps)

// Weights of 1x1 convolutions that arrive transposed (output channels as rows) with codes around 128: signed
// weights code - 128 in the shuffled layout, tile by tile of 32 rows x 128 columns. The tiles are whole:
// an input whose output depth is not a multiple of 32 or whose input depth is not a multiple of 128, or
// tensors too small for the tiles, are refused with 7 and a log line rather than read or written past.

#include <cstdint>

#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor_registry.h"
#include "weight_op.h"
#include "wprep/wprep.h"

namespace kxn::conv {

namespace {

template <typename T> using CT = ConcreteTensor<T>;
using namespace Tdefs;

template <typename Out, typename In>
int weights_rearrange_convert2signed_trivially_1x1_transpose(CT<Out> &out, const CT<In> &in, const Tensor & /*unused*/,
                                                             const Tensor & /*unused*/, OpGraph * /*graph*/,
                                                             OsS /*slice*/) {
    const std::uint32_t a = in.dim(2), b = in.dim(3); // Dout rows of Din codes
    if (a == 0) return 0;
    const std::uint64_t bytes = std::uint64_t{a} * b;
    if (a % 32 != 0 || b % 128 != 0 || bytes > in.total_storage_bytes() || bytes > out.total_storage_bytes()) {
        NN_LOG_ERROR("%s:40::ERROR:transposed 1x1 weights of %u x %u do not fill whole 32 x 128 tiles of their "
                     "tensors\n",
                     "conv_convert_transpose", a, b);
        return kWeightOperandsRefused;
    }
    const std::uint8_t *src = origin_of(in);
    auto *dst = static_cast<std::uint8_t *>(out.raw_data());
    for (std::uint32_t r = 0; r < a; r += 32) {
        std::uint8_t *d = dst + std::size_t{r / 32} * 1024;
        for (std::uint32_t c = 0; c < b; c += 128)
            weights_signed_trivial_and_shuffled_transpose_128x32b_flat(d + std::size_t{c / 128} * a * 128,
                                                                       src + std::size_t{r} * b + c, a * 32, b);
    }
    return 0;
}

template <typename Out, typename In>
using Transpose = WeightPrepOp<&weights_rearrange_convert2signed_trivially_1x1_transpose<Out, In>, 4, CT<Out>, CT<In>,
                               Tensor, Tensor>;

constexpr const char *kName = "v::ConvLayer.opt.convert_weights_to_signed_trivially.shuffled.transpose";

constexpr kxn::OpImplDef kTransposeOps[] = {
    kxn::op_entry<Transpose<shflSWeights, QuantUint8>>(
        kName, "ConvLayer.opt.convert_weights_to_signed_trivially.shuffled.transpose@xsb.fB.t*2",
        &register_tensor_type_hook<shflSWeights>),
    kxn::op_entry<Transpose<shflSWeights_TCM, QuantUint8_TCM>>(
        kName, "ConvLayer.opt.convert_weights_to_signed_trivially.shuffled.transpose@Xsb.FB.t*2",
        &register_tensor_type_hook<shflSWeights_TCM>),
};

} // namespace

} // namespace kxn::conv

KXN_OP_FILE("conv_prep/conv_convert_transpose", kxn::conv::kTransposeOps)

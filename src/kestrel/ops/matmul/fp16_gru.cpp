// The GRU's read of one of two fp16 tensors, chosen by a quantized flag: the first when the flag's real
// value is 0, the second otherwise.

#include <iterator>

#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tile_access.h"

namespace {

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;

int gru_read_fp16_impl(CT<PlainFloat16> &out, const CT<PlainFloat16> &in1, const CT<PlainFloat16> &in2,
                       const CT<QuantUint8> &flag) {
    if (flag.total_storage_elements() == 0) {
        NN_LOG_ERROR("%s:%d::ERROR:the flag holds no code\n", "fp16_gru", __LINE__);
        return 255;
    }
    const auto q = static_cast<const std::uint8_t *>(const_cast<CT<QuantUint8> &>(flag).raw_data())[0];
    // In single precision and compared ordered: a NaN scale reads the second input.
    const float f = flag.interface_scale() * static_cast<float>(int(q) - flag.interface_offset());
    kxn::tensor_copy_4d(out, f == 0.0f ? in1 : in2);
    return 0;
}

constexpr kxn::OpImplDef kFp16GruOps[] = {
    kxn::op_entry<
        kxn::ops::ImplOp<&gru_read_fp16_impl, CT<PlainFloat16>, CT<PlainFloat16>, CT<PlainFloat16>, CT<QuantUint8>>>(
        "v::Gru_Read", "Gru_Read@fe*3.fB"),
};
static_assert(std::size(kFp16GruOps) == 1);

} // namespace

KXN_OP_FILE("matmul/fp16_gru", kFp16GruOps)

// The GRU's read of one of two fp16 tensors, chosen by a quantized flag: the first when the flag's real
// value is 0, the second otherwise. Both inputs must have the output's dims: the copy cannot carry any other
// shape, so a graph that pairs them otherwise is refused when it is restored.

#include <array>
#include <iterator>
#include <stdexcept>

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

using GruReadBase =
    kxn::ops::ImplOp<&gru_read_fp16_impl, CT<PlainFloat16>, CT<PlainFloat16>, CT<PlainFloat16>, CT<QuantUint8>>;

// The dims of a rank-4 tensor; false (and zeros, for the log line) for another rank or none.
bool dims4(const Tensor *t, std::array<unsigned, 4> &d) {
    unsigned v[4] = {0, 0, 0, 0};
    const bool four = t != nullptr && kxn::ops::rank4_dims(*t, v);
    d = {v[0], v[1], v[2], v[3]};
    return four;
}

class GruReadOp final : public GruReadBase {
public:
    explicit GruReadOp(kxn::Deserz &d) : GruReadBase(d) {
        std::array<unsigned, 4> o, a, b;
        // All three are read, so that the line below names every shape.
        const bool out4 = dims4(outputs[0].get(), o), a4 = dims4(inputs[0], a), b4 = dims4(inputs[1], b);
        if (out4 && a4 && b4 && a == o && b == o) return;
        NN_LOG_ERROR("%s:%d::ERROR:invalid tensor shapes: output %ux%ux%ux%u, inputs %ux%ux%ux%u and %ux%ux%ux%u\n",
                     "fp16_gru", __LINE__, o[0], o[1], o[2], o[3], a[0], a[1], a[2], a[3], b[0], b[1], b[2], b[3]);
        throw std::runtime_error("Gru_Read inputs of other dims than its output");
    }
};

constexpr kxn::OpImplDef kFp16GruOps[] = {
    kxn::op_entry<GruReadOp>("v::Gru_Read", "Gru_Read@fe*3.fB"),
};
static_assert(std::size(kFp16GruOps) == 1);

} // namespace

KXN_OP_FILE("matmul/fp16_gru", kFp16GruOps)

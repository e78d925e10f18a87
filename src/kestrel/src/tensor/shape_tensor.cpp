#include "kxn/shape_tensor.h"

namespace kxn {

const ShapeFlags *no_dynamic_shape() {
    // Zero dims and a zero dynamic field read the same through a shape of any rank up to 6, so the
    // setters a caller may try on it do nothing.
    static const Shape<6> placeholder;
    return &placeholder;
}

} // namespace kxn

template class TensorShape<1>;
template class TensorShape<2>;
template class TensorShape<3>;
template class TensorShape<4>;
template class TensorShape<5>;
template class TensorSclrDT<DType::Float32>;
template class TensorSclrDT<DType::Int32>;

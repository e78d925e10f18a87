// The tensor type information map, its makers, and the generic type table.

#include "kxn/tensor_info.h"

#include <stdexcept>

#include "kxn/arena_place.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/shape_tensor.h"

namespace kxn {

namespace {

void log_lookup_failure(int count, const Op *op) {
    NN_LOG_ERROR("%s:3870::ERROR:Lookup in %d tensor types failed (%p: <<%s>>)\n", "tensor", count,
                 static_cast<const void *>(op), get_op_true_name(op));
}

// The maker of one type: the description must have rank R and element type D; N is the count the
// failure message names.
template <typename T, unsigned R, DType D, int N>
std::unique_ptr<Tensor> checked_maker(const Op *op, const OutputDef &def, GraphCore &g) {
    if (def.dtype == D && def.rank == R) return std::unique_ptr<Tensor>(new T(op, def, g));
    log_lookup_failure(N, op);
    return nullptr;
}

template <typename T> constexpr tensor_generator_lookup<Tensor>::TypeDesc row(unsigned rank, DType d) {
    return {rank, d, &make_tensor_template<Tensor, ConcreteTensor<T>>};
}

using namespace Tdefs;

// Rows with the (rank, DType) of an earlier row are never chosen; they stay for the table's own order.
constexpr tensor_generator_lookup<Tensor>::TypeDesc typedescs[] = {
    row<PlainFloat>(4, DType::Float32),
    row<PlainFloat5D>(5, DType::Float32),
    row<PlainFloat16>(4, DType::Float16),
    row<QuantUint8>(4, DType::QUInt8),
    row<QuantUint8_5D>(5, DType::QUInt8),
    row<QuantInt8>(4, DType::QInt8),
    row<QuantInt8_5D>(5, DType::QInt8),
    row<QuantUint16>(4, DType::QUInt16),
    row<QuantUint16_5D>(5, DType::QUInt16),
    row<QuantInt16>(4, DType::QInt16),
    row<QuantInt32>(4, DType::QInt32),
    row<Int32>(4, DType::Int32),
    row<Int32_5D>(5, DType::Int32),
    row<Int32_6D>(6, DType::Int32),
    row<QUint8Crouton>(4, DType::QUInt8),
    row<QInt8Crouton>(4, DType::QInt8),
    row<QUint8Crouton4x1>(4, DType::QUInt8),
    row<QUint8Crouton2x2>(4, DType::QUInt8),
    row<QUint16Crouton>(4, DType::QUInt16),
    row<QInt16Crouton>(4, DType::QInt16),
    row<QInt32Crouton>(4, DType::QInt32),
    row<WFloat>(4, DType::Int32),
    row<WFloatCrouton>(4, DType::Int32),
    row<Int32Crouton>(4, DType::Int32),
    row<PlainFloat16_TCM>(4, DType::Float16),
    row<PlainFloat16_5D>(5, DType::Float16),
    row<Int64>(4, DType::Int64),
    row<QuantInt16_5D>(5, DType::QInt16),
};
constexpr int kGenericRows = static_cast<int>(std::size(typedescs));
static_assert(kGenericRows == 28);

std::unique_ptr<Tensor> generic_maker(const Op *op, const OutputDef &def, GraphCore &g) {
    if (const TensorMakerFn make = tensor_generator_lookup<Tensor>::lookup(static_cast<int>(def.rank), def.dtype))
        return make(op, def, g);
    log_lookup_failure(kGenericRows, op);
    return nullptr;
}

template <typename T, DType D, int N> TensorInfo typed(bool deserializable) {
    using C = ConcreteTensor<T>;
    return {&typeid(C), deserializable, deserializable ? &C::deserialize_factory : nullptr, &checked_maker<C, 4, D, N>};
}

TensorInfo generic() {
    return {&typeid(Tensor), false, nullptr, &generic_maker};
}

// Ids 0 to 43 in order.
const TensorInfo *entries() {
    static const TensorInfo e[] = {
        generic(),
        generic(),
        typed<PlainFloat, DType::Float32, 1>(false),
        typed<PlainFloat_TCM, DType::Float32, 0>(false),
        typed<PlainFloat16, DType::Float16, 1>(false),
        typed<PlainFloat16_TCM, DType::Float16, 1>(false),
        generic(),
        generic(),
        typed<Int32, DType::Int32, 1>(false),
        typed<Int32_TCM, DType::Int32, 0>(false),
        typed<Int32Crouton, DType::Int32, 1>(false),
        typed<Int32Crouton_TCM, DType::Int32, 0>(false),
        typed<QuantUint8, DType::QUInt8, 1>(false),
        typed<QuantUint8_TCM, DType::QUInt8, 0>(false),
        typed<QuantInt8, DType::QInt8, 1>(false),
        typed<QuantInt8_TCM, DType::QInt8, 0>(false),
        typed<QuantUint16, DType::QUInt16, 1>(false),
        typed<QuantUint16_TCM, DType::QUInt16, 0>(false),
        typed<QuantInt16, DType::QInt16, 1>(false),
        typed<QuantInt16_TCM, DType::QInt16, 0>(false),
        typed<QuantInt32, DType::QInt32, 1>(false),
        typed<QuantInt32_TCM, DType::QInt32, 0>(false),
        typed<QUint8Crouton, DType::QUInt8, 1>(false),
        typed<QUint8Crouton_TCM, DType::QUInt8, 0>(false),
        typed<QInt8Crouton, DType::QInt8, 1>(false),
        typed<QInt8Crouton_TCM, DType::QInt8, 0>(false),
        typed<QUint8Crouton4x1, DType::QUInt8, 1>(true),
        typed<QUint8Crouton4x1_TCM, DType::QUInt8, 0>(true),
        typed<QUint8Crouton2x2, DType::QUInt8, 1>(true),
        typed<QUint8Crouton2x2_TCM, DType::QUInt8, 0>(false),
        typed<QUint8WideCrouton, DType::QUInt8, 0>(false),
        typed<QUint8WideCrouton_TCM, DType::QUInt8, 0>(false),
        typed<QUint8WideCrouton2x2, DType::QUInt8, 0>(true),
        typed<QUint8WideCrouton2x2_TCM, DType::QUInt8, 0>(false),
        typed<QUint16Crouton, DType::QUInt16, 1>(false),
        typed<QUint16Crouton_TCM, DType::QUInt16, 0>(false),
        typed<QInt32Crouton, DType::QInt32, 1>(false),
        typed<QInt32Crouton_TCM, DType::QInt32, 0>(false),
        typed<QInt32WideCrouton, DType::QInt32, 0>(false),
        typed<QInt32WideCrouton_TCM, DType::QInt32, 0>(false),
        {&typeid(TensorShape<4>), true, &tensor_deser_factory<TensorShape<4>>,
         &checked_maker<TensorShape<4>, 4, DType::UNKNOWN, 0>},
        typed<F16Crouton, DType::Float16, 0>(false),
        typed<F16Crouton_TCM, DType::Float16, 0>(false),
        typed<Predicate, DType::QUInt16, 0>(true),
    };
    static_assert(std::size(e) == 44, "ids 0 to 43");
    return e;
}

// The tensor module's start-up filling of the map; each id is inserted once, keeping an existing entry.
struct FillTensorInfoMap {
    FillTensorInfoMap() {
        TensorInfoMap &m = get_tensor_info_map();
        const TensorInfo *e = entries();
        for (unsigned id = 0; id < 44; ++id)
            m.emplace(static_cast<std::uint8_t>(id), e[id]);
    }
};
const FillTensorInfoMap fill_at_startup;

} // namespace

TensorInfoMap &get_tensor_info_map() {
    static TensorInfoMap map;
    return map;
}

TensorMakerFn tensor_generator_lookup<Tensor>::lookup(int rank, DType dtype) {
    for (const TypeDesc &t : typedescs)
        if (static_cast<int>(t.rank) == rank && t.dtype == dtype) return t.make;
    return nullptr;
}

} // namespace kxn

std::array<unsigned, 4> get_dims_rank4(const Tensor &t) {
    const std::span<const unsigned> d = t.get_dims();
    if (d.size() != 4) throw std::runtime_error("rank not 4");
    return {d[0], d[1], d[2], d[3]};
}

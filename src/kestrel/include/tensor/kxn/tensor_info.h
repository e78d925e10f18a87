#ifndef KXN_TENSOR_INFO_H
#define KXN_TENSOR_INFO_H

// The exported catalogue of tensor types: a small integer type id maps to the class, its deserializing
// factory where it has one, and a maker that builds the tensor for an operator output after checking that
// the output description's rank and element type fit the type. The generic entries choose a concrete type
// from the description alone. The tensor module fills the map during library start-up.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <typeinfo>

#include "kxn/deser_registry.h"
#include "kxn/tensor.h"
#include "kxn/tensor_types.h"
#include "nyra/visibility.h"

namespace kxn {

struct TensorInfo {
    const std::type_info *type; // Tensor for the generic entries
    bool deserializable;
    TensorFactoryFn deserialize; // null when not deserializable
    TensorMakerFn make;          // null result (and a log line) when the description does not fit
};

using TensorInfoMap = std::map<std::uint8_t, TensorInfo>;

// The map, created empty on first call.
NYRA_EXPORT TensorInfoMap &get_tensor_info_map();

template <typename B> struct tensor_generator_lookup;
// The generic table: the first row whose rank and element type match the description wins.
template <> struct tensor_generator_lookup<Tensor> {
    struct TypeDesc {
        unsigned rank;
        DType dtype;
        TensorMakerFn make;
    };
    // The row's maker, or null when no row matches.
    static TensorMakerFn lookup(int rank, DType dtype);
};

} // namespace kxn

// The current dims of a rank-4 tensor; throws std::runtime_error("rank not 4") for any other rank.
std::array<unsigned, 4> get_dims_rank4(const Tensor &t);

#endif

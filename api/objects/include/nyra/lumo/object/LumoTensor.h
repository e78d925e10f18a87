#ifndef NYRA_LUMO_OBJECT_LUMOTENSOR_H
#define NYRA_LUMO_OBJECT_LUMOTENSOR_H

#include <cstdint>
#include <string>
#include <vector>

#include "nyra/NyraTensor.h"

namespace nyra::lumo::object {

// Which operator output produces a tensor.
struct InputDef {
    uint32_t producerId = 0;
    uint32_t outputIndex = 0;
    bool assigned = false;
};

// The API layer's tensor: the API description first, then the storage its pointers refer to.
class LumoTensor {
public:
    LumoTensor() { initDefault(); }
    ~LumoTensor() = default;
    LumoTensor(const LumoTensor &) = delete;
    LumoTensor &operator=(const LumoTensor &) = delete;

    // A version-2 description with undefined enumerations and no name, dimensions or flags.
    void initDefault();
    // Re-points the description at the tensor's own dimension and dynamic-flag arrays and recomputes which
    // dimensions are dynamic.
    void updateDynamicDimensions();

    Nyra_Tensor_t description{};
    std::string name;
    std::vector<uint32_t> dimensions;
    std::vector<uint32_t> maxDimensions;
    std::vector<uint8_t> dynamicFlags;
    InputDef inputDef;
    uint32_t flagWords[2] = {0, 0};
    bool hasDynamicDimensions = false;
};

} // namespace nyra::lumo::object

#endif

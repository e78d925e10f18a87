#ifndef NYRA_LUMO_OBJECT_LUMOTENSOR_H
#define NYRA_LUMO_OBJECT_LUMOTENSOR_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nyra/NyraTensor.h"
#include "nyra/foundation/SettingsTable.h"
#include "nyra/foundation/StatusCodes.h"

namespace nyra::lumo::object {

// Which engine node and output a graph input, null or static tensor is (present once `assigned`).
struct InputDef {
    uint32_t producerId = 0;
    uint32_t outputIndex = 0;
    bool assigned = false;
};

// Tensor settings slots.
namespace tensor_setting {
inline constexpr uint32_t kFirstConstNode = 0;
inline constexpr uint32_t kSecondConstNode = 1;
inline constexpr uint32_t kLastConstNode = 2;
inline constexpr uint32_t kDynamic = 3;
inline constexpr uint32_t kUseBaseQuantParams = 4;
inline constexpr uint32_t kQuantKeyStored = 5;
} // namespace tensor_setting

// True for a version-2 APP_WRITE or APP_READ description of rank > 0 with a flag array that flags some
// dimension.
bool hasDynamicDimensions(const Nyra_Tensor_t &description);
// Bytes of the tensor's data: elements x element bits, rounded up to whole bytes; 0 for rank 0. Computed in
// 64 bits; a size beyond 32 bits reads as 0xffffffff so that it never passes for a small buffer.
uint32_t tensorDataSizeBytes(const Nyra_Tensor_t &description);
// The same with the 64-bit result; false when the size overflows 64 bits.
bool tensorDataSizeBytes64(const Nyra_Tensor_t &description, uint64_t *bytes);
// Number of blocks of a block-quantized tensor: per dimension dimension/blockSize rounded half up (a block
// size of 0 counts 0 blocks); 1 for rank 0.
uint64_t blockCount(uint32_t rank, const uint32_t *dimensions, const uint32_t *blockSizes);

// The API layer's tensor: a private copy of the client's description whose pointers refer to the tensor's
// own storage, with the prepared dimensions, the quantization scales the engine constants need, the engine
// input definition and a 6-slot settings table. Owned by its graph; not copyable, since the description
// points into the object.
class LumoTensor {
public:
    // A default tensor (see initDefault) without a name: saved-context readers name a tensor only when its
    // record does.
    LumoTensor() {
        initDefault();
        name.clear();
        description.v2.name = nullptr;
    }
    explicit LumoTensor(const Nyra_Tensor_t &client);
    ~LumoTensor() = default;
    LumoTensor(const LumoTensor &) = delete;
    LumoTensor &operator=(const LumoTensor &) = delete;

    // Version 2, name "defaultTensor", undefined enumerations, everything else 0, settings with no dynamic
    // dimensions.
    void initDefault();
    // Settings 0 to 5 as OVERRIDE: 0, 0, 0, dynamic, false, false.
    void initSettings(bool dynamic);
    // Re-points the description at the tensor's own dimension and dynamic-flag arrays and records whether
    // it has dynamic dimensions.
    void updateDynamicDimensions();

    void setName(const std::string &n) { name = n; }
    const std::string &getName() const { return name; }
    uint32_t getDataSizeBytes() const { return tensorDataSizeBytes(description); }
    // Checks the client's execution description against this tensor (a buffer is given, batch, dynamic sizes)
    // and takes its sizes; a dynamic output's prepared sizes go into the client's dimension array. The buffer
    // is the execution's own and stays out of this definition.
    Status sanitizeForExecute(const Nyra_Tensor_t &client, const std::vector<uint32_t> &prepared, bool dynamic);
    // Types 6, 7 and 8.
    bool isUpdateable() const;
    void setUpdateableQuantKey(uint64_t key) { updateableKey = key; }
    // Throws std::bad_optional_access when no key was stored.
    uint64_t getUpdateableQuantKey() const { return updateableKey.value(); }
    bool isDynamic() const { return settings.getBool(tensor_setting::kDynamic); }
    const Nyra_TensorV2_t &v2() const { return description.v2; }

    Nyra_Tensor_t description{};
    // Prepared dimensions: the client's at creation.
    std::vector<uint32_t> maxDimensions;
    // The working dimensions the description points at; execution writes the actual sizes here.
    std::vector<uint32_t> dimensions;
    std::vector<uint8_t> dynamicFlags;
    std::vector<Nyra_ScaleOffset_t> axisScaleOffsets;
    std::vector<float> scales;
    std::vector<uint8_t> blockScales8;
    std::vector<uint16_t> blockScales16;
    std::vector<uint32_t> encodingParams;
    std::vector<float> bwAxisScales;
    std::vector<int32_t> bwAxisOffsets;
    std::string name;
    InputDef inputDef;
    TensorSettings settings;
    std::optional<uint64_t> updateableKey;
    // Two words of the saved-context record, kept as read.
    uint32_t flagWords[2] = {0, 0};
};

} // namespace nyra::lumo::object

#endif

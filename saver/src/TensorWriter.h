#ifndef NYRA_SAVER_TENSORWRITER_H
#define NYRA_SAVER_TENSORWRITER_H

// A tensor as the declarations that rebuild the same Nyra_Tensor_t at replay time, its client data going to
// the data file.

#include <cstdint>
#include <functional>
#include <string>

#include "GeneratedText.h"
#include "TensorPayloads.h"
#include "nyra/NyraError.h"
#include "nyra/NyraTensor.h"

namespace nyra::saver {

constexpr Nyra_ErrorHandle_t kTensorUndefinedError = 7999;

// The generated variable of a tensor created through the saver under the id, or null for any other id.
using TensorNameFinder = std::function<const std::string *(uint32_t id)>;

struct TensorVersionTexts {
    std::string versionVariable;
    std::string unionInitializer;
    std::string nameText;
    std::string idText;
};

struct CTypeOfData {
    const char *type;
    uint32_t size;
};

// The C element type and size in which client data of the type is read back; false (logged) for a code
// outside the table.
bool dataTypeToCType(uint32_t dataType, CTypeOfData &out);

// The version-dependent texts of a tensor written as `name`; createdName is the variable of the saver-created
// tensor whose id it carries, or null. An unknown version logs and gives empty texts.
TensorVersionTexts makeTensorVersionTexts(const std::string &name, const Nyra_Tensor_t &tensor,
                                          const std::string *createdName);

// Appends the tensor's declarations to the buffer and its client data to the payloads: 0, or 1000, 6004 or
// 7999 (logged). A finder resolves ids of created tensors into references to their variables.
Nyra_ErrorHandle_t writeTensor(const Nyra_Tensor_t &tensor, const std::string &name, StatementBuffer &buffer,
                               PayloadList &payloads, const std::string &dataFile, const TensorNameFinder *finder,
                               const NameClaim *claim = nullptr);

} // namespace nyra::saver

#endif

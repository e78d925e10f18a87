#ifndef NYRA_SAVER_QUANTIZEPARAMSWRITER_H
#define NYRA_SAVER_QUANTIZEPARAMSWRITER_H

// The quantize parameters of one tensor as C declarations.

#include <string>

#include "GeneratedText.h"
#include "TensorPayloads.h"
#include "nyra/NyraError.h"
#include "nyra/NyraTensor.h"

namespace nyra::saver {

// Declares `name` (and the arrays it points at) from the record: 0, or 1000 for an encoding the program cannot
// spell, with the buffer left as it was.
Nyra_ErrorHandle_t writeQuantizeParams(const Nyra_QuantizeParams_t &params, const std::string &name,
                                       StatementBuffer &buffer, const NameClaim *claim = nullptr);

} // namespace nyra::saver

#endif

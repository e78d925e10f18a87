#ifndef NYRA_SAVER_OPCONFIGWRITER_H
#define NYRA_SAVER_OPCONFIGWRITER_H

// An operator configuration as C declarations: its parameters, tensors, the arrays that gather them, the
// version-1 body and the op config variable itself.

#include <string>

#include "TensorWriter.h"
#include "nyra/NyraGraph.h"
#include "nyra/NyraInterface.h"

namespace nyra::saver {

// 0 once `name` is declared; 1000 for a version other than 1, else the first parameter's or tensor's refusal.
Nyra_ErrorHandle_t writeOpConfig(const Nyra_OpConfig_t &config, const std::string &name, StatementBuffer &buffer,
                                 PayloadList &payloads, const TensorNameFinder *finder,
                                 const NameClaim *claim = nullptr);

// 0 once the parameter is declared as `name`; 4004 for an unknown kind or scalar type, else writeTensor's status.
Nyra_ErrorHandle_t writeParam(const Nyra_Param_t &param, const std::string &name, StatementBuffer &buffer,
                              PayloadList &payloads, const TensorNameFinder *finder, const NameClaim *claim = nullptr);

} // namespace nyra::saver

#endif

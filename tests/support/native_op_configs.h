#ifndef TESTS_SUPPORT_NATIVE_OP_CONFIGS_H
#define TESTS_SUPPORT_NATIVE_OP_CONFIGS_H

// One configuration per op type of the default package that its validation accepts: the core stage, and
// for the types the backend has a validator of, the backend stage too under a SoC with FP16 (architecture
// 73). Shared by the suites and benchmarks that validate every type.

#include <functional>
#include <map>
#include <string>

#include "support/op_config_builder.h"

namespace support {

using ConfigFill = std::function<void(OpConfigBuilder &)>;

// By op type name, one for each of the 152 types.
const std::map<std::string, ConfigFill> &validOpConfigs();

} // namespace support

#endif

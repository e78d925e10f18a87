#ifndef NYRA_FOUNDATION_STATUSCODES_H
#define NYRA_FOUNDATION_STATUSCODES_H

#include <cstdint>

#include "nyra/NyraError.h"

namespace nyra {

using Status = uint64_t;

namespace status {

constexpr Status kSuccess = NYRA_SUCCESS;
constexpr Status kNotSupported = NYRA_COMMON_ERROR_NOT_SUPPORTED;
constexpr Status kMemAlloc = NYRA_COMMON_ERROR_MEM_ALLOC;
constexpr Status kGeneralError = NYRA_COMMON_ERROR_GENERAL;

// Context family codes, as the context blob and its records report them.
constexpr Status kContextCreateFromBinary = NYRA_CONTEXT_ERROR_CREATE_FROM_BINARY;
constexpr Status kContextGetBinaryFailed = NYRA_CONTEXT_ERROR_GET_BINARY_FAILED;
constexpr Status kContextBinaryConfiguration = NYRA_CONTEXT_ERROR_BINARY_CONFIGURATION;

// Graph family: an engine blob whose weights do not fit it.
constexpr Status kGraphAborted = NYRA_GRAPH_ERROR_ABORTED;

// Codes of the context-binary container and the system library's reading of it; no public name carries them.
constexpr Status kSystemInvalidArgument = 30001;
constexpr Status kSystemOperationFailed = 30002;
constexpr Status kSystemMalformedBinary = 30010;

} // namespace status

// The constant message text of a status (only its low 16 bits count), or null for a code without one.
const char *statusMessage(Status status);

} // namespace nyra

// Interface-table slots of the error family.
extern "C" {
// Writes the message text of a status into *message (0), or null for an unknown code (10001); a null
// message pointer gives 10000.
Nyra_ErrorHandle_t NyraError_getMessage(Nyra_ErrorHandle_t errorHandle, const char **message);
// Not offered by this backend: 1000 whatever the arguments.
Nyra_ErrorHandle_t NyraError_getVerboseMessage(Nyra_ErrorHandle_t errorHandle, const char **message);
Nyra_ErrorHandle_t NyraError_reservedA(Nyra_ErrorHandle_t errorHandle, const char **message);
}

#endif

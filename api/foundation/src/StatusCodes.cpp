#include "nyra/foundation/StatusCodes.h"

#include <algorithm>
#include <array>

namespace nyra {

namespace {

struct MessageRow {
    uint16_t code;
    const char *text;
};

constexpr MessageRow kMessages[] = {
#define NYRA_STATUS(name, description) {name, #name ": " description},
#define NYRA_STATUS_BARE(name) {name, #name},
#include "StatusTable.inc"
#undef NYRA_STATUS
#undef NYRA_STATUS_BARE
};
static_assert(std::size(kMessages) == 103, "the message table holds 103 codes");

constexpr bool ascending() {
    for (size_t i = 1; i < std::size(kMessages); ++i)
        if (kMessages[i - 1].code >= kMessages[i].code) return false;
    return true;
}
static_assert(ascending(), "rows are sorted by code for the binary search");

} // namespace

const char *statusMessage(Status status) {
    const auto code = static_cast<uint16_t>(status & 0xFFFFu);
    const auto *end = std::end(kMessages);
    const auto *it =
        std::lower_bound(std::begin(kMessages), end, code, [](const MessageRow &r, uint16_t c) { return r.code < c; });
    return it != end && it->code == code ? it->text : nullptr;
}

} // namespace nyra

extern "C" Nyra_ErrorHandle_t NyraError_getMessage(Nyra_ErrorHandle_t errorHandle, const char **message) {
    if (message == nullptr) return NYRA_ERROR_INVALID_ARGUMENT;
    *message = nyra::statusMessage(errorHandle);
    return *message != nullptr ? NYRA_SUCCESS : NYRA_ERROR_INVALID_ERROR_HANDLE;
}

extern "C" Nyra_ErrorHandle_t NyraError_getVerboseMessage(Nyra_ErrorHandle_t, const char **) {
    return NYRA_COMMON_ERROR_NOT_SUPPORTED;
}

extern "C" Nyra_ErrorHandle_t NyraError_reservedA(Nyra_ErrorHandle_t, const char **) {
    return NYRA_COMMON_ERROR_NOT_SUPPORTED;
}

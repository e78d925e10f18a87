/* The public API headers compile as C: this translation unit includes them and reports a few of their values
   as the C compiler sees them, for the C++ tests to compare. */
#include "nyra/NyraCommon.h"
#include "nyra/NyraError.h"
#include "nyra/NyraLumoPerfInfrastructure.h"
#include "nyra/NyraSystemInterface.h"
#include "nyra/NyraTypes.h"

#include "support/public_headers_c.h"

uint64_t publicHeadersCStatus(int which) {
    Nyra_ErrorHandle_t codes[] = {NYRA_SUCCESS, NYRA_COMMON_ERROR_GENERAL, NYRA_ERROR_INVALID_ERROR_HANDLE,
                                  NYRA_DEVICE_ERROR_ASSOCIATED_TO_CONTEXT};
    return which >= 0 && which < (int)(sizeof codes / sizeof codes[0]) ? codes[which] : (uint64_t)-1;
}

size_t publicHeadersCHandleSize(void) {
    Nyra_ContextHandle_t context = NULL;
    return sizeof context;
}

int publicHeadersCLogLevel(void) {
    NyraLog_Level_t level = NYRA_LOG_LEVEL_DEBUG;
    return (int)level;
}

size_t publicHeadersCPowerConfigSize(void) {
    return sizeof(LumoPowerConfig);
}

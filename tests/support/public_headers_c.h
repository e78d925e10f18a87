#ifndef TESTS_SUPPORT_PUBLIC_HEADERS_C_H
#define TESTS_SUPPORT_PUBLIC_HEADERS_C_H

/* Values of the public headers as a C translation unit sees them (public_headers_c.c). */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint64_t publicHeadersCStatus(int which);
size_t publicHeadersCHandleSize(void);
int publicHeadersCLogLevel(void);
size_t publicHeadersCPowerConfigSize(void);

#ifdef __cplusplus
}
#endif

#endif

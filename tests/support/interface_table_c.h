#ifndef TESTS_SUPPORT_INTERFACE_TABLE_C_H
#define TESTS_SUPPORT_INTERFACE_TABLE_C_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Layout of the interface table as the C compiler sees it.
size_t interfaceTableCSlotOffset(int slot);
size_t interfaceTableCSize(void);

#ifdef __cplusplus
}
#endif

#endif

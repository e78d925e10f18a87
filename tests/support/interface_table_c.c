/* The interface header compiles as C: slot offsets as the C compiler lays the table out. */
#include "nyra/NyraInterface.h"

#include "support/interface_table_c.h"

/* Slot 44 as a C client calls it: the backend, the configuration list, then the out handle. */
typedef Nyra_ErrorHandle_t (*SignalCreateSlot)(Nyra_BackendHandle_t, const NyraSignal_Config_t **,
                                               Nyra_SignalHandle_t *);
_Static_assert(_Generic(((NyraInterface_Table_t *)0)->signalCreate, SignalCreateSlot: 1, default: 0),
               "slot 44 takes a configuration list");

size_t interfaceTableCSlotOffset(int slot) {
    switch (slot) {
    case 0:
        return offsetof(NyraInterface_Table_t, propertyHasCapability);
    case 8:
        return offsetof(NyraInterface_Table_t, backendFree);
    case 14:
        return offsetof(NyraInterface_Table_t, contextFree);
    case 21:
        return offsetof(NyraInterface_Table_t, graphExecute);
    case 36:
        return offsetof(NyraInterface_Table_t, memDeRegister);
    case 43:
        return offsetof(NyraInterface_Table_t, deviceFree);
    case 44:
        return offsetof(NyraInterface_Table_t, signalCreate);
    case 48:
        return offsetof(NyraInterface_Table_t, errorGetMessage);
    case 53:
        return offsetof(NyraInterface_Table_t, graphGetProperty);
    case 62:
        return offsetof(NyraInterface_Table_t, backendReservedA);
    case 67:
        return offsetof(NyraInterface_Table_t, globalConfigSet);
    default:
        return (size_t)-1;
    }
}

size_t interfaceTableCSize(void) { return sizeof(NyraInterface_Table_t); }

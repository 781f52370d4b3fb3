#include "zxdrv.h"

#include <stddef.h>

/* Reports no devices until USB enumeration is in place. */
ZX_STATUS ZX_CreateDeviceInfoList(uint32_t* numDevs) {
    if (numDevs == NULL)
        return 1;
    *numDevs = 0;
    return ZX_OK;
}

ZX_STATUS ZX_GetDeviceInfoList(ZX_DEVICE_LIST_INFO_NODE* dest, uint32_t* numDevs) {
    (void)dest;
    if (numDevs == NULL)
        return 1;
    *numDevs = 0;
    return ZX_OK;
}

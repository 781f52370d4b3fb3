/* The K9R chip maker's driver library: the two calls the program uses and
 * the 100-byte device record they fill. */
#ifndef ZXDRV_H
#define ZXDRV_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t ZX_STATUS;

/* Status codes. 0 is success; every other value is an error. */
#define ZX_OK 0u

/* One attached device, exactly 100 bytes, laid out as on the wire of the
 * original library. Text fields are zero-terminated only when shorter than
 * their field. */
typedef struct ZX_DEVICE_LIST_INFO_NODE {
    uint32_t Flags;          /*  0: reserved, 0 */
    uint32_t Type;           /*  4: chip type code; 5 is the K9R */
    uint32_t ID;             /*  8: reserved */
    uint32_t LocId;          /* 12: location identifier */
    char SerialNumber[16];   /* 16: serial number */
    char Description[64];    /* 32: description */
    uint32_t Reserved;       /* 96: reserved, 0 */
} ZX_DEVICE_LIST_INFO_NODE;

/* Builds the library's internal list of the attached devices of all kinds
 * and stores their number in *numDevs. */
ZX_STATUS ZX_CreateDeviceInfoList(uint32_t* numDevs);

/* Copies the internal list into dest, which has room for the count of the
 * last ZX_CreateDeviceInfoList call, and stores the number of records
 * written in *numDevs. */
ZX_STATUS ZX_GetDeviceInfoList(ZX_DEVICE_LIST_INFO_NODE* dest, uint32_t* numDevs);

#ifdef __cplusplus
}
#endif

#endif

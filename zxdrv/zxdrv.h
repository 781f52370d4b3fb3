/* The K9R chip maker's driver library: the two calls the program uses and
 * the 100-byte device record they fill.
 *
 * This build lists the chip maker's USB devices (udev subsystem "usb",
 * device type "usb_device") that are attached when ZX_CreateDeviceInfoList
 * is called. Which devices belong to the maker, and their type codes, come
 * from the model table: the text file "zxdrv.conf" beside libzxdrv.so, read
 * again at every ZX_CreateDeviceInfoList call. When the environment variable
 * ZXDRV_CONF is set and not empty, it names the table file instead (it is
 * only read, and it is ignored in set-user-id programs).
 *
 * Model table format, one model per line:
 *     <vendor id> <product id> <type code> <model name>
 * vendor and product ids are hexadecimal (1 to 4 digits, "0x" allowed), the
 * type code is decimal, the model name is the rest of the line. A "#" starts
 * a comment running to the end of its line; blank lines are allowed; a
 * malformed line, or one longer than 255 characters, is skipped. At most
 * 1024 models are read, and a file over 1 MiB is not read at all. When two
 * lines name the same vendor and product id, the first one counts.
 *
 * The calls keep one list per process, guarded for use from any thread, and
 * never throw. */
#ifndef ZXDRV_H
#define ZXDRV_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZX_API __attribute__((visibility("default")))

typedef uint32_t ZX_STATUS;

/* Status codes. 0 is success; every other value is an error. */
#define ZX_OK 0u
/* A pointer argument is null. */
#define ZX_INVALID_ARGUMENT 1u
/* No udev context could be made. */
#define ZX_NO_UDEV 2u
/* udev could not enumerate the USB devices. */
#define ZX_ENUMERATION_FAILED 3u
/* ZX_GetDeviceInfoList without a successful ZX_CreateDeviceInfoList before
 * it (a failed create call drops the list). */
#define ZX_NO_LIST 4u
/* The model table is missing, unreadable, not a regular file, or over 1 MiB. */
#define ZX_NO_MODEL_TABLE 5u
/* An unexpected failure inside the library, such as running out of memory. */
#define ZX_INTERNAL_ERROR 6u

/* One attached device, exactly 100 bytes, laid out as on the wire of the
 * original library. Text fields are zero-terminated only when shorter than
 * their field; a missing text leaves its field all zero.
 *
 * LocId packs the bus number and the chain of port numbers from the root
 * hub down to the device (the kernel's "busnum" and "devpath"):
 *     bits 31-24  bus number, 1 to 255
 *     bits 23-16  port on the root hub, 1 to 255
 *     bits 15-12, 11-8, 7-4, 3-0
 *                 port on the first, second, third and fourth hub below it,
 *                 1 to 15 each; 0 where the chain is shorter
 * So bus 1, ports 2.3 gives 0x01023000, and a root hub itself gives only the
 * bus byte. The same bus and port chain always gives the same LocId. A
 * location that does not fit (chain deeper than five ports, a number out of
 * range, or missing attributes) gives 0. zxdrv/Location.h decodes it into
 * the bus and ports again and names it ("1-2.3"); programs link that code
 * (the zxdrvlocation target) directly, as this library exports only C. */
typedef struct ZX_DEVICE_LIST_INFO_NODE {
    uint32_t Flags;        /*  0: no flags are defined; always 0 */
    uint32_t Type;         /*  4: chip type code from the model table; 5 is the K9R */
    uint32_t ID;           /*  8: USB vendor id << 16 | product id */
    uint32_t LocId;        /* 12: location identifier, see above */
    char SerialNumber[16]; /* 16: the device's "serial" string */
    char Description[64];  /* 32: the device's "product" string */
    uint32_t Reserved;     /* 96: always 0 */
} ZX_DEVICE_LIST_INFO_NODE;

/* Enumerates the maker's attached USB devices, keeps them as the library's
 * list, ordered by sysfs path, and stores their number in *numDevs. On
 * failure the list is dropped and *numDevs is left alone. */
ZX_API ZX_STATUS ZX_CreateDeviceInfoList(uint32_t* numDevs);

/* Copies the list of the last ZX_CreateDeviceInfoList call into dest, one
 * record per device. On entry *numDevs is the room of dest in records; at
 * most that many, and never more than the count of the create call, are
 * written. Stores the number written in *numDevs. The list stays until the
 * next create call. */
ZX_API ZX_STATUS ZX_GetDeviceInfoList(ZX_DEVICE_LIST_INFO_NODE* dest, uint32_t* numDevs);

#ifdef __cplusplus
}
#endif

#endif

/* The K9R chip maker's driver library: the two listing calls the program
 * uses and the 100-byte device record they fill, the serial port of a
 * listed device, and a watch on plugging.
 *
 * This build lists the chip maker's USB devices (udev subsystem "usb",
 * device type "usb_device") that are attached when ZX_CreateDeviceInfoList
 * is called. Which devices belong to the maker, and their type codes, come
 * from the model table: the text file "zxdrv.conf" beside libzxdrv.so (in
 * /etc/tagmark in the Debian package's build), read again at every
 * ZX_CreateDeviceInfoList call. When the environment variable
 * ZXDRV_CONF is set and not empty, it names the table file instead (it is
 * only read, and it is ignored in set-user-id programs).
 *
 * Model table format, one model per line:
 *     <vendor id> <product id> <type code> <model name>
 * vendor and product ids are hexadecimal (1 to 4 digits, "0x" allowed), the
 * type code is decimal, the model name is the rest of the line. A "#" starts
 * a comment running to the end of its line; blank lines are allowed; a
 * malformed line, or one longer than 255 characters, is skipped. A table
 * may name at most 1024 models (well-formed lines, comments and blank lines
 * not counted): a table with more, like a file over 1 MiB, is not used at
 * all and the calls report ZX_NO_MODEL_TABLE. When two lines name the same
 * vendor and product id, the first one counts.
 *
 * The calls keep one list per process (the interface has no handle: each
 * call means the list of the last create call), guarded for use from any
 * thread, and never throw. */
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
/* The model table is missing, unreadable, not a regular file, over 1 MiB,
 * or names more than 1024 models. */
#define ZX_NO_MODEL_TABLE 5u
/* An unexpected failure inside the library, such as running out of memory. */
#define ZX_INTERNAL_ERROR 6u
/* ZX_GetDevicePort: no device of the last listing has that location
 * identifier (0 never names one). */
#define ZX_DEVICE_NOT_FOUND 7u
/* ZX_GetDevicePort: the listed device is no longer attached where it was
 * listed (or another device is there now). */
#define ZX_DEVICE_GONE 8u
/* ZX_GetDevicePort: the device is attached but has no serial port: no
 * driver is bound to its interfaces. */
#define ZX_NO_PORT 9u
/* ZX_GetDevicePort: the name does not fit the room given; the room it needs
 * has been stored. */
#define ZX_BUFFER_TOO_SMALL 10u
/* ZX_ReadChange: no change of a named device is waiting. */
#define ZX_NO_CHANGE 11u
/* ZX_OpenChangeMonitor: udev could not be asked for plugging events. */
#define ZX_MONITOR_FAILED 12u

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
 * list, and stores their number in *numDevs. The list is in physical order:
 * by bus number, then by the port numbers from the root hub down, compared
 * as numbers (bus 1 port 1.2 before bus 1 port 1.10, bus 2 after both).
 * The SerialNumber and Description of a text longer than its field are cut
 * at the last whole UTF-8 character that fits, so such a field may end in a
 * zero byte before its end. On failure the list is dropped and *numDevs is
 * left alone. */
ZX_API ZX_STATUS ZX_CreateDeviceInfoList(uint32_t* numDevs);

/* Copies the list of the last ZX_CreateDeviceInfoList call into dest, one
 * record per device. On entry *numDevs is the room of dest in records; at
 * most that many, and never more than the count of the create call, are
 * written. Stores the number written in *numDevs. The list stays until the
 * next create call. */
ZX_API ZX_STATUS ZX_GetDeviceInfoList(ZX_DEVICE_LIST_INFO_NODE* dest, uint32_t* numDevs);

/* The serial port of a device of the last ZX_CreateDeviceInfoList call,
 * found by the LocId of its record: the device node (such as
 * "/dev/ttyUSB0") of the tty device the kernel made below one of the
 * device's USB interfaces. With several, the first that ZX_GetDevicePorts
 * gives. It is looked up afresh at each call, so a port that
 * came or went since the listing counts as it is now.
 *
 * On entry *size is the room of portName in bytes. On ZX_OK the name, with
 * its terminating zero, is in portName and its length with the zero in
 * *size. On ZX_BUFFER_TOO_SMALL *size is the room it needs and portName is
 * left alone; on any other status both are left alone.
 *     ZX_OK                the device has a port
 *     ZX_NO_PORT           the device is attached but has no port: no
 *                          driver is bound to its interfaces
 *     ZX_DEVICE_GONE       the device is no longer attached where it was
 *                          listed
 *     ZX_DEVICE_NOT_FOUND  no device of the last listing has this LocId
 *     ZX_NO_LIST           no successful ZX_CreateDeviceInfoList before
 *     ZX_BUFFER_TOO_SMALL, ZX_INVALID_ARGUMENT, ZX_NO_UDEV,
 *     ZX_ENUMERATION_FAILED, ZX_INTERNAL_ERROR */
ZX_API ZX_STATUS ZX_GetDevicePort(uint32_t locId, char* portName, uint32_t* size);

/* Every serial port of a device of the last ZX_CreateDeviceInfoList call,
 * and the driver of each of its USB interfaces, found by the LocId of its
 * record like ZX_GetDevicePort and looked up afresh at each call. Nothing
 * is opened: a tty opened raises its modem lines.
 *
 * The answer is text, lines ending in "\n", fields separated by tabs, the
 * whole zero-terminated:
 *     device <node>                   first and once: the USB device's own
 *                                     node, "/dev/bus/usb/001/004"; empty
 *                                     when udev made none
 *     interface <number> <driver>     each USB interface of the device, by
 *                                     number: the kernel driver bound to
 *                                     it, "usbfs" when a program claimed it
 *                                     through usbfs, empty when none is
 *     port <number> <node> <driver> <links> <mm>
 *                                     each serial port, by interface number
 *                                     and then by the number in its kernel
 *                                     name ("ttyUSB9" before "ttyUSB10"):
 *                                     its interface and that interface's
 *                                     driver, its device node, and the
 *                                     stable names udev made for it (its
 *                                     DEVLINKS: "/dev/serial/by-id/...")
 *                                     separated by spaces, maybe none;
 *                                     <mm> is its udev property
 *                                     ID_MM_DEVICE_IGNORE ("1" keeps
 *                                     ModemManager from probing it),
 *                                     empty when it has none
 * <number> is the interface's bInterfaceNumber in two hexadecimal digits,
 * "00"; empty for an interface that has none, which goes last. No field
 * holds a control character: a port or stable name that would is left
 * out, a driver name or property that would reads as empty. Later versions
 * may add fields at the end of a line and lines of other kinds. A device without a port
 * gives ZX_OK and no port line: its interface lines say why.
 *
 * The room and the statuses are those of ZX_GetDevicePort, without
 * ZX_NO_PORT. */
ZX_API ZX_STATUS ZX_GetDevicePorts(uint32_t locId, char* text, uint32_t* size);

/* The ports of every device of the last ZX_CreateDeviceInfoList call at
 * once, for a caller that shows them all: where ZX_GetDevicePorts looks
 * each device up again, this takes the USB interfaces that the create call
 * found with the devices and makes one enumeration of the serial ports for
 * all of them. Nothing is opened.
 *
 * ZX_CreateDevicePortList makes the answer, keeps it with the list and
 * stores its size in bytes, with the terminating zero, in *size;
 * ZX_GetDevicePortList copies it out. On entry to the get call *size is
 * the room of text in bytes; on ZX_OK the text is there and its size in
 * *size, on ZX_BUFFER_TOO_SMALL *size is the room it needs and text is
 * left alone. The answer stays until the next call of either create call,
 * so a caller may ask for it again with more room without a second look.
 *
 * The answer is text as ZX_GetDevicePorts gives it (lines ending in "\n",
 * fields separated by tabs, the whole zero-terminated), one block a device
 * of the list, in the list's order. Each block starts with the line
 *     record <LocId> <Type> <status>
 * with the record's LocId and Type and a status, all in decimal: ZX_OK
 * (0), followed by the device's lines as ZX_GetDevicePorts gives them (its
 * interfaces as the create call found them, its serial ports as they are
 * now), or ZX_DEVICE_GONE (8) when the device was unplugged since the
 * listing, with no lines of its own. A device plugged into the same place
 * meanwhile is not told apart here; ZX_GetDevicePorts tells it. Later
 * versions may add fields at the end of a line and lines of other kinds.
 *     ZX_CreateDevicePortList: ZX_OK, ZX_NO_LIST (no successful create
 *         call before), ZX_INVALID_ARGUMENT, ZX_ENUMERATION_FAILED,
 *         ZX_INTERNAL_ERROR; on failure an answer made before for the
 *         same list stays.
 *     ZX_GetDevicePortList: ZX_OK, ZX_BUFFER_TOO_SMALL, ZX_NO_LIST (no
 *         ZX_CreateDevicePortList since the list was made),
 *         ZX_INVALID_ARGUMENT, ZX_INTERNAL_ERROR. */
ZX_API ZX_STATUS ZX_CreateDevicePortList(uint32_t* size);
ZX_API ZX_STATUS ZX_GetDevicePortList(char* text, uint32_t* size);

/* Watching plugging.
 *
 * ZX_OpenChangeMonitor starts a watch on the USB devices that the model
 * table names (the table is read once, when the watch opens) and gives a
 * file descriptor that becomes readable (poll POLLIN) when something was
 * plugged or unplugged. Then call ZX_ReadChange until it returns
 * ZX_NO_CHANGE: each ZX_OK gives one change of a named device. Neither call
 * ever waits: the descriptor is non-blocking, and events of devices the
 * table does not name are consumed without a change. The descriptor stays
 * the library's; do not read or close it. Nothing is reported of the
 * devices attached when the watch opens, only of what happens after.
 *
 * One plugging gives a burst of changes of one device: the device itself,
 * then each interface and serial port the kernel makes for it (each a
 * ZX_DEVICE_CHANGED of that device), and the reverse when it is unplugged.
 * They carry the same Type, ID and LocId as the device's record, so a
 * caller refreshing its list can read every waiting change first and
 * refresh once. A device plugged in and out again before the changes are
 * read is not reported at all: it is not there to list. A watch is used
 * from one thread at a time.
 *     ZX_OpenChangeMonitor: ZX_OK, ZX_INVALID_ARGUMENT, ZX_NO_MODEL_TABLE,
 *         ZX_NO_UDEV, ZX_MONITOR_FAILED, ZX_ENUMERATION_FAILED,
 *         ZX_INTERNAL_ERROR; on failure *monitor and *descriptor are left
 *         alone.
 *     ZX_ReadChange: ZX_OK (*change filled), ZX_NO_CHANGE,
 *         ZX_INVALID_ARGUMENT, ZX_INTERNAL_ERROR.
 *     ZX_CloseChangeMonitor: ZX_OK, or ZX_INVALID_ARGUMENT for a null
 *         watch. It ends the watch and closes its descriptor. */
typedef struct ZX_CHANGE_MONITOR ZX_CHANGE_MONITOR;

/* Kinds of change. */
/* A named device was plugged in. */
#define ZX_DEVICE_ADDED 1u
/* A named device was unplugged. */
#define ZX_DEVICE_REMOVED 2u
/* An interface or serial port of a named device came or went, or a driver
 * was bound to it or let it go. */
#define ZX_DEVICE_CHANGED 3u

typedef struct ZX_DEVICE_CHANGE {
    uint32_t Kind;  /* ZX_DEVICE_ADDED, ZX_DEVICE_REMOVED or ZX_DEVICE_CHANGED */
    uint32_t Type;  /* as in the device's record */
    uint32_t ID;    /* as in the device's record */
    uint32_t LocId; /* as in the device's record */
} ZX_DEVICE_CHANGE;

ZX_API ZX_STATUS ZX_OpenChangeMonitor(ZX_CHANGE_MONITOR** monitor, int* descriptor);
ZX_API ZX_STATUS ZX_ReadChange(ZX_CHANGE_MONITOR* monitor, ZX_DEVICE_CHANGE* change);
ZX_API ZX_STATUS ZX_CloseChangeMonitor(ZX_CHANGE_MONITOR* monitor);

#ifdef __cplusplus
}
#endif

#endif

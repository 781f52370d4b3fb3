#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zxdrv/zxdrv.h"

// The device node of the serial port of a chip of the last listing, found
// by its location identifier (such as "/dev/ttyUSB0"); nothing when it has
// none (no driver bound), is gone since, or the library cannot tell.
std::optional<std::string> FindChipPort(std::uint32_t locId);

// One USB interface of a chip: its number as two hexadecimal digits ("00",
// empty when it has none) and the kernel driver bound to it ("usbfs" when
// a program claimed it through usbfs, empty when none is).
struct TChipInterface {
    std::string Number;
    std::string Driver;
};

// One serial port of a chip: its device node, its interface's number and
// driver, the stable names udev made for it ("/dev/serial/by-id/..."), and
// whether its udev properties keep ModemManager away (ID_MM_DEVICE_IGNORE=1).
struct TChipPortInfo {
    std::string Node;
    std::string Interface;
    std::string Driver;
    std::vector<std::string> Links;
    bool ModemManagerIgnores = false;
};

// What the system knows of a chip's ports: the chip's own USB node
// ("/dev/bus/usb/001/004", maybe empty), its interfaces by number, and its
// ports by interface number, then port number.
struct TChipPorts {
    std::string UsbNode;
    std::vector<TChipInterface> Interfaces;
    std::vector<TChipPortInfo> Ports;
};

// Every port of a chip of the last listing, by its location identifier:
// ZX_OK and ports filled, or the library's status (ZX_DEVICE_GONE,
// ZX_DEVICE_NOT_FOUND, ...) with ports left alone. Nothing is opened.
ZX_STATUS ListChipPorts(std::uint32_t locId, TChipPorts& ports);

// The same from the library's text (zxdrv.h); false when it does not read.
bool ParseChipPorts(std::string_view text, TChipPorts& ports);

#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "zxdrv/zxdrv.h"

// One device record as the driver library writes it; texts longer than
// their field are cut, shorter ones are ended by the zero fill.
inline ZX_DEVICE_LIST_INFO_NODE MakeNode(std::uint32_t type, std::uint32_t loc,
                                         std::string_view serial, std::string_view description,
                                         std::uint32_t id = 0) {
    ZX_DEVICE_LIST_INFO_NODE node{};
    node.Type = type;
    node.ID = id;
    node.LocId = loc;
    std::memcpy(node.SerialNumber, serial.data(),
                std::min(serial.size(), sizeof node.SerialNumber));
    std::memcpy(node.Description, description.data(),
                std::min(description.size(), sizeof node.Description));
    return node;
}

// A record's fields in words, for a failure message that shows both sides.
inline std::string DescribeNode(const ZX_DEVICE_LIST_INFO_NODE& node) {
    const auto hex = [](const char* field, std::size_t width) {
        std::string text;
        char byte[3];
        for (std::size_t i = 0; i < width; ++i) {
            std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned char>(field[i]));
            text += byte;
        }
        return text;
    };
    char numbers[128];
    std::snprintf(numbers, sizeof numbers, "Flags %u Type %u ID %08x LocId %08x Reserved %u",
                  node.Flags, node.Type, node.ID, node.LocId, node.Reserved);
    return std::string("{") + numbers + " Serial " +
           hex(node.SerialNumber, sizeof node.SerialNumber) + " Description " +
           hex(node.Description, sizeof node.Description) + "}";
}

// Configuration values read as integers.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "config/ConfigInteger.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ConfigTextToInteger(text);

    // Any 32-bit value written in decimal or as its hexadecimal pattern
    // reads back as itself.
    if (size >= 4) {
        std::uint32_t pattern = 0;
        std::memcpy(&pattern, data, sizeof pattern);
        const auto value = static_cast<std::int32_t>(pattern);
        if (ConfigTextToInteger(std::to_string(value)) != value)
            std::abort();
        char hex[16];
        std::snprintf(hex, sizeof hex, "$%X", static_cast<unsigned>(pattern));
        if (ConfigTextToInteger(hex) != value)
            std::abort();
    }
    return 0;
}

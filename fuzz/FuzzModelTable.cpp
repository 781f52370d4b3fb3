// The driver's model table parser over arbitrary file text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "zxdrv/ModelTable.h"

namespace {

void Check(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<zxdrv::TModelTable> parsed = zxdrv::ParseModelTable(text);
    // Over the cap: refused whole, which needs more lines than the cap.
    if (!parsed) {
        Check(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >=
              zxdrv::MaxModelEntries);
        return 0;
    }
    const zxdrv::TModelTable& table = *parsed;
    Check(table.size() <= zxdrv::MaxModelEntries);
    for (std::size_t i = 0; i < table.size(); ++i) {
        const zxdrv::TModelEntry& entry = table[i];
        Check(!entry.name.empty() && entry.name.size() <= zxdrv::MaxModelLineLength);
        Check(entry.name.find_first_of("#\n") == std::string::npos);
        Check(entry.name.front() != ' ' && entry.name.back() != ' ');
        // The look-up is linear; checking a few entries keeps each run short.
        if (i < 16) {
            const zxdrv::TModelEntry* found =
                zxdrv::FindModel(table, entry.vendorId, entry.productId);
            Check(found != nullptr && found <= &entry && found->vendorId == entry.vendorId &&
                  found->productId == entry.productId);
        }
    }
    return 0;
}

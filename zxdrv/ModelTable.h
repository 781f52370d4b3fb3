#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zxdrv {

// One model of the maker's USB devices, as one line of the model table gives it.
struct TModelEntry {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint32_t typeCode = 0;
    std::string name;

    bool operator==(const TModelEntry&) const = default;
};

using TModelTable = std::vector<TModelEntry>;

// Longer lines are skipped whole. A table naming more models than the cap
// is refused whole: dropping the entries past it would hide those chips
// without a word.
inline constexpr std::size_t MaxModelLineLength = 255;
inline constexpr std::size_t MaxModelEntries = 1024;
// A table file larger than this is not read.
inline constexpr std::size_t MaxModelTableBytes = 1024 * 1024;

// Turns the text of a model table into its entries, in file order, skipping
// comments, blank lines and malformed lines; nothing when it holds more
// than MaxModelEntries well-formed lines. Never throws for any input except
// when memory runs out.
std::optional<TModelTable> ParseModelTable(std::string_view text);

// The entry for a vendor and product id: the first one in the table, or null.
const TModelEntry* FindModel(const TModelTable& table, std::uint16_t vendorId,
                             std::uint16_t productId);

} // namespace zxdrv

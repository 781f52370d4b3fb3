#pragma once

#include <optional>
#include <string>

#include "ModelTable.h"

namespace zxdrv {

// Name of the model table file beside the library.
inline constexpr const char* ModelTableFileName = "zxdrv.conf";
// Names another table file to read instead, for tests and trials.
inline constexpr const char* ModelTableOverride = "ZXDRV_CONF";

// Path of the model table: the override when set, otherwise zxdrv.conf in
// the folder the library was loaded from (the system's configuration folder
// in an installed build); empty when neither is known.
std::string ModelTablePath();

// Reads and parses the model table; nothing when it is missing, unreadable,
// not a regular file, larger than MaxModelTableBytes or names more than
// MaxModelEntries models.
std::optional<TModelTable> ReadModelTable(const std::string& path);

} // namespace zxdrv

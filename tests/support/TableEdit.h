#pragma once
// Edits of a table's decoded content in a file on disk, for tests that make
// damaged or odd files.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ResultCode.h"

namespace quillet::testing {

// Changes the content of table `table` of the file at `path` through the
// record layer's own buffer (decoded, whatever the table's storage; chunked
// tables are read and written inverted) and commits. `edit` may change the
// content's length. 0, or the first code met.
ResultCode EditTableContent(const std::string& path, std::uint16_t table, bool chunked,
                            const std::function<void(std::vector<std::uint8_t>&)>& edit);

}  // namespace quillet::testing

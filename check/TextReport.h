#pragma once
// The plain-words form of a file report, as quillet-check prints it.

#include <string>

#include "check/FileReport.h"

namespace quillet {

// Several lines, each ending in a newline. `platform` converts list names to
// the system's code page. `verbose` adds where each problem is in the file's
// own terms (table, chunk, record, block, byte).
std::string ReportToText(Platform& platform, const FileReport& report, bool verbose = false);

}  // namespace quillet

#pragma once
// What the converter would do with a file: the message it would show, the
// route a conversion would take and, for a file it would convert, the outcome
// of that conversion run on a copy in memory.

#include <cstdint>
#include <vector>

#include "check/FileReport.h"

namespace quillet {

// Runs after the file has been read and closed again. `snapshot` holds the
// file's bytes as read inside one access (at most kMaxMemoryFileBytes);
// `sharedElsewhere` tells that the converter's own open, which shares
// nothing, would meet another opener. Fills report.forecast.
void ForecastConversion(Platform& platform, const char* path,
                        const std::vector<std::uint8_t>& snapshot, bool sharedElsewhere,
                        FileReport& report, const ProgressFunction& progress);

// For a file that could not be opened and read with `code`: the converter's
// read of its format version stops with that code too. Fills report.forecast.
void ForecastUnreadableFile(ResultCode code, FileReport& report);

// Runs the compaction pass on a copy of `snapshot` in memory; the blocks it
// gives back, 0 when there is nothing to gain, -1 when it fails.
std::int64_t ReclaimableBlocks(Platform& platform, const std::vector<std::uint8_t>& snapshot);

}  // namespace quillet

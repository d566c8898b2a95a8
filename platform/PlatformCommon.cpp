// The parts of `Platform` that are the same on every operating system.

#include "platform/Platform.h"

namespace quillet {

int Platform::CompareFileTime(const FileTime& a, const FileTime& b) {
    const std::uint64_t left = (static_cast<std::uint64_t>(a.high) << 32) | a.low;
    const std::uint64_t right = (static_cast<std::uint64_t>(b.high) << 32) | b.low;
    if (left < right) return -1;
    if (left > right) return 1;
    return 0;
}

Win32Error Platform::ReplaceKeepingBackup(const char* target, const char* replacement,
                                          const char* backup, bool* originalAtBackup) {
    *originalAtBackup = false;
    Win32Error error = MoveFileTo(target, backup);
    if (error != win32::kSuccess) return error;
    error = MoveFileTo(replacement, target);
    if (error != win32::kSuccess) {
        // Put the old file back; if that fails too it is only at the backup name.
        *originalAtBackup = MoveFileTo(backup, target) != win32::kSuccess;
    }
    return error;
}

}  // namespace quillet

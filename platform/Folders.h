#pragma once
// What the command-line program needs of the system beyond Platform: the
// entries of a folder, and whether a standard stream is a terminal.

#include <string>
#include <vector>

#include "platform/ResultCode.h"

namespace quillet {

enum class EntryKind {
    kFile,    // a regular file
    kFolder,  // a folder
    kOther,   // a symbolic link (never followed), device, pipe or the like
};

struct FolderEntry {
    std::string name;  // the name alone, in the system's code page
    EntryKind kind = EntryKind::kOther;
};

// The entries of `folder`, "." and ".." left out, in the order the system
// gives them. Returns 0 or the Win32 error of the failure (kPathNotFound,
// kAccessDenied, ...); *entries is then empty.
Win32Error ListFolder(const char* folder, std::vector<FolderEntry>* entries);

enum class StandardStream { kInput, kOutput, kError };

// Whether the stream is a terminal (a console on Windows).
bool IsTerminal(StandardStream stream);

}  // namespace quillet

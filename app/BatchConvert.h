#pragma once
// `quillet convert`: the files its paths name, and their conversion one by
// one through the converter's own per-file steps (ConvertFileTo), several at a
// time. RunConvertCommand (QuilletCommands.h) is the command itself.

#include <string>
#include <vector>

#include "platform/Platform.h"

namespace quillet {

// A name the converter gives its backups: "<stem> Backup.qdx" or
// "<stem> Backup <n>.qdx" with n from 2 to kMaxBackupNumber written without
// leading zeros (the extension in any ASCII case).
bool IsBackupName(const std::string& name);

// One file of a batch.
struct BatchFile {
    std::string shown;    // the path as the user's argument gives it, for the output
    std::string full;     // the absolute path the file is converted under
    ResultCode code = 0;  // nonzero: the path could not be taken (the file is reported failed)
};

// The files named by `paths`, each once, in the order given: a file as it
// is, a folder as its *.qdx files that are not named like backups, sorted by
// name (with `recursive`, then its subfolders' the same way, in name order).
// Symbolic links met in a folder are not followed. A path that names
// nothing, a folder that cannot be read and a path too long for the
// converter each become a file with its code.
std::vector<BatchFile> ExpandPaths(Platform& platform, const std::vector<std::string>& paths,
                                   bool recursive);

}  // namespace quillet

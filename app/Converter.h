#pragma once
// The converter program: lets the user choose one data file, tells what can be
// done with its format version, converts it one version down after the user's
// confirmation, keeps a backup of the file as it was, and ends with an exit code.

#include "container/DataFile.h"
#include "platform/Platform.h"
#include "platform/ResultCodes.h"

namespace quillet {

// The largest n tried for "<stem> Backup <n>.qdx".
constexpr int kMaxBackupNumber = 9999;

// Runs the whole flow once and returns the exit code: 0, or the code that was
// shown in the error message, or kChosenFileReplaced after the message that
// the chosen file was replaced and nothing was changed. `instance` is handed
// to the open-file dialog. `limits` is what the route and the conversion plan
// the free list with: the format's own by default; tests lower it to take a
// small file along the route of a large one.
int RunConverter(Platform& platform, void* instance, const SliceLimits& limits = SliceLimits{});

// What ConvertFileTo found and did.
struct FileConversion {
    bool versionKnown = false;      // the format version could be read
    std::uint16_t fromVersion = 0;  // the file's format version before
    bool converted = false;         // the file is at the target now, converted by this call
    bool backupFailed = false;      // the in-place route could not make its backup copy
    // The name the original is kept under: after a conversion, and after an
    // in-place conversion that failed once its backup copy was made. Empty
    // otherwise.
    char backup[kMaxPath] = {};
};

// Converts the file at `path` down to format `targetVersion` (4, or 3) as the
// converter does once the user has chosen OK, without showing anything: the
// same route, backup name, temporary file, locks, permissions and codes. A
// format 5 file goes to format 3 in one Convert, with one backup holding the
// original. A file at or below the target is left alone (0, not converted).
// Returns 0 or the code the converter would show; kConvertRefused for a
// version the converter does not offer to convert (newer than format 5), the
// copy's error when the backup copy of the in-place route fails, and
// kChosenFileReplaced when the name led to another file (or a link) after the
// file was inspected: nothing is written then. `path` is pinned for the call
// (Platform::PinFile): a link is followed once, and the backup is made next
// to the file itself.
ResultCode ConvertFileTo(Platform& platform, const char* path, int targetVersion,
                         FileConversion* outcome, const SliceLimits& limits = SliceLimits{});

// Opens the file read-only, as the converter does, and reads its format
// version. Returns 0 or the code the converter would show.
ResultCode ReadFileFormatVersion(Platform& platform, const char* path, std::uint16_t* version);

// Writes to `out` (kMaxPath bytes) the first name of "<stem> Backup.qdx",
// "<stem> Backup 2.qdx", "<stem> Backup 3.qdx", ... that names no existing file
// or folder, where <stem> is `path` without the extension of its file name.
// Returns 0, or kNoBackupName when no such name is free or fits; `out` then
// holds the empty text.
ResultCode MakeBackupName(Platform& platform, const char* path, char* out);

// Writes to `out` (kMaxPath bytes) a new unique temporary name "RXV....TMP" in
// the folder of `path`. The system creates the file to reserve the name; it is
// deleted again, so the name is free when this returns 0. On failure returns
// minus the system's error, and `out` holds the empty text.
ResultCode MakeTempName(Platform& platform, const char* path, char* out);

// Shows "Error <code> occurred attempting to access the file." in a message
// box with the default caption and an OK button.
void ReportError(Platform& platform, ResultCode code);

}  // namespace quillet

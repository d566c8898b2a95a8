// The catalogue of result codes: one entry per code with its name and its
// meaning in plain words, and the lookups over it.

#include "platform/ResultCodes.h"

#include <iterator>

namespace quillet {

namespace {

// The named negated errors are those of the Win32 error numbers.
static_assert(kSysFileNotFound == FromWin32Error(win32::kFileNotFound));
// Each assertion checks at compile time that a named negative code equals FromWin32Error of the
// matching win32 constant, so changing a number on one side only stops the build. For example
// FromWin32Error(win32::kPathNotFound) negates 3 to -3, which must equal kSysPathNotFound.
static_assert(kSysPathNotFound == FromWin32Error(win32::kPathNotFound));
static_assert(kSysTooManyOpenFiles == FromWin32Error(win32::kTooManyOpenFiles));
// kSysTooManyOpenFiles is -4 while the engine's kWriteFailed is +4: only the sign tells a system
// error from the program's own code of the same size, which is why every lookup here compares the
// signed value.
static_assert(kSysAccessDenied == FromWin32Error(win32::kAccessDenied));
static_assert(kSysInvalidHandle == FromWin32Error(win32::kInvalidHandle));
// The system's out-of-memory error, -8, stays a separate code from the engine's kOutOfMemory, 12,
// and the record layer's kRecordNoMemory, 1002, though the user is told much the same for each.
static_assert(kSysNotEnoughMemory == FromWin32Error(win32::kNotEnoughMemory));
static_assert(kSysWriteProtect == FromWin32Error(win32::kWriteProtect));
static_assert(kSysGenFailure == FromWin32Error(win32::kGenFailure));
// A system sharing violation is -32, while the engine's own kFileInUse is the positive 22; the two
// remain distinct codes even though both tell the user to close the file in the other program.
static_assert(kSysSharingViolation == FromWin32Error(win32::kSharingViolation));
static_assert(kSysLockViolation == FromWin32Error(win32::kLockViolation));
static_assert(kSysNotSupported == FromWin32Error(win32::kNotSupported));
// Two distinct numbers, 80 here and 183 below, both describe a name that is already taken; each is
// asserted and catalogued on its own, with the same meaning text.
static_assert(kSysFileExists == FromWin32Error(win32::kFileExists));
static_assert(kSysInvalidParameter == FromWin32Error(win32::kInvalidParameter));
static_assert(kSysDiskFull == FromWin32Error(win32::kDiskFull));
static_assert(kSysInvalidName == FromWin32Error(win32::kInvalidName));
static_assert(kSysDirNotEmpty == FromWin32Error(win32::kDirNotEmpty));
static_assert(kSysAlreadyExists == FromWin32Error(win32::kAlreadyExists));
static_assert(kSysFileInvalid == FromWin32Error(win32::kFileInvalid));
// The Win32 constant is spelled kFilenameExcedRange while the code is kSysFilenameTooLong; only
// the number, -206, ties the two names, and this assertion is what keeps them in step.
static_assert(kSysFilenameTooLong == FromWin32Error(win32::kFilenameExcedRange));

// An entry whose name is the constant's own, spelled once.
#define QUILLET_CODE(constant, meaning) \
    CodeInfo {                          \
        constant, #constant, meaning    \
    }

// Entries are grouped in the header's order rather than sorted by number, and nothing relies on
// the order, since FindCode scans every entry. The array is constexpr with internal linkage, so
// each CodeInfo and its string literals last the whole run and the pointers from FindCode and
// AllCodes never dangle. Its length comes from the initializer, so a new entry needs no count
// changed elsewhere. The macro stringizes the constant, so an entry's name always matches the
// identifier whose value it carries.
constexpr CodeInfo kCatalogue[] = {
    // Container file and storage engine.
    QUILLET_CODE(kDiscardAccess,
                 "An access was ended so that its changes are dropped on purpose: a signal inside "
                 "the program that never reaches the user."),
    QUILLET_CODE(kReadFailed,
                 "A read from the file came up short or failed: a block that the file's tables "
                 "name lies beyond the end of the file, or the file is shorter than its 512-byte "
                 "header. If the disk or the network failed, trying again can help; otherwise the "
                 "file is damaged and a backup is needed."),
    QUILLET_CODE(kWriteFailed,
                 "A write to the file failed or wrote less than asked: the disk may be full, "
                 "removed or failing. The change was not completed; try again once the disk is "
                 "sound."),
    QUILLET_CODE(kNotSoundDataFile,
                 "This is not a sound data file: its header markers are wrong, or its block tree "
                 "names a block twice or beyond the end of the file, or holds a count the format "
                 "does not allow. Trying again does not help; a backup can."),
    QUILLET_CODE(kHeaderChecksumWrong,
                 "The header's checksum is wrong: the header was damaged. Trying again does not "
                 "help; a backup can."),
    QUILLET_CODE(kHeaderSizeWrong,
                 "The header gives a header size other than 512: it was damaged or is not a data "
                 "file. Trying again does not help; a backup can."),
    QUILLET_CODE(kContainerTooNew,
                 "The file's container version is newer than this program can handle: a version "
                 "above 2 cannot be read, and version 2 can be read but not changed. Only a newer "
                 "program can use the file."),
    QUILLET_CODE(kBadTableNumber,
                 "A table number above 191 was met: an index entry or the file's tables are "
                 "damaged. Trying again does not help; a backup can."),
    QUILLET_CODE(kBlockIndexOutOfRange,
                 "A table would be larger than a block map can hold (6144 blocks): its "
                 "description is damaged, or the file's list of free blocks is full. Trying again "
                 "does not help; a backup of a damaged file can."),
    QUILLET_CODE(kOutOfMemory,
                 "The program ran out of memory. Closing other programs and trying again can "
                 "help."),
    QUILLET_CODE(kBlockNotCached,
                 "A block the program meant to change was not held in its cache: a fault of the "
                 "program, not of the file."),
    QUILLET_CODE(kSeekFailed,
                 "Moving within the file failed: the system did not reach the place asked for. "
                 "If the disk or the network failed, trying again can help."),
    QUILLET_CODE(kFileNotOpen,
                 "The file was used after it was closed, or before it was opened: a fault of the "
                 "program, not of the file."),
    QUILLET_CODE(kAppHeaderTooLong,
                 "An application header larger than 256 bytes was to be stored: a fault of the "
                 "program, not of the file."),
    QUILLET_CODE(kTableInUse,
                 "A table was to be created under a number that is already in use: the file's "
                 "tables are damaged, or the program is at fault."),
    QUILLET_CODE(kNoFreeTableNumber,
                 "The file has no free table number left for the tables a conversion makes. "
                 "Removing some lists with Quillet first can make room."),
    QUILLET_CODE(kFlushFailed,
                 "Flushing the file to the disk failed: the disk may be full, removed or failing, "
                 "and the last change may not have reached it. Try again once the disk is sound, "
                 "and check the file."),
    QUILLET_CODE(kFileInUse, "Another program has the file open: close it there and try again."),
    QUILLET_CODE(kWriteToHeaderBlock,
                 "A write to the header block was attempted where a data block belongs: the "
                 "file's block tree or header is damaged. Trying again does not help; a backup "
                 "can."),
    QUILLET_CODE(kLockTimedOut,
                 "Another program kept the file busy for more than 10 seconds. Trying again when "
                 "it is done can help."),
    QUILLET_CODE(kMutexUnavailable,
                 "The system refused the lock object that guards the file. Closing other "
                 "programs and trying again can help."),
    QUILLET_CODE(kSharedBlockUnavailable,
                 "The system refused the shared block that programs using the file share. "
                 "Closing other programs and trying again can help."),
    QUILLET_CODE(kFileFull,
                 "The file has reached its size limit of 32768 blocks (16 MiB). Removing items "
                 "with Quillet first can make room."),
    QUILLET_CODE(kFileReadOnly,
                 "The file is open for reading only, and a change was asked for: a fault of the "
                 "program, not of the file."),
    QUILLET_CODE(kNoSuchFile, "There is no file of that name."),
    QUILLET_CODE(kNotWritable,
                 "A change was attempted without write permission: a fault of the program, not "
                 "of the file."),
    QUILLET_CODE(kNothingToUndo, "There is no saved change to undo, or changes are still pending."),
    QUILLET_CODE(kChangedElsewhere,
                 "The last change cannot be undone: another program has changed the file since."),

    // Conversion.
    QUILLET_CODE(kCompactTransactionBusy,
                 "The compaction that ends a conversion was started after the same transaction "
                 "had already used free blocks: a fault of the program, not of the file."),
    QUILLET_CODE(kCompactNothingToGain,
                 "The compaction that ends a conversion found nothing to give back; a conversion "
                 "counts this as success."),
    QUILLET_CODE(kCompactBlockBeyondEnd,
                 "The compaction that ends a conversion stopped before shortening the file: a "
                 "block still in use would have been left beyond the new end. Nothing was cut "
                 "off."),
    QUILLET_CODE(kBadAppSignature,
                 "The file is a data file of another application: its signature is not "
                 "\"Tallyset\". That application, not this one, can read it."),
    QUILLET_CODE(kConvertRefused,
                 "The file's format version does not allow this conversion, or there was no "
                 "file to convert in place."),

    // Property records and field text.
    QUILLET_CODE(kRecordIsView,
                 "A record was to be changed in place inside its list: a fault of the program, "
                 "not of the file."),
    QUILLET_CODE(kRecordNoMemory,
                 "The program ran out of memory for a record. Closing other programs and trying "
                 "again can help."),
    QUILLET_CODE(kRecordTooLong,
                 "A record would grow beyond its limit of 32766 words. Shortening its texts with "
                 "Quillet first can help."),
    QUILLET_CODE(kFieldFound,
                 "A field walk stopped at the field it sought: a signal inside the record code "
                 "that never reaches the user."),
    QUILLET_CODE(kFieldAbsent, "A field asked for as text is not in the record."),
    QUILLET_CODE(kFieldHasNoText, "Time and blob fields have no text form."),
    QUILLET_CODE(kFieldTextNotNumber, "The text for a number field is not a whole base-10 number."),

    // Table binding and table contents.
    QUILLET_CODE(kTableWrongType,
                 "A table is not of the kind its use needs, or the list index names a table that "
                 "cannot be a list (the directory, the free list, the index itself, or a table "
                 "named twice). Trying again does not help; a backup can."),
    QUILLET_CODE(kTableNotBound,
                 "A table's content was used without a table: a fault of the program, not of "
                 "the file."),
    QUILLET_CODE(kTableWrongRecordSize,
                 "A table's record size is not the one its kind needs: the table is damaged. "
                 "Trying again does not help; a backup can."),
    QUILLET_CODE(kTableContentUnavailable,
                 "A table's size cannot be held: its block count or last-block size is damaged, "
                 "or memory ran out. If memory ran out, closing other programs and trying again "
                 "can help; otherwise a backup can."),

    // Chunks.
    QUILLET_CODE(kChunkNoTarget,
                 "A chunked list table has no content where its chunks were expected: the table "
                 "is damaged. Trying again does not help; a backup can."),
    QUILLET_CODE(kChunkMissing,
                 "A chunk of a list's table is missing. Trying again does not help; a backup "
                 "can."),
    QUILLET_CODE(kChunkChainBroken,
                 "The chain of chunk lengths in a list's table is broken: a chunk is shorter than "
                 "its length word or runs past the end. Trying again does not help; a backup "
                 "can."),

    // Record lists.
    QUILLET_CODE(kListNotOpen,
                 "A record list was used while not open: a fault of the program, or a list table "
                 "that could not be opened."),
    QUILLET_CODE(kListResizeFailed,
                 "A record list could not grow or shrink: memory ran out, the list would grow "
                 "beyond what its table can hold, or its chunk cannot be reached. When memory ran "
                 "out, closing other programs and trying again can help."),
    QUILLET_CODE(kListChainBroken,
                 "The chain of record lengths in a list is broken: a record length is below 1 or "
                 "a record runs past the end of the list. Trying again does not help; a backup "
                 "can."),
    QUILLET_CODE(kListNoSuchRecord,
                 "A record that a list must hold is missing (for example a list's header "
                 "record). Trying again does not help; a backup can."),

    // The converter program.
    QUILLET_CODE(kNoBackupName,
                 "No name for the backup copy is free next to the file: every numbered backup "
                 "name is taken, or the name would be too long. Removing old backups or moving "
                 "the file to a shorter path helps."),
    QUILLET_CODE(kChosenFileReplaced,
                 "The chosen file's name led to another file or a link after the file was "
                 "chosen, so nothing was converted or written. Someone else may be changing "
                 "the folder; choosing the file again from a folder only you can change "
                 "helps."),

    // Failed system calls.
    QUILLET_CODE(kSysFileNotFound, "The system found no file of that name."),
    QUILLET_CODE(kSysPathNotFound, "The system found no folder of that name."),
    QUILLET_CODE(kSysTooManyOpenFiles,
                 "The system has too many files open. Closing other programs and trying again "
                 "can help."),
    QUILLET_CODE(kSysAccessDenied,
                 "The system refused access to the file: it may be read-only, or you may lack "
                 "permission for it or its folder."),
    QUILLET_CODE(kSysInvalidHandle,
                 "The system did not accept the program's handle of the file: a fault of the "
                 "program, not of the file."),
    QUILLET_CODE(kSysNotEnoughMemory,
                 "The system ran out of memory. Closing other programs and trying again can "
                 "help."),
    QUILLET_CODE(kSysNotSameDevice,
                 "The system cannot move the file to another drive by renaming it."),
    QUILLET_CODE(kSysWriteProtect, "The disk is write-protected."),
    QUILLET_CODE(kSysGenFailure,
                 "The disk or device holding the file reported a failure. If it was removed or "
                 "the network failed, trying again can help."),
    QUILLET_CODE(kSysSharingViolation,
                 "Another program has the file open in a way that excludes this one: close it "
                 "there and try again."),
    QUILLET_CODE(kSysLockViolation,
                 "Another program has locked part of the file: close it there and try again."),
    QUILLET_CODE(kSysNotSupported,
                 "The system does not support this operation on the disk that holds the file."),
    QUILLET_CODE(kSysFileExists,
                 "A file of the name the converter wanted to create already exists. Trying again "
                 "picks another name."),
    QUILLET_CODE(kSysInvalidParameter,
                 "The system refused a name or value it was given: the path may not be valid."),
    QUILLET_CODE(kSysDiskFull, "The disk is full: free some space and try again."),
    QUILLET_CODE(kSysInvalidName,
                 "The file name or path is not valid, or names links that lead in a circle."),
    QUILLET_CODE(kSysDirNotEmpty, "A folder that was to take the file's name is not empty."),
    QUILLET_CODE(kSysAlreadyExists,
                 "A file of the name the converter wanted to create already exists. Trying again "
                 "picks another name."),
    QUILLET_CODE(kSysFilenameTooLong, "The file name or path is too long."),
    QUILLET_CODE(kSysFileTooLarge, "The file is too large for the system to handle."),
    QUILLET_CODE(kSysFileInvalid,
                 "The name led to another file than the one this run had chosen or made, so "
                 "the file was left alone."),
};

#undef QUILLET_CODE

}  // namespace

// The span covers the whole catalogue in its written order, grouped by layer: the first entry is
// kDiscardAccess, 1, and the last is kSysFileInvalid, -1006. The span is read-only, so a caller
// that wants numeric order must sort a copy.
std::span<const CodeInfo> AllCodes() {
    return kCatalogue;
}

// A plain linear search over the catalogue's entries, so no sorted order or separate index has to
// be kept in step with the array when an entry is added.
const CodeInfo* FindCode(ResultCode code) {
    // Iterating by reference makes the address taken on a match that of the array element itself,
    // not of a loop copy that would vanish when the function returns.
    for (const CodeInfo& info : kCatalogue) {
        // The first match wins; each code appears once in the catalogue, so there is no later
        // entry to find. The pointer refers into the static array, so a caller may keep it.
        if (info.code == code) return &info;
    }
    // Reached for 0, which has no entry, and for any code the catalogue lacks, such as a Win32
    // error that passed through with no name of its own. MeaningOfCode then falls back on a
    // general sentence.
    return nullptr;
}

// Every branch returns a non-empty sentence, so a report can print the result for any 32-bit code
// without a check. The branches are tried in a fixed order: success, named code, unnamed negative,
// unnamed positive.
std::string MeaningOfCode(ResultCode code) {
    // 0 is tested first because FindCode has no entry for success. Without this test, 0 would fall
    // through to the positive fallback and read "Code 0 of the program's own layers."
    if (code == 0) return "No error.";
    // A named code, positive or negative, gets its catalogue text before its sign is looked at, so
    // -5 yields the kSysAccessDenied meaning rather than the general system sentence. The literal
    // is copied into the returned string.
    if (const CodeInfo* info = FindCode(code)) return info->meaning;
    // Only unnamed negative codes reach here; by the rule in ResultCode.h these are negated Win32
    // errors that the platform layer passed on.
    if (code < 0) {
        // The negation is done in 64 bits because the most negative 32-bit value has no positive
        // counterpart in 32 bits; widened first, -2147483648 becomes 2147483648 with no overflow.
        // An unnamed -999, for example, gives "The system reported error 999 for a call on the
        // file."
        return "The system reported error " + std::to_string(-static_cast<std::int64_t>(code)) +
               " for a call on the file.";
    }
    // Unnamed positive codes land here and are printed as given. For example, 2, which no constant
    // uses, yields "Code 2 of the program's own layers."
    return "Code " + std::to_string(code) + " of the program's own layers.";
}

}  // namespace quillet

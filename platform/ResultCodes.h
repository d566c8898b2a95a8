#pragma once
// Every result code the program produces, by name, and the table that says in
// plain words what each one means. A code is all the user sees of an error
// ("Error 7106 occurred attempting to access the file."), so every code that
// can leave an operation has one name here and one entry in the table
// (ResultCodes.cpp). The numbers are part of the program's interface: they
// never change.
//
// Ranges: small positive numbers for the container and the storage engine
// and the conversion, 1001..1007 for property records and their text forms,
// 7001..7101 for table binding and table contents, 7104..7106 for chunks,
// 7201..7204 for record lists, 8001 for the converter program, and negative
// numbers for the negated Win32 error of a system call that failed.

#include <span>
#include <string>

#include "platform/ResultCode.h"

namespace quillet {

// ---- Container file and storage engine ----

// The result an access is ended with to drop its changes on purpose (a check
// that only reads, a scope left without ending its access): EndAccess
// discards on any code other than 0. It never leaves the program.
constexpr ResultCode kDiscardAccess = 1;

// A read failed or came up short: a block beyond the end, or a cut-off header.
constexpr ResultCode kReadFailed = 3;
// A write to the file failed or wrote fewer bytes than asked.
constexpr ResultCode kWriteFailed = 4;
// Header markers wrong; or a block tree that names a block twice or beyond the end.
constexpr ResultCode kNotSoundDataFile = 5;
// The 256 words of the header do not sum to zero.
constexpr ResultCode kHeaderChecksumWrong = 6;
// The header gives a header size other than 512.
constexpr ResultCode kHeaderSizeWrong = 7;
// ContainerVersion above 2, or 2 on an open that may write.
constexpr ResultCode kContainerTooNew = 8;
// A table number above 191, or table 0 or 1 where an application table belongs.
constexpr ResultCode kBadTableNumber = 9;
// A block index or count beyond what a table's map can hold.
constexpr ResultCode kBlockIndexOutOfRange = 10;
// The engine could not allocate memory.
constexpr ResultCode kOutOfMemory = 12;
// The cache's own "not cached" answer, or a block marked modified that is not held.
constexpr ResultCode kBlockNotCached = 13;
// The file pointer did not land where it was sent.
constexpr ResultCode kSeekFailed = 14;
// The object has no open file.
constexpr ResultCode kFileNotOpen = 15;
// An application header of more than 256 bytes.
constexpr ResultCode kAppHeaderTooLong = 16;
// CreateTable under a number that is in use.
constexpr ResultCode kTableInUse = 17;
// Every table number from 2 to 191 is in use.
constexpr ResultCode kNoFreeTableNumber = 18;
// Flushing the file's buffers to the disk failed.
constexpr ResultCode kFlushFailed = 21;
// Another opener's sharing excludes this open (a sharing violation).
constexpr ResultCode kFileInUse = 22;
// A block write aimed at block 0, which is the header.
constexpr ResultCode kWriteToHeaderBlock = 23;
// The file's mutex (or byte-range lock) was not had within 10 seconds.
constexpr ResultCode kLockTimedOut = 27;
// The file's mutex cannot be created or opened.
constexpr ResultCode kMutexUnavailable = 28;
// The shared header block cannot be created or mapped.
constexpr ResultCode kSharedBlockUnavailable = 29;
// The file holds 32768 blocks already.
constexpr ResultCode kFileFull = 31;
// Write access asked of a file opened read-only.
constexpr ResultCode kFileReadOnly = 32;
// A read-only open of a file that does not exist.
constexpr ResultCode kNoSuchFile = 33;
// A change without write permission (inside an access begun for reading).
constexpr ResultCode kNotWritable = 34;
// Undo with no commit to undo, with changes pending, or inside an access.
constexpr ResultCode kNothingToUndo = 35;
// Undo refused: another process has committed since.
constexpr ResultCode kChangedElsewhere = 36;

// ---- Conversion ----

// The compaction began after its transaction had taken or freed free-list entries.
constexpr ResultCode kCompactTransactionBusy = 24;
// The compaction has nothing to gain; Convert counts it as success.
constexpr ResultCode kCompactNothingToGain = 25;
// The compaction would leave a block in use beyond the file's new end.
constexpr ResultCode kCompactBlockBeyondEnd = 26;
// The AppSignature is not "Tallyset".
constexpr ResultCode kBadAppSignature = 38;
// The versions do not allow the step, or in place there is no file to convert.
constexpr ResultCode kConvertRefused = 46;

// ---- Property records and field text ----

// A change of size on a record that is a view of a list's memory.
constexpr ResultCode kRecordIsView = 1001;
// Local memory or a temporary buffer cannot be had.
constexpr ResultCode kRecordNoMemory = 1002;
// The record's image would reach 32767 words.
constexpr ResultCode kRecordTooLong = 1003;
// A field walk's stop signal; it never leaves the record code.
constexpr ResultCode kFieldFound = 1004;
// GetText of a field that is not present.
constexpr ResultCode kFieldAbsent = 1005;
// GetText or SetText on a Time or Blob field, which have no text form.
constexpr ResultCode kFieldHasNoText = 1006;
// SetText on a number field with text that is not wholly an integer.
constexpr ResultCode kFieldTextNotNumber = 1007;

// ---- Table binding and table contents ----

// The table's type or subtype is not the expected one.
constexpr ResultCode kTableWrongType = 7001;
// Load or Save without a bound table.
constexpr ResultCode kTableNotBound = 7002;
// The table's record size differs from the expected one (both nonzero).
constexpr ResultCode kTableWrongRecordSize = 7003;
// No memory for the content, or a size that the table's blocks cannot hold.
constexpr ResultCode kTableContentUnavailable = 7101;

// ---- Chunks ----

// The chunk view has no target, or a chunk other than 0 of empty content.
constexpr ResultCode kChunkNoTarget = 7104;
// The chunk lies beyond the one right after the last.
constexpr ResultCode kChunkMissing = 7105;
// A chunk length below 4, or a chunk that runs past the end.
constexpr ResultCode kChunkChainBroken = 7106;

// ---- Record lists ----

// The list has no buffer.
constexpr ResultCode kListNotOpen = 7201;
// A buffer refused Clear, Resize or Write.
constexpr ResultCode kListResizeFailed = 7202;
// A record length below 1, or a record that runs past the end.
constexpr ResultCode kListChainBroken = 7203;
// The record number is at or past the end of the list.
constexpr ResultCode kListNoSuchRecord = 7204;

// ---- The converter program ----

// No backup name is free next to the chosen file: every numbered name up to
// kMaxBackupNumber exists, or the name with its suffix does not fit in a path
// buffer.
constexpr ResultCode kNoBackupName = 8001;
// The chosen file's name reached another file (or a link) after the file was
// chosen: the converter refused it and wrote nothing.
constexpr ResultCode kChosenFileReplaced = 8002;

// ---- Failed system calls: minus the Win32 error ----

// The negated Win32 error of a failed call, as the layers above the platform
// pass it on.
constexpr ResultCode FromWin32Error(Win32Error error) {
    return -static_cast<ResultCode>(error);
}

// The errors the platform layer reports for the calls whose failures reach
// a result code (opening, creating, copying, moving and removing files, full
// paths and attributes). On Windows any other system error passes through as
// well; MeaningOfCode gives those a general sentence.
constexpr ResultCode kSysFileNotFound = -2;       // ERROR_FILE_NOT_FOUND
constexpr ResultCode kSysPathNotFound = -3;       // ERROR_PATH_NOT_FOUND
constexpr ResultCode kSysTooManyOpenFiles = -4;   // ERROR_TOO_MANY_OPEN_FILES
constexpr ResultCode kSysAccessDenied = -5;       // ERROR_ACCESS_DENIED
constexpr ResultCode kSysInvalidHandle = -6;      // ERROR_INVALID_HANDLE
constexpr ResultCode kSysNotEnoughMemory = -8;    // ERROR_NOT_ENOUGH_MEMORY
constexpr ResultCode kSysNotSameDevice = -17;     // ERROR_NOT_SAME_DEVICE
constexpr ResultCode kSysWriteProtect = -19;      // ERROR_WRITE_PROTECT
constexpr ResultCode kSysGenFailure = -31;        // ERROR_GEN_FAILURE
constexpr ResultCode kSysSharingViolation = -32;  // ERROR_SHARING_VIOLATION
constexpr ResultCode kSysLockViolation = -33;     // ERROR_LOCK_VIOLATION
constexpr ResultCode kSysNotSupported = -50;      // ERROR_NOT_SUPPORTED
constexpr ResultCode kSysFileExists = -80;        // ERROR_FILE_EXISTS; also Convert's own answer
constexpr ResultCode kSysInvalidParameter = -87;  // ERROR_INVALID_PARAMETER
constexpr ResultCode kSysDiskFull = -112;         // ERROR_DISK_FULL
constexpr ResultCode kSysInvalidName = -123;      // ERROR_INVALID_NAME
constexpr ResultCode kSysDirNotEmpty = -145;      // ERROR_DIR_NOT_EMPTY
constexpr ResultCode kSysAlreadyExists = -183;    // ERROR_ALREADY_EXISTS
constexpr ResultCode kSysFilenameTooLong = -206;  // ERROR_FILENAME_EXCED_RANGE
constexpr ResultCode kSysFileTooLarge = -223;     // ERROR_FILE_TOO_LARGE
constexpr ResultCode kSysFileInvalid = -1006;     // ERROR_FILE_INVALID: a pinned name moved on

// ---- The catalogue ----

struct CodeInfo {
    ResultCode code;
    const char* name;     // the constant's name above, e.g. "kReadFailed"
    const char* meaning;  // what happened, and whether trying again, another
                          // program or a backup can help
};

// Every code above, each once.
std::span<const CodeInfo> AllCodes();

// The entry of `code`, or nullptr when the program has no name for it (0
// included, which is success).
const CodeInfo* FindCode(ResultCode code);

// One sentence (or two) on what `code` means, for the reports that show a
// code: the catalogue's meaning, "No error." for 0, and a general sentence
// for a code the catalogue does not hold.
std::string MeaningOfCode(ResultCode code);

}  // namespace quillet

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

constexpr ResultCode kReadFailed = 3;   // a read came up short or failed: a block beyond the end
                                        // of the file, or a file shorter than its header
constexpr ResultCode kWriteFailed = 4;  // a write to the file failed or wrote fewer bytes
constexpr ResultCode kNotSoundDataFile = 5;     // header markers wrong, or the block tree names a
                                                // block twice or beyond the file
constexpr ResultCode kHeaderChecksumWrong = 6;  // the header's words do not sum to zero
constexpr ResultCode kHeaderSizeWrong = 7;      // the header gives a size other than 512
constexpr ResultCode kContainerTooNew = 8;  // container version above 2, or 2 opened for writing
constexpr ResultCode kBadTableNumber = 9;   // a table number above 191, or table 0 or 1 where an
                                            // application table belongs
constexpr ResultCode kBlockIndexOutOfRange = 10;  // a block index or count no map can hold
constexpr ResultCode kOutOfMemory = 12;           // the engine could not allocate memory
constexpr ResultCode kBlockNotCached = 13;        // the cache's internal "not cached" answer, or a
                                                  // block marked modified that is no longer held
constexpr ResultCode kSeekFailed = 14;            // the file pointer did not land where asked
constexpr ResultCode kFileNotOpen = 15;           // the object has no open file
constexpr ResultCode kAppHeaderTooLong = 16;      // an application header above 256 bytes
constexpr ResultCode kTableInUse = 17;            // CreateTable under a number in use
constexpr ResultCode kNoFreeTableNumber = 18;     // every table number 2..191 is in use
constexpr ResultCode kFlushFailed = 21;           // flushing the file to the disk failed
constexpr ResultCode kFileInUse = 22;             // another opener's sharing excludes this open
constexpr ResultCode kWriteToHeaderBlock = 23;    // a block write aimed at block 0, the header
constexpr ResultCode kLockTimedOut = 27;          // the file's mutex or lock not had within 10 s
constexpr ResultCode kMutexUnavailable = 28;      // the file's mutex cannot be created or opened
constexpr ResultCode kSharedBlockUnavailable = 29;  // the shared header block cannot be mapped
constexpr ResultCode kFileFull = 31;                // the file holds 32768 blocks already
constexpr ResultCode kFileReadOnly = 32;            // write access asked of a file opened read-only
constexpr ResultCode kNoSuchFile = 33;        // a read-only open of a file that does not exist
constexpr ResultCode kNotWritable = 34;       // a change inside an access begun for reading
constexpr ResultCode kNothingToUndo = 35;     // no commit to undo, changes pending, or in an access
constexpr ResultCode kChangedElsewhere = 36;  // undo refused: another process committed since

// ---- Conversion ----

constexpr ResultCode kCompactTransactionBusy = 24;  // free-list entries already taken or freed
constexpr ResultCode kCompactNothingToGain = 25;    // counted as success by Convert
constexpr ResultCode kCompactBlockBeyondEnd = 26;   // a block in use would lie beyond the end
constexpr ResultCode kBadAppSignature = 38;         // the AppSignature is not "Tallyset"
constexpr ResultCode kConvertRefused = 46;  // the versions do not allow the step, or in place
                                            // there is no file at the target path

// ---- Property records and field text ----

constexpr ResultCode kRecordIsView = 1001;        // a change of size on a view of a list's memory
constexpr ResultCode kRecordNoMemory = 1002;      // local memory or a temporary buffer unavailable
constexpr ResultCode kRecordTooLong = 1003;       // the image would reach 32767 words
constexpr ResultCode kFieldFound = 1004;          // walk stop signal; never leaves the record code
constexpr ResultCode kFieldAbsent = 1005;         // GetText of a field that is not present
constexpr ResultCode kFieldHasNoText = 1006;      // Time and Blob fields have no text form
constexpr ResultCode kFieldTextNotNumber = 1007;  // SetText of a non-integer on a number

// ---- Table binding and table contents ----

constexpr ResultCode kTableWrongType = 7001;           // type or subtype not the expected one
constexpr ResultCode kTableNotBound = 7002;            // Load or Save without a bound table
constexpr ResultCode kTableWrongRecordSize = 7003;     // record size differs (both nonzero)
constexpr ResultCode kTableContentUnavailable = 7101;  // no memory, or a size the blocks can't hold

// ---- Chunks ----

constexpr ResultCode kChunkNoTarget = 7104;     // the chunk view has no target
constexpr ResultCode kChunkMissing = 7105;      // the chunk lies past the one after the last
constexpr ResultCode kChunkChainBroken = 7106;  // a chunk length below 4 or past the end

// ---- Record lists ----

constexpr ResultCode kListNotOpen = 7201;       // the list has no buffer
constexpr ResultCode kListResizeFailed = 7202;  // a buffer refused Clear, Resize or Write
constexpr ResultCode kListChainBroken = 7203;   // a record length below 1 or past the end
constexpr ResultCode kListNoSuchRecord = 7204;  // the record number is at or past the end

// ---- The converter program ----

// No backup name is free next to the chosen file: every numbered name up to
// kMaxBackupNumber exists, or the name with its suffix does not fit in a path
// buffer.
constexpr ResultCode kNoBackupName = 8001;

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
// ERROR_FILE_EXISTS; also the conversion's own answer when a file already
// stands at the path it is to create.
constexpr ResultCode kSysFileExists = -80;
constexpr ResultCode kSysInvalidParameter = -87;  // ERROR_INVALID_PARAMETER
constexpr ResultCode kSysDiskFull = -112;         // ERROR_DISK_FULL
constexpr ResultCode kSysInvalidName = -123;      // ERROR_INVALID_NAME
constexpr ResultCode kSysDirNotEmpty = -145;      // ERROR_DIR_NOT_EMPTY
constexpr ResultCode kSysAlreadyExists = -183;    // ERROR_ALREADY_EXISTS
constexpr ResultCode kSysFilenameTooLong = -206;  // ERROR_FILENAME_EXCED_RANGE
constexpr ResultCode kSysFileTooLarge = -223;     // ERROR_FILE_TOO_LARGE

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

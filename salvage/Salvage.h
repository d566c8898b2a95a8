#pragma once
// Salvage: everything that can still be read from a damaged data file, written
// into a new data file of the same format that every check of the engine and
// of the record layer finds sound. The damaged file is only read (a read-only
// open that shares reading) and never changed.
//
// What is kept:
//   - container: every table whose descriptor and map read, under its own
//     number; a block named by two tables is copied to each; a block beyond
//     the end or unreadable is lost (its place stays empty) and the rest of
//     the table is kept; the free list is the new file's own.
//   - records: a record list whose chain of lengths breaks (or whose record
//     has a field running past its end) keeps the records before the break; a
//     chunked table whose chain of chunks breaks keeps the chunks before the
//     break, and the chunks after it are empty.
//   - lists (formats 4 and 5): the list index keeps its entries up to a break;
//     an entry naming a table that holds no readable list is dropped; when
//     anything of the index was lost, every readable list table it no longer
//     names is added at the top level under the name of its header record.
//     Format 3: list records naming no readable item table are dropped, and
//     a lost list, folder or column table is made anew, empty.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "container/DataFile.h"
#include "platform/Platform.h"

namespace quillet {

struct SalvageOptions {
    std::string source;
    std::string output;  // empty: "<name> Salvaged.qdx" beside the source
    bool json = false;
    // The new file may hold at most this many blocks; blocks past it are lost.
    // The format's own limit unless a caller (the fuzzing harness) lowers it.
    std::uint32_t maxOutputBlocks = kMaxFileBlocks;
};

// One table of the damaged file.
struct SalvageTable {
    std::uint16_t number = 0;
    std::uint8_t type = 0;
    std::uint8_t subtype = 0;
    std::uint32_t blocks = 0;        // the blocks its descriptor claims
    std::uint32_t blocksKept = 0;    // copied (holes included)
    std::uint32_t blocksLost = 0;    // beyond the end, unreadable, or no room left
    std::uint32_t blocksShared = 0;  // copied, but named by another table too
    bool lost = false;               // nothing of it could be kept
    std::string note;                // what was lost, in plain words; empty when nothing
};

// One folder or list, as the new file's outline holds it, or as it was lost.
struct SalvageEntry {
    bool isList = false;
    std::int32_t level = 0;
    std::u16string name;
    bool hasName = false;
    std::uint16_t table = 0;       // a list's own table (its item table in format 3)
    bool found = false;            // added from its table: the index no longer named it
    bool kept = true;              // false: lost, not in the new file
    std::int32_t itemsKept = 0;    // items read and kept
    std::int32_t columnsKept = 0;  // column definitions kept (formats 4 and 5)
    std::int64_t bytesLost = 0;    // bytes of the list that could not be read
    std::string note;              // what was lost, in plain words; empty when nothing
};

struct SalvageReport {
    std::string source;
    std::string output;
    int exitCode = 2;
    std::string error;  // with exit code 2: why nothing was written
    int formatVersion = 0;
    bool signatureOk = false;
    std::uint32_t sourceBlocks = 0;
    std::uint32_t outputBlocks = 0;
    std::uint32_t tablesKept = 0;
    std::uint32_t tablesLost = 0;
    std::uint32_t blocksLost = 0;
    std::uint32_t blocksShared = 0;
    std::vector<SalvageTable> tables;   // every table of the damaged file that was met
    std::vector<SalvageEntry> outline;  // the new file's outline, in order
    std::vector<SalvageEntry> lost;     // folders and lists that could not be kept
    bool indexRebuilt = false;          // entries were added from the list tables found
    bool compacted = false;             // the new file's compaction ran (or had nothing to gain)
    std::vector<std::string> losses;    // every loss, in plain words, in the order met
    std::int64_t listsKept = 0;
    std::int64_t itemsKept = 0;

    bool anythingLost() const { return !losses.empty(); }
};

// Salvages `options.source` into `outputPath`, which must not exist. Fills
// `report`; its exitCode is 0 (nothing lost: a clean, compacted copy), 1 (the
// new file is written and something was lost) or 2 (nothing written; no file
// is left at `outputPath`).
void SalvageFile(Platform& platform, const SalvageOptions& options, const std::string& outputPath,
                 SalvageReport* report);

// The default name of the new file: "<name> Salvaged.qdx" beside `source`,
// where <name> is the source's file name without its extension.
std::string DefaultSalvageName(Platform& platform, const std::string& source);

// The report in plain words, and as one JSON document.
std::string SalvageReportText(Platform& platform, const SalvageReport& report);
std::string SalvageReportJson(Platform& platform, const SalvageReport& report);

// The whole command: salvages, writes the report (the JSON document with
// options.json) to `out` and messages to `err`; returns the exit status.
int RunSalvage(Platform& platform, const SalvageOptions& options, std::ostream& out,
               std::ostream& err);

// Parses "FILE [--output OUT] [--json]" (the arguments after the command's
// name). false with a message in *error for a usage error.
bool ParseSalvageArguments(int argc, const char* const* argv, SalvageOptions* options,
                           std::string* error);

}  // namespace quillet

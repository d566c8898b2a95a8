// CheckFile: opens a data file read-only with shared reading, reads its
// header, tables and application data inside one read access, walks its block
// tree and its lists, takes a copy of its bytes for the dry runs, and closes
// it before anything else is done.

#include "check/FileReport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "check/ConvertForecast.h"
#include "check/ListWalk.h"
#include "container/DataFile.h"
#include "convert/ListSchema.h"
#include "platform/LittleEndian.h"
#include "platform/MemoryPlatform.h"
#include "records/ChunkedTable.h"
#include "records/RecordList.h"
#include "storage/IntegrityCheck.h"

namespace quillet {

namespace {

// The length of an open file, found by probing single bytes (the platform
// has no size call): the smallest n such that no byte stands at n.
std::uint64_t FileLength(File& file) {
    auto hasByteAt = [&file](std::uint64_t offset) {
        std::uint64_t reached = 0;
        std::uint8_t byte = 0;
        std::uint32_t got = 0;
        return file.Seek(offset, &reached) == win32::kSuccess && reached == offset &&
               file.Read(&byte, 1, &got) == win32::kSuccess && got == 1;
    };
    std::uint64_t low = 0;  // a length at least this
    std::uint64_t high = std::uint64_t{1} << 48;
    if (hasByteAt(high)) return high;
    while (low < high) {
        const std::uint64_t mid = low + (high - low) / 2;
        if (hasByteAt(mid)) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    return low;
}

// The first `length` bytes of the file (fewer when it is shorter).
std::vector<std::uint8_t> ReadPrefix(File& file, std::uint64_t length) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    std::uint64_t reached = 0;
    std::uint64_t done = 0;
    if (file.Seek(0, &reached) == win32::kSuccess && reached == 0) {
        while (done < length) {
            const auto want = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(length - done, std::uint64_t{1} << 20));
            std::uint32_t got = 0;
            if (file.Read(bytes.data() + done, want, &got) != win32::kSuccess || got == 0) break;
            done += got;
        }
    }
    bytes.resize(static_cast<std::size_t>(done));
    return bytes;
}

std::string KindOf(std::uint16_t number, std::uint8_t type, std::uint8_t subtype) {
    if (number == kDirectoryTable) return "directory";
    if (number == kFreeTable) return "free list";
    if (type == kRecordTableType && subtype == kRecordTableSubtype) return "record list";
    if (type == kChunkedTableType && subtype == kChunkedTableSubtype) return "chunked list table";
    char text[40];
    std::snprintf(text, sizeof text, "type %u, subtype %u", type, subtype);
    return text;
}

// The content size the record layer reads from a descriptor, or -1 when it
// refuses the descriptor.
std::int64_t ContentBytes(std::uint16_t blockCount, std::uint16_t lastBlockUsed,
                          std::uint16_t recordSize) {
    if (blockCount == 0) return 0;
    std::int64_t lastBytes = recordSize == 0 ? 512 : std::int64_t{lastBlockUsed} * recordSize;
    if (lastBytes == 0) lastBytes = 512;
    if (blockCount > kMaxTableBlocks || lastBytes > 512) return -1;
    return (std::int64_t{blockCount} - 1) * 512 + lastBytes;
}

void ReadTables(DataFile& file, FileReport& report) {
    for (std::uint16_t t = 0; t < kTableCount; ++t) {
        std::uint8_t d[kDescriptorSize];
        if (file.ReadTableDescriptor(t, d) != 0) continue;  // the walk names unreadable blocks
        if (d[descriptor::kTableType] == 0) continue;
        TableInfo info;
        info.number = t;
        info.type = d[descriptor::kTableType];
        info.subtype = d[descriptor::kTableSubtype];
        info.blockCount = Load16(d + descriptor::kBlockCount);
        info.recordSize = Load16(d + descriptor::kRecordSize);
        info.lastBlockUsed = Load16(d + descriptor::kLastBlockUsed);
        info.kind = KindOf(t, info.type, info.subtype);
        if (t == kFreeTable) {
            info.contentBytes = 0;  // its map is the free list; it has no data blocks
        } else if (t == kDirectoryTable) {
            info.contentBytes = std::int64_t{info.blockCount} * 512;
        } else {
            // Record and chunked tables are read with their record size of 2.
            const bool recordKind = info.kind == "record list" || info.kind == "chunked list table";
            info.contentBytes = ContentBytes(info.blockCount, info.lastBlockUsed,
                                             recordKind ? kRecordTableRecordSize : info.recordSize);
        }
        report.tables.push_back(std::move(info));
    }
}

// Notes: what the engine's own rules pass over. A map entry at or beyond a
// table's BlockCount is never read; allocation skips free-list entries of 0
// and at or beyond FileBlocks, and the compaction drops them.
bool IsNote(const IntegrityProblem& p) {
    return p.kind == IntegrityProblemKind::kStraySlot ||
           (p.kind == IntegrityProblemKind::kBeyondEnd && p.role == BlockRole::kFree);
}

const char* KindOfIntegrity(const IntegrityProblem& p) {
    switch (p.kind) {
        case IntegrityProblemKind::kBeyondEnd:
            return p.role == BlockRole::kFree ? "free-entry-beyond-file"
                                              : "block-beyond-file-blocks";
        case IntegrityProblemKind::kDoubleUse:
            return "block-named-twice";
        case IntegrityProblemKind::kLeaked:
            return "leaked-blocks";
        case IntegrityProblemKind::kUnreadable:
            return "block-unreadable";
        case IntegrityProblemKind::kBadStructure:
            return "bad-block-tree";
        case IntegrityProblemKind::kStraySlot:
            return "stray-map-slot";
    }
    return "block-tree";
}

const char* BlockRoleId(BlockRole role) {
    switch (role) {
        case BlockRole::kHeader:
            return "header";
        case BlockRole::kRoot:
            return "root-block";
        case BlockRole::kDirectory:
            return "directory-block";
        case BlockRole::kIndexBlock:
            return "index-block";
        case BlockRole::kData:
            return "data-block";
        case BlockRole::kFree:
            return "free-list-entry";
        case BlockRole::kNone:
            break;
    }
    return "";
}

void AddIntegrity(const IntegrityReport& integrity, FileReport& report) {
    report.usedBlocks = integrity.usedBlocks;
    report.freeBlocks = integrity.freeBlocks;
    report.leakedBlocks = integrity.leakedBlocks;
    bool damage = false;
    for (const IntegrityProblem& p : integrity.problems) {
        CheckProblem c;
        c.kind = KindOfIntegrity(p);
        c.area = "blocks";
        c.text = p.text;
        c.table = p.table;
        c.blockRole = BlockRoleId(p.role);
        if (p.role == BlockRole::kData || p.role == BlockRole::kFree) c.dataIndex = p.index;
        if (p.block != 0 || p.kind == IntegrityProblemKind::kBeyondEnd) {
            c.block = p.block;
            c.byte = std::int64_t{p.block} * 512;
        }
        if (IsNote(p)) {
            AddNote(report, std::move(c));
            continue;
        }
        damage = true;
        if (p.kind == IntegrityProblemKind::kDoubleUse) {
            c.otherTable = p.firstTable;
            c.otherIndex = p.firstIndex;
            c.otherBlockRole = BlockRoleId(p.firstRole);
        }
        // The converter refuses a block tree that names a block twice or
        // beyond the file, or that it cannot read; leaked blocks only waste
        // space.
        if (p.kind != IntegrityProblemKind::kLeaked) {
            c.stopsConversion = true;
            const bool unreadable = p.kind == IntegrityProblemKind::kUnreadable && p.code != 0;
            c.code = unreadable ? p.code : kNotSoundDataFile;
        }
        if (p.kind == IntegrityProblemKind::kLeaked) {
            c.count = integrity.leakedBlocks;
            std::string list;
            for (std::size_t n = 0; n < integrity.leaked.size() && n < 20; ++n) {
                list += (n ? " " : "") + std::to_string(integrity.leaked[n]);
            }
            if (integrity.leaked.size() > 20) list += " ...";
            c.text =
                std::to_string(integrity.leakedBlocks) +
                (integrity.leakedBlocks == 1 ? " block is" : " blocks are") +
                " neither used nor free: " + (integrity.leakedBlocks == 1 ? "block " : "blocks ") +
                list;
        }
        AddProblem(report, std::move(c));
    }
    // Past its listing bound the walk lists the first problem of every kind it
    // meets, so the ones it only counted are of kinds listed above.
    if (damage) {
        report.problemsNotListed += integrity.problemsNotListed;
    } else {
        report.notesNotListed += integrity.problemsNotListed;
    }
}

// Free-list entries of 0: allocation passes over them.
void NoteEmptyFreeEntries(DataFile& file, FileReport& report) {
    std::uint8_t d[kDescriptorSize];
    if (file.ReadTableDescriptor(kFreeTable, d) != 0) return;
    const std::uint32_t count =
        std::min<std::uint32_t>(Load16(d + descriptor::kBlockCount), kMaxTableBlocks);
    for (std::uint32_t i = 0; i < count; ++i) {
        BlockNumber number = 0;
        if (file.GetBlockNumber(kFreeTable, static_cast<std::uint16_t>(i), &number) != 0) {
            i |= kIndexEntries - 1;  // the walk names an index block it cannot read
            continue;
        }
        if ((number & kBlockNumberMask) != 0) continue;
        CheckProblem c;
        c.kind = "empty-free-entry";
        c.area = "blocks";
        c.table = kFreeTable;
        c.dataIndex = static_cast<std::int32_t>(i);
        c.text = "free-list entry " + std::to_string(i) + " is 0";
        AddNote(report, std::move(c));
    }
}

// Every data block a table names must lie within the file, or the converter's
// read of it comes up short. The integrity walk reads the directory and the
// index blocks, but no data block; here the data blocks below FileBlocks are
// held against the file's length (those at or beyond FileBlocks the walk
// names already).
void CheckDataBlocksWithinFile(DataFile& file, std::uint64_t fileBytes, FileReport& report) {
    const std::uint64_t wholeBlocks = fileBytes / 512;
    const std::uint32_t fileBlocks = std::min<std::uint32_t>(file.FileBlocks(), kMaxFileBlocks);
    if (wholeBlocks >= fileBlocks) return;
    for (const TableInfo& t : report.tables) {
        if (t.number < 2) continue;
        const std::uint32_t count = std::min<std::uint32_t>(t.blockCount, kMaxTableBlocks);
        CheckProblem c;
        c.count = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            BlockNumber number = 0;
            if (file.GetBlockNumber(t.number, static_cast<std::uint16_t>(i), &number) != 0) {
                i |= kIndexEntries - 1;
                continue;
            }
            const std::uint32_t block = number & kBlockNumberMask;
            if (block == 0 || block >= fileBlocks || block < wholeBlocks) continue;
            if (c.count++ == 0) {
                c.dataIndex = static_cast<std::int32_t>(i);
                c.block = block;
                c.byte = std::int64_t{block} * 512;
            }
        }
        if (c.count == 0) continue;
        c.kind = "block-beyond-end-of-file";
        c.area = "blocks";
        c.blockRole = "data-block";
        c.table = t.number;
        c.code = kReadFailed;
        c.stopsConversion = true;
        c.text = "data block " + std::to_string(c.dataIndex) + " of table " +
                 std::to_string(t.number) + " is block " + std::to_string(c.block) +
                 ", beyond the end of the file (" + std::to_string(fileBytes) + " bytes, " +
                 std::to_string(wholeBlocks) + " whole blocks; FileBlocks " +
                 std::to_string(fileBlocks) + ")";
        if (c.count > 1) {
            c.text += "; " + std::to_string(c.count - 1) + " more of its data blocks lie beyond it";
        }
        AddProblem(report, std::move(c));
    }
}

// The sentence for code 3 that says which of its two causes this is.
constexpr char kBlockBeyondEndMeaning[] =
    "A block that the file's tables name lies beyond the end of the file: the file was cut short "
    "(a copy or download that stopped early, a full disk). Trying again does not help; a backup "
    "can.";
constexpr char kShortHeaderMeaning[] =
    "The file is shorter than its 512-byte header: it was cut short or is empty. Trying again "
    "does not help; a backup can.";

// The plain meaning of a problem of a kind that has no code.
std::string MeaningOfKind(const CheckProblem& p) {
    if (p.kind == "leaked-blocks") {
        return "Some blocks of the file belong to nothing: neither to a table nor to the list of "
               "free blocks. They only waste space; the conversion carries them over.";
    }
    if (p.kind == "field-runs-past") {
        return "A field of this record claims more words than the record holds: that field and "
               "the ones after it cannot be read.";
    }
    if (p.kind == "missing-chunks") {
        return "A list's table lacks some of its parts: what they hold (its items, for one) is "
               "missing.";
    }
    if (p.kind == "stray-map-slot") {
        return "A table's map holds block numbers past the table's end; they are never read.";
    }
    if (p.kind == "free-entry-beyond-file" || p.kind == "empty-free-entry") {
        return "The list of free blocks holds an entry that names no block of the file; the "
               "engine passes over it and drops it at its next commit.";
    }
    if (p.kind == "undefined-field-type") {
        return "A record's last field has a type that Quillet does not define; reading a record "
               "stops at such a field by rule, so nothing is lost.";
    }
    if (p.kind == "unused-chunks") {
        return "A table that no list uses has fewer parts than a list's table; nothing reads it.";
    }
    return "Something in the file is not as Quillet writes it.";
}

std::string MeaningIn(const FileReport& report, const CheckProblem& p) {
    if (p.code == 0) return MeaningOfKind(p);
    if (p.kind == "block-named-twice") {
        return "Two parts of the file name the same block, so one of them holds what belongs to "
               "the other and reads as garbage; what it held before is lost. Trying again does "
               "not help; a backup can.";
    }
    if (p.kind == "block-beyond-file-blocks") {
        return "A part of the file names a block past the number of blocks the file says it "
               "holds: what belongs there is lost. Trying again does not help; a backup can.";
    }
    if (p.code == kReadFailed) {
        // The report knows which of the two causes of a short read this is.
        const bool blockBeyondEnd =
            p.kind == "block-beyond-end-of-file" ||
            std::any_of(report.problems.begin(), report.problems.end(),
                        [](const CheckProblem& q) { return q.kind == "block-beyond-end-of-file"; });
        if (blockBeyondEnd) return kBlockBeyondEndMeaning;
        if (report.opened && report.fileBytes < 512) return kShortHeaderMeaning;
    }
    return MeaningOfCode(p.code);
}

bool IsBlockCause(const CheckProblem& p) {
    return p.kind == "block-named-twice" || p.kind == "block-beyond-file-blocks" ||
           p.kind == "block-beyond-end-of-file" || p.kind == "block-unreadable";
}

// Ties each problem to the one it follows from. A table one of whose blocks
// is named twice, lies beyond the file or cannot be read is read as garbage
// or not at all: what its walk finds follows from that. A block named twice
// or beyond the file leaves the block that should have stood there leaked.
void LinkCauses(FileReport& report) {
    std::vector<CheckProblem>& problems = report.problems;
    std::vector<std::int32_t> causeOfTable(kTableCount, -1);
    std::int32_t leakCause = -1;
    for (std::size_t i = 0; i < problems.size(); ++i) {
        const CheckProblem& p = problems[i];
        if (!IsBlockCause(p)) continue;
        const auto index = static_cast<std::int32_t>(i);
        for (std::int32_t t : {p.table, p.otherTable}) {
            if (t >= 2 && t < static_cast<std::int32_t>(kTableCount) && causeOfTable[t] < 0) {
                causeOfTable[t] = index;
            }
        }
        if (leakCause < 0 &&
            (p.kind == "block-named-twice" || p.kind == "block-beyond-file-blocks")) {
            leakCause = index;
        }
    }
    for (std::size_t i = 0; i < problems.size(); ++i) {
        CheckProblem& p = problems[i];
        if (p.kind == "leaked-blocks") {
            p.cause = leakCause;
        } else if (p.area != "blocks" && p.table >= 2 &&
                   p.table < static_cast<std::int32_t>(kTableCount)) {
            p.cause = causeOfTable[p.table];
        }
        if (p.cause == static_cast<std::int32_t>(i)) p.cause = -1;
    }
}

// Marks what stops the converter: a problem whose code is the one the
// converter would show. When none has it and the converter stops during the
// conversion itself, the damage it meets there (causes, not consequences) is
// most likely what stops it.
void MarkStops(FileReport& report) {
    const ConvertForecast& f = report.forecast;
    const bool stops = f.action == ConvertAction::kError;
    bool matched = false;
    for (CheckProblem& p : report.problems) {
        p.stopsConversion = stops && p.code != 0 && f.code == p.code;
        matched = matched || p.stopsConversion;
    }
    for (CheckProblem& p : report.problems) {
        if (p.stopsConversion && p.cause >= 0) {
            report.problems[static_cast<std::size_t>(p.cause)].stopsConversionThroughConsequence =
                true;
        }
    }
    if (!stops || matched || !f.dryRun) return;
    for (CheckProblem& p : report.problems) {
        p.likelyStopsConversion = p.cause < 0 && p.code != 0;
    }
}

Verdict VerdictOf(const FileReport& r, bool forecast) {
    if (!r.opened) return Verdict::kUnreadable;
    if (r.problems.empty() && r.problemsNotListed == 0) {
        return r.notes.empty() && r.notesNotListed == 0 ? Verdict::kSound
                                                        : Verdict::kSoundWithNotes;
    }
    if (!forecast) return Verdict::kDamaged;
    const bool converts = r.forecast.action == ConvertAction::kInPlace ||
                          r.forecast.action == ConvertAction::kThroughTemporaryFile;
    return converts ? Verdict::kDamagedConverts : Verdict::kDamagedWillNotConvert;
}

// An open that failed on the file's own bytes, not on its name, its access
// or another program.
bool OpenFailedOnDamage(ResultCode code) {
    return code == kReadFailed || code == kNotSoundDataFile || code == kHeaderChecksumWrong ||
           code == kHeaderSizeWrong;
}

// The backup copies the converter leaves beside the file: "X Backup.qdx",
// "X Backup 2.qdx" and so on, numbered from 1 without gaps as it picks the
// first free name. The newest few are checked.
void FindBackups(Platform& platform, const std::string& path, FileReport& report) {
    const char* separator = platform.FindLastChar(path.c_str(), platform.Separator());
    const char* dot = platform.FindLastChar(path.c_str(), '.');
    std::size_t stemLength = path.size();
    if (dot != nullptr && (separator == nullptr || dot > separator)) {
        stemLength = static_cast<std::size_t>(dot - path.c_str());
    }
    const std::string stem = path.substr(0, stemLength);
    constexpr int kMaxProbed = 100;
    for (int n = 1; n <= kMaxProbed; ++n) {
        BackupInfo b;
        b.number = n;
        b.path =
            stem + (n == 1 ? std::string(" Backup.qdx") : " Backup " + std::to_string(n) + ".qdx");
        if (b.path.size() >= kMaxPath) break;
        std::uint32_t attributes = 0;
        if (platform.GetPathAttributes(b.path.c_str(), &attributes) != win32::kSuccess) break;
        report.backups.push_back(std::move(b));
    }
    const std::size_t first =
        report.backups.size() > kMaxCheckedBackups ? report.backups.size() - kMaxCheckedBackups : 0;
    for (std::size_t k = report.backups.size(); k-- > first;) {
        BackupInfo& b = report.backups[k];
        const FileReport r =
            CheckFile(platform, b.path.c_str(), nullptr, CheckDepth::kSoundnessOnly);
        b.checked = true;
        b.readable = r.opened;
        b.formatVersion = r.formatVersion;
        b.quilletVersion = r.opened ? r.quilletVersion : std::string();
        b.verdict = r.verdict;
        b.modifiedSeconds = r.modifiedSeconds;
    }
}

}  // namespace

std::string QuilletVersionOf(std::uint16_t formatVersion) {
    switch (formatVersion) {
        case 3:
            return "2.0";
        case 4:
            return "3.0";
        case 5:
            return "4.0";
        default:
            return formatVersion < 3 ? "older than 2.0" : "newer than 4.0";
    }
}

int FileReport::ExitCode() const {
    if (!opened) return 2;
    return problems.empty() && problemsNotListed == 0 ? 0 : 1;
}

const char* VerdictName(Verdict verdict) {
    switch (verdict) {
        case Verdict::kSound:
            return "sound";
        case Verdict::kSoundWithNotes:
            return "sound-with-notes";
        case Verdict::kDamagedConverts:
            return "damaged-converts";
        case Verdict::kDamagedWillNotConvert:
            return "damaged-will-not-convert";
        case Verdict::kUnreadable:
            return "unreadable";
        case Verdict::kDamaged:
            return "damaged";
    }
    return "?";
}

void AddProblem(FileReport& report, CheckProblem problem) {
    if (report.problems.size() >= kMaxListedProblems) {
        ++report.problemsNotListed;
        return;
    }
    report.problems.push_back(std::move(problem));
}

void AddNote(FileReport& report, CheckProblem note) {
    for (CheckProblem& n : report.notes) {
        if (n.kind == note.kind && n.table == note.table) {
            n.count += note.count;
            return;
        }
    }
    if (report.notes.size() >= kMaxListedProblems) {
        ++report.notesNotListed;
        return;
    }
    report.notes.push_back(std::move(note));
}

std::string DateText(std::int64_t seconds) {
    // Days to a civil date, for the proleptic Gregorian calendar.
    const std::int64_t days = seconds / 86400;
    const std::int64_t rest = seconds % 86400;
    const std::int64_t z = days + 719468;
    const std::int64_t era = z / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char text[96];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld UTC",
                  static_cast<long long>(year), static_cast<long long>(month),
                  static_cast<long long>(day), static_cast<long long>(rest / 3600),
                  static_cast<long long>(rest / 60 % 60));
    return text;
}

std::vector<NextStep> NextSteps(const FileReport& r) {
    std::vector<NextStep> steps;
    if (r.verdict == Verdict::kSound) return steps;
    if (r.verdict == Verdict::kSoundWithNotes) {
        steps.push_back(
            {"nothing-needed",
             "Nothing needs doing: the notes are oddities that Quillet passes over, and "
             "the file converts and opens as it is."});
        return steps;
    }
    // A file that could not be opened for a reason other than damage: what
    // stood in the way.
    if (!r.opened && !OpenFailedOnDamage(r.openCode)) {
        switch (r.openCode) {
            case kContainerTooNew:
                steps.push_back({"use-newer-program",
                                 "The file was written by a newer program than this one: open it "
                                 "there."});
                break;
            case kFileInUse:
            case kLockTimedOut:
                steps.push_back({"close-other-program",
                                 "Another program has the file open: close it there (or wait "
                                 "until it is done) and check the file again."});
                break;
            case kNoSuchFile:
            case kSysFileNotFound:
            case kSysPathNotFound:
                steps.push_back({"check-name", "Check the file's name and folder."});
                break;
            case kSysAccessDenied:
                steps.push_back(
                    {"check-permission", "Check that you may read the file and its folder."});
                break;
            default:
                steps.push_back(
                    {"try-again", "Check the disk or the network the file is on, and try again."});
                break;
        }
        return steps;
    }
    const BackupInfo* sound = nullptr;
    for (auto it = r.backups.rbegin(); it != r.backups.rend() && !sound; ++it) {
        if (it->checked &&
            (it->verdict == Verdict::kSound || it->verdict == Verdict::kSoundWithNotes)) {
            sound = &*it;
        }
    }
    if (sound) {
        steps.push_back(
            {"use-backup-beside",
             "Use the sound backup copy beside the file, \"" + sound->path +
                 "\": move the damaged file aside first, then give the backup the "
                 "file's name. Changes made after the backup was taken are not in it."});
    }
    if (!r.opened) {
        // A damaged header: nothing opens the file as it is.
        steps.push_back({"restore-backup",
                         "Restore the file from a backup copy of your own (another disk, a "
                         "backup program), and check that copy before you use it."});
        return steps;
    }
    if (r.formatVersion >= 3 && r.formatVersion <= 5) {
        steps.push_back({"open-and-save",
                         "Open the file in Quillet Version " + r.quilletVersion +
                             ", the version that wrote it, and save it under a new name: Quillet "
                             "writes anew what it can read. Then check the new file."});
    }
    // Damage in the blocks or the lists, not only a foreign signature: the
    // salvage keeps what still reads.
    const bool salvageable =
        r.problemsNotListed > 0 ||
        std::any_of(r.problems.begin(), r.problems.end(),
                    [](const CheckProblem& p) { return p.area != "signature"; });
    if (salvageable) {
        steps.push_back({"salvage", "Run \"quillet salvage " + r.path +
                                        "\": it writes everything that can still be read into a "
                                        "new file beside it and leaves this one as it is."});
    }
    steps.push_back({"restore-backup",
                     "Restore the file from a backup copy of your own (another disk, a backup "
                     "program), and check that copy before you use it."});
    if (r.verdict == Verdict::kDamagedConverts) {
        steps.push_back({"convert-anyway",
                         "The conversion would carry the damage over unchanged: mend the file "
                         "first if you can."});
    }
    return steps;
}

FileReport CheckFile(Platform& platform, const char* path, const ProgressFunction& progress,
                     CheckDepth depth) {
    FileReport report;
    report.path = path;
    const bool full = depth == CheckDepth::kFull;

    // The converter opens the file to read its version without sharing it;
    // whether another opener would stop it there is learnt by a read-only
    // open of the same kind, closed again at once.
    bool sharedElsewhere = false;
    if (full) {
        std::unique_ptr<File> probe;
        sharedElsewhere =
            platform.OpenFile(path, FileAccess::kRead, FileShare::kNone,
                              FileDisposition::kOpenExisting, &probe) == win32::kSharingViolation;
    }

    std::vector<std::uint8_t> snapshot;
    {
        DataFile file(platform);
        bool created = false;
        ResultCode r = file.Open(path, &created, OpenReadOnly | OpenShareRead);
        // Begun only once the file is open, so that a failed open reports its
        // own code.
        std::optional<AccessScope> access;
        if (r == 0) r = access.emplace(file, false).BeginResult();
        if (r != 0) {
            report.openCode = r;
            report.openMeaning = MeaningOfCode(r);
            if (r == kReadFailed) {
                // A short read of the header: say so when the file is that short.
                std::unique_ptr<File> reader;
                if (platform.OpenFile(path, FileAccess::kRead, FileShare::kRead,
                                      FileDisposition::kOpenExisting, &reader) == win32::kSuccess &&
                    FileLength(*reader) < 512) {
                    report.openMeaning = kShortHeaderMeaning;
                }
            }
            ForecastUnreadableFile(r, report);
            if (report.forecast.code == r) report.forecast.meaning = report.openMeaning;
            report.verdict = Verdict::kUnreadable;
            if (full && OpenFailedOnDamage(r)) FindBackups(platform, report.path, report);
            return report;
        }
        report.opened = true;

        const std::uint8_t* h = file.WorkingHeader();
        report.containerVersion = Load16(h + header::kContainerVersion);
        report.fileBlocks = Load16(h + header::kFileBlocks);
        report.commitCount = Load32(h + header::kCommitCount);

        // The file's length, inside the access, so that no commit of another
        // process falls between it and what is read below.
        std::unique_ptr<File> reader;
        if (platform.OpenFile(file.FullPath(), FileAccess::kRead, FileShare::kRead,
                              FileDisposition::kOpenExisting, &reader) == win32::kSuccess) {
            report.fileBytes = FileLength(*reader);
            FileTime written;
            if (reader->GetLastWriteTime(&written) == win32::kSuccess) {
                const std::uint64_t ticks = (std::uint64_t{written.high} << 32) | written.low;
                constexpr std::uint64_t kUnixEpoch = 116444736000000000;  // in 100 ns ticks
                if (ticks >= kUnixEpoch) {
                    report.modifiedSeconds =
                        static_cast<std::int64_t>((ticks - kUnixEpoch) / 10000000);
                }
            }
        }

        if (progress) progress("integrity walk");
        AddIntegrity(CheckIntegrity(file), report);
        NoteEmptyFreeEntries(file, report);

        std::uint8_t signature[header::kAppSignatureSize] = {};
        std::uint8_t app[appheader::kSize] = {};
        file.GetAppSignature(signature);
        file.GetAppHeader(app, sizeof app);
        report.signatureOk = std::memcmp(signature, kTallysetSignature, sizeof signature) == 0;
        report.appHeaderLength = Load16(app + appheader::kLength);
        report.formatVersion = Load16(app + appheader::kFormatVersion);
        report.listIndexTable = Load16(app + appheader::kListIndexTable);
        if (report.formatVersion == 3) {
            report.folderTable = Load16(app + appheader::kFolderTable);
            report.columnTable = Load16(app + appheader::kColumnTable);
        }
        report.quilletVersion = QuilletVersionOf(report.formatVersion);

        ReadTables(file, report);
        if (reader) CheckDataBlocksWithinFile(file, report.fileBytes, report);
        if (report.signatureOk) {
            if (progress) progress("lists");
            WalkApplicationData(file, report, progress);
        } else {
            CheckProblem c;
            c.kind = "foreign-signature";
            c.area = "signature";
            c.text =
                "the application signature is not \"Tallyset\": this is not a Quillet file, "
                "and its lists were not read";
            c.code = kBadAppSignature;
            c.stopsConversion = report.formatVersion == 4 || report.formatVersion == 5;
            AddProblem(report, std::move(c));
        }

        // The copy for the dry runs is taken inside the access too.
        if (full && reader) {
            if (progress) progress("reading a copy");
            snapshot = ReadPrefix(*reader, std::min(report.fileBytes, kMaxMemoryFileBytes));
        }
        reader.reset();
        access->End(kDiscardAccess);  // a check never commits anything
        file.Close();
    }
    LinkCauses(report);
    for (CheckProblem& p : report.problems) p.meaning = MeaningIn(report, p);
    for (CheckProblem& n : report.notes) n.meaning = MeaningIn(report, n);
    if (!full) {
        report.verdict = VerdictOf(report, false);
        return report;
    }

    const bool treeSound =
        std::none_of(report.problems.begin(), report.problems.end(),
                     [](const CheckProblem& p) { return p.area == "blocks" && p.stopsConversion; });
    if (treeSound && !snapshot.empty()) {
        if (progress) progress("compaction dry run");
        report.reclaimableBlocks = ReclaimableBlocks(platform, snapshot);
    }
    ForecastConversion(platform, path, snapshot, sharedElsewhere, report, progress);
    if (report.forecast.action == ConvertAction::kError && report.forecast.code == kReadFailed) {
        CheckProblem p;
        p.code = kReadFailed;
        report.forecast.meaning = MeaningIn(report, p);
    }
    // A problem is said to stop the converter only when the forecast shows
    // the converter stopping with its code: a conversion through a temporary
    // file, for one, checks the block tree of the copy, not of the file.
    MarkStops(report);
    report.verdict = VerdictOf(report, true);
    if (report.verdict != Verdict::kSound && report.verdict != Verdict::kSoundWithNotes) {
        FindBackups(platform, report.path, report);
    }
    return report;
}

}  // namespace quillet

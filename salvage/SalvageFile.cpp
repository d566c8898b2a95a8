// SalvageFile: the damaged file is opened read-only (sharing reading) and
// walked table by table through the engine; every block that reads is copied
// into a new file created beside it, whose free list and directory are its
// own. The record layer's part (SalvageLists.cpp) then cuts every list back
// to what reads, the new file is compacted, given the damaged file's access,
// and checked as quillet-check checks a file: a new file that is not sound is
// removed again rather than left behind.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "check/FileReport.h"
#include "container/FileHeader.h"
#include "convert/ListSchema.h"
#include "platform/LittleEndian.h"
#include "platform/ResultCodes.h"
#include "salvage/SalvageInternal.h"

namespace quillet {

void NoteLoss(SalvageReport& report, std::string text) {
    report.losses.push_back(std::move(text));
}

namespace {

std::string Printf(const char* format, long a = 0, long b = 0, long c = 0) {
    char text[240];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

// Blocks the new file keeps free of table data, so that the record layer's
// part and the directory always find room.
std::uint32_t Reserve(std::uint32_t maxBlocks) {
    return std::min<std::uint32_t>(256, maxBlocks / 4);
}

// Whose a block of the damaged file is, for telling blocks named twice.
constexpr std::int16_t kNobody = -1;

class ContainerCopy {
  public:
    ContainerCopy(DataFile& source, SalvageOutput& out, const SalvageOptions& options,
                  SalvageReport& report)
        : source_(source), out_(out), options_(options), report_(report) {}

    // Copies every table that reads. kSalvageNothingReadable (as a code of
    // its own) when not even the root's descriptors read.
    ResultCode Run(bool* nothingReadable);

  private:
    // The data block numbers of a table (0: a hole); `lost` marks entries
    // whose map block cannot be read.
    void ReadMap(std::uint16_t table, const std::uint8_t* d, std::uint32_t count,
                 std::vector<BlockNumber>* numbers, std::vector<bool>* lost, SalvageTable& info);
    ResultCode CopyTable(std::uint16_t table, const std::uint8_t* d, SalvageTable& info);

    DataFile& source_;
    SalvageOutput& out_;
    const SalvageOptions& options_;
    SalvageReport& report_;
    std::vector<std::int16_t> owners_;  // per block of the damaged file: the table index in report
};

void ContainerCopy::ReadMap(std::uint16_t table, const std::uint8_t* d, std::uint32_t count,
                            std::vector<BlockNumber>* numbers, std::vector<bool>* lost,
                            SalvageTable& info) {
    numbers->assign(count, 0);
    lost->assign(count, false);
    const std::uint32_t fileBlocks = source_.FileBlocks();
    if (d[descriptor::kIndirect] == 0) {
        for (std::uint32_t i = 0; i < count && i < kDirectSlots; ++i) {
            (*numbers)[i] = Load16(d + descriptor::kSlots + 2 * i) & kBlockNumberMask;
        }
        return;
    }
    for (std::uint32_t s = 0; s * kIndexEntries < count && s < kDirectSlots; ++s) {
        const std::uint32_t first = s * kIndexEntries;
        const std::uint32_t end = std::min<std::uint32_t>(count, first + kIndexEntries);
        const BlockNumber map = Load16(d + descriptor::kSlots + 2 * s) & kBlockNumberMask;
        if (map == 0) continue;  // every entry a hole
        BlockRef ref(source_);
        ResultCode r = map >= fileBlocks ? kReadFailed : 0;
        if (r == 0) r = source_.LoadMapBlock(table, static_cast<std::uint16_t>(s), map, ref.Out());
        if (r != 0) {
            for (std::uint32_t i = first; i < end; ++i) (*lost)[i] = true;
            info.note += Printf("index block %ld (block %ld) cannot be read; ",
                                static_cast<long>(s), static_cast<long>(map));
            continue;
        }
        for (std::uint32_t i = first; i < end; ++i) {
            (*numbers)[i] = Load16(ref.data() + 2 * (i - first)) & kBlockNumberMask;
        }
    }
}

ResultCode ContainerCopy::CopyTable(std::uint16_t table, const std::uint8_t* d,
                                    SalvageTable& info) {
    const std::uint32_t count = info.blocks;
    std::vector<BlockNumber> numbers;
    std::vector<bool> mapLost;
    ReadMap(table, d, count, &numbers, &mapLost, info);

    std::uint16_t number = table;
    ResultCode r = out_.CreateTable(&number, info.type, info.subtype);
    if (r != 0) return r;

    const std::uint32_t fileBlocks = source_.FileBlocks();
    const std::uint32_t limit = std::min<std::uint32_t>(options_.maxOutputBlocks, kMaxFileBlocks) -
                                Reserve(options_.maxOutputBlocks);
    std::uint32_t beyond = 0, unreadable = 0, noRoom = 0;
    // `info` is the last entry of the report's tables.
    const auto self = static_cast<std::int16_t>(report_.tables.size() - 1);
    std::map<std::int16_t, std::uint32_t> sharedWith;  // blocks named by another owner too
    for (std::uint32_t i = 0; i < count; ++i) {
        const BlockNumber n = numbers[i];
        if (mapLost[i]) {
            ++unreadable;
            continue;
        }
        if (n == 0) {
            ++info.blocksKept;  // a hole reads as zeros, here as there
            continue;
        }
        if (n >= fileBlocks) {
            ++beyond;
            continue;
        }
        // Two blocks for this one and an index block it may need.
        if (std::uint32_t{out_.FileBlocks()} + 3 > limit) {
            ++noRoom;
            continue;
        }
        BlockRef from(source_);
        r = source_.GetBlock(table, static_cast<std::uint16_t>(i), from.Out());
        if (r != 0) {
            ++unreadable;
            continue;
        }
        std::int16_t& owner = owners_[n];
        if (owner != kNobody && owner != self) {
            ++info.blocksShared;
            ++sharedWith[owner];
            if (owner >= 0) ++report_.tables[static_cast<std::size_t>(owner)].blocksShared;
        } else {
            owner = self;
        }
        BlockRef to(out_);
        r = out_.ClaimBlock(table, static_cast<std::uint16_t>(i), to.Out());
        if (r != 0) return r;
        std::memcpy(to.data(), from.data(), kBlockSize);
        from.Reset();
        r = to.MarkModifiedAndRelease();
        if (r != 0) return r;
        ++info.blocksKept;
    }
    for (const auto& [owner, blocks] : sharedWith) {
        if (owner >= 0) {
            NoteLoss(report_,
                     Printf("%ld blocks of table %ld are named by table %ld too: each has its own "
                            "copy, and one of the two holds what was not its own",
                            blocks, table, report_.tables[static_cast<std::size_t>(owner)].number));
        } else {
            NoteLoss(report_, Printf("%ld blocks of table %ld are also blocks of the file's "
                                     "structure (header, directory or index blocks): their copies "
                                     "are kept",
                                     blocks, table));
        }
    }
    if (beyond) info.note += Printf("%ld blocks lie beyond the end of the file; ", beyond);
    if (unreadable) info.note += Printf("%ld blocks cannot be read; ", unreadable);
    if (noRoom) info.note += Printf("%ld blocks found no room in the new file; ", noRoom);
    info.blocksLost = beyond + unreadable + noRoom;

    r = out_.SetTableBlockCount(table, static_cast<std::uint16_t>(count));
    // The record size and the bytes used in the last block, as the damaged
    // file has them when they describe a content the record layer reads.
    const std::uint16_t recordSize = Load16(d + descriptor::kRecordSize);
    std::uint16_t lastUsed = Load16(d + descriptor::kLastBlockUsed);
    if (recordSize != 0 && std::uint32_t{lastUsed} * recordSize > kBlockSize) lastUsed = 0;
    if (r == 0) r = out_.SetTableRecordSize(table, recordSize);
    if (r == 0) r = out_.SetTableLastBlockUsed(table, lastUsed);
    return r;
}

ResultCode ContainerCopy::Run(bool* nothingReadable) {
    *nothingReadable = false;
    const std::uint32_t fileBlocks = source_.FileBlocks();
    owners_.assign(std::min<std::uint32_t>(fileBlocks, kMaxFileBlocks), kNobody);

    // The blocks of the structure: header, root, directory and index blocks.
    std::uint8_t directory[kDescriptorSize];
    if (source_.ReadTableDescriptor(kDirectoryTable, directory) != 0) {
        *nothingReadable = true;
        return 0;
    }
    if (!owners_.empty()) owners_[0] = -2;
    for (std::uint32_t k = 0; k < kDirectSlots; ++k) {
        const BlockNumber n = Load16(directory + descriptor::kSlots + 2 * k) & kBlockNumberMask;
        if (n != 0 && n < owners_.size()) owners_[n] = -2;
    }

    for (std::uint16_t table = 2; table < kTableCount; ++table) {
        std::uint8_t d[kDescriptorSize];
        if (source_.ReadTableDescriptor(table, d) != 0) {
            // The root's descriptors read (above), so this is a later
            // directory block: its eight tables are lost together.
            NoteLoss(report_,
                     Printf("directory block %ld cannot be read: tables %ld to %ld are lost",
                            table / 8, table, table / 8 * 8 + 7));
            table = static_cast<std::uint16_t>(table / 8 * 8 + 7);
            continue;
        }
        if (d[descriptor::kTableType] == 0) continue;
        SalvageTable info;
        info.number = table;
        info.type = d[descriptor::kTableType];
        info.subtype = d[descriptor::kTableSubtype];
        info.blocks = Load16(d + descriptor::kBlockCount);
        const bool indirect = d[descriptor::kIndirect] != 0;
        if (info.blocks > kMaxTableBlocks || d[descriptor::kIndirect] > 1 ||
            (!indirect && info.blocks > kDirectSlots)) {
            info.lost = true;
            info.note = Printf("its descriptor is damaged (%ld blocks, map flag %ld)",
                               static_cast<long>(info.blocks), d[descriptor::kIndirect]);
            ++report_.tablesLost;
            NoteLoss(report_, Printf("table %ld is lost: ", table) + info.note);
            report_.tables.push_back(std::move(info));
            continue;
        }
        if (indirect) {
            for (std::uint32_t s = 0; s * kIndexEntries < info.blocks; ++s) {
                const BlockNumber n = Load16(d + descriptor::kSlots + 2 * s) & kBlockNumberMask;
                if (n != 0 && n < owners_.size() && owners_[n] == kNobody) owners_[n] = -2;
            }
        }
        report_.tables.push_back(info);
        SalvageTable& kept = report_.tables.back();
        const ResultCode r = CopyTable(table, d, kept);
        if (r != 0) return r;
        ++report_.tablesKept;
        report_.blocksLost += kept.blocksLost;
        if (kept.blocksLost) {
            NoteLoss(report_, Printf("table %ld: %ld of its %ld blocks are lost (", table,
                                     kept.blocksLost, kept.blocks) +
                                  kept.note.substr(0, kept.note.size() - 2) + ")");
        }
    }
    for (const SalvageTable& t : report_.tables) report_.blocksShared += t.blocksShared;
    return 0;
}

// Fills the new file from the damaged one inside both files' accesses.
ResultCode FillOutput(DataFile& source, SalvageOutput& out, const SalvageOptions& options,
                      SalvageReport& report, bool* nothingReadable) {
    std::uint8_t signature[header::kAppSignatureSize] = {};
    std::uint8_t app[header::kAppAreaSize] = {};
    ResultCode r = source.GetAppSignature(signature);
    if (r == 0) r = source.GetAppHeader(app, sizeof app);
    if (r != 0) return r;
    r = out.SetAppSignature(signature);
    if (r != 0) return r;
    CopyHeaderExtras(source.WorkingHeader(), out.HeaderForCopy());
    report.signatureOk = std::memcmp(signature, kTallysetSignature, sizeof signature) == 0;
    report.formatVersion = Load16(app + appheader::kFormatVersion);

    r = ContainerCopy(source, out, options, report).Run(nothingReadable);
    if (r != 0 || *nothingReadable) return r;
    if (report.signatureOk) r = SalvageRecords(out, app, report);
    if (r == 0) r = out.SetAppHeader(app, sizeof app);
    return r;
}

// Whether the new file is sound to quillet-check: every problem it names is
// a problem, except a foreign signature that the damaged file had too.
std::string CheckOutput(Platform& platform, const std::string& path, const SalvageReport& report,
                        std::uint32_t* blocks) {
    const FileReport check = CheckFile(platform, path.c_str(), nullptr);
    *blocks = check.fileBlocks;
    if (!check.opened) return "it cannot be opened: " + check.openMeaning;
    for (const CheckProblem& p : check.problems) {
        if (p.area == "signature" && !report.signatureOk) continue;
        return p.area + ": " + p.text;
    }
    if (check.problemsNotListed > 0) return "more problems than are listed";
    return "";
}

}  // namespace

void SalvageFile(Platform& platform, const SalvageOptions& options, const std::string& outputPath,
                 SalvageReport* reportOut) {
    SalvageReport& report = *reportOut;
    report = SalvageReport{};
    report.source = options.source;
    report.output = outputPath;
    report.exitCode = 2;

    std::uint32_t attributes = 0;
    if (platform.GetPathAttributes(outputPath.c_str(), &attributes) == win32::kSuccess) {
        report.error = "\"" + outputPath + "\" exists already; it is left alone";
        return;
    }

    DataFile source(platform);
    bool created = false;
    ResultCode r = source.Open(options.source.c_str(), &created, OpenReadOnly | OpenShareRead);
    std::optional<AccessScope> sourceAccess;
    if (r == 0) r = sourceAccess.emplace(source, false).BeginResult();
    if (r != 0) {
        report.error = "the file cannot be read (" + std::to_string(r) + "): " + MeaningOfCode(r);
        return;
    }
    report.sourceBlocks = source.FileBlocks();

    bool nothingReadable = false;
    bool outputCreated = false;
    {
        SalvageOutput out(platform);
        r = out.Open(outputPath.c_str(), &outputCreated, OpenShareRead);
        if (r == 0 && !outputCreated) {
            out.Close();
            report.error =
                "\"" + outputPath + "\" appeared while the salvage began; it is left alone";
            return;
        }
        if (r == 0) {
            AccessScope access(out, true);
            r = access.BeginResult();
            if (r == 0) {
                const ResultCode filled =
                    FillOutput(source, out, options, report, &nothingReadable);
                r = access.End(nothingReadable ? kDiscardAccess : filled);
                if (nothingReadable) r = 0;
            }
        }
        std::uint64_t committedBytes = 0;
        if (r == 0 && !nothingReadable) {
            // A compaction that fails leaves the file as the copy's commit
            // left it, sound; only the blocks it wrote beyond that end go.
            AccessScope access(out, true);
            ResultCode compacted = access.BeginResult();
            if (compacted == 0) compacted = access.End(out.CompactFile());
            report.compacted = compacted == 0 || compacted == kCompactNothingToGain;
            committedBytes = std::uint64_t{out.FileBlocks()} * kBlockSize;
        }
        out.Close();
        if (r == 0 && !nothingReadable && !report.compacted) {
            std::unique_ptr<File> file;
            std::uint64_t reached = 0;
            if (platform.OpenFile(outputPath.c_str(), FileAccess::kReadWrite, FileShare::kNone,
                                  FileDisposition::kOpenExisting, &file) != win32::kSuccess ||
                file->Seek(committedBytes, &reached) != win32::kSuccess ||
                reached != committedBytes || file->SetEndOfFile() != win32::kSuccess) {
                r = kWriteFailed;
            }
        }
    }
    sourceAccess->End(kDiscardAccess);  // only read
    source.Close();

    auto fail = [&](std::string why) {
        if (outputCreated) platform.RemoveFile(outputPath.c_str());
        report.error = std::move(why);
        report.exitCode = 2;
    };
    if (r != 0) {
        fail("the new file could not be written (" + std::to_string(r) + "): " + MeaningOfCode(r));
        return;
    }
    if (nothingReadable) {
        fail("no table of the file can be read: its root block or directory is lost");
        return;
    }
    const Win32Error access = platform.CopyAccess(options.source.c_str(), outputPath.c_str());
    if (access != win32::kSuccess) {
        fail("the new file could not be given the file's access");
        return;
    }
    const std::string unsound = CheckOutput(platform, outputPath, report, &report.outputBlocks);
    if (!unsound.empty()) {
        fail("the new file was not sound and was removed: " + unsound);
        return;
    }
    report.exitCode = report.anythingLost() ? 1 : 0;
}

}  // namespace quillet

// quillet salvage on sample files: a sound file of every format comes back
// whole (exit 0); one damaged variant per kind of damage comes back with every
// list the damage did not touch identical (header record, column definitions,
// the other chunks and every item), the records before each break kept, a new
// file that quillet-check finds sound and that converts, and the damaged file
// unchanged. The figures of the damaged variants are printed.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "check/FileReport.h"
#include "check/TextReport.h"
#include "container/DataFile.h"
#include "convert/ConversionFile.h"
#include "convert/ListSchema.h"
#include "platform/LittleEndian.h"
#include "records/ChunkedTable.h"
#include "records/RecordList.h"
#include "records/TableBuffer.h"
#include "salvage/Salvage.h"
#include "tests/check/JsonRead.h"
#include "tests/support/EngineTestUtil.h"
#include "tests/support/TableEdit.h"
#include "tests/support/TempDir.h"
#include "tools/SampleBuilder.h"

namespace quillet {
namespace {

using testing::JsonReader;
using testing::JsonValue;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;
using Bytes = std::vector<std::uint8_t>;

// The records of a packed chain, up to its end or its first bad length.
std::vector<WordImage> Records(const std::uint8_t* data, std::size_t size) {
    std::vector<WordImage> out;
    std::size_t at = 0;
    while (at + 2 <= size) {
        const std::size_t words = Load16(data + at);
        // Each record starts with its own length in words, the length word included, so a record
        // whose first word is 3 takes 6 bytes and the next starts 6 bytes on. A zero count or a
        // record running past size ends the walk, so the result is the prefix of readable records.
        if (words == 0 || at + 2 * words > size) break;
        WordImage image(words);
        std::memcpy(image.data(), data + at, 2 * words);
        out.push_back(std::move(image));
        at += 2 * words;
    }
    return out;
}

// The decoded content of a table, read through the record layer's buffer.
Bytes TableContent(DataFile& file, std::uint16_t table, bool chunked) {
    TableBuffer buffer(chunked ? kChunkedTableType : kRecordTableType,
                       chunked ? kChunkedTableSubtype : kRecordTableSubtype, 2);
    buffer.SetInverted(chunked);
    Bytes out;
    // On a failed bind or load the result stays empty and Unbind runs either way; callers compare
    // that empty content like any other, so a table that cannot be read shows up as a mismatch.
    if (buffer.BindOpen(file, table) == 0 && buffer.Load() == 0) {
        out.assign(buffer.Data(), buffer.Data() + buffer.Size());
    }
    buffer.Unbind();
    return out;
}

// Chunks 1 to 5 of a list's content as records.
std::vector<std::vector<WordImage>> Chunks(const Bytes& content) {
    std::vector<std::vector<WordImage>> chunks(kListTableChunks);
    std::size_t at = 0;
    for (int k = 0; k < kListTableChunks && at + 4 <= content.size(); ++k) {
        const std::uint32_t length = Load32(content.data() + at);
        // Each chunk starts with a 32-bit length that counts its own four bytes; a length under 4
        // or one running past the content stops the walk and leaves this and every later chunk
        // empty.
        if (length < 4 || at + length > content.size()) break;
        // Chunks before kHeaderChunk are stepped over but left empty.
        if (k >= kHeaderChunk)
            chunks[static_cast<std::size_t>(k)] = Records(content.data() + at + 4, length - 4);
        // The next chunk starts at the length rounded up to a multiple of 4: a length of 13 gives
        // (12 / 4 + 1) * 4 = 16, and a length of 16 stays 16.
        at += 4 * ((length - 1) / 4 + 1);
    }
    return chunks;
}

// What the salvage comparison reads from one file: the list index table's number and records, and,
// keyed by table number, the chunks as records of every table whose descriptor type byte is 7.
struct FileLists {
    std::uint16_t indexTable = 0;
    std::vector<WordImage> index;
    std::map<std::uint16_t, std::vector<std::vector<WordImage>>> lists;  // chunked tables
};

// Returns an empty FileLists when the file cannot be opened read-only or accessed; the access is
// ended with kDiscardAccess.
FileLists ReadLists(const std::string& path) {
    FileLists out;
    DataFile file(Platform::Default());
    bool created = false;
    if (file.Open(path.c_str(), &created, OpenReadOnly) != 0) return out;
    if (file.BeginAccess(false) == 0) {
        std::uint8_t app[appheader::kSize] = {};
        file.GetAppHeader(app, sizeof app);
        // The list index table's number is the 16-bit word at appheader::kListIndexTable in the
        // application header.
        out.indexTable = Load16(app + appheader::kListIndexTable);
        const Bytes index = TableContent(file, out.indexTable, false);
        out.index = Records(index.data(), index.size());
        // Tables from 2 up are tried; one whose descriptor cannot be read, or whose type byte is
        // not 7, is skipped, so a list whose table type was changed drops out of lists.
        for (std::uint16_t t = 2; t < kTableCount; ++t) {
            std::uint8_t d[kDescriptorSize];
            if (file.ReadTableDescriptor(t, d) != 0 || d[descriptor::kTableType] != 7) continue;
            out.lists[t] = Chunks(TableContent(file, t, true));
        }
        file.EndAccess(kDiscardAccess);
    }
    file.Close();
    return out;
}

// Each index record is read as a PropertyRecord and its kEntryListTable short is collected when
// present and nonzero; in the damage test a table that no index entry names counts as absent.
std::set<std::uint16_t> NamedTables(const std::vector<WordImage>& index) {
    std::set<std::uint16_t> named;
    for (const WordImage& e : index) {
        PropertyRecord r(Platform::Default());
        // MakeView takes a writable pointer, so the view is made over a copy of the const record.
        WordImage copy = e;
        r.MakeView(copy.data());
        std::uint16_t t = 0;
        if (r.GetShort(kEntryListTable, &t) && t != 0) named.insert(t);
    }
    return named;
}

// A list of the summary as chunks 1 to 5.
std::vector<std::vector<WordImage>> Expected(const SampleList& l) {
    // c[0] stays empty, like the chunks that Chunks skips before kHeaderChunk; the header record
    // alone fills chunk 1, and columns, chunk3, chunk4 and items fill chunks 2 to 5, the layout a
    // whole list read back must match.
    std::vector<std::vector<WordImage>> c(kListTableChunks);
    c[1] = {l.header};
    c[2] = l.columns;
    c[3] = l.chunk3;
    c[4] = l.chunk4;
    c[5] = l.items;
    return c;
}

// Counts the leading records that are equal in both; it stops at the first difference, so one
// changed record hides every later match, and an empty side gives 0.
std::size_t CommonPrefix(const std::vector<WordImage>& a, const std::vector<WordImage>& b) {
    std::size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
    return n;
}

// A damaged variant: what to break, and which lists it touches.
struct Damage {
    // Names the variant in traces, printed figures, and the names of the sample and output files.
    const char* name;
    // Applies the damage; returns the tables of the lists it touches, and
    // per touched table the content byte where the damage starts (for the
    // records before the break; SIZE_MAX when there is no break to count).
    std::function<void(const std::string& path, const SampleSummary& s,
                       std::map<std::uint16_t, std::size_t>* touched)>
        apply;
    // For a broken list index: the entries before the break.
    std::int32_t indexEntriesBefore = -1;
    // Passed to Build as SampleOptions::archiveBytes; the cut-short variant sets 0.
    std::int64_t archiveBytes = 6000;  // of the sample
};

class SalvageTest : public ::testing::Test {
  protected:
    // The seed is fixed at 11 for both the sample and its clock, so one format and list count give
    // the same sample each run; a failed build is reported, but the path is still returned.
    std::string Build(int format, const std::string& name, SampleSummary* s, int lists = 12,
                      std::int64_t archiveBytes = 6000) {
        SampleOptions o;
        o.format = format;
        o.seed = 11;
        o.lists = lists;
        o.items = 40;
        o.depth = 3;
        o.archiveBytes = archiveBytes;
        o.keepItemImages = true;
        SampleClockPlatform clock(Platform::Default(), o.seed);
        const std::string path = dir_.File(name);
        EXPECT_EQ(BuildSample(clock, o, path.c_str(), s), 0);
        return path;
    }

    struct Run {
        // Stays -1 unless RunSalvage returned.
        int exit = -1;
        JsonValue json;
        std::string text;
    };
    Run Salvage(const std::string& source, const std::string& output) {
        SalvageOptions o;
        o.source = source;
        o.output = output;
        // JSON output is requested so the report can be checked field by field; the parsed
        // exitCode must equal the returned exit code.
        o.json = true;
        std::ostringstream out, err;
        Run r;
        r.exit = RunSalvage(Platform::Default(), o, out, err);
        bool ok = false;
        r.json = JsonReader(out.str()).Read(&ok);
        EXPECT_TRUE(ok) << out.str();
        EXPECT_EQ(r.json["exitCode"].number, r.exit);
        return r;
    }

    // The new file is sound to quillet-check and converts one step down.
    void ExpectSoundAndConverts(const std::string& out, int format) {
        const FileReport check = CheckFile(Platform::Default(), out.c_str(), nullptr);
        EXPECT_EQ(check.ExitCode(), 0)
            << (check.problems.empty() ? std::string("") : check.problems[0].text);
        // Formats below 4 are only checked; formats 4 and 5 are also converted to format - 1
        // beside the new file, and the converted file is checked too.
        if (format < 4) return;
        ConversionFile conversion(Platform::Default());
        const std::string converted = out + ".converted";
        EXPECT_EQ(conversion.Convert(converted.c_str(), format - 1, out.c_str()), 0);
        const FileReport after = CheckFile(Platform::Default(), converted.c_str(), nullptr);
        EXPECT_EQ(after.ExitCode(), 0);
    }

    // Returns the table's block at index with kBlockNumberMask applied, or 0 when the file cannot
    // be opened or accessed; the cut-short variant treats 0 as the end of a table's blocks.
    std::uint16_t BlockOf(const std::string& path, std::uint16_t table, std::uint16_t index) {
        DataFile file(Platform::Default());
        bool created = false;
        BlockNumber n = 0;
        if (file.Open(path.c_str(), &created, OpenReadOnly) == 0 && file.BeginAccess(false) == 0) {
            file.GetBlockNumber(table, index, &n);
            file.EndAccess(kDiscardAccess);
        }
        file.Close();
        return n & kBlockNumberMask;
    }

    TempDir dir_;
};

TEST_F(SalvageTest, ASoundFileOfEveryFormatComesBackWholeWithExitZero) {
    // Formats 5, 4 and 3 in turn, each built as its own file.
    for (int format : {5, 4, 3}) {
        SCOPED_TRACE(format);
        SampleSummary s;
        const std::string path = Build(format, "sound" + std::to_string(format) + ".qdx", &s);
        // The new file gets the file's access, here read-only for its owner and
        // group (on POSIX; a new file on Windows takes its folder's).
        namespace fs = std::filesystem;
        // Marked maybe_unused because on Windows the permissions are neither set nor compared.
        [[maybe_unused]] const fs::perms access = fs::perms::owner_read | fs::perms::group_read;
#ifndef _WIN32
        fs::permissions(path, access);
#endif
        const Bytes before = ReadFileBytes(path);
        // The default name: the source's stem with " Salvaged" before the extension, in the same
        // folder.
        const std::string out = dir_.File("sound" + std::to_string(format) + " Salvaged.qdx");
        const Run r = Salvage(path, "");  // the default name beside the file
        // On failure, the number of losses reported is printed.
        EXPECT_EQ(r.exit, 0) << r.json["losses"].items.size();
        // The source must read back byte for byte as it was before the run.
        EXPECT_EQ(ReadFileBytes(path), before);
        std::string problem;
        EXPECT_EQ(VerifySample(Platform::Default(), out.c_str(), s, &problem), 0) << problem;
        ExpectSoundAndConverts(out, format);
        // Both counts must cover every list and item of the sample, so nothing was dropped.
        EXPECT_EQ(r.json["listsKept"].number, static_cast<std::int64_t>(s.lists.size()));
        std::int64_t items = 0;
        for (const SampleList& l : s.lists) items += l.itemCount;
        EXPECT_EQ(r.json["itemsKept"].number, items);
#ifndef _WIN32
        EXPECT_EQ(fs::status(out).permissions() & fs::perms::all, access);
#endif
        // A second run never replaces what the first wrote.
        const Bytes written = ReadFileBytes(out);
        // The second run exits with 2 and leaves the first output byte for byte as written.
        EXPECT_EQ(Salvage(path, "").exit, 2);
        EXPECT_EQ(ReadFileBytes(out), written);
    }
}

// A record whose last field has a type the field walk does not define ends
// its walk there by rule: the file is sound (with a note), and the salvage
// keeps the record and every list after it.
TEST_F(SalvageTest, ARecordEndingInAnUndefinedFieldTypeIsKept) {
    SampleSummary s;
    const std::string path = Build(5, "oddity.qdx", &s);
    // The edit grows the list index's first record by one word: the first word is that record's
    // length in words, two bytes go in at its end (byte 2 * length), and the length is raised by
    // one. A 10-word record gets them at byte 20 and becomes 11 words.
    ASSERT_EQ(testing::EditTableContent(path, s.listIndexTable, false,
                                        [](Bytes& c) {
                                            const std::uint16_t length = Load16(c.data());
                                            c.insert(c.begin() + 2 * length, {0x05, 0x20});
                                            Store16(c.data(),
                                                    static_cast<std::uint16_t>(length + 1));
                                        }),
              0);
    const Run r = Salvage(path, "");
    EXPECT_EQ(r.exit, 0) << r.json["losses"].items.size();
    EXPECT_EQ(r.json["listsKept"].number, static_cast<std::int64_t>(s.lists.size()));
    // No output path was given, so the new file carries the default name.
    ExpectSoundAndConverts(dir_.File("oddity Salvaged.qdx"), 5);
}

TEST_F(SalvageTest, EveryKindOfDamageKeepsWhatItDidNotTouchAndTheRecordsBeforeEachBreak) {
    // Fills one 512-byte block with bytes from a seeded SampleRandom, so each variant is damaged
    // the same way each run. An ASSERT failing here returns only from this lambda; the loop below
    // checks HasFatalFailure after each apply.
    auto patchBlock = [](const std::string& path, std::uint32_t block, std::uint32_t seed) {
        Bytes all = ReadFileBytes(path);
        ASSERT_LE((block + 1) * 512u, all.size());
        SampleRandom r(seed);
        for (std::size_t i = 0; i < 512; ++i)
            all[block * 512u + i] = static_cast<std::uint8_t>(r.Next());
        ASSERT_TRUE(WriteFileBytes(path, all));
    };
    const std::vector<Damage> damages = {
        {"the list index's chain broken",
         [](const std::string& path, const SampleSummary& s,
            std::map<std::uint16_t, std::size_t>*) {
             DataFile file(Platform::Default());
             bool created = false;
             ASSERT_EQ(file.Open(path.c_str(), &created, 0), 0);
             ASSERT_EQ(file.BeginAccess(true), 0);
             TableBuffer b(kRecordTableType, kRecordTableSubtype, 2);
             ASSERT_EQ(b.BindOpen(file, s.listIndexTable), 0);
             ASSERT_EQ(b.Load(), 0);
             std::size_t at = 0;
             // Steps over the first four records by their word counts, so at is the offset of the
             // fifth; a zero length written there ends the chain after four entries, matching
             // indexEntriesBefore 4 below. No list is marked touched, so every list must come back
             // identical.
             for (int k = 0; k < 4; ++k) at += 2 * Load16(b.Data() + at);
             const std::uint8_t zero[2] = {0, 0};
             ASSERT_TRUE(b.Write(zero, static_cast<std::int32_t>(at), 2));
             ASSERT_EQ(b.Save(), 0);
             b.Unbind();
             ASSERT_EQ(file.EndAccess(0), 0);
         },
         4},
        {"a list's table of the wrong kind",
         [](const std::string& path, const SampleSummary& s,
            std::map<std::uint16_t, std::size_t>* touched) {
             DataFile file(Platform::Default());
             bool created = false;
             ASSERT_EQ(file.Open(path.c_str(), &created, 0), 0);
             ASSERT_EQ(file.BeginAccess(true), 0);
             // The result of SetTableType goes to EndAccess; the table's type becomes 3, not the 7
             // that ReadLists looks for, and SIZE_MAX marks the list with no records before a
             // break to count.
             ASSERT_EQ(file.EndAccess(file.SetTableType(s.lists[2].table, 3, 0)), 0);
             (*touched)[s.lists[2].table] = SIZE_MAX;
         }},
        {"a block of one list overwritten",
         [&](const std::string& path, const SampleSummary& s,
             std::map<std::uint16_t, std::size_t>* touched) {
             const SampleList& l = s.lists[1];
             // A block in the middle of the list: inside its items.
             std::uint16_t count = 0;
             {
                 DataFile file(Platform::Default());
                 bool created = false;
                 ASSERT_EQ(file.Open(path.c_str(), &created, OpenReadOnly), 0);
                 ASSERT_EQ(file.BeginAccess(false), 0);
                 std::uint8_t d[kDescriptorSize];
                 ASSERT_EQ(file.ReadTableDescriptor(l.table, d), 0);
                 // The block count comes from the list's table descriptor.
                 count = Load16(d + descriptor::kBlockCount);
                 file.EndAccess(kDiscardAccess);
             }
             // At least three blocks keep the middle one away from the first and the last: 3
             // blocks give index 1, and 6 give index 3.
             ASSERT_GE(count, 3);
             const std::uint16_t index = count / 2;
             // The damage is taken to start at index * 512 content bytes, so for index 3, records
             // ending after byte 1536 are not expected back.
             patchBlock(path, BlockOf(path, l.table, index), 99);
             (*touched)[l.table] = index * 512u;
         }},
        {"the file cut short",
         [&](const std::string& path, const SampleSummary& s,
             std::map<std::uint16_t, std::size_t>* touched) {
             // Cut a quarter of the blocks, but none of the root, directory
             // or index blocks, so that the tables still read.
             Bytes all = ReadFileBytes(path);
             // A file of 40 blocks keeps 30, unless the root or a block the root names lies at or
             // beyond that.
             std::uint32_t blocks = static_cast<std::uint32_t>(all.size() / 512);
             std::uint32_t keep = blocks * 3 / 4;
             // The masked word at byte 156 is the root block number, as its use for root below
             // shows; keep always goes past it.
             keep = std::max<std::uint32_t>(keep, (Load16(all.data() + 156) & 0x7FFF) + 1);
             const std::size_t root = 512u * (Load16(all.data() + 156) & 0x7FFF);
             // keep also goes past each of the 24 masked words from root + 16, the blocks the root
             // names.
             for (int k = 0; k < 24; ++k) {
                 keep = std::max<std::uint32_t>(
                     keep, (Load16(all.data() + root + 16 + 2 * k) & 0x7FFFu) + 1u);
             }
             // There must be blocks left to cut.
             ASSERT_LT(keep, blocks);
             for (const SampleList& l : s.lists) {
                 // Walks each list's blocks in order; the first one at or beyond keep marks where
                 // the content breaks, at i * 512. A list whose blocks are all kept stays
                 // untouched and must come back whole; a 0 from BlockOf ends the walk.
                 for (std::uint16_t i = 0;; ++i) {
                     const std::uint16_t n = BlockOf(path, l.table, i);
                     if (n == 0) break;
                     if (n >= keep) {
                         (*touched)[l.table] = i * 512u;
                         break;
                     }
                 }
             }
             all.resize(512u * keep);
             ASSERT_TRUE(WriteFileBytes(path, all));
         },
         -1, 0},
        {"a block named by two tables",
         [](const std::string& path, const SampleSummary& s,
            std::map<std::uint16_t, std::size_t>*) {
             // The list index's first block becomes the first block of a list.
             Bytes all = ReadFileBytes(path);
             // Both tables are kept below 8 so that, at 64 bytes per entry, both entries lie in
             // the 512-byte root block; the two bytes at offset 16 of the list's entry are copied
             // over those of the list index. No list is marked, and indexEntriesBefore 0 counts no
             // index entries.
             const std::size_t root = 512u * (Load16(all.data() + 156) & 0x7FFF);
             ASSERT_LT(s.listIndexTable, 8);
             ASSERT_LT(s.lists[0].table, 8);
             std::memcpy(all.data() + root + s.listIndexTable * 64 + 16,
                         all.data() + root + s.lists[0].table * 64 + 16, 2);
             ASSERT_TRUE(WriteFileBytes(path, all));
         },
         0},
        {"a damaged directory block",
         [&](const std::string& path, const SampleSummary& s,
             std::map<std::uint16_t, std::size_t>* touched) {
             const Bytes all = ReadFileBytes(path);
             const std::size_t root = 512u * (Load16(all.data() + 156) & 0x7FFF);
             // The second masked word after root + 16 names the block patched here.
             const std::uint16_t block = Load16(all.data() + root + 16 + 2) & 0x7FFF;
             ASSERT_NE(block, 0);
             patchBlock(path, block, 5);
             for (const SampleList& l : s.lists) {
                 // The lists in tables 8 to 15 are taken to be described by that block and are
                 // marked with nothing to count; at least one must exist, or the variant tests
                 // nothing.
                 if (l.table >= 8 && l.table < 16) (*touched)[l.table] = SIZE_MAX;
             }
             ASSERT_FALSE(touched->empty());
         }},
    };

    // Totals over every variant and format, printed at the end.
    std::int64_t untouched = 0, identical = 0, before = 0, kept = 0;
    for (const Damage& d : damages) {
        // Each variant runs on formats 5 and 4; format 3 has its own test below.
        for (const int format : {5, 4}) {
            SCOPED_TRACE(std::string(d.name) + ", format " + std::to_string(format));
            SampleSummary s;
            const std::string path =
                Build(format, std::string(d.name) + std::to_string(format) + ".qdx", &s, 12,
                      d.archiveBytes);
            // The lists are read before the damage, as the reference for the records expected
            // before each break.
            const FileLists sound = ReadLists(path);
            std::map<std::uint16_t, std::size_t> touched;
            d.apply(path, s, &touched);
            // A fatal failure inside apply ends only that lambda, so the test stops here rather
            // than salvage a half-damaged file.
            if (HasFatalFailure()) return;
            const Bytes damaged = ReadFileBytes(path);
            // quillet-check points to the salvage for a damaged file.
            EXPECT_NE(ReportToText(Platform::Default(),
                                   CheckFile(Platform::Default(), path.c_str(), nullptr))
                          .find("quillet salvage"),
                      std::string::npos);
            const std::string out =
                dir_.File(std::string(d.name) + std::to_string(format) + " out.qdx");
            const Run r = Salvage(path, out);
            // Exit 1 for a file salvaged with losses; on failure, the report's error is printed.
            EXPECT_EQ(r.exit, 1) << r.json["error"].Ascii();
            EXPECT_EQ(ReadFileBytes(path), damaged) << "the damaged file changed";
            EXPECT_FALSE(r.json["losses"].items.empty());
            ExpectSoundAndConverts(out, format);

            const FileLists got = ReadLists(out);
            const std::set<std::uint16_t> named = NamedTables(got.index);
            std::int64_t untouchedHere = 0, identicalHere = 0, beforeHere = 0, keptHere = 0;
            for (const SampleList& l : s.lists) {
                const auto found = got.lists.find(l.table);
                // A list counts as present only if its chunked table was read back and the new
                // index names it.
                const bool present = found != got.lists.end() && named.count(l.table) != 0;
                const auto t = touched.find(l.table);
                // An untouched list counts toward untouched, and toward identical only if all its
                // chunks match the summary.
                if (t == touched.end()) {
                    ++untouchedHere;
                    if (present && found->second == Expected(l)) ++identicalHere;
                    continue;
                }
                // SIZE_MAX lists are left out of both figures.
                if (t->second == SIZE_MAX) continue;
                // The records of each chunk that end before the damage.
                const auto& original = sound.lists.at(l.table);
                // The records that end before the damage, by their offsets in
                // the sound file's content (chunk 0 takes 20 bytes).
                std::vector<std::vector<WordImage>> expect(kListTableChunks);
                {
                    // Offsets follow the layout that Chunks reads: each chunk adds its 4-byte
                    // length word and its records' bytes, then rounds up to 4. With damage at byte
                    // 1024 and a 30-byte header record, at goes 20, 24, 54, so that record is
                    // expected, and the chunk ends at 56.
                    std::size_t at = 4 + 16;  // chunk 0: its length word and 16 bytes
                    for (int k = 1; k < kListTableChunks; ++k) {
                        at += 4;
                        for (const WordImage& rec : original[static_cast<std::size_t>(k)]) {
                            at += 2 * rec.size();
                            // A record is expected only if it ends at or before the damage offset;
                            // later chunks start further on still, so once one breaks, they expect
                            // none.
                            if (at > t->second) break;
                            expect[static_cast<std::size_t>(k)].push_back(rec);
                        }
                        at = (at + 3) / 4 * 4;
                    }
                }
                for (int k = 1; k < kListTableChunks; ++k) {
                    const auto& want = expect[static_cast<std::size_t>(k)];
                    beforeHere += static_cast<std::int64_t>(want.size());
                    if (present) {
                        // Only the leading matching records count as kept; any records read back
                        // after them are ignored.
                        keptHere += static_cast<std::int64_t>(
                            CommonPrefix(found->second[static_cast<std::size_t>(k)], want));
                    }
                }
            }
            // Variants that break the list index add its entries before the break, and kept is
            // capped at that number, so entries read back past the break add nothing.
            if (d.indexEntriesBefore >= 0) {
                beforeHere += d.indexEntriesBefore;
                keptHere += static_cast<std::int64_t>(
                    std::min<std::size_t>(CommonPrefix(got.index, sound.index),
                                          static_cast<std::size_t>(d.indexEntriesBefore)));
            }
            std::printf(
                "[salvage] %-34s format %d: untouched lists identical %lld of %lld, records "
                "before the break kept %lld of %lld\n",
                d.name, format, static_cast<long long>(identicalHere),
                static_cast<long long>(untouchedHere), static_cast<long long>(keptHere),
                static_cast<long long>(beforeHere));
            // Each variant and format must meet both figures in full; the totals are only printed.
            EXPECT_EQ(identicalHere, untouchedHere);
            EXPECT_EQ(keptHere, beforeHere);
            untouched += untouchedHere;
            identical += identicalHere;
            before += beforeHere;
            kept += keptHere;
        }
    }
    // A figure with nothing to count prints as 100 %.
    std::printf(
        "[salvage] all damages: untouched lists identical %lld of %lld (%.1f %%), records "
        "before the breaks kept %lld of %lld (%.1f %%)\n",
        static_cast<long long>(identical), static_cast<long long>(untouched),
        untouched ? 100.0 * identical / untouched : 100.0, static_cast<long long>(kept),
        static_cast<long long>(before), before ? 100.0 * kept / before : 100.0);
}

TEST_F(SalvageTest, FormatThreeDropsTheListWhoseItemTableIsLostAndKeepsTheOthers) {
    SampleSummary s;
    // Six lists in format 3, whose list tables are read with chunked false.
    const std::string path = Build(3, "three.qdx", &s, 6);
    std::map<std::uint16_t, Bytes> items;  // the item tables' contents before the damage
    {
        DataFile file(Platform::Default());
        bool created = false;
        ASSERT_EQ(file.Open(path.c_str(), &created, 0), 0);
        ASSERT_EQ(file.BeginAccess(true), 0);
        // Each list's content is saved before the second list's table type is changed to 9, so the
        // others can be compared byte for byte afterwards.
        for (const SampleList& l : s.lists) items[l.table] = TableContent(file, l.table, false);
        ASSERT_EQ(file.EndAccess(file.SetTableType(s.lists[1].table, 9, 1)), 0);
    }
    const std::string out = dir_.File("three out.qdx");
    const Run r = Salvage(path, out);
    EXPECT_EQ(r.exit, 1);
    ExpectSoundAndConverts(out, 3);
    ASSERT_EQ(r.json["listsLost"].items.size(), 1u);
    // Exactly the damaged list is reported lost, identified by its table number.
    EXPECT_EQ(r.json["listsLost"].items[0]["table"].number, s.lists[1].table);
    EXPECT_EQ(r.json["listsKept"].number, static_cast<std::int64_t>(s.lists.size()) - 1);
    DataFile file(Platform::Default());
    bool created = false;
    ASSERT_EQ(file.Open(out.c_str(), &created, OpenReadOnly), 0);
    ASSERT_EQ(file.BeginAccess(false), 0);
    for (const SampleList& l : s.lists) {
        if (l.table != s.lists[1].table) {
            EXPECT_EQ(TableContent(file, l.table, false), items[l.table]) << l.table;
        }
    }
    file.EndAccess(kDiscardAccess);
}

TEST_F(SalvageTest, UsageAndUnreadableFilesWriteNothing) {
    SalvageOptions o;
    std::string error;
    const char* none[] = {"--json"};
    // Arguments without a source are refused.
    EXPECT_FALSE(ParseSalvageArguments(1, none, &o, &error));
    const char* args[] = {"a.qdx", "--output", "b.qdx", "--json"};
    ASSERT_TRUE(ParseSalvageArguments(4, args, &o, &error));
    EXPECT_EQ(o.source, "a.qdx");
    EXPECT_EQ(o.output, "b.qdx");
    EXPECT_TRUE(o.json);
    // The default name puts " Salvaged" before the extension, in the same folder.
    EXPECT_EQ(DefaultSalvageName(Platform::Default(), "/x/My lists.qdx"),
              "/x/My lists Salvaged.qdx");

    // Not a data file, and a file whose root block lies beyond its end.
    const std::string junk = dir_.File("junk.qdx");
    // 2048 bytes of one repeated value, not a data file: exit 2, and no file exists at the output
    // path afterwards.
    ASSERT_TRUE(WriteFileBytes(junk, Bytes(2048, 0x5A)));
    const std::string out = dir_.File("junk out.qdx");
    EXPECT_EQ(Salvage(junk, out).exit, 2);
    std::uint32_t attributes = 0;
    EXPECT_NE(Platform::Default().GetPathAttributes(out.c_str(), &attributes), win32::kSuccess);

    SampleSummary s;
    const std::string path = Build(5, "rootless.qdx", &s, 3);
    Bytes all = ReadFileBytes(path);
    // The root block word is set five blocks past the end and the header checksum is recomputed,
    // so the root's position is the only fault; the run exits with 2, reports an error and creates
    // no output.
    Store16(all.data() + 156, static_cast<std::uint16_t>(all.size() / 512 + 5));
    testing::FixHeaderChecksum(all.data());
    ASSERT_TRUE(WriteFileBytes(path, all));
    const Run r = Salvage(path, out);
    EXPECT_EQ(r.exit, 2);
    EXPECT_FALSE(r.json["error"].Ascii().empty());
    EXPECT_NE(Platform::Default().GetPathAttributes(out.c_str(), &attributes), win32::kSuccess);
}

}  // namespace
}  // namespace quillet

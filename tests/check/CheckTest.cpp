// quillet-check on sample files of every format (sound), on one damaged
// variant per kind of problem (each named in the report, and each forecast
// compared with what a real conversion of a copy gives), on a file that
// another process holds open, and on its command line. Every report is taken
// from the --json output read back, and every file is compared byte for byte
// before and after: the check never writes.

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>

#include "app/ConversionPlan.h"
#include "app/Converter.h"
#include "check/CheckCommand.h"
#include "check/FileReport.h"
#include "check/JsonWriter.h"
#include "container/DataFile.h"
#include "convert/ConversionFile.h"
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "convert/ConversionRoute.h"
#include "platform/LittleEndian.h"
#include "platform/MemoryPlatform.h"
#include "platform/ResultCodes.h"
#include "platform/Utf8Text.h"
#include "platform/WrappingPlatform.h"
#include "records/ChunkedTable.h"
#include "records/PropertyRecord.h"
#include "records/RecordList.h"
#include "tests/app/ScriptedPlatform.h"
#include "tests/check/JsonRead.h"
#include "tests/platform/ChildProcess.h"
#include "tests/support/EngineTestUtil.h"
#include "tests/support/TableEdit.h"
#include "tests/support/TempDir.h"
#include "tools/SampleBuilder.h"

namespace quillet {
namespace {

using testing::FixHeaderChecksum;
using testing::JsonReader;
using testing::JsonValue;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;
using Bytes = std::vector<std::uint8_t>;

class Captured final : public CheckOutput {
  public:
    void Out(const std::string& text) override { out += text; }
    void Err(const std::string& text) override { err += text; }
    std::string out;
    std::string err;
};

struct CheckRun {
    int exit = -1;
    std::string out;
    std::string err;
};

CheckRun RunWith(Platform& platform, const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    Captured c;
    CheckRun r;
    r.exit = RunCheck(platform, static_cast<int>(argv.size()), argv.data(), c);
    r.out = c.out;
    r.err = c.err;
    return r;
}

// The first problem whose area is `area` and whose code is `code`, or null.
const JsonValue* FindProblem(const JsonValue& file, const std::string& area, std::int64_t code) {
    for (const JsonValue& p : file["problems"].items) {
        if (p["area"].Ascii() == area && p["code"].number == code) return &p;
    }
    return nullptr;
}

std::string Problems(const JsonValue& file) {
    std::string out;
    for (const JsonValue& p : file["problems"].items) {
        out += p["area"].Ascii() + " " + std::to_string(p["code"].number) + ": " +
               p["text"].Ascii() + "\n";
    }
    return out;
}

class CheckTest : public ::testing::Test {
  protected:
    std::string Build(int format, const std::string& name, SampleSummary* summary,
                      std::uint32_t seed = 7) {
        SampleOptions o;
        o.format = format;
        o.seed = seed;
        o.lists = 5;
        o.items = 30;
        o.depth = 3;
        o.archiveBytes = 8000;
        SampleClockPlatform clock(Platform::Default(), seed);
        const std::string path = dir_.File(name);
        EXPECT_EQ(BuildSample(clock, o, path.c_str(), summary), 0);
        return path;
    }

    // Runs quillet-check --json on one file; checks that the output reads
    // back as JSON, that the exit code agrees with the report, and that the
    // file did not change.
    JsonValue CheckJson(const std::string& path, int* exit) {
        const Bytes before = ReadFileBytes(path);
        const CheckRun r = RunWith(Platform::Default(), {"--json", path});
        EXPECT_EQ(ReadFileBytes(path), before) << "the check changed " << path;
        bool ok = false;
        JsonValue doc = JsonReader(r.out).Read(&ok);
        EXPECT_TRUE(ok) << r.out;
        EXPECT_EQ(doc["files"].items.size(), 1u);
        if (doc["files"].items.empty()) return {};
        JsonValue file = doc["files"].items[0];
        EXPECT_EQ(file["exitCode"].number, r.exit);
        *exit = r.exit;
        return file;
    }

    // What the converter's own steps give on a copy of the file: the route
    // the converter chooses, then Convert as it calls it. 0 on success.
    ResultCode RealConversion(const std::string& path, std::uint16_t version) {
        const std::string copy = dir_.File("real-" + std::to_string(serial_++) + ".qdx");
        EXPECT_TRUE(WriteFileBytes(copy, ReadFileBytes(path)));
        ConversionRoute route = ConversionRoute::kInPlace;
        const ResultCode chosen =
            ChooseConversionRoute(Platform::Default(), copy.c_str(), version, &route);
        if (chosen != 0) return chosen;
        ConversionFile conversion(Platform::Default());
        const int target = version - 1;
        if (route == ConversionRoute::kInPlace) {
            return conversion.Convert(copy.c_str(), target, nullptr);
        }
        const std::string temp = copy + ".tmp";
        return conversion.Convert(temp.c_str(), target, copy.c_str());
    }

    // Changes the content of table `table` through the record layer's own
    // buffer (decoded, whatever the table's storage) and commits.
    void EditTable(const std::string& path, std::uint16_t table, bool chunked,
                   const std::function<void(Bytes&)>& edit) {
        EXPECT_EQ(testing::EditTableContent(path, table, chunked, edit), 0);
    }

    // Changes header bytes and stores a checksum that makes the header valid.
    void PatchHeader(const std::string& path, std::size_t offset, const Bytes& bytes) {
        Bytes all = ReadFileBytes(path);
        std::memcpy(all.data() + offset, bytes.data(), bytes.size());
        FixHeaderChecksum(all.data());
        ASSERT_TRUE(WriteFileBytes(path, all));
    }

    TempDir dir_;
    int serial_ = 0;
};

// Byte offset of chunk `n` in a chunked content.
std::size_t ChunkOffset(const Bytes& content, int n) {
    std::size_t offset = 0;
    for (int k = 0; k < n; ++k) offset += 4 * ((Load32(content.data() + offset) - 1) / 4 + 1);
    return offset;
}

// Byte offset of record `n` in a record list content.
std::size_t RecordOffset(const Bytes& content, int n, std::size_t start = 0) {
    std::size_t offset = start;
    for (int k = 0; k < n; ++k) offset += 2 * Load16(content.data() + offset);
    return offset;
}

const SampleEntry& ListEntry(const SampleSummary& s, int list) {
    for (const SampleEntry& e : s.entries) {
        if (e.isList && e.list == list) return e;
    }
    return s.entries.front();
}

TEST_F(CheckTest, SoundSamplesOfEveryFormatAreDescribedAndForecastAsTheConverterDoes) {
    for (int format : {3, 4, 5}) {
        for (std::uint32_t seed : {3u, 11u}) {
            SCOPED_TRACE("format " + std::to_string(format) + " seed " + std::to_string(seed));
            SampleSummary s;
            const std::string path =
                Build(format, "s" + std::to_string(format) + std::to_string(seed), &s, seed);
            int exit = -1;
            const JsonValue f = CheckJson(path, &exit);
            EXPECT_EQ(exit, 0) << Problems(f);
            EXPECT_TRUE(f["sound"].boolean);
            EXPECT_TRUE(f["problems"].items.empty()) << Problems(f);
            EXPECT_EQ(f["verdict"].Ascii(), "sound");
            EXPECT_TRUE(f["notes"].items.empty());
            EXPECT_EQ(f["formatVersion"].number, format);
            EXPECT_EQ(f["quilletVersion"].Ascii(), format == 3   ? "2.0"
                                                   : format == 4 ? "3.0"
                                                                 : "4.0");
            EXPECT_EQ(f["containerVersion"].number, 1);
            EXPECT_TRUE(f["signatureOk"].boolean);
            EXPECT_EQ(static_cast<std::uint64_t>(f["fileBytes"].number), s.fileBytes);
            EXPECT_EQ(f["fileBlocks"].number * 512, f["fileBytes"].number);
            EXPECT_TRUE(f["listsRead"].boolean);
            EXPECT_EQ(f["lists"].number, static_cast<std::int64_t>(s.lists.size()));
            EXPECT_EQ(f["folders"].number,
                      static_cast<std::int64_t>(s.entries.size() - s.lists.size()));
            std::int64_t items = 0;
            for (const SampleList& l : s.lists) items += l.itemCount;
            EXPECT_EQ(f["items"].number, items);
            EXPECT_EQ(f["listIndexTable"].number, s.listIndexTable);
            EXPECT_EQ(f["leakedBlocks"].number, 0);
            EXPECT_EQ(f["usedBlocks"].number + f["freeBlocks"].number, f["fileBlocks"].number);

            // Every list's table is listed with its kind and the list's name.
            for (std::size_t i = 0; i < s.lists.size(); ++i) {
                const JsonValue* t = nullptr;
                for (const JsonValue& x : f["tables"].items) {
                    if (x["number"].number == s.lists[i].table) t = &x;
                }
                ASSERT_NE(t, nullptr) << "table " << s.lists[i].table;
                EXPECT_EQ((*t)["kind"].Ascii(), format == 3 ? "record-list" : "chunked-list-table");
                // Format 3 keeps the list's name in its list record.
                const std::u16string& name = ListEntry(s, static_cast<int>(i)).name;
                EXPECT_EQ((*t)["role"].Ascii(), format == 3 ? "items-of-a-list" : "list");
                if (!name.empty()) {
                    EXPECT_EQ((*t)["list"].text, name);
                }
                EXPECT_GT((*t)["contentBytes"].number, 0);
            }

            const JsonValue& c = f["conversion"];
            if (format == 3) {
                EXPECT_EQ(c["action"].Ascii(), "not-offered");
                EXPECT_EQ(c["message"].Ascii(),
                          "This file is already in Quillet Version 2.0 format, which is the "
                          "oldest version this program can convert to. Use Quillet to convert "
                          "this file to a newer format.");
            } else {
                EXPECT_EQ(c["action"].Ascii(), format == 5 ? "through-temporary-file" : "in-place");
                EXPECT_EQ(c["toVersion"].number, format - 1);
                EXPECT_TRUE(c["dryRun"].boolean);
                EXPECT_EQ(RealConversion(path, static_cast<std::uint16_t>(format)), 0);
            }
            // The compaction estimate is a number of free blocks, no more.
            EXPECT_GE(f["reclaimableBlocks"].number, 0);
            EXPECT_LE(f["reclaimableBlocks"].number, f["freeBlocks"].number);
        }
    }
}

TEST_F(CheckTest, TheTextReportSaysWhatTheJsonSays) {
    SampleSummary s;
    const std::string path = Build(5, "text.qdx", &s);
    const CheckRun r = RunWith(Platform::Default(), {path});
    EXPECT_EQ(r.exit, 0);
    EXPECT_NE(r.out.find("Format version 5 (Quillet Version 4.0), container version 1"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Sound: no problem found"), std::string::npos);
    std::int64_t items = 0;
    for (const SampleList& l : s.lists) items += l.itemCount;
    EXPECT_NE(
        r.out.find(std::to_string(s.lists.size()) + " lists, " + std::to_string(items) + " items"),
        std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("The converter asks: \"OK to convert this file to Quillet Version 3.0?\""),
              std::string::npos);
    EXPECT_NE(r.out.find("through a temporary file"), std::string::npos);
}

// One damaged variant per kind of problem. Each names the problem where it
// is, and the forecast is what a real conversion of a copy gives.
struct Damage {
    const char* name;
    int format;
    int exit;           // expected exit code
    const char* area;   // expected problem (none when empty)
    std::int64_t code;  // its code
    const char* text;   // part of its text
    std::function<void(CheckTest&, const std::string&, const SampleSummary&)> apply;
};

class DamagedCheckTest : public CheckTest {
  public:
    void EditTablePublic(const std::string& path, std::uint16_t table, bool chunked,
                         const std::function<void(Bytes&)>& edit) {
        EditTable(path, table, chunked, edit);
    }
    void PatchHeaderPublic(const std::string& path, std::size_t offset, const Bytes& bytes) {
        PatchHeader(path, offset, bytes);
    }
};

TEST_F(DamagedCheckTest, EveryKindOfProblemIsNamedWhereItIsAndForecastLikeARealConversion) {
    auto edit = [](CheckTest& t, const std::string& path, std::uint16_t table, bool chunked,
                   const std::function<void(Bytes&)>& fn) {
        static_cast<DamagedCheckTest&>(t).EditTablePublic(path, table, chunked, fn);
    };
    auto header = [](CheckTest& t, const std::string& path, std::size_t offset, const Bytes& b) {
        static_cast<DamagedCheckTest&>(t).PatchHeaderPublic(path, offset, b);
    };
    const std::vector<Damage> damages = {
        {"index record chain", 5, 1, "list-index", 7203, "has the length 0 words",
         [&](CheckTest& t, const std::string& p, const SampleSummary& s) {
             edit(t, p, s.listIndexTable, false, [](Bytes& c) {
                 const std::size_t at = RecordOffset(c, 1);
                 c[at] = 0;
                 c[at + 1] = 0;
             });
         }},
        {"chunk chain of a list", 4, 1, "list", 7106, "chunk 2 has the length 2 bytes",
         [&](CheckTest& t, const std::string& p, const SampleSummary& s) {
             edit(t, p, s.lists[1].table, true,
                  [](Bytes& c) { Store32(c.data() + ChunkOffset(c, 2), 2); });
         }},
        {"item record chain", 5, 1, "list", 7203, "runs past the end of the list",
         [&](CheckTest& t, const std::string& p, const SampleSummary& s) {
             edit(t, p, s.lists[0].table, true,
                  [](Bytes& c) { Store16(c.data() + ChunkOffset(c, 5) + 4, 0x7FFF); });
         }},
        {"field walk", 4, 1, "list-index", 0, "runs past the end of the record",
         [&](CheckTest& t, const std::string& p, const SampleSummary& s) {
             edit(t, p, s.listIndexTable, false, [&t](Bytes& c) {
                 // The name field of the first entry that has one becomes a
                 // Blob whose count runs far past the record.
                 std::size_t at = 0;
                 while (at + 2 <= c.size()) {
                     PropertyRecord r(Platform::Default());
                     r.MakeView(reinterpret_cast<std::uint16_t*>(c.data() + at));
                     const std::int32_t v = r.FindValueIndex(0x8001);
                     if (v > 0) {
                         Store16(c.data() + at + 2 * (v - 1), 0xC001);
                         Store16(c.data() + at + 2 * v, 0x7FFF);
                         return;
                     }
                     at += 2 * Load16(c.data() + at);
                 }
                 ADD_FAILURE() << "no named entry";
                 (void)t;
             });
         }},
        {"table named twice", 5, 1, "list", 7001, "an earlier entry names too",
         [&](CheckTest& t, const std::string& p, const SampleSummary& s) {
             const std::uint16_t first = s.lists[0].table;
             const std::uint16_t second = s.lists[1].table;
             edit(t, p, s.listIndexTable, false, [&](Bytes& c) {
                 for (std::size_t at = 0; at + 2 <= c.size(); at += 2 * Load16(c.data() + at)) {
                     PropertyRecord r(Platform::Default());
                     r.MakeView(reinterpret_cast<std::uint16_t*>(c.data() + at));
                     const std::int32_t v = r.FindValueIndex(0x0029);
                     if (v > 0 && Load16(c.data() + at + 2 * v) == second) {
                         Store16(c.data() + at + 2 * v, first);
                     }
                 }
             });
         }},
        {"list table of another kind", 4, 1, "list", 7001, "cannot be read as a chunked",
         [&](CheckTest&, const std::string& p, const SampleSummary& s) {
             DataFile file(Platform::Default());
             bool created = false;
             ASSERT_EQ(file.Open(p.c_str(), &created, 0), 0);
             ASSERT_EQ(file.BeginAccess(true), 0);
             EXPECT_EQ(file.EndAccess(file.SetTableType(s.lists[2].table, 3, 0)), 0);
         }},
        {"block named twice", 4, 1, "blocks", 5, "and also",
         [&](CheckTest&, const std::string& p, const SampleSummary& s) {
             // Table 2's first slot in the root block names the block of
             // another table's first data block.
             Bytes all = ReadFileBytes(p);
             const std::size_t root = 512u * (Load16(all.data() + 156) & 0x7FFF);
             const std::uint16_t other = s.lists[0].table;
             ASSERT_LT(other, 8);
             std::memcpy(all.data() + root + 2 * 64 + 16, all.data() + root + other * 64 + 16, 2);
             ASSERT_TRUE(WriteFileBytes(p, all));
         }},
        {"leaked block", 5, 1, "blocks", 0, "neither used nor free",
         [&](CheckTest& t, const std::string& p, const SampleSummary&) {
             Bytes all = ReadFileBytes(p);
             const std::uint16_t blocks = Load16(all.data() + 158);
             all.resize(all.size() + 512, 0);
             ASSERT_TRUE(WriteFileBytes(p, all));
             Bytes b(2);
             Store16(b.data(), static_cast<std::uint16_t>(blocks + 1));
             header(t, p, 158, b);
         }},
        {"foreign signature", 5, 1, "signature", 38, "not \"Tallyset\"",
         [&](CheckTest& t, const std::string& p, const SampleSummary&) {
             header(t, p, 140 + 14, {'u', 0});
         }},
        {"newer format", 4, 0, "", 0, "",
         [&](CheckTest& t, const std::string& p, const SampleSummary&) {
             header(t, p, 256 + 2, {6, 0});
         }},
        {"older format", 4, 0, "", 0, "",
         [&](CheckTest& t, const std::string& p, const SampleSummary&) {
             header(t, p, 256 + 2, {0, 0});
         }},
        {"header checksum", 5, 2, "", 0, "",
         [&](CheckTest&, const std::string& p, const SampleSummary&) {
             Bytes all = ReadFileBytes(p);
             all[20] ^= 0x40;
             ASSERT_TRUE(WriteFileBytes(p, all));
         }},
        {"not a data file", 5, 2, "", 0, "",
         [&](CheckTest&, const std::string& p, const SampleSummary&) {
             ASSERT_TRUE(WriteFileBytes(p, Bytes(700, 0x5A)));
         }},
    };

    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        SampleSummary s;
        const std::string path = Build(d.format, std::string(d.name) + ".qdx", &s);
        d.apply(*this, path, s);
        if (HasFatalFailure()) return;
        int exit = -1;
        const JsonValue f = CheckJson(path, &exit);
        EXPECT_EQ(exit, d.exit) << Problems(f);
        const JsonValue& c = f["conversion"];
        if (d.area[0] != '\0') {
            const JsonValue* p = FindProblem(f, d.area, d.code);
            ASSERT_NE(p, nullptr) << Problems(f);
            EXPECT_NE((*p)["text"].Ascii().find(d.text), std::string::npos) << (*p)["text"].Ascii();
            if (d.code != 0) {
                EXPECT_EQ((*p)["meaning"].kind, JsonValue::Kind::kString);
            }
            // A problem that the converter is said to stop at is the code the
            // forecast shows.
            if ((*p)["stopsConversion"].boolean) {
                EXPECT_EQ(c["code"].number, d.code);
            }
            // The salvage is named for damage, not for a file of another program.
            bool salvage = false;
            for (const JsonValue& step : f["nextSteps"].items) {
                salvage = salvage || step["action"].Ascii() == "salvage";
            }
            EXPECT_EQ(salvage, std::string(d.area) != "signature");
            // When the converter would stop, some problem says it is why.
            if (d.exit == 1 && c["action"].Ascii() == "error") {
                bool marked = false;
                for (const JsonValue& q : f["problems"].items) {
                    marked = marked || q["stopsConversion"].boolean ||
                             q["likelyStopsConversion"].boolean;
                }
                EXPECT_TRUE(marked) << Problems(f) << c["code"].number;
            }
        }
        const std::int64_t version = f["formatVersion"].number;
        if (exit == 2) {
            EXPECT_FALSE(f["readable"].boolean);
            EXPECT_EQ(f["verdict"].Ascii(), "unreadable");
            // A damaged header: only a backup helps.
            ASSERT_FALSE(f["nextSteps"].items.empty());
            EXPECT_EQ(f["nextSteps"].items.back()["action"].Ascii(), "restore-backup");
            EXPECT_EQ(c["action"].Ascii(), "error");
            EXPECT_EQ(c["message"].Ascii(), "Error " + std::to_string(f["openCode"].number) +
                                                " occurred attempting to access the file.");
        } else if (version == 4 || version == 5) {
            // The forecast is exactly what the converter's steps give.
            const ResultCode real = RealConversion(path, static_cast<std::uint16_t>(version));
            EXPECT_EQ(c["action"].Ascii() == "error" ? c["code"].number : 0, real)
                << c["step"].Ascii();
            if (real != 0) {
                EXPECT_EQ(c["message"].Ascii(), "Error " + std::to_string(real) +
                                                    " occurred attempting to access the file.");
            }
        } else {
            EXPECT_EQ(c["action"].Ascii(), "not-offered");
            EXPECT_FALSE(f["listsRead"].boolean);
            EXPECT_EQ(
                c["message"].Ascii().substr(0, 50),
                version == 0
                    ? std::string("This file was created with a version of Quillet that is older")
                          .substr(0, 50)
                    : std::string("This file was created with a version of Quillet that is newer")
                          .substr(0, 50));
        }
    }
}

TEST_F(CheckTest, ListProblemsNameTheListTableChunkAndByte) {
    SampleSummary s;
    const std::string path = Build(5, "where.qdx", &s);
    std::size_t chunk5 = 0;
    EditTable(path, s.lists[1].table, true, [&](Bytes& c) {
        chunk5 = ChunkOffset(c, 5);
        // Record 2 of the items gets a length of 0.
        const std::size_t at = RecordOffset(c, 2, chunk5 + 4);
        Store16(c.data() + at, 0);
    });
    int exit = -1;
    const JsonValue f = CheckJson(path, &exit);
    EXPECT_EQ(exit, 1);
    const JsonValue* p = FindProblem(f, "list", 7203);
    ASSERT_NE(p, nullptr) << Problems(f);
    EXPECT_EQ((*p)["table"].number, s.lists[1].table);
    EXPECT_EQ((*p)["chunk"].number, 5);
    EXPECT_EQ((*p)["record"].number, 2);
    EXPECT_EQ((*p)["list"].text, ListEntry(s, 1).name);
    // The byte offset is in the chunk's payload: past records 0 and 1.
    Bytes content;
    EditTable(path, s.lists[1].table, true, [&](Bytes& c) { content = c; });
    EXPECT_EQ(static_cast<std::size_t>((*p)["byte"].number),
              RecordOffset(content, 2, chunk5 + 4) - (chunk5 + 4));
}

TEST_F(CheckTest, AFileThatAnotherProcessHoldsOpenIsCheckedAndTheConverterWouldMeetIt) {
    SampleSummary s;
    const std::string path = Build(4, "held.qdx", &s);
    testing::ChildProcess child;
    ASSERT_TRUE(child.Start({"hold", path}));
    std::string line;
    ASSERT_TRUE(child.ReadLine(&line));
    ASSERT_EQ(line, "open 0");

    int exit = -1;
    const JsonValue f = CheckJson(path, &exit);
    EXPECT_EQ(exit, 0) << Problems(f);
    EXPECT_EQ(f["lists"].number, static_cast<std::int64_t>(s.lists.size()));
    // The converter opens the file without sharing it, so it meets the reader.
    EXPECT_EQ(f["conversion"]["action"].Ascii(), "error");
    EXPECT_EQ(f["conversion"]["code"].number, 22);
    child.CloseInput();
    EXPECT_EQ(child.Wait(), 0);

    // Once the reader is gone, the same file converts.
    const JsonValue after = CheckJson(path, &exit);
    EXPECT_EQ(after["conversion"]["action"].Ascii(), "in-place");
}

#ifndef _WIN32
// A read-only format 4 file is refused by the converter before its backup copy
// (-5); the forecast says so, and the file is still reported sound.
TEST_F(CheckTest, AReadOnlyFormatFourFileIsForecastAsTheConverterRefusesIt) {
    SampleSummary s;
    const std::string path = Build(4, "readonly.qdx", &s);
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    int exit = -1;
    const JsonValue f = CheckJson(path, &exit);
    EXPECT_EQ(exit, 0) << Problems(f);
    EXPECT_EQ(f["conversion"]["action"].Ascii(), "error");
    EXPECT_EQ(f["conversion"]["code"].number, -5);
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    EXPECT_EQ(CheckJson(path, &exit)["conversion"]["action"].Ascii(), "in-place");
}
#endif

// Makes a new table of `type` and `subtype` in the file at `path` holding
// `content` (as a chunked list table when `chunked`); returns its number.
std::uint16_t AddTable(const std::string& path, std::uint8_t type, std::uint8_t subtype,
                       bool chunked, const Bytes& content) {
    DataFile file(Platform::Default());
    bool created = false;
    EXPECT_EQ(file.Open(path.c_str(), &created, 0), 0);
    EXPECT_EQ(file.BeginAccess(true), 0);
    std::uint16_t table = 0;
    ResultCode r = file.CreateTable(&table, type, subtype);
    TableBuffer buffer(type, subtype, 2);
    buffer.SetInverted(chunked);
    if (r == 0) r = buffer.BindOpen(file, table);
    if (r == 0) r = buffer.Load();
    if (r == 0)
        r = buffer.Assign(content.data(), static_cast<std::int32_t>(content.size())) ? 0 : 1;
    if (r == 0) r = buffer.Save();
    buffer.Unbind();
    EXPECT_EQ(file.EndAccess(r), 0);
    return table;
}

// The root block's bytes, which the tests below change in place: a sample's
// tables 0 to 7 have their descriptors there.
std::size_t RootOffset(const Bytes& all) {
    return 512u * (Load16(all.data() + 156) & 0x7FFF);
}

// Each kind of oddity that the engine's rules pass over, alone on a sound
// sample: a note, no problem, exit 0, and the conversion the forecast gives
// is what the converter does.
TEST_F(CheckTest, HarmlessOdditiesAreNotesAndTheFileStaysSound) {
    struct Oddity {
        const char* kind;
        int format;
        std::function<void(const std::string&, const SampleSummary&)> apply;
    };
    // Entry `value` appended to the free list, whose map is direct in a sample.
    auto appendFreeEntry = [](const std::string& path, std::uint16_t value) {
        Bytes all = ReadFileBytes(path);
        const std::size_t free = RootOffset(all) + 64;
        const std::uint16_t count = Load16(all.data() + free + descriptor::kBlockCount);
        ASSERT_EQ(all[free + descriptor::kIndirect], 0);
        ASSERT_LT(count, 24);
        Store16(all.data() + free + descriptor::kSlots + 2 * count, value);
        Store16(all.data() + free + descriptor::kBlockCount, static_cast<std::uint16_t>(count + 1));
        ASSERT_TRUE(WriteFileBytes(path, all));
    };
    const std::vector<Oddity> oddities = {
        {"stray-map-slot", 5,
         [](const std::string& path, const SampleSummary&) {
             // The slot after the last block of the first direct table of
             // fewer than 24 blocks names block 1.
             Bytes all = ReadFileBytes(path);
             const std::size_t root = RootOffset(all);
             for (std::size_t t = 2; t < 8; ++t) {
                 const std::size_t d = root + 64 * t;
                 const std::uint16_t count = Load16(all.data() + d + descriptor::kBlockCount);
                 if (all[d + descriptor::kTableType] == 0 || all[d + descriptor::kIndirect] != 0 ||
                     count >= 24) {
                     continue;
                 }
                 Store16(all.data() + d + descriptor::kSlots + 2 * count, 1);
                 ASSERT_TRUE(WriteFileBytes(path, all));
                 return;
             }
             FAIL() << "no small direct table";
         }},
        {"free-entry-beyond-file", 4,
         [&](const std::string& path, const SampleSummary&) { appendFreeEntry(path, 0x7F00); }},
        {"empty-free-entry", 5,
         [&](const std::string& path, const SampleSummary&) { appendFreeEntry(path, 0); }},
        {"undefined-field-type", 5,
         [this](const std::string& path, const SampleSummary& s) {
             // Record 0 of the list index ends in a tag of type 2 without a
             // value: the field walk stops there by rule.
             EditTable(path, s.listIndexTable, false, [](Bytes& c) {
                 const std::uint16_t length = Load16(c.data());
                 c.insert(c.begin() + 2 * length, {0x05, 0x20});
                 Store16(c.data(), static_cast<std::uint16_t>(length + 1));
             });
         }},
        {"unused-chunks", 4,
         [](const std::string& path, const SampleSummary&) {
             // A chunked table that no list names, with chunks 0 and 1 only.
             Bytes content(24, 0);
             Store32(content.data(), 20);
             Store32(content.data() + 20, 4);
             AddTable(path, kChunkedTableType, kChunkedTableSubtype, true, content);
         }},
    };
    for (const Oddity& o : oddities) {
        SCOPED_TRACE(o.kind);
        SampleSummary s;
        const std::string path = Build(o.format, std::string(o.kind) + ".qdx", &s);
        o.apply(path, s);
        if (HasFatalFailure()) return;
        int exit = -1;
        const JsonValue f = CheckJson(path, &exit);
        EXPECT_EQ(exit, 0) << Problems(f);
        EXPECT_EQ(f["verdict"].Ascii(), "sound-with-notes");
        EXPECT_TRUE(f["problems"].items.empty()) << Problems(f);
        ASSERT_EQ(f["notes"].items.size(), 1u);
        const JsonValue& note = f["notes"].items[0];
        EXPECT_EQ(note["kind"].Ascii(), o.kind);
        EXPECT_FALSE(note["meaning"].Ascii().empty());
        EXPECT_FALSE(note["stopsConversion"].boolean);
        // A note does not keep the compaction from being tried.
        EXPECT_GE(f["reclaimableBlocks"].number, 0);
        EXPECT_EQ(f["conversion"]["action"].Ascii(),
                  o.format == 5 ? "through-temporary-file" : "in-place");
        EXPECT_EQ(RealConversion(path, static_cast<std::uint16_t>(o.format)), 0);
        // Nothing to do, and no backups are looked for.
        EXPECT_TRUE(f["backups"].items.empty());
        ASSERT_EQ(f["nextSteps"].items.size(), 1u);
        EXPECT_EQ(f["nextSteps"].items[0]["action"].Ascii(), "nothing-needed");
        const CheckRun text = RunWith(Platform::Default(), {path});
        EXPECT_EQ(text.exit, 0);
        EXPECT_NE(text.out.find("Sound, with notes"), std::string::npos) << text.out;
        EXPECT_NE(text.out.find("Notes (harmless"), std::string::npos) << text.out;
    }
}

// A file cut inside a table that no walk of the lists reads: the data block
// beyond the end is found by its number alone, the file is not sound, and
// code 3 is explained as the block beyond the end, not as a short header.
TEST_F(CheckTest, ADataBlockBeyondTheEndOfTheFileIsFoundInAnyTable) {
    SampleSummary s;
    const std::string path = Build(5, "cut.qdx", &s);
    const std::uint16_t table = AddTable(path, 3, 7, false, Bytes(3 * 512, 0x41));
    // The file is cut at that table's last data block, which must be the
    // highest block any table names, so that no list is cut.
    std::uint32_t cut = 0;
    std::uint32_t highestElsewhere = 0;
    {
        DataFile file(Platform::Default());
        bool created = false;
        ASSERT_EQ(file.Open(path.c_str(), &created, OpenReadOnly | OpenShareRead), 0);
        ASSERT_EQ(file.BeginAccess(false), 0);
        for (std::uint16_t t = 2; t < kTableCount; ++t) {
            std::uint8_t d[kDescriptorSize];
            if (file.ReadTableDescriptor(t, d) != 0 || d[descriptor::kTableType] == 0) continue;
            for (std::uint16_t i = 0; i < Load16(d + descriptor::kBlockCount); ++i) {
                BlockNumber n = 0;
                ASSERT_EQ(file.GetBlockNumber(t, i, &n), 0);
                n &= 0x7FFF;
                if (t == table) {
                    cut = std::max<std::uint32_t>(cut, n);
                } else {
                    highestElsewhere = std::max<std::uint32_t>(highestElsewhere, n);
                }
            }
        }
        file.EndAccess(kDiscardAccess);
    }
    ASSERT_GT(cut, highestElsewhere);
    Bytes all = ReadFileBytes(path);
    all.resize(512u * cut + 100);  // part of the block stays: a read of it still comes up short
    ASSERT_TRUE(WriteFileBytes(path, all));

    int exit = -1;
    const JsonValue f = CheckJson(path, &exit);
    EXPECT_EQ(exit, 1);
    EXPECT_NE(f["verdict"].Ascii().rfind("damaged-", 0), std::string::npos) << f["verdict"].Ascii();
    const JsonValue* p = FindProblem(f, "blocks", 3);
    ASSERT_NE(p, nullptr) << Problems(f);
    EXPECT_EQ((*p)["kind"].Ascii(), "block-beyond-end-of-file");
    EXPECT_EQ((*p)["table"].number, table);
    EXPECT_EQ((*p)["block"].number, cut);
    EXPECT_NE((*p)["meaning"].Ascii().find("beyond the end of the file"), std::string::npos);
    EXPECT_EQ((*p)["meaning"].Ascii().find("header"), std::string::npos);
    // The lists were not cut.
    EXPECT_EQ(f["lists"].number, static_cast<std::int64_t>(s.lists.size()));
    const JsonValue& c = f["conversion"];
    const ResultCode real = RealConversion(path, 5);
    EXPECT_EQ(c["action"].Ascii() == "error" ? c["code"].number : 0, real);
    EXPECT_EQ(f["verdict"].Ascii(), real == 0 ? "damaged-converts" : "damaged-will-not-convert");
    if (real == kReadFailed) {
        EXPECT_EQ(c["meaning"].text, (*p)["meaning"].text);
        EXPECT_TRUE((*p)["stopsConversion"].boolean);
    }

    // A file shorter than its header is said to be that.
    ASSERT_TRUE(WriteFileBytes(path, Bytes(all.begin(), all.begin() + 300)));
    const JsonValue shortFile = CheckJson(path, &exit);
    EXPECT_EQ(exit, 2);
    EXPECT_EQ(shortFile["verdict"].Ascii(), "unreadable");
    EXPECT_EQ(shortFile["openCode"].number, kReadFailed);
    EXPECT_NE(shortFile["openMeaning"].Ascii().find("shorter than its 512-byte header"),
              std::string::npos)
        << shortFile["openMeaning"].Ascii();
}

// A block named twice is one cause: the leaked block and what the walk of the
// lists then meets in the tables that share it are listed under it.
TEST_F(CheckTest, ABlockNamedTwiceIsOneCauseWithItsConsequencesUnderIt) {
    SampleSummary s;
    const std::string path = Build(5, "twice.qdx", &s);
    Bytes all = ReadFileBytes(path);
    const std::size_t root = RootOffset(all);
    const std::uint16_t other = s.lists[0].table;
    ASSERT_LT(other, 8);
    // The list index's first data block becomes the first data block of a list.
    std::memcpy(all.data() + root + 64 * s.listIndexTable + descriptor::kSlots,
                all.data() + root + 64 * other + descriptor::kSlots, 2);
    ASSERT_TRUE(WriteFileBytes(path, all));

    int exit = -1;
    const JsonValue f = CheckJson(path, &exit);
    EXPECT_EQ(exit, 1);
    const auto& problems = f["problems"].items;
    std::int64_t cause = -1;
    for (std::size_t i = 0; i < problems.size(); ++i) {
        if (problems[i]["kind"].Ascii() == "block-named-twice") {
            EXPECT_EQ(cause, -1) << "one block named twice";
            cause = static_cast<std::int64_t>(i);
            EXPECT_EQ(problems[i]["cause"].kind, JsonValue::Kind::kNull);
            // Both owners, in the file's terms.
            const std::set<std::int64_t> owners = {problems[i]["table"].number,
                                                   problems[i]["otherTable"].number};
            EXPECT_EQ(owners, (std::set<std::int64_t>{s.listIndexTable, other}));
            EXPECT_EQ(problems[i]["blockRole"].Ascii(), "data-block");
            EXPECT_EQ(problems[i]["otherBlockRole"].Ascii(), "data-block");
            EXPECT_EQ(problems[i]["dataIndex"].number, 0);
            EXPECT_EQ(problems[i]["otherIndex"].number, 0);
            // Through a temporary file the converter meets the broken list
            // index that follows from it.
            EXPECT_TRUE(problems[i]["stopsConversionThroughConsequence"].boolean);
        }
    }
    ASSERT_GE(cause, 0) << Problems(f);
    bool leaked = false;
    bool walk = false;
    for (const JsonValue& p : problems) {
        if (p["kind"].Ascii() == "block-named-twice") continue;
        // Every other problem follows from it: the leaked block and the
        // broken record chain of the list index that now reads a list's bytes.
        EXPECT_EQ(p["cause"].number, cause) << p["kind"].Ascii() << ": " << p["text"].Ascii();
        leaked = leaked || p["kind"].Ascii() == "leaked-blocks";
        walk = walk || p["table"].number == s.listIndexTable;
    }
    EXPECT_TRUE(leaked) << Problems(f);
    EXPECT_TRUE(walk) << Problems(f);
    // In the text, the consequences stand under their cause.
    const std::string text = RunWith(Platform::Default(), {path}).out;
    const std::size_t twice = text.find("and also data block");
    const std::size_t under = text.find("Following from it:");
    const std::size_t unused = text.find("neither used nor free: block");
    ASSERT_NE(twice, std::string::npos) << text;
    EXPECT_LT(twice, under);
    EXPECT_LT(under, unused);
    EXPECT_EQ(text.find("Following from it:", under + 1), std::string::npos) << text;
}

// A broken item is placed as a person finds it: the list's name, the folder
// it is in and the item's number, in formats 3 and 4 alike.
TEST_F(CheckTest, AProblemInAListNamesItsFolderAndItem) {
    for (int format : {3, 4}) {
        SCOPED_TRACE("format " + std::to_string(format));
        SampleSummary s;
        const std::string path = Build(format, "placed" + std::to_string(format) + ".qdx", &s);
        // A list inside a folder, and that folder's name.
        const SampleEntry* list = nullptr;
        const SampleEntry* folder = nullptr;
        for (const SampleEntry& e : s.entries) {
            if (!e.isList || e.parent == 0 || s.lists[e.list].itemCount < 4) continue;
            for (const SampleEntry& f : s.entries) {
                if (!f.isList && f.identifier == e.parent) folder = &f;
            }
            list = &e;
            break;
        }
        ASSERT_NE(list, nullptr);
        ASSERT_NE(folder, nullptr);
        ASSERT_FALSE(list->name.empty());
        ASSERT_FALSE(folder->name.empty());
        const std::uint16_t table = s.lists[list->list].table;
        EditTable(path, table, format != 3, [&](Bytes& c) {
            const std::size_t start = format == 3 ? 0 : ChunkOffset(c, 5) + 4;
            Store16(c.data() + RecordOffset(c, 3, start), 0);
        });
        int exit = -1;
        const JsonValue f = CheckJson(path, &exit);
        EXPECT_EQ(exit, 1);
        const JsonValue* p = FindProblem(f, "list", 7203);
        ASSERT_NE(p, nullptr) << Problems(f);
        EXPECT_EQ((*p)["item"].number, 4);
        EXPECT_EQ((*p)["list"].text, list->name);
        EXPECT_EQ((*p)["folder"].text, folder->name);
        EXPECT_EQ((*p)["table"].number, table);
    }
}

// The end of a report that is not sound: the backups beside the file with
// their format, date and verdict (the newest few checked), and the steps that
// can help, the sound backup first.
TEST_F(CheckTest, WhatYouCanDoNamesTheBackupsBesideTheFile) {
    SampleSummary s;
    const std::string sound = Build(5, "lists.qdx", &s);
    const Bytes good = ReadFileBytes(sound);
    const std::string path = dir_.File("lists.qdx");
    EditTable(path, s.listIndexTable, false, [](Bytes& c) { Store16(c.data(), 0); });
    const Bytes bad = ReadFileBytes(path);

    auto actions = [](const JsonValue& f) {
        std::vector<std::string> out;
        for (const JsonValue& step : f["nextSteps"].items) out.push_back(step["action"].Ascii());
        return out;
    };
    int exit = -1;
    JsonValue f = CheckJson(path, &exit);
    EXPECT_EQ(exit, 1);
    EXPECT_TRUE(f["backups"].items.empty());
    EXPECT_EQ(actions(f), (std::vector<std::string>{"open-and-save", "salvage", "restore-backup"}));
    std::string text = RunWith(Platform::Default(), {path}).out;
    EXPECT_NE(text.find("What you can do:"), std::string::npos) << text;
    EXPECT_NE(text.find("No backup copy"), std::string::npos) << text;
    EXPECT_NE(text.find("quillet salvage " + path), std::string::npos) << text;
    EXPECT_NE(text.find("Quillet Version 4.0"), std::string::npos);

    // Five backups: the oldest two are listed, not checked; of the newest
    // three, number 4 is sound.
    const std::vector<std::string> names = {"lists Backup.qdx", "lists Backup 2.qdx",
                                            "lists Backup 3.qdx", "lists Backup 4.qdx",
                                            "lists Backup 5.qdx"};
    for (std::size_t k = 0; k < names.size(); ++k) {
        ASSERT_TRUE(WriteFileBytes(dir_.File(names[k]), k == 3 ? good : bad));
    }
    f = CheckJson(path, &exit);
    EXPECT_EQ(exit, 1);
    const auto& backups = f["backups"].items;
    ASSERT_EQ(backups.size(), 5u);
    for (std::size_t k = 0; k < backups.size(); ++k) {
        SCOPED_TRACE(names[k]);
        EXPECT_EQ(backups[k]["path"].Ascii(), dir_.File(names[k]));
        EXPECT_EQ(backups[k]["number"].number, static_cast<std::int64_t>(k + 1));
        EXPECT_EQ(backups[k]["checked"].boolean, k >= 2);
        if (k < 2) continue;
        EXPECT_EQ(backups[k]["formatVersion"].number, 5);
        EXPECT_GT(backups[k]["modifiedSeconds"].number, 0);
        EXPECT_EQ(backups[k]["verdict"].Ascii(), k == 3 ? "sound" : "damaged");
    }
    EXPECT_EQ(actions(f), (std::vector<std::string>{"use-backup-beside", "open-and-save", "salvage",
                                                    "restore-backup"}));
    EXPECT_NE(f["nextSteps"].items[0]["text"].Ascii().find(names[3]), std::string::npos);
    text = RunWith(Platform::Default(), {path}).out;
    EXPECT_NE(
        text.find("\"" + dir_.File(names[3]) + "\": format 5 (Quillet Version 4.0), written "),
        std::string::npos)
        << text;
    EXPECT_NE(text.find(", sound\n"), std::string::npos);
    EXPECT_NE(text.find("older, not checked"), std::string::npos);

    // A sound file ends with the forecast: nothing to do, no backups read.
    ASSERT_TRUE(WriteFileBytes(path, good));
    f = CheckJson(path, &exit);
    EXPECT_EQ(exit, 0);
    EXPECT_EQ(f["verdict"].Ascii(), "sound");
    EXPECT_TRUE(f["nextSteps"].items.empty());
    EXPECT_TRUE(f["backups"].items.empty());
    EXPECT_EQ(RunWith(Platform::Default(), {path}).out.find("What you can do"), std::string::npos);
}

// Every enumeration of the JSON is an identifier, the document names its
// schema, and a path that is not valid UTF-8 can be had back byte for byte.
TEST_F(CheckTest, TheJsonDocumentNamesItsSchemaAndKeepsEveryNameRecoverable) {
    SampleSummary s;
    std::string path = Build(5, "schema.qdx", &s);
#ifndef _WIN32
    const std::string odd = dir_.File("schema-\xFF\xC3.qdx");
    ASSERT_TRUE(WriteFileBytes(odd, ReadFileBytes(path)));
    path = odd;
#endif
    EditTable(path, s.lists[1].table, true,
              [](Bytes& c) { Store16(c.data() + RecordOffset(c, 2, ChunkOffset(c, 5) + 4), 0); });
    const CheckRun r = RunWith(Platform::Default(), {"--json", path});
    bool ok = false;
    const JsonValue doc = JsonReader(r.out).Read(&ok);
    ASSERT_TRUE(ok) << r.out;
    EXPECT_EQ(doc["schemaVersion"].number, kJsonSchemaVersion);
    const JsonValue& f = doc["files"].items.at(0);
    auto identifier = [](const JsonValue& v) {
        const std::string text = v.Ascii();
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text.find_first_of(" ,;?\""), std::string::npos) << text;
    };
    identifier(f["verdict"]);
    identifier(f["conversion"]["action"]);
    identifier(f["conversion"]["route"]);
    for (const JsonValue& t : f["tables"].items) {
        identifier(t["kind"]);
        for (const JsonValue& role : t["roles"].items) identifier(role);
    }
    for (const JsonValue& p : f["problems"].items) {
        identifier(p["kind"]);
        identifier(p["area"]);
    }
    for (const JsonValue& step : f["nextSteps"].items) identifier(step["action"]);
    // The broken item is named in the user's terms as well as in the file's.
    const JsonValue* p = FindProblem(f, "list", 7203);
    ASSERT_NE(p, nullptr) << Problems(f);
    EXPECT_EQ((*p)["item"].number, 3);
    EXPECT_EQ((*p)["record"].number, 2);
    EXPECT_EQ((*p)["chunk"].number, 5);
    EXPECT_EQ((*p)["list"].text, ListEntry(s, 1).name);
    const std::string text = RunWith(Platform::Default(), {path}).out;
    EXPECT_NE(text.find(", item 3: record 2 has the length 0 words"), std::string::npos) << text;
    EXPECT_EQ(text.find("Where exactly"), std::string::npos);
    EXPECT_NE(RunWith(Platform::Default(), {"--verbose", path})
                  .out.find("Where exactly: list, table " + std::to_string(s.lists[1].table)),
              std::string::npos);

    // Bytes the code page does not take are units 0xDC00 + byte.
    std::string back;
    for (char16_t unit : f["path"].text) {
        ASSERT_TRUE(unit < 0x80 || (unit >= 0xDC80 && unit <= 0xDCFF)) << static_cast<int>(unit);
        back += static_cast<char>(unit < 0x80 ? unit : unit - 0xDC00);
    }
    EXPECT_EQ(back, path);
#ifndef _WIN32
    EXPECT_EQ(f["pathBytes"].Ascii().size(), 2 * path.size());
#else
    EXPECT_FALSE(f.Has("pathBytes"));
#endif
}

// What the converter does with a file in one condition, as the forecast
// states it: the action and, for an error, its code.
struct Outcome {
    ConvertAction action;
    ResultCode code = 0;
};

// One condition that changes the converter's way, with the outcome expected
// for formats 4 and 5 (the other versions are never offered a conversion).
struct PlanCase {
    const char* name;
    Outcome format4;
    Outcome format5;
    bool damagedIndex = false;  // record 0 of the list index gets the length 0
    bool noBackupName = false;  // every backup name is taken
    bool readOnly = false;
    bool cancel = false;  // the user answers Cancel to the question
};

// The converter and the report follow one plan. For every format version 0
// to 7 in each condition, the converter, run with a scripted user on the
// very file the report was made for, first shows the box the plan gives for
// the version, and then does what the report forecasts: the same message,
// the same exit code, the same route, the same converted version.
TEST_F(CheckTest, TheConverterDoesWhatTheReportForecastsForEveryVersionAndCondition) {
    constexpr ConvertAction kInPlace = ConvertAction::kInPlace;
    constexpr ConvertAction kThroughTemp = ConvertAction::kThroughTemporaryFile;
    constexpr ConvertAction kError = ConvertAction::kError;
    std::vector<PlanCase> cases = {
        {"plain", {kInPlace}, {kThroughTemp}},
        {"cancelled", {kInPlace}, {kThroughTemp}, false, false, false, true},
        // Format 4 reads its route from the index before the backup; format 5
        // meets the damage in the conversion into the temporary file.
        {"damaged index", {kError, 7203}, {kError, 7203}, true},
        {"no backup name", {kError, kNoBackupName}, {kError, kNoBackupName}, false, true},
#ifndef _WIN32
        // Only a conversion in place needs to write the file itself.
        {"read-only", {kError, -5}, {kThroughTemp}, false, false, true},
#endif
    };
    // Every backup name is taken; other names answer as on the disk (though
    // without their attributes, so only set for that case).
    auto takeBackupNames = [](testing::ScriptedPlatform& platform) {
        platform.attributesHook = [](const char* path) {
            if (std::string(path).find(" Backup") != std::string::npos) return win32::kSuccess;
            std::uint32_t bits = 0;
            return Platform::Default().GetPathAttributes(path, &bits);
        };
    };
    std::set<std::pair<int, ResultCode>> seen;
    for (std::uint16_t version = 0; version <= 7; ++version) {
        for (const PlanCase& c : cases) {
            SCOPED_TRACE("format " + std::to_string(version) + ", " + c.name);
            const int format = version == 3 || version == 5 ? version : 4;
            SampleSummary s;
            const std::string path = Build(
                format, "plan" + std::to_string(version) + "-" + std::to_string(serial_++), &s);
            if (c.damagedIndex) {
                EditTable(path, s.listIndexTable, false, [](Bytes& b) { Store16(b.data(), 0); });
            }
            if (version != format) {
                PatchHeader(path, 256 + 2, {static_cast<std::uint8_t>(version), 0});
            }
#ifndef _WIN32
            if (c.readOnly) {
                ASSERT_EQ(chmod(path.c_str(), 0444), 0);
            }
#endif
            const Bytes before = ReadFileBytes(path);

            testing::ScriptedPlatform checking(Platform::Default());
            if (c.noBackupName) takeBackupNames(checking);
            const ConvertForecast f = CheckFile(checking, path.c_str(), nullptr).forecast;
            EXPECT_EQ(ReadFileBytes(path), before);

            testing::ScriptedPlatform user(Platform::Default());
            if (c.noBackupName) takeBackupNames(user);
            user.dialogAnswer = path;
            if (c.cancel) user.answers = {MessageAnswer::kCancel};
            const int exit = RunConverter(user, nullptr);

            // The first box is the plan's for the version alone.
            ConversionFindings found;
            found.formatVersion = version;
            const ConversionPlan first = PlanConversion(found);
            ASSERT_FALSE(user.messages.empty());
            EXPECT_EQ(user.messages[0].text, first.message.text);
            EXPECT_EQ(user.messages[0].caption,
                      first.message.caption == nullptr ? "<none>" : first.message.caption);
            EXPECT_EQ(user.messages[0].buttons, first.message.buttons);
            EXPECT_EQ(user.messages[0].icon, first.message.icon);

            const Outcome expected = version == 4   ? c.format4
                                     : version == 5 ? c.format5
                                                    : Outcome{ConvertAction::kNotOffered};
            EXPECT_EQ(f.action, expected.action);
            EXPECT_EQ(f.code, expected.code);
            seen.insert({static_cast<int>(f.action), f.code});

            if (f.action == ConvertAction::kNotOffered) {
                EXPECT_EQ(first.step, PlanStep::kTellNotOffered);
                EXPECT_EQ(user.messages[0].text, f.message);
                EXPECT_EQ(user.messages.size(), 1u);
                EXPECT_EQ(exit, 0);
                EXPECT_TRUE(user.calls.empty());
                EXPECT_EQ(ReadFileBytes(path), before);
                continue;
            }
            EXPECT_EQ(first.step, PlanStep::kAskConfirmation);
            EXPECT_EQ(f.fromVersion, version);
            EXPECT_EQ(f.toVersion, first.toVersion);
            if (c.cancel) {
                // The question is the one the report quotes; Cancel ends it.
                EXPECT_EQ(f.message, first.message.text);
                EXPECT_EQ(exit, 0);
                EXPECT_EQ(user.messages.size(), 1u);
                EXPECT_TRUE(user.calls.empty());
                EXPECT_EQ(ReadFileBytes(path), before);
                continue;
            }
            ASSERT_EQ(user.messages.size(), 2u);
            if (f.action == ConvertAction::kError) {
                EXPECT_EQ(exit, f.code);
                EXPECT_EQ(user.messages[1].text, f.message);
                EXPECT_EQ(ReadFileBytes(path), before);
                continue;
            }
            EXPECT_EQ(f.message, first.message.text);
            EXPECT_EQ(exit, 0);
            EXPECT_EQ(user.messages[1].text, "The file was converted successfully.");
            ASSERT_FALSE(user.calls.empty());
            // In place begins with the backup copy, the other route with the
            // temporary name.
            EXPECT_EQ(
                user.calls[0].rfind(f.action == ConvertAction::kInPlace ? "copy " : "temp ", 0), 0u)
                << user.calls[0];
            const Bytes after = ReadFileBytes(path);
            ASSERT_GE(after.size(), 260u);
            EXPECT_EQ(Load16(after.data() + 256 + appheader::kFormatVersion), f.toVersion);
            EXPECT_EQ(after.size(), f.convertedBytes);
        }
    }
    // Every way the plan can end was met.
    for (const Outcome& o :
         {Outcome{ConvertAction::kNotOffered}, Outcome{kInPlace}, Outcome{kThroughTemp},
          Outcome{kError, 7203}, Outcome{kError, kNoBackupName}}) {
        EXPECT_EQ(seen.count({static_cast<int>(o.action), o.code}), 1u)
            << static_cast<int>(o.action) << " " << o.code;
    }
}

// The catalogue holds each code once, under its constant's name and with a
// meaning, and every code the engine, the record layer, the conversion and the
// converter produce; codes it does not hold still get a sentence.
TEST(CodeCatalogueTest, EveryCodeOnceWithNameAndMeaning) {
    std::set<ResultCode> codes;
    std::set<std::string> names;
    for (const CodeInfo& info : AllCodes()) {
        SCOPED_TRACE(info.code);
        EXPECT_NE(info.code, 0);
        EXPECT_TRUE(codes.insert(info.code).second);
        ASSERT_NE(info.name, nullptr);
        const std::string name = info.name;
        EXPECT_TRUE(names.insert(name).second) << name;
        EXPECT_TRUE(name.size() > 1 && name[0] == 'k' &&
                    std::isupper(static_cast<unsigned char>(name[1])))
            << name;
        ASSERT_NE(info.meaning, nullptr);
        const std::string meaning = info.meaning;
        ASSERT_FALSE(meaning.empty());
        EXPECT_TRUE(std::isupper(static_cast<unsigned char>(meaning[0]))) << meaning;
        EXPECT_EQ(meaning.back(), '.') << meaning;
        EXPECT_EQ(FindCode(info.code), &info);
        EXPECT_EQ(MeaningOfCode(info.code), meaning);
    }
    const std::vector<ResultCode> produced = {
        3,    4,    5,    6,    7,    8,    9,    10,   12,   13,   14,   15,   16,   17,   18,
        21,   22,   23,   24,   25,   26,   27,   28,   29,   31,   32,   33,   34,   35,   36,
        38,   46,   -80,  1001, 1002, 1003, 1004, 1005, 1006, 1007, 7001, 7002, 7003, 7101, 7104,
        7105, 7106, 7201, 7202, 7203, 7204, 8001, -2,   -3,   -5,   -32,  -112, -183, 1};
    for (ResultCode code : produced) EXPECT_EQ(codes.count(code), 1u) << code;
    EXPECT_EQ(FindCode(0), nullptr);
    EXPECT_EQ(FindCode(9999), nullptr);
    EXPECT_EQ(MeaningOfCode(0), "No error.");
    EXPECT_EQ(MeaningOfCode(9999), "Code 9999 of the program's own layers.");
    EXPECT_EQ(MeaningOfCode(-1234), "The system reported error 1234 for a call on the file.");
    EXPECT_EQ(MeaningOfCode(INT32_MIN),
              "The system reported error 2147483648 for a call on the file.");
    // The code a short read gives names the block beyond the end as well as
    // the short header.
    EXPECT_NE(MeaningOfCode(kReadFailed).find("beyond the end of the file"), std::string::npos);
}

// The inputs that once made a fuzzing harness fail, and the samples cut short
// and with bytes flipped: each gets a report, the file stays as it was, and the
// JSON reads back.
TEST_F(CheckTest, HostileFilesGetAReport) {
    std::vector<Bytes> inputs;
    std::error_code ec;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(QUILLET_FUZZ_REGRESSIONS, ec)) {
        if (entry.is_regular_file()) inputs.push_back(ReadFileBytes(entry.path().string()));
    }
    SampleSummary s;
    const Bytes sample = ReadFileBytes(Build(5, "hostile.qdx", &s));
    for (std::size_t cut : {511u, 512u, 1024u, 3000u}) {
        inputs.emplace_back(sample.begin(), sample.begin() + std::min(cut, sample.size()));
    }
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        Bytes flipped = sample;
        std::uint32_t x = seed * 2654435761u;
        for (int k = 0; k < 8; ++k) {
            x = x * 1664525u + 1013904223u;
            const std::size_t at = 512 + x % (flipped.size() - 512);  // the header stays valid
            flipped[at] ^= static_cast<std::uint8_t>(1u << (x >> 29));
        }
        inputs.push_back(std::move(flipped));
    }
    const std::size_t firstFlipped = inputs.size() - 40;
    EXPECT_GT(inputs.size(), 44u);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE("input " + std::to_string(i));
        MemoryPlatform disk(Platform::Default());
        disk.PutFile("input.qdx", inputs[i]);
        std::vector<FileReport> reports;
        reports.push_back(CheckFile(disk, "input.qdx", nullptr));
        ASSERT_NE(disk.FileBytes("input.qdx"), nullptr);
        EXPECT_EQ(*disk.FileBytes("input.qdx"), inputs[i]);
        bool ok = false;
        const JsonValue doc = JsonReader(ReportsToJson(disk, reports)).Read(&ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(doc["files"].items[0]["exitCode"].number, reports.back().ExitCode());
        // Every code the report shows has a name and a meaning of its own.
        const FileReport& r = reports.back();
        std::vector<ResultCode> shown = {r.openCode, r.forecast.code};
        for (const CheckProblem& p : r.problems) shown.push_back(p.code);
        for (ResultCode code : shown) {
            if (code != 0) {
                EXPECT_NE(FindCode(code), nullptr) << code;
            }
        }
        // With its header intact, a damaged file is read and reported on,
        // never refused as unreadable.
        if (i >= firstFlipped) {
            EXPECT_TRUE(reports.back().opened);
        }
    }
}

// A platform whose clock runs 700 ms on every reading, so that every file
// takes "more than a second".
class SlowClock final : public WrappingPlatform {
  public:
    SlowClock() : WrappingPlatform(Platform::Default()) {}
    std::uint32_t TickCount() override { return ticks_ += 700; }

  private:
    std::uint32_t ticks_ = 0;
};

TEST_F(CheckTest, CommandLineExitCodesAndProgress) {
    SampleSummary s;
    const std::string sound = Build(5, "sound.qdx", &s);
    const std::string damaged = Build(5, "damaged.qdx", &s);
    EditTable(damaged, s.listIndexTable, false, [](Bytes& c) { Store16(c.data(), 0); });
    const std::string missing = dir_.File("missing.qdx");

    EXPECT_EQ(RunWith(Platform::Default(), {}).exit, 2);
    const CheckRun bad = RunWith(Platform::Default(), {"--bogus", sound});
    EXPECT_EQ(bad.exit, 2);
    EXPECT_NE(bad.err.find("unknown option --bogus"), std::string::npos);
    const CheckRun help = RunWith(Platform::Default(), {"--help"});
    EXPECT_EQ(help.exit, 0);
    EXPECT_EQ(help.out.rfind("Usage: quillet-check", 0), 0u);
    const CheckRun version = RunWith(Platform::Default(), {"--version"});
    EXPECT_EQ(version.out, kCheckVersionText);
    EXPECT_EQ(version.out.rfind("quillet-check ", 0), 0u);

    // The worst file decides; every file is reported, in order.
    EXPECT_EQ(RunWith(Platform::Default(), {sound}).exit, 0);
    EXPECT_EQ(RunWith(Platform::Default(), {sound, damaged}).exit, 1);
    const CheckRun all = RunWith(Platform::Default(), {"--json", damaged, missing, sound});
    EXPECT_EQ(all.exit, 2);
    bool ok = false;
    const JsonValue doc = JsonReader(all.out).Read(&ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(doc["files"].items.size(), 3u);
    EXPECT_EQ(doc["files"].items[0]["exitCode"].number, 1);
    EXPECT_EQ(doc["files"].items[1]["openCode"].number, 33);
    // A file that is not there is not damaged: no backups, no salvage.
    ASSERT_EQ(doc["files"].items[1]["nextSteps"].items.size(), 1u);
    EXPECT_EQ(doc["files"].items[1]["nextSteps"].items[0]["action"].Ascii(), "check-name");
    EXPECT_EQ(doc["files"].items[2]["exitCode"].number, 0);
    // "--" ends the options: a file may begin with dashes.
    EXPECT_EQ(RunWith(Platform::Default(), {"--", "--json"}).exit, 2);

    // No progress line for quick files; lines on standard error for slow ones.
    EXPECT_EQ(RunWith(Platform::Default(), {sound}).err, "");
    SlowClock slow;
    const CheckRun slowRun = RunWith(slow, {sound});
    EXPECT_EQ(slowRun.exit, 0);
    // The path as names are shown (a Windows path's separators escaped too).
    EXPECT_NE(slowRun.err.find("quillet-check: " + PrintableText(sound) + ": "), std::string::npos)
        << slowRun.err;
    EXPECT_EQ(slowRun.out, RunWith(Platform::Default(), {sound}).out);
}

// A file name with a newline, a terminal escape and a direction override
// reaches the report and the progress lines escaped as the converter shows
// names: it cannot forge a report line nor steer the terminal.
TEST_F(CheckTest, NamesInReportsAndProgressLinesAreEscapedAsTheConverterShowsThem) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows file names cannot hold control characters";
#endif
    SampleSummary s;
    const std::string plain = Build(5, "plain.qdx", &s);
    const std::string hostile =
        Build(5, "evil\n  Would convert: no\x1b[2J\xe2\x80\xae\xc2\x9b.qdx", &s);
    SlowClock slow;
    const CheckRun run = RunWith(slow, {hostile});
    const std::string shown = PrintableText(hostile);
    EXPECT_EQ(shown.find('\n'), std::string::npos);
    EXPECT_EQ(run.out.rfind(shown + "\n", 0), 0u) << run.out;
    EXPECT_NE(run.err.find("quillet-check: " + shown + ": "), std::string::npos) << run.err;
    for (const std::string& text : {run.out, run.err}) {
        EXPECT_EQ(text.find('\x1b'), std::string::npos);
        EXPECT_EQ(text.find("\xe2\x80\xae"), std::string::npos);
        EXPECT_EQ(text.find("\xc2\x9b"), std::string::npos);
    }
    // Apart from its first line, the report is the plain file's, line for line.
    const CheckRun reference = RunWith(Platform::Default(), {plain});
    EXPECT_EQ(run.out.substr(run.out.find('\n')), reference.out.substr(reference.out.find('\n')));
}

}  // namespace
}  // namespace quillet

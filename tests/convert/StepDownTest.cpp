// The rules of the two step-downs on outlines, folders and columns that the
// whole-conversion tests do not reach: clamped levels, unnamed folders, empty
// indexes, folder-only indexes, absent column types.

#include <algorithm>
#include <bitset>
#include <string>
#include <utility>
#include <vector>

#include "convert/ListSchema.h"
#include "convert/ListTableCheck.h"
#include "records/RecordList.h"
#include "tests/convert/ConvertFixture.h"
#include "tools/SampleBuilder.h"

namespace quillet::testing {
namespace {

class StepDownTest : public ConvertFixture {
  protected:
    std::string Build(FileDef& def) {
        const std::string path = Path("Steps.qdx");
        EXPECT_EQ(BuildDataFile(platform_, path, def), 0);
        return path;
    }
};

EntryDef Entry(bool list, std::uint16_t id, std::int16_t level,
               std::optional<std::u16string> name = std::nullopt) {
    EntryDef e;
    e.list = list;
    e.id = id;
    e.level = level;
    e.name = std::move(name);
    return e;
}

TEST_F(StepDownTest, LevelsAreClampedAndTheDeepestFolderNeverBecomesAParent) {
    FileDef def;
    def.version = 4;
    def.entries = {
        Entry(false, 1, -3, u"neg"),  // counts as level 0
        Entry(false, 2, 1),           // no name: no field 0x8003
        Entry(false, 3, 14, u"d14"),  // no folder at 13: parent 0
        Entry(false, 4, 15, u"d15"),  // parent 3
        Entry(false, 5, 40, u"d40"),  // counts as 15: parent 3 again, not 4
        Entry(true, 6, 40),           // a list at 15: parent 3
        Entry(true, 7, 2),            // parent 2
        Entry(false, 8, 0, u"top"),   // a new top folder
        Entry(true, 9, 1),            // parent 8
    };
    const std::string path = Build(def);
    ASSERT_EQ(ConvertInPlace(path, 3), 0);
    ExpectCompacted(path);
    const std::vector<std::uint8_t> app = AppHeader(path);

    std::vector<Image> folders, lists;
    ASSERT_EQ(ReadRecords(platform_, path, Word(app, 8), &folders), 0);
    EXPECT_EQ(folders, (std::vector<Image>{
                           {10, 0x0001, 1, 0x8003, 'n', 'e', 'g', 0, 0x0023, 0},
                           {5, 0x0001, 2, 0x0023, 1},
                           {10, 0x0001, 3, 0x8003, 'd', '1', '4', 0, 0x0023, 0},
                           {10, 0x0001, 4, 0x8003, 'd', '1', '5', 0, 0x0023, 3},
                           {10, 0x0001, 5, 0x8003, 'd', '4', '0', 0, 0x0023, 3},
                           {10, 0x0001, 8, 0x8003, 't', 'o', 'p', 0, 0x0023, 0},
                       }));
    ASSERT_EQ(ReadRecords(platform_, path, Word(app, 4), &lists), 0);
    ASSERT_EQ(lists.size(), 3u);
    const std::uint16_t expectedParents[] = {3, 2, 8};
    for (std::size_t i = 0; i < lists.size(); ++i) {
        ASSERT_GE(lists[i].size(), 2u);
        EXPECT_EQ(lists[i][lists[i].size() - 2], 0x0023) << i;
        EXPECT_EQ(lists[i].back(), expectedParents[i]) << i;
    }
}

TEST_F(StepDownTest, AnEmptyIndexGivesThreeEmptyListsAndTheIndexGoes) {
    FileDef def;
    def.version = 4;
    const std::string path = Build(def);
    ASSERT_EQ(def.indexTable, 2);
    ASSERT_EQ(ConvertInPlace(path, 3), 0);
    ExpectSound(path);
    const std::vector<std::uint8_t> app = AppHeader(path);
    // Table 2 is still the index while the new lists are made.
    EXPECT_EQ(Word(app, 4), 3);
    EXPECT_EQ(Word(app, 8), 4);
    EXPECT_EQ(Word(app, 10), 5);
    std::vector<std::pair<std::uint16_t, TableInfo>> tables;
    ASSERT_EQ(ListTables(platform_, path, &tables), 0);
    ASSERT_EQ(tables.size(), 5u);
    EXPECT_EQ(tables[2].first, 3);
    for (std::size_t i = 2; i < tables.size(); ++i) {
        EXPECT_EQ(tables[i].second.type, 3);
        EXPECT_EQ(tables[i].second.blockCount, 0);
    }
}

TEST_F(StepDownTest, ColumnsOfEveryKind) {
    FileDef def;
    def.version = 4;
    EntryDef a = Entry(true, 20, 0);
    a.columns = {
        {5, {}, 1, 1, 1},    // no type: type 0 added, fields 8, 9, 10 gone
        {4, 7, 8, 9, 10},    // Yes/No keeps 8
        {3, 11, 8, {}, {}},  // Linked becomes String
        {2, 10, {}, 9, {}},  // 3 State becomes Number
        {1, 6, 8, {}, 10},   // others keep their type, lose 8
        {3, 2, {}, {}, {}},  // equal keys with the third: goes before it
    };
    EntryDef b = Entry(true, 19, 0);  // a lower identifier sorts first
    b.columns = {{9, 1, {}, {}, {}}};
    def.entries = {a, b};
    const std::string path = Build(def);
    ASSERT_EQ(ConvertInPlace(path, 3), 0);
    std::vector<Image> columns;
    ASSERT_EQ(ReadRecords(platform_, path, Word(AppHeader(path), 10), &columns), 0);
    EXPECT_EQ(columns, (std::vector<Image>{
                           {7, 0x0001, 9, 0x0003, 19, 0x0004, 1},
                           {7, 0x0001, 1, 0x0003, 20, 0x0004, 6},
                           {7, 0x0001, 2, 0x0003, 20, 0x0004, 4},
                           {7, 0x0001, 3, 0x0003, 20, 0x0004, 2},
                           {7, 0x0001, 3, 0x0003, 20, 0x0004, 0},
                           {9, 0x0001, 4, 0x0003, 20, 0x0004, 7, 0x0008, 8},
                           {7, 0x0001, 5, 0x0003, 20, 0x0004, 0},
                       }));
}

TEST_F(StepDownTest, FiveToFourWithOnlyFoldersChangesOnlyTheVersion) {
    FileDef def;
    def.version = 5;
    def.entries = {Entry(false, 1, 0, u"a"), Entry(false, 2, 1, u"b")};
    const std::string path = Build(def);
    std::vector<Image> before;
    ASSERT_EQ(ReadRecords(platform_, path, def.indexTable, &before), 0);
    const std::vector<std::uint8_t> app = AppHeader(path);
    ASSERT_EQ(ConvertInPlace(path, 4), 0);
    ExpectSound(path);
    std::vector<Image> after;
    ASSERT_EQ(ReadRecords(platform_, path, def.indexTable, &after), 0);
    EXPECT_EQ(after, before);
    std::vector<std::uint8_t> expected = app;
    expected[2] = 4;
    EXPECT_EQ(AppHeader(path), expected);
}

TEST_F(StepDownTest, FiveToFourWithAnEmptyIndex) {
    FileDef def;
    def.version = 5;
    const std::string path = Build(def);
    ASSERT_EQ(ConvertInPlace(path, 4), 0);
    ExpectSound(path);
    EXPECT_EQ(Word(AppHeader(path), 2), 4);
    std::vector<Image> index;
    ASSERT_EQ(ReadRecords(platform_, path, def.indexTable, &index), 0);
    EXPECT_TRUE(index.empty());
}

// Long walks: an outline of 20 000 folders and a list of 20 000 columns with
// few distinct keys step down to what the rules give (each folder's parent,
// the columns by list and key with equal keys newest first), a long format 5
// index keeps every entry, and a broken length in the middle of a long index
// stops either step with kListChainBroken and leaves the file as it was.
TEST_F(StepDownTest, LongIndexesAndColumnLists) {
    constexpr int kLong = 20000;
    FileDef def;
    def.version = 4;
    EntryDef wide = Entry(true, 7, 0);
    for (int c = 0; c < kLong; ++c) {
        wide.columns.push_back(
            {static_cast<std::uint16_t>((c * 37) % 101), 7, static_cast<std::uint16_t>(c), {}, {}});
    }
    EntryDef narrow = Entry(true, 6, 0);
    narrow.columns = {{500, 7, 1, {}, {}}};
    def.entries = {wide, narrow};
    for (int f = 0; f < kLong; ++f) {
        def.entries.push_back(
            Entry(false, static_cast<std::uint16_t>(100 + f), static_cast<std::int16_t>(f % 4)));
    }
    const std::string path = Build(def);
    ASSERT_EQ(ConvertInPlace(path, 3), 0);
    ExpectSound(path);
    const std::vector<std::uint8_t> app = AppHeader(path);

    std::vector<Image> folders;
    ASSERT_EQ(ReadRecords(platform_, path, Word(app, 8), &folders), 0);
    ASSERT_EQ(folders.size(), static_cast<std::size_t>(kLong));
    for (int f = 0; f < kLong; ++f) {
        const std::uint16_t parent = f % 4 == 0 ? 0 : static_cast<std::uint16_t>(100 + f - 1);
        ASSERT_EQ(folders[f],
                  Image({5, 0x0001, static_cast<std::uint16_t>(100 + f), 0x0023, parent}))
            << f;
    }

    // By list identifier, then key; among equal keys the column read last
    // comes first.
    std::vector<std::pair<int, int>> order;  // (key, -position) of the wide list
    for (int c = 0; c < kLong; ++c) order.push_back({(c * 37) % 101, -c});
    std::sort(order.begin(), order.end());
    std::vector<Image> expected = {{9, 0x0001, 500, 0x0003, 6, 0x0004, 7, 0x0008, 1}};
    for (const auto& [key, position] : order) {
        expected.push_back({9, 0x0001, static_cast<std::uint16_t>(key), 0x0003, 7, 0x0004, 7,
                            0x0008, static_cast<std::uint16_t>(-position)});
    }
    std::vector<Image> columns;
    ASSERT_EQ(ReadRecords(platform_, path, Word(app, 10), &columns), 0);
    EXPECT_TRUE(columns == expected);

    // Format 5 to 4: every entry of the long index stays as it was.
    FileDef five;
    five.version = 5;
    EntryDef list = Entry(true, 3, 0);
    list.format5Fields = true;
    five.entries = {list};
    for (int f = 0; f < kLong; ++f) five.entries.push_back(Entry(false, 9, 1));
    const std::string fivePath = Path("Five.qdx");
    ASSERT_EQ(BuildDataFile(platform_, fivePath, five), 0);
    std::vector<Image> index;
    ASSERT_EQ(ReadRecords(platform_, fivePath, five.indexTable, &index), 0);
    {
        // The check of the list tables reads each length word of the index once.
        DataFile file(platform_);
        bool created = false;
        ASSERT_EQ(file.Open(fivePath.c_str(), &created, OpenReadOnly), 0);
        ASSERT_EQ(file.BeginAccess(false), 0);
        FileRecordList list;
        std::int32_t count = 0;
        ResultCode r = list.OpenList(file, five.indexTable);
        if (r == 0) r = list.CountRecords(&count);
        const std::int64_t counted = list.lengthWordsRead();
        std::bitset<kTableCount> tables;
        if (r == 0) r = CheckListTables(list, five.indexTable, &tables);
        EXPECT_EQ(r, 0);
        EXPECT_EQ(count, kLong + 1);
        EXPECT_EQ(list.lengthWordsRead() - counted, count);
        EXPECT_EQ(tables.count(), 1u);
        EXPECT_TRUE(tables.test(five.entries[0].table));
        list.CloseList();
        EXPECT_EQ(file.EndAccess(0), 0);
        file.Close();
    }
    ASSERT_EQ(ConvertInPlace(fivePath, 4), 0);
    std::vector<Image> after;
    ASSERT_EQ(ReadRecords(platform_, fivePath, five.indexTable, &after), 0);
    EXPECT_TRUE(after == index);
    std::vector<Image> header;
    ASSERT_EQ(ReadChunkRecords(platform_, fivePath, five.entries[0].table, 1, &header), 0);
    five.entries[0].format5Fields = false;
    EXPECT_EQ(header, std::vector<Image>{ListHeaderImage(five.entries[0])});

    // A length of 0 or read as negative in the middle of the index: the first
    // step refuses it.
    for (const int version : {5, 4}) {
        SCOPED_TRACE(version);
        FileDef broken = version == 5 ? five : def;
        broken.entries[0].format5Fields = version == 5;
        broken.version = static_cast<std::uint16_t>(version);
        const std::string brokenPath = Path("Broken" + std::to_string(version) + ".qdx");
        ASSERT_EQ(BuildDataFile(platform_, brokenPath, broken), 0);
        ASSERT_EQ(ReadRecords(platform_, brokenPath, broken.indexTable, &index), 0);
        std::int32_t word = 0;
        for (std::size_t k = 0; k < index.size() / 2; ++k) {
            word += static_cast<std::int32_t>(index[k].size());
        }
        for (const std::uint16_t length : {std::uint16_t{0}, std::uint16_t{0x8001}}) {
            ASSERT_EQ(SetRecordListWord(platform_, brokenPath, broken.indexTable, word, length), 0);
            ASSERT_EQ(ReadRecords(platform_, brokenPath, broken.indexTable, &after),
                      kListChainBroken);
            const std::vector<std::uint8_t> before = ReadFileBytes(brokenPath);
            EXPECT_EQ(ConvertInPlace(brokenPath, version - 1), kListChainBroken);
            EXPECT_TRUE(ReadFileBytes(brokenPath) == before);
        }
    }
}

// One-word index entries become five-word folder records, and one-word
// columns five-word column records: an outline or a column list far beyond
// what a table holds is refused with the flush's code and the file is left
// as it was. A folder record that cannot be made at all, even after that
// point, still answers its own code.
TEST_F(StepDownTest, FoldersAndColumnsBeyondATableAreRefusedWithTheirCode) {
    constexpr std::int32_t kMany = 700000;
    std::vector<std::uint16_t> longName = {0, kEntryName};
    longName.insert(longName.end(), 32760, u'a');
    longName.push_back(0);
    longName[0] = static_cast<std::uint16_t>(longName.size());
    struct Case {
        const char* name;
        bool columns;
        bool nameTooLong;
        ResultCode expected;
    };
    const Case cases[] = {{"folders", false, false, kTableContentUnavailable},
                          {"folders, then a name too long", false, true, kRecordTooLong},
                          {"columns", true, false, kTableContentUnavailable}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WordListShape shape;
        shape.format = 4;
        shape.lists = c.columns ? 1 : 0;
        shape.columns = c.columns ? kMany : 0;
        if (!c.columns) shape.indexTail.assign(kMany / 2, 1);
        if (c.nameTooLong)
            shape.indexTail.insert(shape.indexTail.end(), longName.begin(), longName.end());
        const std::string source = Path("Many.qdx");
        const std::string target = Path("Many Converted.qdx");
        ASSERT_EQ(BuildWordListFile(platform_, shape, source.c_str()), 0);
        const std::vector<std::uint8_t> before = ReadFileBytes(source);
        EXPECT_EQ(ConvertCopy(target, 3, source), c.expected);
        EXPECT_TRUE(ReadFileBytes(source) == before);
        if (!c.columns) {
            EXPECT_EQ(ConvertInPlace(source, 3), c.expected);
            EXPECT_TRUE(ReadFileBytes(source) == before);
        }
        platform_.RemoveFile(target.c_str());
    }
}

// The index is checked in one walk: an entry that names the free list is
// refused, but a broken length anywhere in the index answers first, even
// after that entry, in both formats and by both routes.
TEST_F(StepDownTest, ABrokenIndexAnswersBeforeAListTableItRefuses) {
    for (const int format : {5, 4}) {
        for (const bool broken : {false, true}) {
            SCOPED_TRACE(std::to_string(format) + (broken ? " broken" : ""));
            WordListShape shape;
            shape.format = format;
            shape.indexTail.assign(1000, 1);
            for (const std::uint16_t word : {std::uint16_t{3}, kEntryListTable, kFreeTable}) {
                shape.indexTail.push_back(word);
            }
            shape.indexTail.insert(shape.indexTail.end(), 1000, 1);
            const std::string source = Path("Refused.qdx");
            ASSERT_EQ(BuildWordListFile(platform_, shape, source.c_str()), 0);
            if (broken) {
                const std::uint16_t index = Word(AppHeader(source), appheader::kListIndexTable);
                ASSERT_EQ(SetRecordListWord(platform_, source, index, 1500, 0), 0);
            }
            const ResultCode expected = broken ? kListChainBroken : kTableWrongType;
            const std::vector<std::uint8_t> before = ReadFileBytes(source);
            EXPECT_EQ(ConvertCopy(Path("Refused Copy.qdx"), format - 1, source), expected);
            EXPECT_EQ(ConvertInPlace(source, format - 1), expected);
            EXPECT_TRUE(ReadFileBytes(source) == before);
            platform_.RemoveFile(Path("Refused Copy.qdx").c_str());
        }
    }
}

}  // namespace
}  // namespace quillet::testing

// Record lists kept in tables: the stored form of the worked example, binding
// errors, no saving on destruction, sorted insertion, and randomized lists
// saved, reopened through the engine and compared with their models.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "platform/ResultCodes.h"
#include "records/RecordList.h"
#include "tests/records/EngineFixture.h"
#include "tests/records/RecordTestUtil.h"

namespace quillet {
namespace {

using testing::ImageOf;
using testing::Words;
using Bytes = std::vector<std::uint8_t>;

// Fixture for record lists stored in tables; ReadBack reads a whole list back through a fresh
// FileRecordList so that each test can compare against what was written.
class TableRecordListTest : public testing::EngineTest {
  protected:
    // Every record of the list in table `table`, read after a reopen.
    std::vector<Words> ReadBack(std::uint16_t table) {
        // Reads follow a Reopen, so they see what the earlier steps saved rather than the state of
        // a list object that is still open.
        Reopen();
        std::vector<Words> images;
        FileRecordList list;
        EXPECT_EQ(InReadAccess([&]() -> ResultCode {
                      ResultCode r = list.OpenList(*file_, table);
                      if (r) return r;
                      std::int32_t count = 0;
                      r = list.CountRecords(&count);
                      // The loop stops at the first failing GetRecord, so images holds only the
                      // records read before that failure.
                      for (std::int32_t i = 0; !r && i < count; ++i) {
                          PropertyRecord record(platform_);
                          r = list.GetRecord(i, record);
                          if (!r) images.push_back(ImageOf(record));
                      }
                      // CloseList runs even after a failed read, and a read error is reported
                      // ahead of the close result.
                      const ResultCode closed = list.CloseList();
                      return r ? r : closed;
                  }),
                  0);
        return images;
    }
};

// One record holding the short field 0x0001 = 5, followed by an empty record, traced down to the
// bytes of the table.
TEST_F(TableRecordListTest, WorkedExampleStoredForm) {
    std::uint16_t table = 0;
    FileRecordList list;
    // A list that has not been created or opened reports no file.
    EXPECT_EQ(list.file(), nullptr);
    ASSERT_EQ(InWriteAccess([&]() -> ResultCode {
                  ResultCode r = list.CreateList(*file_, &table);
                  if (r) return r;
                  PropertyRecord first(platform_);
                  PropertyRecord empty(platform_);
                  r = first.SetShort(0x0001, 5);
                  // Index -1 appends: the ReadBack at the end expects this record first and the
                  // empty one second.
                  if (!r) r = list.InsertRecord(-1, first);
                  if (!r) r = list.InsertRecord(-1, empty);
                  if (!r) r = list.Flush();
                  return r;
              }),
              0);
    EXPECT_EQ(list.file(), file_.get());
    EXPECT_GE(table, 2);
    ASSERT_EQ(list.CloseList(), 0);
    Reopen();
    const Bytes raw = RawBlocks(table);
    ASSERT_EQ(raw.size(), 512u);
    // Read as little-endian 16-bit words, these bytes are 3, 1, 5, 1. The first record is {3,
    // 0x0001, 5}, a word count that includes itself, then a tag and a value. The empty record is
    // only its count, {1}.
    EXPECT_EQ(Bytes(raw.begin(), raw.begin() + 8), Bytes({3, 0, 1, 0, 5, 0, 1, 0}));
    EXPECT_EQ(BlockCount(table), 1);
    // 4 matches the four words written, which all fit in the one 512-byte block.
    EXPECT_EQ(LastBlockUsed(table), 4);
    const std::vector<std::uint8_t> d = Descriptor(table);
    EXPECT_EQ(d[descriptor::kTableType], kRecordTableType);
    EXPECT_EQ(d[descriptor::kTableSubtype], kRecordTableSubtype);
    EXPECT_EQ(ReadBack(table), std::vector<Words>({{3, 0x0001, 5}, {1}}));
}

// A table created directly with CreateTable is not a record table, so opening it as a list fails
// and leaves the list unopened.
TEST_F(TableRecordListTest, OpenListOnAnotherKindOfTable) {
    std::uint16_t chunked = 0;
    ASSERT_EQ(InWriteAccess([&] { return file_->CreateTable(&chunked, 7, 3); }), 0);
    TableRecordList list;
    std::int32_t count = 0;
    EXPECT_EQ(InReadAccess([&] { return list.OpenList(*file_, chunked); }), kTableWrongType);
    EXPECT_EQ(list.buffer(), nullptr);
    // After the failed open, CountRecords and Flush both report kListNotOpen instead of working on
    // a half-opened list.
    EXPECT_EQ(list.CountRecords(&count), kListNotOpen);
    EXPECT_EQ(list.Flush(), kListNotOpen);
    FileRecordList remembered;
    EXPECT_EQ(InReadAccess([&] { return remembered.OpenList(*file_, chunked); }), kTableWrongType);
    // A FileRecordList does not keep the file when its open fails.
    EXPECT_EQ(remembered.file(), nullptr);
}

// The first record is flushed, and the second is only inserted before the list is destroyed, so
// only value 1 may be read back.
TEST_F(TableRecordListTest, DestructionDoesNotSave) {
    std::uint16_t table = 0;
    {
        TableRecordList list;
        ASSERT_EQ(InWriteAccess([&]() -> ResultCode {
                      ResultCode r = list.CreateList(*file_, &table);
                      PropertyRecord record(platform_);
                      if (!r) r = record.SetShort(0x0001, 1);
                      if (!r) r = list.InsertRecord(-1, record);
                      if (!r) r = list.Flush();
                      return r;
                  }),
                  0);
        ASSERT_EQ(InWriteAccess([&]() -> ResultCode {
                      PropertyRecord record(platform_);
                      ResultCode r = record.SetShort(0x0001, 2);
                      if (!r) r = list.InsertRecord(-1, record);
                      return r;  // the list goes without Flush or CloseList
                  }),
                  0);
    }
    EXPECT_EQ(ReadBack(table), std::vector<Words>({{3, 0x0001, 1}}));
}

TEST_F(TableRecordListTest, RandomListsSavedAndReopened) {
    // With a fixed seed every run makes the same edits, so a mismatch can be reproduced.
    std::mt19937 rng(31337);
    std::vector<std::uint16_t> tables(3);
    std::vector<std::vector<Words>> models(3);
    for (int round = 0; round < 12; ++round) {
        for (std::size_t t = 0; t < tables.size(); ++t) {
            FileRecordList list;
            ASSERT_EQ(InWriteAccess([&]() -> ResultCode {
                          // Round 0 creates each table and stores its number; later rounds reopen
                          // the same table by that number and keep editing it.
                          ResultCode r = tables[t] == 0 ? list.CreateList(*file_, &tables[t])
                                                        : list.OpenList(*file_, tables[t]);
                          if (r) return r;
                          std::vector<Words>& model = models[t];
                          for (int step = 0; step < 40 && !r; ++step) {
                              PropertyRecord record(platform_);
                              // The text is 0 to 59 copies of one random letter.
                              std::u16string text(rng() % 60,
                                                  u'a' + static_cast<char16_t>(rng() % 26));
                              r = record.SetString(0x8001, text.c_str());
                              if (!r) r = record.SetLong(0x4002, static_cast<std::int32_t>(rng()));
                              if (r) break;
                              // n runs from 0 to model.size() inclusive, so n == size means
                              // appending; exists is false only in that case.
                              const auto n = static_cast<std::int32_t>(rng() % (model.size() + 1));
                              const bool exists = static_cast<std::size_t>(n) < model.size();
                              const unsigned op = rng() % 5;
                              // Insert is chosen for op 0 to 2, and also whenever there is no
                              // record at n, so replace and delete always hit an existing index.
                              if (op < 3 || !exists) {
                                  r = list.InsertRecord(n, record);
                                  // The model changes even when the list call failed; r then ends
                                  // the loop and the ASSERT reports the error.
                                  model.insert(model.begin() + n, ImageOf(record));
                              } else if (op == 3) {
                                  r = list.ReplaceRecord(n, record);
                                  model[static_cast<std::size_t>(n)] = ImageOf(record);
                              } else {
                                  r = list.DeleteRecord(n);
                                  model.erase(model.begin() + n);
                              }
                          }
                          if (!r) r = list.Flush();
                          const ResultCode closed = list.CloseList();
                          return r ? r : closed;
                      }),
                      0);
        }
        // Rounds 2, 5, 8 and 11 compare every table against its model, so the last check covers
        // the final state.
        if (round % 3 == 2) {
            for (std::size_t t = 0; t < tables.size(); ++t) {
                ASSERT_EQ(ReadBack(tables[t]), models[t]) << "round " << round << " table " << t;
            }
        }
    }
    // The contents span several blocks.
    EXPECT_GT(BlockCount(tables[0]), 1);
}

// ---- Sorted lists ----

struct Keyed {
    // Whether field 0x0003 is present, and its value in v3; has1 and v1 do the same for field
    // 0x0001.
    bool has3;
    std::int16_t v3;
    bool has1;
    std::int16_t v1;
    // Stored in field 0x0009 and left out of the comparison, so it records which insert ended up
    // at each position.
    std::int16_t id;
};

// The order of the sorted list: by field 3, then field 1; a missing field
// before a present one.
int CompareKeyed(const Keyed& a, const Keyed& b) {
    // Compares one key field: two missing fields are equal, and a missing field sorts before a
    // present one.
    const auto one = [](bool ha, std::int16_t va, bool hb, std::int16_t vb) {
        if (!ha && !hb) return 0;
        if (!ha) return -1;
        if (!hb) return 1;
        return va < vb ? -1 : (va > vb ? 1 : 0);
    };
    const int r = one(a.has3, a.v3, b.has3, b.v3);
    // A tie on field 3 falls back to field 1, and a tie on both returns 0 whatever the ids are.
    return r ? r : one(a.has1, a.v1, b.has1, b.v1);
}

ResultCode MakeKeyed(PropertyRecord& record, const Keyed& k) {
    ResultCode r = 0;
    // Negative values are stored by casting to uint16 and cast back to int16 on reading. A missing
    // key field is left out of the record entirely.
    if (k.has1) r = record.SetShort(0x0001, static_cast<std::uint16_t>(k.v1));
    if (!r && k.has3) r = record.SetShort(0x0003, static_cast<std::uint16_t>(k.v3));
    if (!r) r = record.SetShort(0x0009, static_cast<std::uint16_t>(k.id));
    return r;
}

class SortedRecordListTest : public TableRecordListTest {};

// Sorting by field 3 then field 1 gives ids 1 and 3 tied at (1, 5), then id 2 at (2, 0) and id 0
// at (2, 1). The expected order 3, 1, 2, 0 puts the later of the tied records first.
TEST_F(SortedRecordListTest, WorkedExampleOrder) {
    const FieldTag keys[] = {0x0003, 0x0001};
    PropertyRecord probe(platform_);
    SortedRecordList list(keys, 2, &probe);
    std::uint16_t table = 0;
    const std::vector<Keyed> inserts = {
        {true, 2, true, 1, 0}, {true, 1, true, 5, 1}, {true, 2, true, 0, 2}, {true, 1, true, 5, 3}};
    ASSERT_EQ(InWriteAccess([&]() -> ResultCode {
                  ResultCode r = list.CreateList(*file_, &table);
                  for (const Keyed& k : inserts) {
                      PropertyRecord record(platform_);
                      if (!r) r = MakeKeyed(record, k);
                      if (!r) r = list.InsertSorted(record);
                  }
                  if (!r) r = list.Flush();
                  const ResultCode closed = list.CloseList();
                  return r ? r : closed;
              }),
              0);
    // The probe passed to SortedRecordList is expected to hold no image once the list is closed.
    EXPECT_FALSE(probe.HasImage());
    const std::vector<Words> stored = ReadBack(table);
    ASSERT_EQ(stored.size(), 4u);
    const std::int16_t expectedIds[] = {3, 1, 2, 0};
    for (std::size_t i = 0; i < 4; ++i) {
        PropertyRecord record(platform_);
        ASSERT_EQ(testing::LoadImage(record, stored[i]), 0);
        std::uint16_t id = 0;
        // GetShort returns 1 when the field is found.
        ASSERT_EQ(record.GetShort(0x0009, &id), 1);
        EXPECT_EQ(id, expectedIds[i]) << "position " << i;
    }
}

// The same records go into one list by InsertSorted and into another by
// AppendForSort with PlaceAppended after batches of random size (some empty,
// some of one record, the last one open until the end): both lists end up
// with the model's order, byte for byte.
TEST_F(SortedRecordListTest, RandomInsertsMatchStableModel) {
    // About one record in five lacks field 3, and likewise field 1. The values, after the int16
    // casts, are -3 to 3 for field 3 and -2 to 2 for field 1, so there are many ties.
    std::mt19937 rng(123);
    const FieldTag keys[] = {0x0003, 0x0001};
    PropertyRecord probe(platform_);
    SortedRecordList list(keys, 2, &probe);
    PropertyRecord batchProbe(platform_);
    SortedRecordList batched(keys, 2, &batchProbe);
    std::uint16_t table = 0;
    std::uint16_t batchedTable = 0;
    std::vector<Keyed> model;
    ASSERT_EQ(InWriteAccess([&]() -> ResultCode {
                  ResultCode r = list.CreateList(*file_, &table);
                  if (!r) r = batched.CreateList(*file_, &batchedTable);
                  for (std::int16_t id = 0; id < 400 && !r; ++id) {
                      const Keyed k{rng() % 5 != 0, static_cast<std::int16_t>(rng() % 7 - 3),
                                    rng() % 5 != 0, static_cast<std::int16_t>(rng() % 5 - 2), id};
                      PropertyRecord record(platform_);
                      r = MakeKeyed(record, k);
                      if (!r) r = list.InsertSorted(record);
                      if (!r) r = batched.AppendForSort(record);
                      // There are two separate chances per record to place the pending batch. When
                      // both fire, the second places an empty batch; when neither fires for long,
                      // batches grow until the final PlaceAppended.
                      if (!r && rng() % 40 == 0) r = batched.PlaceAppended();
                      if (!r && rng() % 60 == 0) r = batched.PlaceAppended();
                      // Before the first element that is not smaller.
                      auto at = model.begin();
                      while (at != model.end() && CompareKeyed(*at, k) < 0) ++at;
                      model.insert(at, k);
                  }
                  // Places the last open batch before flushing, so the batched list holds every
                  // appended record.
                  if (!r) r = batched.PlaceAppended();
                  if (!r) r = list.Flush();
                  if (!r) r = batched.Flush();
                  const ResultCode closed = list.CloseList();
                  const ResultCode batchedClosed = batched.CloseList();
                  // The first error is reported: the inserts or flushes, then the close of list,
                  // then the close of batched.
                  return r ? r : (closed ? closed : batchedClosed);
              }),
              0);
    EXPECT_FALSE(batchProbe.HasImage());
    const std::vector<Words> stored = ReadBack(table);
    // Both ways of building the list must give the same stored words record for record.
    EXPECT_EQ(ReadBack(batchedTable), stored);
    ASSERT_EQ(stored.size(), model.size());
    for (std::size_t i = 0; i < stored.size(); ++i) {
        PropertyRecord record(platform_);
        ASSERT_EQ(testing::LoadImage(record, stored[i]), 0);
        std::uint16_t id = 0;
        ASSERT_EQ(record.GetShort(0x0009, &id), 1);
        // Casting back to int16 undoes the uint16 cast made in MakeKeyed.
        ASSERT_EQ(static_cast<std::int16_t>(id), model[i].id) << "position " << i;
    }
}

}  // namespace
}  // namespace quillet

// Chunked tables through the storage engine: the fresh 48-byte content and its
// complemented storage, binding errors, a failed creation that leaves no table,
// copying a chunk into a table of its own, and randomized chunk lists saved,
// reopened and compared with their models.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "platform/ResultCodes.h"
#include "records/ChunkedTable.h"
#include "records/RecordList.h"
#include "tests/records/EngineFixture.h"
#include "tests/records/RecordTestUtil.h"

namespace quillet {
namespace {

using testing::ImageOf;
using testing::Words;
using Bytes = std::vector<std::uint8_t>;

// Fixture that pins the platform clock and tick counter, so a freshly created chunked table has
// byte-for-byte predictable content; its helpers create a table and read one back after a reopen.
class ChunkedTableTest : public testing::EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        // FreshContent bakes the same date and tick value into bytes 12 to 19, so changing either
        // here means changing it there too.
        platform_.now.year = 2004;
        platform_.now.month = 3;
        platform_.now.day = 1;
        platform_.ticks = 0xA1B2C3D4;
    }
    // Creates and closes a chunked table inside one write access and returns its number. EXPECT
    // rather than ASSERT lets the caller go on, with table left at 0 if creation failed.
    std::uint16_t CreateFresh() {
        std::uint16_t table = 0;
        ChunkedTable chunked(platform_);
        EXPECT_EQ(InWriteAccess([&]() -> ResultCode {
                      const ResultCode r = chunked.CreateList(*file_, &table);
                      const ResultCode closed = chunked.CloseList();
                      // The close runs even when creation failed; the first error wins, and a
                      // close error surfaces only when creation succeeded.
                      return r ? r : closed;
                  }),
                  0);
        return table;
    }
    // Every record of chunks 1 to `last`, after a reopen.
    std::vector<std::vector<Words>> ReadChunks(std::uint16_t table, std::int16_t last) {
        // Reopening first makes the reads come from what the engine saved, not from buffers still
        // held by earlier writes.
        Reopen();
        std::vector<std::vector<Words>> chunks;
        ChunkedTable chunked(platform_);
        EXPECT_EQ(InReadAccess([&]() -> ResultCode {
                      ResultCode r = chunked.OpenList(*file_, table);
                      // Reading stops at the first error, but the chunks gathered so far are still
                      // returned, so a mismatch against the model names the chunk that went wrong.
                      for (std::int16_t c = 1; c <= last && !r; ++c) {
                          std::vector<Words> images;
                          std::int32_t count = 0;
                          r = chunked.CountChunkRecords(c, &count);
                          for (std::int32_t i = 0; i < count && !r; ++i) {
                              PropertyRecord record(platform_);
                              r = chunked.GetChunkRecord(c, i, record);
                              if (!r) images.push_back(ImageOf(record));
                          }
                          chunks.push_back(images);
                      }
                      const ResultCode closed = chunked.CloseList();
                      return r ? r : closed;
                  }),
                  0);
        return chunks;
    }
};

// Expected 48-byte content of a fresh table, built as little-endian 32-bit units. A leading
// 20-byte unit holds 5, 0, the clock seconds and the ticks. Next comes a 12-byte chunk holding one
// 4-word record {4, 0x4004, 0, 0}, then four empty chunks that are only their own length word: 20
// + 12 + 4 * 4 = 48.
Bytes FreshContent() {
    Bytes b = {20, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0};
    // Seconds counted from 1970 for the date the fixture sets in SetUp.
    const std::uint32_t seconds = 1078099200;  // 2004-03-01 00:00:00
    const std::uint32_t ticks = 0xA1B2C3D4;
    // Low byte first: the ticks 0xA1B2C3D4 become D4 C3 B2 A1.
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(seconds >> (8 * i)));
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(ticks >> (8 * i)));
    for (std::uint8_t x : {12, 0, 0, 0, 4, 0, 0x04, 0x40, 0, 0, 0, 0}) b.push_back(x);
    for (int k = 0; k < 4; ++k) {
        for (std::uint8_t x : {4, 0, 0, 0}) b.push_back(x);
    }
    return b;
}

TEST_F(ChunkedTableTest, FreshContentAndItsStorage) {
    const std::uint16_t table = CreateFresh();
    Reopen();
    // The descriptor is read after the reopen, so it reflects what was committed to disk.
    const std::vector<std::uint8_t> d = Descriptor(table);
    EXPECT_EQ(d[descriptor::kTableType], kChunkedTableType);
    EXPECT_EQ(d[descriptor::kTableSubtype], kChunkedTableSubtype);
    EXPECT_EQ(Load16(d.data() + descriptor::kRecordSize), 2);
    EXPECT_EQ(BlockCount(table), 1);
    EXPECT_EQ(LastBlockUsed(table), 24);
    // On disk every byte is complemented.
    const Bytes raw = RawBlocks(table);
    ASSERT_EQ(raw.size(), 512u);
    const Bytes fresh = FreshContent();
    ASSERT_EQ(fresh.size(), 48u);
    // Each stored byte is the bitwise complement of the content byte: the leading length byte 20
    // (0x14) is stored as 0xEB.
    for (std::size_t i = 0; i < 48; ++i) {
        EXPECT_EQ(raw[i], static_cast<std::uint8_t>(~fresh[i])) << "byte " << i;
    }
    // Read back through a chunked table: the content and the counts.
    ChunkedTable chunked(platform_);
    ASSERT_EQ(InReadAccess([&]() -> ResultCode {
                  ResultCode r = chunked.OpenList(*file_, table);
                  if (r) return r;
                  EXPECT_EQ(chunked.tableBuffer().Load(), 0);
                  // Through the table buffer the same bytes read back uncomplemented, so the
                  // complement exists only in storage.
                  EXPECT_EQ(Bytes(chunked.tableBuffer().Data(), chunked.tableBuffer().Data() + 48),
                            fresh);
                  std::int32_t count = -1;
                  EXPECT_EQ(chunked.CountChunkRecords(1, &count), 0);
                  EXPECT_EQ(count, 1);
                  // Chunks 2 to 5 exist but are empty, so counting them succeeds with 0 rather
                  // than failing.
                  for (std::int16_t c = 2; c <= 5; ++c) {
                      EXPECT_EQ(chunked.CountChunkRecords(c, &count), 0);
                      EXPECT_EQ(count, 0);
                  }
                  PropertyRecord record(platform_);
                  // On an existing but empty chunk, record 0 is reported as kListNoSuchRecord, not
                  // as a chunk error.
                  EXPECT_EQ(chunked.ReplaceChunkRecord(4, 0, record), kListNoSuchRecord);
                  EXPECT_EQ(chunked.DeleteChunkRecord(4, 0), kListNoSuchRecord);
                  return chunked.CloseList();
              }),
              0);
}

// A plain record table is rejected with kTableWrongType, and the failed open leaves the object
// unbound. Later calls then report kListNotOpen, and neither a bound buffer nor a file is kept.
TEST_F(ChunkedTableTest, OpenListOnARecordTable) {
    std::uint16_t records = 0;
    ASSERT_EQ(InWriteAccess([&] { return file_->CreateTable(&records, 3, 0); }), 0);
    ChunkedTable chunked(platform_);
    std::int32_t count = 0;
    EXPECT_EQ(InReadAccess([&] { return chunked.OpenList(*file_, records); }), kTableWrongType);
    EXPECT_EQ(chunked.CountChunkRecords(1, &count), kListNotOpen);
    EXPECT_EQ(chunked.boundBuffer(), nullptr);
    EXPECT_EQ(chunked.tableBuffer().file(), nullptr);
}

// Creation is made to fail partway. The write access still commits, so any table creation left
// half done would show up after the reopen.
TEST_F(ChunkedTableTest, FailedCreationLeavesNoTable) {
    ChunkedTable chunked(platform_);
    std::uint16_t table = 0;
    ResultCode created = 0;
    ASSERT_EQ(InWriteAccess([&]() -> ResultCode {
                  // The record of chunk 1 cannot get its memory.
                  platform_.failLocalAlloc = true;
                  created = chunked.CreateList(*file_, &table);
                  platform_.failLocalAlloc = false;
                  return 0;  // commit whatever is left
              }),
              0);
    EXPECT_EQ(created, kRecordNoMemory);
    // On failure the output table number stays 0 and nothing is bound.
    EXPECT_EQ(table, 0);
    EXPECT_EQ(chunked.boundBuffer(), nullptr);
    Reopen();
    // After the reopen, none of the descriptors of tables 2 to 7 has a type set, so the failed
    // creation left no table behind.
    for (std::uint16_t t = 2; t < 8; ++t) {
        EXPECT_EQ(Descriptor(t)[descriptor::kTableType], 0) << "table " << t;
    }
}

// Thirty records are appended to chunk 3 and copied into a new plain record table. The copy is
// compared with the model after a reopen, and so is chunk 3 itself.
TEST_F(ChunkedTableTest, CopyChunkIntoARecordTable) {
    const std::uint16_t table = CreateFresh();
    std::uint16_t copy = 0;
    std::vector<Words> model;
    ASSERT_EQ(InWriteAccess([&]() -> ResultCode {
                  ChunkedTable chunked(platform_);
                  ResultCode r = chunked.OpenList(*file_, table);
                  for (int i = 0; i < 30 && !r; ++i) {
                      PropertyRecord record(platform_);
                      r = record.SetShort(0x0002, static_cast<std::uint16_t>(i));
                      if (!r) r = record.SetStringAnsi(0x8004, "a column definition");
                      // Position -1 appends, which is why the model uses push_back.
                      if (!r) r = chunked.InsertChunkRecord(3, -1, record);
                      // The model grows even when a step fails, but the failure ends the loop and
                      // fails the assertion, so the model is never compared then.
                      model.push_back(ImageOf(record));
                  }
                  TableRecordList destination;
                  if (!r) r = destination.CreateList(*file_, &copy);
                  if (!r) r = chunked.CopyChunk(3, destination.tableBuffer());
                  if (!r) r = destination.Flush();
                  const ResultCode closedCopy = destination.CloseList();
                  const ResultCode closed = chunked.CloseList();
                  // The first error wins, in order: the work itself, then closing the chunked
                  // table, then closing the copy.
                  return r ? r : (closed ? closed : closedCopy);
              }),
              0);
    Reopen();
    std::vector<Words> copied;
    TableRecordList list;
    ASSERT_EQ(InReadAccess([&]() -> ResultCode {
                  ResultCode r = list.OpenList(*file_, copy);
                  std::int32_t count = 0;
                  if (!r) r = list.CountRecords(&count);
                  for (std::int32_t i = 0; i < count && !r; ++i) {
                      PropertyRecord record(platform_);
                      r = list.GetRecord(i, record);
                      copied.push_back(ImageOf(record));
                  }
                  return r;
              }),
              0);
    EXPECT_EQ(copied, model);
    // The copy is a plain record table: not complemented.
    const Bytes raw = RawBlocks(copy);
    ASSERT_GE(raw.size(), 2u);
    // The first stored word is the first record's word count, below 256, so its low byte appears
    // uncomplemented as raw[0].
    EXPECT_EQ(raw[0], model[0][0]);
    // Index 2 is chunk 3, which still holds its records after the copy.
    EXPECT_EQ(ReadChunks(table, 5)[2], model);
}

// Runs ten rounds of 30 random inserts, replaces and deletes on chunks 1 to 6, each mirrored on an
// in-memory model. Every few rounds the table is reopened and compared with the model.
TEST_F(ChunkedTableTest, RandomChunkListsSavedAndReopened) {
    std::mt19937 rng(2718);
    const std::uint16_t table = CreateFresh();
    // Chunks 1 to 6: the fresh five and one appended.
    std::vector<std::vector<Words>> model = {{{4, 0x4004, 0, 0}}, {}, {}, {}, {}, {}};
    for (int round = 0; round < 10; ++round) {
        ASSERT_EQ(InWriteAccess([&]() -> ResultCode {
                      ChunkedTable chunked(platform_);
                      ResultCode r = chunked.OpenList(*file_, table);
                      for (int step = 0; step < 30 && !r; ++step) {
                          // Chunk numbers run from 1 to 6. The model's index is one less.
                          const auto chunk = static_cast<std::int16_t>(1 + rng() % 6);
                          std::vector<Words>& list = model[static_cast<std::size_t>(chunk - 1)];
                          PropertyRecord record(platform_);
                          // Random string lengths from 0 to 39 make records of many sizes, so
                          // chunks grow and shrink by varying amounts.
                          std::u16string text(rng() % 40, u'k');
                          r = record.SetString(0x8001, text.c_str());
                          if (!r) r = record.SetShort(0x0002, static_cast<std::uint16_t>(rng()));
                          if (r) break;
                          // The position runs from 0 to the chunk's size. Position n equal to the
                          // size is one past the last record and is valid only for an insert.
                          const auto n = static_cast<std::int32_t>(rng() % (list.size() + 1));
                          const bool exists = static_cast<std::size_t>(n) < list.size();
                          const unsigned op = rng() % 4;
                          // A position past the last record always inserts. Otherwise an insert is
                          // chosen half the time, and a replace or a delete a quarter each.
                          if (op < 2 || !exists) {
                              r = chunked.InsertChunkRecord(chunk, n, record);
                              list.insert(list.begin() + n, ImageOf(record));
                          } else if (op == 2) {
                              r = chunked.ReplaceChunkRecord(chunk, n, record);
                              list[static_cast<std::size_t>(n)] = ImageOf(record);
                          } else {
                              r = chunked.DeleteChunkRecord(chunk, n);
                              list.erase(list.begin() + n);
                          }
                      }
                      const ResultCode closed = chunked.CloseList();
                      return r ? r : closed;
                  }),
                  0);
        // The comparison runs in rounds 0, 3, 6 and 9, so some comparisons cover several rounds of
        // changes at once.
        if (round % 3 == 0 || round == 9) {
            ASSERT_EQ(ReadChunks(table, 6), model) << "round " << round;
        }
    }
}

}  // namespace
}  // namespace quillet

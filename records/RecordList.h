#pragma once
// Record lists: numbered sequences of PropertyRecord word images packed one
// after another in a Buffer (little-endian 16-bit words; W = Size / 2, a
// trailing odd byte is ignored). Word 0 of each image is its length; the last
// record ends exactly at W. There is no count and no index: counting and
// finding walk the length words, and every length is checked (1 <= L and the
// record inside W) before a record is handed out, so a view never reaches past
// the list.
//
// Destructors never save: owners call Flush after writing and CloseList before
// the list goes.

#include <cstdint>

#include "container/DataFile.h"
#include "platform/ResultCodes.h"
#include "records/Buffer.h"
#include "records/PropertyRecord.h"
#include "records/TableBuffer.h"

namespace quillet {

// Table kind of record tables.
constexpr std::uint8_t kRecordTableType = 3;
constexpr std::uint8_t kRecordTableSubtype = 0;
constexpr std::uint16_t kRecordTableRecordSize = 2;

// A place in a walk over a list's records from the first on: the number of
// the record the walk reaches next and the word where it starts.
struct RecordCursor {
    std::int32_t number = 0;
    std::int32_t offset = 0;
};

class RecordList {
  public:
    RecordList() = default;
    RecordList(const RecordList&) = delete;
    RecordList& operator=(const RecordList&) = delete;
    // Does nothing to the buffer.
    virtual ~RecordList() = default;

    // Detach, then the buffer (not owned) becomes the list's. When Detach fails
    // its code is returned and no buffer is attached.
    ResultCode Attach(Buffer* buffer);
    // Saves the buffer and drops it whatever the result; Save's code. 0 without
    // a buffer.
    ResultCode Detach();
    Buffer* buffer() const { return buffer_; }

    // Every operation below first loads the buffer (kListNotOpen without one).

    // Number of records; kListChainBroken when the chain of lengths is broken.
    ResultCode CountRecords(std::int32_t* count);
    // Word offset of record n; kListNoSuchRecord when n is at or past the end,
    // kListChainBroken for a broken chain met on the way.
    ResultCode FindRecord(std::int32_t n, std::int32_t* offset);
    // `record` (any owned image is released first) becomes a view of record n,
    // valid until the list changes.
    ResultCode GetRecord(std::int32_t n, PropertyRecord& record);
    // The walk's next record, with the result and code GetRecord(cursor.number)
    // gives, then the cursor moves past it. Only that record's length is read:
    // the lengths before it were checked as the cursor passed them, so a walk
    // of n records reads n lengths. The list must not change during the walk;
    // a cursor outside the content gives kListNoSuchRecord.
    ResultCode GetNextRecord(RecordCursor& cursor, PropertyRecord& record);
    // The walk of GetNextRecord from record 0 to the end in one call, for a
    // walk that only reads: visit(image, number) is called for each record in
    // turn, with its length checked first, and a nonzero result stops the walk
    // and is returned. A broken length gives kListChainBroken after the
    // records before it were visited; the end gives 0. The image is valid
    // during the call only; `visit` must not change the list.
    template <typename Visit>
    ResultCode VisitRecords(Visit&& visit);
    // Inserts the record's image before record n; -1 or n at or past the count
    // appends. An empty record is stored as the one word 1. A view (even of this
    // list) may be inserted: its image is copied before the list changes.
    ResultCode InsertRecord(std::int32_t n, const PropertyRecord& record);
    // Replaces record n (kListNoSuchRecord when there is none); the records
    // after it move.
    ResultCode ReplaceRecord(std::int32_t n, const PropertyRecord& record);
    // Deletes record n (kListNoSuchRecord when there is none).
    ResultCode DeleteRecord(std::int32_t n);
    // Resizes the span of `oldWords` words at word `offset` to `newWords`,
    // moving the words after it; kListResizeFailed when the buffer refuses
    // (nothing changes).
    ResultCode ResizeSpan(std::int32_t offset, std::int32_t oldWords, std::int32_t newWords);
    // Checks the chain when the buffer is dirty (a broken chain is returned
    // without saving), then saves. kListNotOpen without a buffer.
    ResultCode Flush();

    // The length words read so far by counting, finding and walking: a walk
    // over n records through GetNextRecord adds n.
    std::int64_t lengthWordsRead() const { return lengthWordsRead_; }

  protected:
    // GetNextRecord without the record: *offset receives the word where the
    // record the cursor passed starts.
    ResultCode AdvanceCursor(RecordCursor& cursor, std::int32_t* offset);

  private:
    ResultCode LoadContent(std::int32_t* words);
    // The loaded content as words (null when there is none).
    const std::uint16_t* ContentWords() const;

    Buffer* buffer_ = nullptr;
    std::int64_t lengthWordsRead_ = 0;
};

template <typename Visit>
ResultCode RecordList::VisitRecords(Visit&& visit) {
    std::int32_t words = 0;
    const ResultCode loaded = LoadContent(&words);
    if (loaded) return loaded;
    const std::uint16_t* content = ContentWords();
    std::int32_t number = 0;
    ResultCode result = 0;
    for (std::int32_t i = 0; i < words; ++number) {
        const std::int32_t length = static_cast<std::int16_t>(content[i]);
        if (length < 1 || length > words - i) {
            result = kListChainBroken;
            ++number;  // the broken length was read too
            break;
        }
        result = visit(content + i, number);
        if (result) {
            ++number;
            break;
        }
        i += length;
    }
    lengthWordsRead_ += number;
    return result;
}

// A record list kept in one table (type 3, subtype 0, record size 2) through a
// TableBuffer that it owns.
class TableRecordList : public RecordList {
  public:
    TableRecordList();
    ~TableRecordList() override = default;

    // ---- Virtual operations after the destructor, in slot order ----

    // Detach (saving), then unbinds the own TableBuffer; Detach's code.
    virtual ResultCode CloseList();
    // CloseList, then a new table; *table receives its number.
    virtual ResultCode CreateList(DataFile& file, std::uint16_t* table);
    // CloseList, then binds table `table` (kTableWrongType for another kind,
    // kTableWrongRecordSize for another record size; the list then has no
    // buffer).
    virtual ResultCode OpenList(DataFile& file, std::uint16_t table);

    TableBuffer& tableBuffer() { return tableBuffer_; }

  private:
    TableBuffer tableBuffer_;
};

// A table record list that remembers the file of its last successful
// CreateList or OpenList.
class FileRecordList : public TableRecordList {
  public:
    FileRecordList() = default;
    ResultCode CreateList(DataFile& file, std::uint16_t* table) override;
    ResultCode OpenList(DataFile& file, std::uint16_t table) override;
    DataFile* file() const { return file_; }

  private:
    DataFile* file_ = nullptr;
};

// A table record list that inserts each record at the place its key fields
// give it: before the first record that is not smaller (so among equal keys the
// record inserted last comes first, and a record lacking a key field sorts
// before one that has it).
class SortedRecordList : public TableRecordList {
  public:
    // `keyTags` (keyCount tags) and `keyRecord` are owned by the creator and
    // must outlive the list; keyRecord serves as the probe of the search and is
    // released here and after every search.
    SortedRecordList(const FieldTag* keyTags, std::int32_t keyCount, PropertyRecord* keyRecord);

    // FindInsertIndex, then InsertRecord there; the first error.
    ResultCode InsertSorted(const PropertyRecord& record);
    // Lower-bound binary search by the key fields in order.
    ResultCode FindInsertIndex(const PropertyRecord& record, std::int32_t* index);

    // Many records in one pass: AppendForSort adds each at the end, and
    // PlaceAppended then puts every record appended since the last
    // PlaceAppended where InsertSorted, called for each in turn, would have put
    // it, given that the records before them are in sorted order (as
    // InsertSorted leaves them). Each record is then moved once instead of
    // once per insertion after it.
    ResultCode AppendForSort(const PropertyRecord& record);
    // One walk over the list, a stable sort by the key fields of the appended
    // records newest first followed by the earlier ones (InsertSorted puts a
    // record before the equal ones already there), and one write of the
    // content. kListChainBroken for a broken chain, kListResizeFailed when
    // the memory of the sorted copy cannot be had; nothing moves then.
    ResultCode PlaceAppended();

  private:
    const FieldTag* keyTags_;
    std::int32_t keyCount_;
    PropertyRecord* keyRecord_;
    std::int32_t appended_ = 0;
};

}  // namespace quillet

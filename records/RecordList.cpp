// Record lists: word images packed one after another in a Buffer, and the
// table-bound and sorted lists built on them.

#include "records/RecordList.h"

#include <cstdlib>
#include <cstring>

#include "platform/LittleEndian.h"
#include "platform/ResultCodes.h"

namespace quillet {

namespace {

// Reads the word as signed 16-bit, so a length word of 0x8000 or above comes out negative and the
// callers' check length < 1 rejects it just as it rejects 0.
std::int32_t WordAt(const std::uint8_t* content, std::int32_t index) {
    return static_cast<std::int16_t>(Load16(content + static_cast<std::size_t>(index) * 2));
}

}  // namespace

// Detach has already dropped the old buffer when its save fails, so on that failure the list is
// left with no buffer at all rather than the old one.
ResultCode RecordList::Attach(Buffer* buffer) {
    const ResultCode detached = Detach();
    if (detached) return detached;
    buffer_ = buffer;
    return 0;
}

// The buffer is dropped even when Save fails, and the caller receives Save's code.
ResultCode RecordList::Detach() {
    if (!buffer_) return 0;
    const ResultCode saved = buffer_->Save();
    buffer_ = nullptr;
    return saved;
}

// Zeroing *words first means every early return reports no content. W is Size / 2, so 7 bytes give
// 3 words and the odd byte is ignored; a negative Size is clamped to 0.
ResultCode RecordList::LoadContent(std::int32_t* words) {
    *words = 0;
    if (!buffer_) return kListNotOpen;
    const ResultCode loaded = buffer_->Load();
    if (loaded) return loaded;
    *words = buffer_->Data() ? buffer_->Size() / 2 : 0;
    if (*words < 0) *words = 0;
    return 0;
}

const std::uint16_t* RecordList::ContentWords() const {
    // Content is at least 2-aligned (a heap block or a table's buffer), as
    // every view handed out assumes.
    return reinterpret_cast<const std::uint16_t*>(buffer_->Data());
}

// A broken length adds n + 1 to lengthWordsRead_, counting the broken word that was read, as
// VisitRecords does. For example, lengths 3 and 2 over 5 words end with i = 5 and n = 2.
ResultCode RecordList::CountRecords(std::int32_t* count) {
    *count = 0;
    std::int32_t words = 0;
    const ResultCode loaded = LoadContent(&words);
    if (loaded) return loaded;
    const std::uint16_t* content = ContentWords();
    std::int32_t i = 0;
    std::int32_t n = 0;
    // The count is kept in a local and added once: the loop over a list of a
    // million one-word records stays a loop over its words.
    while (i < words) {
        const std::int32_t length = static_cast<std::int16_t>(content[i]);
        // The check is written as words - i so it cannot overflow. With 5 words, i = 3 and length
        // 3, the record would end at word 6, past W, so the chain is broken.
        if (length < 1 || length > words - i) {
            lengthWordsRead_ += n + 1;
            return kListChainBroken;
        }
        i += length;
        ++n;
    }
    lengthWordsRead_ += n;
    *count = n;
    return 0;
}

// The walk starts again from record 0 on every call, so finding record n reads n + 1 length words.
// Each is counted as it is read, including a broken one.
ResultCode RecordList::FindRecord(std::int32_t n, std::int32_t* offset) {
    std::int32_t words = 0;
    const ResultCode loaded = LoadContent(&words);
    if (loaded) return loaded;
    if (words == 0 || n < 0) return kListNoSuchRecord;
    const std::uint8_t* content = buffer_->Data();
    std::int32_t i = 0;
    for (std::int32_t k = 0; i < words; ++k) {
        const std::int32_t length = WordAt(content, i);
        ++lengthWordsRead_;
        if (length < 1 || length > words - i) return kListChainBroken;
        if (k == n) {
            *offset = i;
            return 0;
        }
        i += length;
    }
    // Reached when the walk ends exactly at W having passed fewer than n + 1 records.
    return kListNoSuchRecord;
}

ResultCode RecordList::GetRecord(std::int32_t n, PropertyRecord& record) {
    std::int32_t offset = 0;
    const ResultCode found = FindRecord(n, &offset);
    if (found) return found;
    // FindRecord checked that the record's length lies inside the content.
    record.MakeView(
        reinterpret_cast<std::uint16_t*>(buffer_->Data() + static_cast<std::size_t>(offset) * 2));
    return 0;
}

// Only this one length is checked: cursor.offset is trusted to have been reached through lengths
// checked earlier. Over lengths 3 and 2, cursor {0,0} gives offset 0 and becomes {1,3}, then
// offset 3 and {2,5}; the next call gives kListNoSuchRecord because 5 is not below W.
ResultCode RecordList::AdvanceCursor(RecordCursor& cursor, std::int32_t* offset) {
    std::int32_t words = 0;
    const ResultCode loaded = LoadContent(&words);
    if (loaded) return loaded;
    const std::int32_t i = cursor.offset;
    if (i < 0 || i >= words || cursor.number < 0) return kListNoSuchRecord;
    const std::int32_t length = WordAt(buffer_->Data(), i);
    ++lengthWordsRead_;
    if (length < 1 || length > words - i) return kListChainBroken;
    *offset = i;
    cursor.offset = i + length;
    ++cursor.number;
    return 0;
}

ResultCode RecordList::GetNextRecord(RecordCursor& cursor, PropertyRecord& record) {
    std::int32_t offset = 0;
    const ResultCode advanced = AdvanceCursor(cursor, &offset);
    if (advanced) return advanced;
    // AdvanceCursor checked that the record's length lies inside the content.
    record.MakeView(
        reinterpret_cast<std::uint16_t*>(buffer_->Data() + static_cast<std::size_t>(offset) * 2));
    return 0;
}

ResultCode RecordList::ResizeSpan(std::int32_t offset, std::int32_t oldWords,
                                  std::int32_t newWords) {
    if (oldWords == newWords) return 0;
    std::int32_t words = 0;
    const ResultCode loaded = LoadContent(&words);
    if (loaded) return loaded;
    // The end of the span is computed in 64 bits so a large offset plus oldWords cannot overflow.
    if (offset < 0 || oldWords < 0 || newWords < 0 ||
        static_cast<std::int64_t>(offset) + oldWords > words) {
        return kListResizeFailed;
    }
    const std::int64_t newTotal = static_cast<std::int64_t>(words) - oldWords + newWords;
    if (newTotal * 2 > INT32_MAX) return kListResizeFailed;
    const auto newBytes = static_cast<std::int32_t>(newTotal * 2);
    if (newTotal > words && !buffer_->Resize(newBytes)) return kListResizeFailed;
    const std::int32_t tail = words - offset - oldWords;
    if (tail > 0) buffer_->Move((offset + newWords) * 2, (offset + oldWords) * 2, tail * 2);
    if (newTotal < words && !buffer_->Resize(newBytes)) return kListResizeFailed;
    return 0;
}

// n == -1 appends without a walk; any other n is looked up, and kListNoSuchRecord falls back to
// appending. An empty record has WordCount 1 and the one-word image holding 1.
ResultCode RecordList::InsertRecord(std::int32_t n, const PropertyRecord& record) {
    std::int32_t words = 0;
    const ResultCode loaded = LoadContent(&words);
    if (loaded) return loaded;
    std::int32_t position = words;
    if (n != -1) {
        const ResultCode found = FindRecord(n, &position);
        if (found == kListNoSuchRecord) {
            position = words;
        } else if (found) {
            return found;
        }
    }
    const std::int32_t length = record.WordCount();
    const std::size_t bytes = static_cast<std::size_t>(length) * 2;
    // A view may point into this very buffer, which the resize can move: copy
    // its image first.
    void* copy = nullptr;
    const void* image = record.GetImage();
    if (record.IsView()) {
        copy = std::malloc(bytes);
        // A failed copy returns before the buffer is touched.
        if (!copy) return kListResizeFailed;
        std::memcpy(copy, image, bytes);
        image = copy;
    }
    ResultCode result = ResizeSpan(position, 0, length);
    // The image is written only into a span that was made; the copy (null for an owned record) is
    // freed on both paths.
    if (!result) buffer_->Write(image, position * 2, static_cast<std::int32_t>(bytes));
    std::free(copy);
    return result;
}

ResultCode RecordList::ReplaceRecord(std::int32_t n, const PropertyRecord& record) {
    std::int32_t offset = 0;
    const ResultCode found = FindRecord(n, &offset);
    if (found) return found;
    // FindRecord has checked this length (1 <= L and inside W), so the span passed to ResizeSpan
    // lies inside the content. When the lengths are equal the image is written in place.
    const std::int32_t oldLength = WordAt(buffer_->Data(), offset);
    const std::int32_t length = record.WordCount();
    const std::size_t bytes = static_cast<std::size_t>(length) * 2;
    void* copy = nullptr;
    const void* image = record.GetImage();
    if (record.IsView()) {
        copy = std::malloc(bytes);
        if (!copy) return kListResizeFailed;
        std::memcpy(copy, image, bytes);
        image = copy;
    }
    ResultCode result = 0;
    if (oldLength != length) result = ResizeSpan(offset, oldLength, length);
    if (!result) buffer_->Write(image, offset * 2, static_cast<std::int32_t>(bytes));
    std::free(copy);
    return result;
}

ResultCode RecordList::DeleteRecord(std::int32_t n) {
    std::int32_t offset = 0;
    const ResultCode found = FindRecord(n, &offset);
    if (found) return found;
    // Removes exactly the record's own words; the records after it move down.
    return ResizeSpan(offset, WordAt(buffer_->Data(), offset), 0);
}

ResultCode RecordList::Flush() {
    if (!buffer_) return kListNotOpen;
    // The chain is walked only for a dirty buffer, so an unchanged list saves without reading
    // lengths. The walk still adds to lengthWordsRead_.
    if (buffer_->IsDirty()) {
        std::int32_t count = 0;
        const ResultCode counted = CountRecords(&count);
        if (counted) return counted;
    }
    return buffer_->Save();
}

}  // namespace quillet

// Record lists kept in tables: the table-bound, file-remembering and sorted
// lists.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/ResultCodes.h"
#include "records/RecordList.h"

namespace quillet {

// ---- TableRecordList ----

TableRecordList::TableRecordList()
    : tableBuffer_(kRecordTableType, kRecordTableSubtype, kRecordTableRecordSize) {}

// Detach runs before Unbind, so the list lets go of the buffer before the buffer drops its binding
// and content. Unbind runs whatever Detach returns, and Detach's code is the result.
ResultCode TableRecordList::CloseList() {
    const ResultCode detached = Detach();
    tableBuffer_.Unbind();
    return detached;
}

ResultCode TableRecordList::CreateList(DataFile& file, std::uint16_t* table) {
    // The qualified name calls this class's CloseList even when a derived class overrides it. On a
    // failed bind the list stays closed and Attach is never reached.
    TableRecordList::CloseList();
    const ResultCode bound = tableBuffer_.BindCreate(file, table);
    if (bound) return bound;
    return Attach(&tableBuffer_);
}

ResultCode TableRecordList::OpenList(DataFile& file, std::uint16_t table) {
    TableRecordList::CloseList();
    const ResultCode bound = tableBuffer_.BindOpen(file, table);
    if (bound) return bound;
    return Attach(&tableBuffer_);
}

ResultCode FileRecordList::CreateList(DataFile& file, std::uint16_t* table) {
    const ResultCode r = TableRecordList::CreateList(file, table);
    // file_ is set only when the create succeeded; on failure it keeps whatever it held before the
    // call.
    if (!r) file_ = &file;
    return r;
}

ResultCode FileRecordList::OpenList(DataFile& file, std::uint16_t table) {
    const ResultCode r = TableRecordList::OpenList(file, table);
    if (!r) file_ = &file;
    return r;
}

// ---- SortedRecordList ----

SortedRecordList::SortedRecordList(const FieldTag* keyTags, std::int32_t keyCount,
                                   PropertyRecord* keyRecord)
    : keyTags_(keyTags), keyCount_(keyCount), keyRecord_(keyRecord) {
    // The key record starts released, the same state that FindInsertIndex and PlaceAppended leave
    // it in after each use.
    if (keyRecord_) keyRecord_->Release();
}

// Binary search for the first index whose record does not sort before `record`. An empty list or
// no key record gives 0. For example, with keys 1,3,3,5, inserting 3 gives index 1, ahead of the
// existing 3s.
ResultCode SortedRecordList::FindInsertIndex(const PropertyRecord& record, std::int32_t* index) {
    *index = 0;
    std::int32_t count = 0;
    const ResultCode counted = CountRecords(&count);
    if (counted) return counted;
    if (count == 0 || !keyRecord_) return 0;
    std::int32_t lo = 0;
    std::int32_t hi = count;
    while (lo < hi) {
        const std::int32_t mid = lo + (hi - lo) / 2;
        const ResultCode got = GetRecord(mid, *keyRecord_);
        // The key record is released on the failure path too, as on success.
        if (got) {
            keyRecord_->Release();
            return got;
        }
        std::int32_t order = 0;
        // Key fields are compared in order, and the first nonzero result decides. A negative order
        // means the stored record sorts before `record`, so the search moves right.
        for (std::int32_t k = 0; k < keyCount_ && order == 0; ++k) {
            order = keyRecord_->CompareField(keyTags_[k], record);
        }
        if (order < 0) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    keyRecord_->Release();
    *index = lo;
    return 0;
}

ResultCode SortedRecordList::InsertSorted(const PropertyRecord& record) {
    std::int32_t index = 0;
    const ResultCode found = FindInsertIndex(record, &index);
    if (found) return found;
    return InsertRecord(index, record);
}

ResultCode SortedRecordList::AppendForSort(const PropertyRecord& record) {
    // An index of -1 appends. appended_ counts only records that were inserted, and PlaceAppended
    // later puts them in place.
    const ResultCode inserted = InsertRecord(-1, record);
    if (inserted) return inserted;
    ++appended_;
    return 0;
}

ResultCode SortedRecordList::PlaceAppended() {
    const std::int32_t appended = appended_;
    // The counter is cleared before any step can fail, so a failed placement does not leave a
    // stale count for the next call.
    appended_ = 0;
    if (appended == 0) return 0;
    Buffer* content = buffer();
    if (!content) return kListNotOpen;
    const ResultCode loaded = content->Load();
    if (loaded) return loaded;

    // Where each record starts, from one walk over the chain.
    std::vector<std::int32_t> offsets;
    RecordCursor cursor;
    for (;;) {
        std::int32_t at = 0;
        const ResultCode got = AdvanceCursor(cursor, &at);
        if (got == kListNoSuchRecord) break;
        if (got) return got;
        offsets.push_back(at);
    }
    const auto count = static_cast<std::int32_t>(offsets.size());
    // This is the number of records that precede the appended ones. It is clamped at 0 when the
    // walk finds fewer records than were counted.
    const std::int32_t earlier = std::max<std::int32_t>(count - appended, 0);

    // The order InsertSorted would have built: among equal keys, a record
    // comes before the ones inserted before it.
    std::vector<std::int32_t> order;
    order.reserve(offsets.size());
    // The appended records come newest first, then the earlier ones in list order, and stable_sort
    // keeps this order among equal keys. For example, with earlier A and appended B then C, all
    // with equal keys, the result is C,B,A.
    for (std::int32_t k = count - 1; k >= earlier; --k) order.push_back(k);
    for (std::int32_t k = 0; k < earlier; ++k) order.push_back(k);

    std::uint8_t* data = content->Data();
    const auto words = [data](std::int32_t offset) {
        // Offsets count 16-bit words, so a record at word 40 starts at byte 80.
        return reinterpret_cast<std::uint16_t*>(data + static_cast<std::size_t>(offset) * 2);
    };
    if (keyRecord_ && keyCount_ > 0) {
        // Each record's key values, found once: the word of the value in the
        // record (0 when absent; a record has at most 32766 words) and the
        // number of its words there.
        struct Key {
            std::uint16_t at;
            std::uint16_t words;
        };
        // The keys form a flat table: field f of record k sits at k*keyCount_+f.
        std::vector<Key> keys(offsets.size() * static_cast<std::size_t>(keyCount_));
        for (std::int32_t k = 0; k < count; ++k) {
            std::uint16_t* image = words(offsets[k]);
            keyRecord_->MakeView(image);
            for (std::int32_t f = 0; f < keyCount_; ++f) {
                std::int32_t valueWords = 0;
                const std::uint16_t* value = keyRecord_->FindValueWords(keyTags_[f], &valueWords);
                keys[static_cast<std::size_t>(k) * keyCount_ + f] =
                    value ? Key{static_cast<std::uint16_t>(value - image),
                                static_cast<std::uint16_t>(valueWords)}
                          : Key{0, 0};
            }
        }
        keyRecord_->Release();
        const PropertyRecord& comparer = *keyRecord_;
        // The comparer gets only the value positions found above, so no view is made per
        // comparison.
        std::stable_sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
            const Key* ka = &keys[static_cast<std::size_t>(a) * keyCount_];
            const Key* kb = &keys[static_cast<std::size_t>(b) * keyCount_];
            const std::uint16_t* ia = words(offsets[a]);
            const std::uint16_t* ib = words(offsets[b]);
            std::int32_t result = 0;
            for (std::int32_t f = 0; f < keyCount_ && result == 0; ++f) {
                result = comparer.CompareFoundValues(
                    keyTags_[f], ka[f].at ? ia + ka[f].at : nullptr, ka[f].words,
                    kb[f].at ? ib + kb[f].at : nullptr, kb[f].words);
            }
            return result < 0;
        });
    }

    // The records in their new order, written over the content at once. The
    // walk checked every length, and the last record ends the content.
    const std::int32_t total = count == 0 ? 0 : offsets.back() + *words(offsets.back());
    const std::size_t bytes = static_cast<std::size_t>(total) * 2;
    // Released on every path; a failed allocation is a code, not an exception.
    const std::unique_ptr<std::uint8_t, decltype(&std::free)> sorted(
        static_cast<std::uint8_t*>(std::malloc(bytes == 0 ? 1 : bytes)), &std::free);
    if (!sorted) return kListResizeFailed;
    std::size_t at = 0;
    for (const std::int32_t k : order) {
        const std::size_t length = static_cast<std::size_t>(*words(offsets[k])) * 2;
        std::memcpy(sorted.get() + at, words(offsets[k]), length);
        at += length;
    }
    // The sorted image has the same length as the old content, so writing it at offset 0 replaces
    // every record without changing the size.
    return content->Write(sorted.get(), 0, static_cast<std::int32_t>(bytes)) ? 0
                                                                             : kListResizeFailed;
}

}  // namespace quillet

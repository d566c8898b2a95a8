// Chunked record lists and fresh chunked contents.

#include "platform/LittleEndian.h"
#include "platform/ResultCodes.h"
#include "records/ChunkedTable.h"
#include "records/LocalTime.h"

namespace quillet {

// ---- ChunkedRecordList ----

ResultCode ChunkedRecordList::Reset(std::int32_t freeStorage) {
    return view_.Reset(freeStorage);
}

ResultCode ChunkedRecordList::Save() {
    // The view reports a missing target as kChunkNoTarget. Here that becomes kListNotOpen, and
    // every other code passes through unchanged.
    const ResultCode saved = view_.Save();
    return saved == kChunkNoTarget ? kListNotOpen : saved;
}

ResultCode ChunkedRecordList::Bind(Buffer* buffer) {
    // Any earlier binding is dropped first. The view is bound at chunk 0 before the list attaches,
    // so the list reaches the buffer only through the view. If attaching fails, everything is
    // unbound again rather than left half bound.
    ChunkedRecordList::Unbind();
    bound_ = buffer;
    view_.BindView(buffer, 0);
    const ResultCode attached = list_.Attach(&view_);
    if (attached) {
        ChunkedRecordList::Unbind();
        return attached;
    }
    return 0;
}

ResultCode ChunkedRecordList::Unbind() {
    // The list is detached before the view loses its target, and the list's result is the one
    // returned.
    const ResultCode detached = list_.Detach();
    view_.UnbindView();
    bound_ = nullptr;
    return detached;
}

ResultCode ChunkedRecordList::GetChunkRecord(std::int16_t chunk, std::int32_t n,
                                             PropertyRecord& record) {
    // Each chunk call selects the chunk on the shared view and then runs the list operation. The
    // selection stays afterwards, so the list keeps working on the chunk chosen last.
    view_.SelectChunk(chunk);
    return list_.GetRecord(n, record);
}

ResultCode ChunkedRecordList::GetNextChunkRecord(std::int16_t chunk, RecordCursor& cursor,
                                                 PropertyRecord& record) {
    view_.SelectChunk(chunk);
    return list_.GetNextRecord(cursor, record);
}

ResultCode ChunkedRecordList::InsertChunkRecord(std::int16_t chunk, std::int32_t n,
                                                const PropertyRecord& record) {
    view_.SelectChunk(chunk);
    return list_.InsertRecord(n, record);
}

ResultCode ChunkedRecordList::ReplaceChunkRecord(std::int16_t chunk, std::int32_t n,
                                                 const PropertyRecord& record) {
    view_.SelectChunk(chunk);
    return list_.ReplaceRecord(n, record);
}

ResultCode ChunkedRecordList::DeleteChunkRecord(std::int16_t chunk, std::int32_t n) {
    view_.SelectChunk(chunk);
    return list_.DeleteRecord(n);
}

ResultCode ChunkedRecordList::CountChunkRecords(std::int16_t chunk, std::int32_t* count) {
    view_.SelectChunk(chunk);
    return list_.CountRecords(count);
}

ResultCode ChunkedRecordList::ViewChunk(std::int16_t chunk, const std::uint8_t** data,
                                        std::int32_t* size) {
    *data = nullptr;
    *size = 0;
    // Without a bound buffer the outputs stay null and 0.
    if (!list_.buffer()) return kListNotOpen;
    view_.SelectChunk(chunk);
    // Load failure codes come from the view, which forwards them from its target.
    const ResultCode loaded = view_.Load();
    if (loaded) return loaded;
    *size = view_.Size();
    *data = view_.Data();
    return 0;
}

ResultCode ChunkedRecordList::CopyChunk(std::int16_t chunk, Buffer& destination) {
    const std::uint8_t* data = nullptr;
    std::int32_t size = 0;
    const ResultCode viewed = ViewChunk(chunk, &data, &size);
    if (viewed) return viewed;
    // Assign is given the chunk's payload and size as ViewChunk found them; its failure is
    // reported as kListResizeFailed.
    if (!destination.Assign(data, size)) return kListResizeFailed;
    return 0;
}

// ---- ChunkedRecordSet ----

ResultCode ChunkedRecordSet::InitializeNew() {
    Buffer* bound = boundBuffer();
    if (!bound) return kChunkNoTarget;
    if (!bound->Clear()) return kListResizeFailed;
    // Version word at byte 0, local time in seconds at byte 8, tick count at byte 12; the other
    // header bytes stay zero.
    std::uint8_t header[kChunkHeaderSize] = {};
    Store16(header, kChunkHeaderVersion);
    Store32(header + 8, CurrentLocalTimeSeconds(*platform_));
    Store32(header + 12, platform_->TickCount());
    // Chunk 0 is resized before Write, so the header has room to land in it.
    view().SelectChunk(0);
    if (!view().Resize(kChunkHeaderSize) || !view().Write(header, 0, kChunkHeaderSize)) {
        return kListResizeFailed;
    }
    // The list chunks are made in ascending order because only the chunk right after the last can
    // be appended. Each Resize(0) adds one empty chunk after the previous one.
    for (std::int16_t chunk = kFirstListChunk; chunk <= kLastListChunk; ++chunk) {
        view().SelectChunk(chunk);
        if (!view().Resize(0)) return kListResizeFailed;
    }
    // The new set starts with one record holding the list counter at 0, inserted into the first
    // list chunk.
    PropertyRecord record(*platform_);
    const ResultCode set = record.SetLong(kChunkListCounterTag, 0);
    if (set) return set;
    return InsertChunkRecord(kFirstListChunk, -1, record);
}

}  // namespace quillet

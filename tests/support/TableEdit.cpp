/*
 * Rewrites one table's decoded content in place under a single write access. It opens the file,
 * binds a record-layer buffer of the matching table type to the table and loads it. It copies the
 * bytes to a vector for `edit`, writes the edited bytes back at their new size and saves. Each
 * step runs only while the code is still 0.
 */
#include "tests/support/TableEdit.h"

#include "container/DataFile.h"
#include "platform/ResultCodes.h"
#include "records/ChunkedTable.h"
#include "records/RecordList.h"
#include "records/TableBuffer.h"

namespace quillet::testing {

ResultCode EditTableContent(const std::string& path, std::uint16_t table, bool chunked,
                            const std::function<void(std::vector<std::uint8_t>&)>& edit) {
    DataFile file(Platform::Default());
    bool created = false;
    ResultCode r = file.Open(path.c_str(), &created, 0);
    if (r != 0) return r;
    AccessScope access(file, true);
    r = access.BeginResult();
    TableBuffer buffer(chunked ? kChunkedTableType : kRecordTableType,
                       chunked ? kChunkedTableSubtype : kRecordTableSubtype, 2);
    buffer.SetInverted(chunked);
    if (r == 0) r = buffer.BindOpen(file, table);
    if (r == 0) r = buffer.Load();
    if (r == 0) {
        std::vector<std::uint8_t> content(buffer.Data(), buffer.Data() + buffer.Size());
        edit(content);
        const auto size = static_cast<std::int32_t>(content.size());
        // Resize and Write only report true or false, so either failing becomes kListResizeFailed.
        r = buffer.Resize(size) && buffer.Write(content.data(), 0, size) ? 0 : kListResizeFailed;
    }
    if (r == 0) r = buffer.Save();
    // Unbind runs whatever `r` holds, so the buffer is let go before the access ends.
    buffer.Unbind();
    return access.End(r);
}

}  // namespace quillet::testing

// CheckListTables: the list tables of an index are distinct application
// tables other than the index itself.

#include "convert/ListTableCheck.h"

#include <algorithm>
#include <utility>

#include "platform/LittleEndian.h"
#include "platform/ResultCodes.h"

namespace quillet {

ResultCode CheckListTables(RecordList& index, std::uint16_t indexTable,
                           std::bitset<kTableCount>* tables, std::vector<std::uint16_t>* named) {
    std::bitset<kTableCount> seen;
    std::vector<std::uint16_t> order;
    // The first refusal is kept while the walk goes on to the end of the
    // chain, which answers first when it is broken.
    ResultCode refused = 0;
    // The callback always answers 0, so a refusal never stops the walk. The chain is still read to
    // its end, and a broken chain, returned as `walked`, takes precedence over `refused`.
    const ResultCode walked = index.VisitRecords([&](const std::uint16_t* entry, std::int32_t) {
        if (refused != 0) return ResultCode{0};
        std::uint16_t table = 0;
        PropertyRecord::ShortInImage(entry, kEntryListTable, &table);
        // This push comes before the range check, so `named` also gets numbers at or above
        // kTableCount, and repeated ones.
        if (table != 0 && named != nullptr) order.push_back(table);
        // Skipping numbers at or above kTableCount keeps `seen.test` and `seen.set` inside the
        // bitset's range.
        if (table == 0 || table >= kTableCount) return ResultCode{0};
        if (table == kDirectoryTable || table == kFreeTable || table == indexTable ||
            seen.test(table)) {
            refused = kTableWrongType;
        }
        seen.set(table);
        return ResultCode{0};
    });
    if (walked != 0) return walked;
    if (refused != 0) return refused;
    // Both outputs are written only on success; on any refusal the caller's values stay as they
    // were.
    if (tables != nullptr) *tables = seen;
    if (named != nullptr) *named = std::move(order);
    return 0;
}

ResultCode LargestTableBytes(DataFile& file, const std::bitset<kTableCount>& tables,
                             std::int32_t* bytes) {
    *bytes = 0;
    std::uint32_t largest = 0;
    for (std::uint16_t table = 0; table < kTableCount; ++table) {
        if (!tables.test(table)) continue;
        std::uint8_t d[kDescriptorSize];
        const ResultCode result = file.ReadTableDescriptor(table, d);
        if (result != 0) return result;
        const std::uint32_t blocks = Load16(d + descriptor::kBlockCount);
        // A damaged descriptor claiming more than kMaxTableBlocks counts only as kMaxTableBlocks,
        // so a false count cannot inflate the reservation.
        largest = std::max(largest, std::min<std::uint32_t>(blocks, kMaxTableBlocks));
    }
    *bytes = static_cast<std::int32_t>(largest * kBlockSize);
    return 0;
}

void ReserveListBuffer(TableBuffer& buffer, std::int32_t largest, Platform& platform) {
    // If reservation fails or leaves no storage, no memory is prepared, and the buffer grows on
    // later loads.
    if (!buffer.Reserve(largest) || buffer.Data() == nullptr) return;
    platform.PrepareMemory(buffer.Data(), static_cast<std::size_t>(buffer.Capacity()));
}

}  // namespace quillet

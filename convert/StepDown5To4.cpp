// StepDown5To4: turns the application data of a format 5 file into format 4.
// Only each list's own table changes: three fields leave the list's header
// record, and the first record of chunk 4 goes. The lists are read from the
// file given as their source: the file itself, or, for a new file being
// filled from another, that other file, each list then saved whole into its
// empty table here, so that it is read once and written once.

#include <vector>

#include "container/DataFile.h"
#include "convert/ConversionFile.h"
#include "convert/ListSchema.h"
#include "convert/ListTableCheck.h"
#include "platform/ResultCodes.h"
#include "records/ChunkedTable.h"
#include "records/PropertyRecord.h"
#include "records/RecordList.h"

namespace quillet {

namespace {

ResultCode StepDownList(ChunkedTable& list, Platform& platform) {
    PropertyRecord header(platform);
    ResultCode result = list.GetChunkRecord(kHeaderChunk, 0, header);
    if (result == 0) result = header.MakeOwned();
    for (FieldTag tag : kFormat5HeaderFields) {
        if (result == 0) result = header.RemoveField(tag);
    }
    if (result == 0) result = list.ReplaceChunkRecord(kHeaderChunk, 0, header);
    if (result == 0) {
        result = list.DeleteChunkRecord(kFormat5Chunk, 0);
        if (result == kListNoSuchRecord) result = 0;
    }
    return result;
}

}  // namespace

ResultCode StepDown5To4(DataFile& file, std::uint16_t listIndexTable, DataFile& listSource) {
    Platform& platform = file.platform();
    FileRecordList index;
    ResultCode result = index.OpenList(file, listIndexTable);
    if (result != 0) {
        index.CloseList();
        return result;
    }
    // The check's walk also gives the table each entry names, in order: the
    // lists are reached from there, not by walking the index again.
    std::bitset<kTableCount> tables;
    std::vector<std::uint16_t> named;
    result = CheckListTables(index, listIndexTable, &tables, &named);

    // One buffer for every list, sized once for the largest and kept from one
    // list to the next: lists of megabytes are then not allocated and first
    // touched anew.
    ChunkedTable list(platform);
    list.tableBuffer().SetKeepStorage(true);
    std::int32_t largest = 0;
    if (result == 0) result = LargestTableBytes(listSource, tables, &largest);
    if (result == 0) ReserveListBuffer(list.tableBuffer(), largest, platform);
    for (std::size_t i = 0; result == 0 && i < named.size(); ++i) {
        const std::uint16_t table = named[i];
        result = list.OpenList(listSource, table);
        if (result == 0) {
            result = StepDownList(list, platform);
            if (result == 0 && &listSource != &file) {
                result = list.tableBuffer().Retarget(file, table);
            }
            // Closing saves the changed table.
            const ResultCode closed = list.CloseList();
            if (result == 0) result = closed;
        } else {
            list.CloseList();
        }
    }
    index.CloseList();
    return result;
}

}  // namespace quillet

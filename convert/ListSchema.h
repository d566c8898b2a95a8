#pragma once
// The layout of the list data inside a data file, in one place: the AppHeader
// and its lengths by format version, the application signature, the tables a
// format names, the chunks of a list's own table and the fields of the
// records the conversion and the checks read. The conversion (convert/), the
// converter (app/) and quillet-check (check/) all take it from here.
//
//   format 5, 4   the AppHeader's `ListIndexTable` is the list index: one
//                 entry per folder or list, in outline order; a list's entry
//                 names the list's own table, a chunked table whose chunks
//                 hold its header record, columns and items
//   format 3      `ListIndexTable` holds one record per list (naming the
//                 list's own table, a plain record table of its items),
//                 `FolderTable` one per folder, and `ColumnTable` the columns
//                 of all lists

#include <cstddef>
#include <cstdint>

#include "records/FieldTag.h"

namespace quillet {

// The application's 64-byte header at the start of the file header's
// application area; every value little-endian.
namespace appheader {
constexpr std::size_t kSize = 64;
constexpr std::size_t kLength = 0;          // u16 `AppHeaderLength`
constexpr std::size_t kFormatVersion = 2;   // u16 `FormatVersion`
constexpr std::size_t kListIndexTable = 4;  // u16 `ListIndexTable`
constexpr std::size_t kFolderTable = 8;     // u16 `FolderTable`, format 3
constexpr std::size_t kColumnTable = 10;    // u16 `ColumnTable`, format 3
}  // namespace appheader

// `AppHeaderLength` by format version: 3 and 4 have 64 bytes, 1 and 2 have
// 16, every other version 0.
constexpr std::uint16_t AppHeaderLengthForVersion(int version) {
    switch (version) {
        case 1:
        case 2:
            return 16;
        case 3:
        case 4:
            return 64;
        default:
            return 0;
    }
}

// The `AppSignature` of every file the converter takes: "Tallyset" as eight
// UTF-16LE characters, without a terminator.
inline constexpr std::uint8_t kTallysetSignature[16] = {
    0x54, 0x00, 0x61, 0x00, 0x6C, 0x00, 0x6C, 0x00, 0x79, 0x00, 0x73, 0x00, 0x65, 0x00, 0x74, 0x00};

// Fields of an entry of the format 4 and 5 list index.
constexpr FieldTag kEntryListTable = 0x0029;  // 41: the list's own table; 0 or absent: a folder
constexpr FieldTag kEntryId = 0x002A;         // 42: identifier of the folder or list
constexpr FieldTag kEntryLevel = 0x0009;      // 9: depth in the outline, 0 at the top
constexpr FieldTag kEntryName = 0x8001;       // name of a folder

// Chunks of a list's own table in formats 4 and 5 (chunks 0 and 3 are kept
// but not read).
constexpr std::int16_t kHeaderChunk = 1;      // record 0: the list's header record
constexpr std::int16_t kColumnChunk = 2;      // the list's column definitions
constexpr std::int16_t kFormat5Chunk = 4;     // its record 0 is known to format 5 only
constexpr std::int16_t kItemChunk = 5;        // the list's items
constexpr std::int32_t kListTableChunks = 6;  // chunks 0 to 5

// Fields of a list's header record.
constexpr FieldTag kListName = 0x8005;
// Fields of the header record that format 4 does not know.
constexpr FieldTag kFormat5HeaderFields[] = {0x4028, 0xC029, 0x802A};

// Fields of the format 3 list and folder records.
constexpr FieldTag kRecordTable = 0x0002;   // list record: the list's own table
constexpr FieldTag kRecordId = 0x0001;      // identifier
constexpr FieldTag kRecordParent = 0x0023;  // 35: identifier of the parent folder, 0 at the top
constexpr FieldTag kFolderName = 0x8003;    // folder record: its name

// Fields of a column definition.
constexpr FieldTag kColumnList = 0x0003;  // format 3: identifier of the owning list
constexpr FieldTag kColumnKey = 0x0001;   // second sort key of the format 3 column list
constexpr FieldTag kColumnType = 0x0004;
constexpr FieldTag kColumnExtra = 0x0008;  // format 3 keeps it for Yes/No columns only
constexpr FieldTag kColumnGone1 = 0x0009;  // not in format 3
constexpr FieldTag kColumnGone2 = 0x000A;  // not in format 3

// Column types that the step to format 3 reads or writes.
constexpr std::uint16_t kColumnTypeString = 0;
constexpr std::uint16_t kColumnTypeNumber = 4;
constexpr std::uint16_t kColumnTypeYesNo = 7;
constexpr std::uint16_t kColumnTypeThreeState = 10;  // format 3 has none: becomes a number
constexpr std::uint16_t kColumnTypeLinked = 11;      // format 3 has none: becomes a string

}  // namespace quillet

// Walks the list index and every list through the record layer, and reads
// each table's content with the chain rules of the record layer, so that a
// damaged chain is named with the byte where it breaks.

#include "check/ListWalk.h"

#include <algorithm>
#include <bitset>
#include <cstdio>
#include <string>

#include "convert/ListSchema.h"
#include "platform/LittleEndian.h"
#include "platform/ResultCodes.h"
#include "records/ChunkedTable.h"
#include "records/FieldVisitor.h"
#include "records/PropertyRecord.h"
#include "records/RecordList.h"

namespace quillet {

namespace {

// Takes up to three longs; unused ones default to 0 and are ignored. Each caller's format uses %ld
// for every argument. Text beyond 199 characters is cut off by snprintf.
std::string Format(const char* format, long a = 0, long b = 0, long c = 0) {
    char text[200];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

// Where the current walk is, for the problems it finds.
struct Place {
    std::string area;
    std::int32_t table = -1;
    std::int32_t entry = -1;
    std::int32_t chunk = -1;
    const std::u16string* name = nullptr;
    const std::u16string* folder = nullptr;
    bool items = false;  // the records walked here are the list's items
};

// walked_ marks every table already read. WalkOtherTables skips marked tables, and WalkFormat3
// treats a marked item table as named twice.
class Walker {
  public:
    Walker(DataFile& file, FileReport& report, const ProgressFunction& progress)
        : file_(file), platform_(file.platform()), report_(report), progress_(progress) {}

    void Run();

  private:
    void Problem(const Place& place, const char* kind, std::string text, ResultCode code,
                 std::int32_t record = -1, std::int64_t byte = -1, bool note = false);
    TableInfo* Table(std::uint16_t number);
    void SetRole(std::uint16_t number, const std::string& role);

    // Walks the packed records of `size` bytes at `data`; calls `each` with
    // every record as a view. The number of records before the chain ends or
    // breaks; *broken tells whether it broke.
    template <typename Each>
    std::int32_t WalkRecords(const Place& place, std::uint8_t* data, std::int32_t size,
                             ResultCode chainCode, bool* broken, Each each);
    // Checks one record's field walk.
    void CheckFields(const Place& place, const PropertyRecord& record, std::int32_t number,
                     std::int64_t byte);

    // A plain record list in table `number`; the records counted, or -1.
    std::int32_t WalkRecordTable(const Place& place, std::uint16_t number,
                                 std::int32_t* itemsOut = nullptr);
    // A list's own chunked table; adds its items.
    void WalkListTable(Place place, std::uint16_t number, std::u16string* headerName);

    void WalkIndex45();
    void WalkFormat3();
    void WalkOtherTables();

    DataFile& file_;
    Platform& platform_;
    FileReport& report_;
    const ProgressFunction& progress_;
    std::bitset<kTableCount> walked_;
};

// Copies the place into a CheckProblem. The list name is set only when it is not empty, while the
// folder name is set whenever one is given. item is record + 1 only where the records are a list's
// items, so record 0 becomes item 1. note sends the entry to AddNote, where same-kind notes in one
// table are counted together.
void Walker::Problem(const Place& place, const char* kind, std::string text, ResultCode code,
                     std::int32_t record, std::int64_t byte, bool note) {
    CheckProblem p;
    p.kind = kind;
    p.area = place.area;
    p.text = std::move(text);
    p.code = code;
    p.table = place.table;
    p.entry = place.entry;
    p.chunk = place.chunk;
    p.record = record;
    p.byte = byte;
    if (place.name && !place.name->empty()) {
        p.listName = *place.name;
        p.hasListName = true;
    }
    if (place.folder) {
        p.folderName = *place.folder;
        p.hasFolderName = true;
    }
    if (place.items && record >= 0) p.item = record + 1;
    if (note) {
        AddNote(report_, std::move(p));
    } else {
        AddProblem(report_, std::move(p));
    }
}

// A linear search; returns null for a number that report_.tables does not hold.
TableInfo* Walker::Table(std::uint16_t number) {
    for (TableInfo& t : report_.tables) {
        if (t.number == number) return &t;
    }
    return nullptr;
}

// The first role is taken as it is; later ones are appended after "; also ". The test for one
// already present is a substring search over the whole text. Nothing happens for a table that is
// not in the report.
void Walker::SetRole(std::uint16_t number, const std::string& role) {
    TableInfo* t = Table(number);
    if (!t) return;
    if (t->role.empty()) {
        t->role = role;
    } else if (t->role.find(role) == std::string::npos) {
        t->role += "; also " + role;
    }
}

// Each record starts with its length in 16-bit words, the length word included. Example: size 10
// gives 5 words. A first length of 3 covers words 0–2. A second length of 3 at word 3 would need
// words up to 5, past the end, so record 1 breaks at byte 6. An odd trailing byte is ignored.
template <typename Each>
std::int32_t Walker::WalkRecords(const Place& place, std::uint8_t* data, std::int32_t size,
                                 ResultCode chainCode, bool* broken, Each each) {
    *broken = false;
    const std::int32_t words = size / 2;
    std::int32_t i = 0;
    std::int32_t count = 0;
    while (i < words) {
        // Read as signed, so a length with its top bit set counts as negative and is caught by the
        // length < 1 test.
        const std::int32_t length = static_cast<std::int16_t>(Load16(data + 2 * i));
        if (length < 1 || i + length > words) {
            Problem(place, "record-chain-broken",
                    length < 1 ? Format("record %ld has the length %ld words", count, length)
                               : Format("record %ld (%ld words) runs past the end of the list",
                                        count, length),
                    chainCode, count, 2 * static_cast<std::int64_t>(i));
            *broken = true;
            return count;
        }
        PropertyRecord record(platform_);
        record.MakeView(reinterpret_cast<std::uint16_t*>(data + 2 * i));
        // The fields are checked before the caller's callback sees the record, so field problems
        // come before anything the callback adds.
        CheckFields(place, record, count, 2 * static_cast<std::int64_t>(i));
        each(count, record);
        i += length;
        ++count;
    }
    return count;
}

// A field type the walk does not define is only a note, since the walk stops there too. A field
// running past the record is a problem. Both have code 0. The byte is the record's own byte plus
// two per word up to the field.
void Walker::CheckFields(const Place& place, const PropertyRecord& record, std::int32_t number,
                         std::int64_t byte) {
    const std::uint16_t* words = record.GetImage();
    std::int32_t end = 0;
    const PropertyRecord::WalkEnd how = record.HowWalkEnds(&end);
    if (how == PropertyRecord::WalkEnd::kUndefinedType) {
        Problem(place, "undefined-field-type",
                Format("record %ld: the field with tag 0x%04lX at word %ld has a type the walk "
                       "does not define; the walk stops there",
                       number, words[end], end),
                0, number, byte + 2 * end, true);
    } else if (how == PropertyRecord::WalkEnd::kRunsPast) {
        Problem(place, "field-runs-past",
                Format("record %ld: the field with tag 0x%04lX at word %ld runs past the end of "
                       "the record",
                       number, words[end], end),
                0, number, byte + 2 * end);
    }
}

std::int32_t Walker::WalkRecordTable(const Place& place, std::uint16_t number,
                                     std::int32_t* itemsOut) {
    // Marked before opening, so a table that cannot be read is not tried again by WalkOtherTables.
    walked_.set(number);
    FileRecordList list;
    ResultCode r = list.OpenList(file_, number);
    if (r == 0) r = list.tableBuffer().Load();
    if (r != 0) {
        Problem(place, "table-unreadable", "the table cannot be read as a record list", r);
        list.CloseList();
        return -1;
    }
    bool broken = false;
    const std::int32_t count =
        WalkRecords(place, list.tableBuffer().Data(), list.tableBuffer().Size(), kListChainBroken,
                    &broken, [](std::int32_t, const PropertyRecord&) {});
    // itemsOut gets the records counted before any break, while the return value is -1 for a
    // broken chain.
    if (itemsOut) *itemsOut = count;
    list.CloseList();
    return broken ? -1 : count;
}

// Each chunk starts with a 32-bit length in bytes, the length field included, and takes that
// length rounded up to 4-byte units. Example: length 10 gives (10-1)/4+1 = 3 units, 12 bytes. A
// length below 4 breaks the chain.
void Walker::WalkListTable(Place place, std::uint16_t number, std::u16string* headerName) {
    walked_.set(number);
    ChunkedTable list(platform_);
    ResultCode r = list.OpenList(file_, number);
    if (r == 0) r = list.tableBuffer().Load();
    if (r != 0) {
        Problem(place, "table-unreadable",
                "the list's table cannot be read as a chunked list table", r);
        list.CloseList();
        return;
    }
    std::uint8_t* data = list.tableBuffer().Data();
    const std::int32_t units = list.tableBuffer().Size() / 4;
    std::int32_t offset = 0;
    std::int32_t chunk = 0;
    // A table that no list names is never read as a list: fewer chunks or an
    // empty header there cost nothing, and are noted only.
    const bool unused = place.area == "table";
    bool emptyHeader = false;
    // At most kListTableChunks chunks are read, and the loop stops early when the table runs out.
    for (; chunk < kListTableChunks && offset < units; ++chunk) {
        const std::uint32_t length = Load32(data + 4 * offset);
        const std::int64_t chunkUnits = length < 4 ? 0 : (std::int64_t{length} - 1) / 4 + 1;
        if (length < 4 || offset + chunkUnits > units) {
            Place at = place;
            at.chunk = chunk;
            Problem(at, "chunk-chain-broken",
                    length < 4 ? Format("chunk %ld has the length %ld bytes", chunk, length)
                               : Format("chunk %ld (%ld bytes) runs past the end of the table",
                                        chunk, length),
                    kChunkChainBroken, -1, 4 * static_cast<std::int64_t>(offset));
            list.CloseList();
            return;
        }
        // Chunks before the header chunk are skipped over without walking their contents as
        // records.
        if (chunk >= kHeaderChunk) {
            Place at = place;
            at.chunk = chunk;
            // Only the item chunk's records are numbered as items.
            at.items = chunk == kItemChunk;
            bool broken = false;
            std::int32_t count = WalkRecords(
                at, data + 4 * offset + 4, static_cast<std::int32_t>(length - 4), kListChainBroken,
                &broken, [&](std::int32_t n, const PropertyRecord& record) {
                    // The list's name comes from the first record of the header chunk.
                    if (chunk == kHeaderChunk && n == 0 && headerName) {
                        record.GetText16(kListName, headerName);
                    }
                });
            // In a table that a list names, an empty header chunk is a problem. In a table that no
            // list names, it is remembered and reported later as a note.
            if (chunk == kHeaderChunk && count == 0 && !broken) {
                if (unused) {
                    emptyHeader = true;
                } else {
                    Problem(at, "no-header-record", "the list has no header record",
                            kListNoSuchRecord, 0);
                }
            }
            if (chunk == kItemChunk) report_.items += count;
        }
        offset += static_cast<std::int32_t>(chunkUnits);
    }
    if (chunk < kListTableChunks) {
        Place at = place;
        at.chunk = chunk;
        // Too few chunks is a problem in a list's table and a note otherwise. kListNoSuchRecord is
        // given only when the header chunk itself is missing; later chunks missing give code 0.
        Problem(at, unused ? "unused-chunks" : "missing-chunks",
                Format("the table holds %ld chunks; a list's table has chunks 0 to 5", chunk) +
                    (emptyHeader ? ", and chunk 1 holds no header record" : ""),
                unused || chunk > kHeaderChunk ? 0 : kListNoSuchRecord, -1, -1, unused);
    } else if (emptyHeader) {
        // All chunks are present, but the header of a table that no list names is empty: only a
        // note.
        Place at = place;
        at.chunk = kHeaderChunk;
        Problem(at, "unused-chunks", "the table's chunk 1 holds no header record", 0, 0, -1, true);
    }
    list.CloseList();
}

void Walker::WalkIndex45() {
    const std::uint16_t indexTable = report_.listIndexTable;
    Place place;
    place.area = "list-index";
    place.table = indexTable;
    // A number below 2 gives kTableWrongType, and one of kTableCount or more gives
    // kBadTableNumber. In either case no list is walked.
    if (indexTable < 2 || indexTable >= kTableCount) {
        Problem(place, "bad-table-number",
                Format("the application header names table %ld as the list index", indexTable),
                indexTable >= kTableCount ? kBadTableNumber : kTableWrongType);
        return;
    }
    SetRole(indexTable, "list index");
    walked_.set(indexTable);
    FileRecordList index;
    ResultCode r = index.OpenList(file_, indexTable);
    if (r == 0) r = index.tableBuffer().Load();
    if (r != 0) {
        Problem(place, "table-unreadable", "the list index cannot be read", r);
        index.CloseList();
        return;
    }

    // The entries first (the list tables they name), then the lists, so that
    // a table named twice is known before any list is walked. An entry keeps
    // where its record lies in the index, which stays loaded, and its name is
    // read when its list is walked; a folder's name is kept only when a list
    // lies in it. An outline of a million folders then holds no more than
    // the folders open at one time.
    struct Entry {
        std::int32_t number;
        std::uint16_t table;
        std::int32_t word;    // where its record starts in the index
        std::int32_t folder;  // index in `folderNames` of the folder it is in, or -1
    };
    struct OpenFolder {
        std::int32_t level;
        std::int32_t word;
        std::int32_t named;  // index in `folderNames` once a list in it needed it, or -1
    };
    std::vector<Entry> entries;
    std::vector<std::u16string> folderNames;
    // The folders that contain the current entry: the outline is in order,
    // each entry one level below the folder it is in.
    std::vector<OpenFolder> open;
    std::uint8_t* const data = index.tableBuffer().Data();
    // The record's word offset from the buffer's start, so that the record can be found again
    // after the walk.
    const auto wordOf = [data](const PropertyRecord& record) {
        return static_cast<std::int32_t>(record.GetImage() -
                                         reinterpret_cast<const std::uint16_t*>(data));
    };
    const auto recordAt = [&](std::int32_t word, PropertyRecord& record) {
        record.MakeView(reinterpret_cast<std::uint16_t*>(data) + word);
    };
    bool broken = false;
    // The level is read as signed. Open folders at the same or a deeper level are closed, which
    // leaves the folder holding this entry. For example, a folder at level 0 holds a list at level
    // 1, and a following entry at level 0 closes that folder. Table 0 marks a folder.
    WalkRecords(place, data, index.tableBuffer().Size(), kListChainBroken, &broken,
                [&](std::int32_t n, const PropertyRecord& record) {
                    std::uint16_t table = 0;
                    record.GetShort(kEntryListTable, &table);
                    std::uint16_t level = 0;
                    record.GetShort(kEntryLevel, &level);
                    const auto depth = static_cast<std::int16_t>(level);
                    while (!open.empty() && open.back().level >= depth) open.pop_back();
                    if (table == 0) {
                        ++report_.folders;
                        open.push_back({depth, wordOf(record), -1});
                        return;
                    }
                    ++report_.lists;
                    std::int32_t folder = -1;
                    if (!open.empty()) {
                        OpenFolder& f = open.back();
                        // The folder's name is read once, for the first list inside it; later
                        // lists in that folder reuse the same slot.
                        if (f.named < 0) {
                            PropertyRecord folderRecord(platform_);
                            recordAt(f.word, folderRecord);
                            folderNames.emplace_back();
                            folderRecord.GetText16(kEntryName, &folderNames.back());
                            f.named = static_cast<std::int32_t>(folderNames.size() - 1);
                        }
                        folder = f.named;
                    }
                    entries.push_back({n, table, wordOf(record), folder});
                });

    // The first entry that names a table walks it; later entries naming the same table are
    // reported instead.
    std::bitset<kTableCount> named;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const Entry& e = entries[k];
        std::u16string entryName;
        bool hasName = false;
        {
            PropertyRecord entry(platform_);
            recordAt(e.word, entry);
            hasName = entry.GetText16(kEntryName, &entryName);
        }
        if (progress_) {
            const std::string stage = Format("list %ld of %ld", static_cast<long>(k + 1),
                                             static_cast<long>(entries.size()));
            progress_(stage.c_str());
        }
        Place at;
        at.area = "list";
        at.table = e.table;
        at.entry = e.number;
        at.name = hasName ? &entryName : nullptr;
        // folderNames no longer grows after the first pass, so pointers into it stay valid here.
        at.folder = e.folder >= 0 ? &folderNames[static_cast<std::size_t>(e.folder)] : nullptr;
        if (e.table >= kTableCount) {
            Problem(at, "bad-table-number",
                    Format("index entry %ld names table %ld, above the last table 191", e.number,
                           e.table),
                    kBadTableNumber);
            continue;
        }
        // The directory, the free list and the index itself cannot be a list's table.
        if (e.table == kDirectoryTable || e.table == kFreeTable || e.table == indexTable) {
            Problem(at, "table-cannot-hold-list",
                    Format("index entry %ld names table %ld, which cannot hold a list", e.number,
                           e.table),
                    kTableWrongType);
            continue;
        }
        if (named.test(e.table)) {
            Problem(at, "table-named-twice",
                    Format("index entry %ld names table %ld, which an earlier entry names too",
                           e.number, e.table),
                    kTableWrongType);
            continue;
        }
        named.set(e.table);
        std::u16string headerName;
        // With no entry name, at.name points to headerName. Problems found after chunk 1's first
        // record carry that name; earlier ones have it empty, and Problem leaves an empty name
        // out.
        if (!at.name) at.name = &headerName;  // read from the list's header record on the way
        WalkListTable(at, e.table, &headerName);
        // The header's name stands in for the table's list name only when the entry has none.
        if (!hasName && !headerName.empty()) {
            entryName = headerName;
            hasName = true;
        }
        SetRole(e.table, "list");
        if (hasName) {
            if (TableInfo* t = Table(e.table)) {
                t->listName = entryName;
                t->hasListName = true;
            }
        }
    }
    index.CloseList();
}

void Walker::WalkFormat3() {
    struct Main {
        std::uint16_t table;
        const char* role;
        const char* area;
    };
    // Format 3 keeps lists, folders and columns in three tables named by the application header.
    // Their records are read first, and the item tables of the lists after that.
    const Main mains[] = {{report_.listIndexTable, "list records", "list-records"},
                          {report_.folderTable, "folder records", "folder-records"},
                          {report_.columnTable, "column definitions", "column-definitions"}};
    // The lists (their item tables, names and folders) and the folders'
    // names, gathered first, so that a list's items are walked knowing both.
    struct List {
        std::uint16_t table = 0;
        std::u16string name;
        std::uint16_t parent = 0;
    };
    std::vector<List> lists;
    std::vector<std::pair<std::uint16_t, std::u16string>> folders;  // identifier, name
    for (const Main& m : mains) {
        Place place;
        place.area = m.area;
        place.table = m.table;
        if (m.table < 2 || m.table >= kTableCount) {
            Problem(place, "bad-table-number",
                    Format("the application header names table %ld for the ", m.table) + m.role,
                    m.table >= kTableCount ? kBadTableNumber : kTableWrongType);
            continue;
        }
        SetRole(m.table, m.role);
        // A table named for two of these is walked once, but it still gets both roles.
        if (walked_.test(m.table)) continue;
        walked_.set(m.table);
        FileRecordList list;
        ResultCode r = list.OpenList(file_, m.table);
        if (r == 0) r = list.tableBuffer().Load();
        if (r != 0) {
            Problem(place, "table-unreadable", "the table cannot be read as a record list", r);
            list.CloseList();
            continue;
        }
        bool broken = false;
        const bool isLists = m.table == report_.listIndexTable;
        const bool isFolders = m.table == report_.folderTable;
        const std::int32_t count =
            WalkRecords(place, list.tableBuffer().Data(), list.tableBuffer().Size(),
                        kListChainBroken, &broken, [&](std::int32_t, const PropertyRecord& record) {
                            if (isLists) {
                                List l;
                                record.GetShort(kRecordTable, &l.table);
                                record.GetShort(kRecordParent, &l.parent);
                                record.GetText16(kListName, &l.name);
                                lists.push_back(std::move(l));
                            } else if (isFolders) {
                                std::pair<std::uint16_t, std::u16string> f;
                                record.GetShort(kRecordId, &f.first);
                                record.GetText16(kFolderName, &f.second);
                                folders.push_back(std::move(f));
                            }
                        });
        list.CloseList();
        if (isLists) {
            report_.lists += count;
        } else if (isFolders) {
            report_.folders += count;
        }
    }
    // Each folder identifier once, in order, for the lookups below.
    std::sort(folders.begin(), folders.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t k = 0; k < lists.size(); ++k) {
        const List& l = lists[k];
        const std::uint16_t t = l.table;
        Place at;
        at.area = "list";
        at.table = t;
        at.entry = static_cast<std::int32_t>(k);
        at.items = true;
        at.name = &l.name;
        // Parent 0 means no folder. An identifier with no folder record leaves the folder unset.
        if (l.parent != 0) {
            const auto it =
                std::lower_bound(folders.begin(), folders.end(), l.parent,
                                 [](const auto& f, std::uint16_t id) { return f.first < id; });
            if (it != folders.end() && it->first == l.parent) at.folder = &it->second;
        }
        // A table already walked, whether one of the three main tables or an earlier list's, is
        // reported as a bad table number with kTableWrongType.
        if (t < 2 || t >= kTableCount || walked_.test(t)) {
            Problem(
                at, "bad-table-number",
                Format("list record %ld names table %ld for its items", static_cast<long>(k), t),
                t >= kTableCount ? kBadTableNumber : kTableWrongType);
            continue;
        }
        SetRole(t, "items of a list");
        if (!l.name.empty()) {
            if (TableInfo* info = Table(t)) {
                info->listName = l.name;
                info->hasListName = true;
            }
        }
        std::int32_t items = 0;
        // Items before a break in the chain are still counted.
        WalkRecordTable(at, t, &items);
        report_.items += items;
    }
}

void Walker::WalkOtherTables() {
    // Tables of the record kinds that nothing above named still hold record
    // lists or chunked lists; their chains are checked too.
    for (const TableInfo& t : report_.tables) {
        // Tables 0 and 1 are skipped, as are tables already walked by the list walks.
        if (t.number < 2 || walked_.test(t.number)) continue;
        Place place;
        place.area = "table";
        place.table = t.number;
        if (t.type == kRecordTableType && t.subtype == kRecordTableSubtype) {
            WalkRecordTable(place, t.number);
        } else if (t.type == kChunkedTableType && t.subtype == kChunkedTableSubtype) {
            const std::int64_t before = report_.items;
            WalkListTable(place, t.number, nullptr);
            report_.items = before;  // not a list of the index: its items are not counted
        }
    }
}

void Walker::Run() {
    // Other formats get no list walk, but their remaining tables are still walked below.
    if (report_.formatVersion == 4 || report_.formatVersion == 5) {
        report_.listsRead = true;
        WalkIndex45();
    } else if (report_.formatVersion == 3) {
        report_.listsRead = true;
        WalkFormat3();
    }
    // Must come after the list walks, so that walked_ already marks every table that those walks
    // named.
    WalkOtherTables();
    for (TableInfo& t : report_.tables) {
        if (t.number >= 2 && t.role.empty()) t.role = "not named by the lists";
    }
}

}  // namespace

// report.tables and the application header fields must already be filled in. The walks look tables
// up there, and SetRole does nothing for a table missing from the list.
void WalkApplicationData(DataFile& file, FileReport& report, const ProgressFunction& progress) {
    Walker(file, report, progress).Run();
}

}  // namespace quillet

// The record layer's part of the salvage, on the new file: every record list
// is cut back to the records before its first break, every chunked table to
// the chunks before its first break (the chunks after it empty), and the list
// data is made whole again: the list index (formats 4 and 5) keeps its
// entries up to its break, drops the entries that name no readable list and,
// when anything of it was lost, takes in every readable list table it no
// longer names; format 3 drops the list records that name no readable item
// table and makes a lost list, folder or column table anew. Every walk reads
// each length word once, and every length is checked before it is used.

#include <algorithm>
#include <bitset>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "convert/ListSchema.h"
#include "platform/LittleEndian.h"
#include "platform/ResultCodes.h"
#include "records/ChunkedTable.h"
#include "records/FieldVisitor.h"
#include "records/PropertyRecord.h"
#include "records/RecordList.h"
#include "records/TableBuffer.h"
#include "salvage/SalvageInternal.h"

namespace quillet {

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string Printf(const char* format, long a = 0, long b = 0, long c = 0) {
    char text[240];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

std::string Narrow(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

// Whether every field of the record lies inside it, as the record checks
// want it (a walk that stops at a field of undefined type stops there by
// rule: the record is whole).
bool FieldsWhole(const PropertyRecord& record) {
    return record.HowWalkEnds() != PropertyRecord::WalkEnd::kRunsPast;
}

// Where a chain of packed records ends: the records before the first one
// whose length or fields do not hold, and the bytes they take.
struct Chain {
    std::int32_t records = 0;
    std::int32_t keptBytes = 0;
    bool broken = false;
};

// Walks the records of `size` bytes at `data` and calls `each(n, record)` for
// every record before the break; `each` may answer false to end the chain
// there as if it broke.
template <typename Each>
Chain WalkChain(Platform& platform, std::uint8_t* data, std::int32_t size, Each each) {
    Chain chain;
    const std::int32_t words = size / 2;
    std::int32_t i = 0;
    while (i < words) {
        const std::int32_t length = static_cast<std::int16_t>(Load16(data + 2 * i));
        if (length < 1 || i + length > words) {
            chain.broken = true;
            break;
        }
        PropertyRecord record(platform);
        record.MakeView(reinterpret_cast<std::uint16_t*>(data + 2 * i));
        if (!FieldsWhole(record) || !each(chain.records, record)) {
            chain.broken = true;
            break;
        }
        i += length;
        ++chain.records;
    }
    chain.keptBytes = chain.broken ? 2 * i : size;
    return chain;
}

// The content of a table as the record layer reads it, through a TableBuffer
// of the table's kind, with a save that replaces it whole.
class Content {
  public:
    Content(DataFile& file, std::uint16_t table, bool chunked)
        : buffer_(chunked ? kChunkedTableType : kRecordTableType,
                  chunked ? kChunkedTableSubtype : kRecordTableSubtype, 2) {
        buffer_.SetInverted(chunked);
        result_ = buffer_.BindOpen(file, table);
        if (result_ == kTableWrongRecordSize) {
            // Read with the record size of its kind: the same bytes, as far
            // as the last block's count of them can be kept.
            std::uint8_t d[kDescriptorSize];
            result_ = file.ReadTableDescriptor(table, d);
            const std::uint32_t bytes = std::uint32_t{Load16(d + descriptor::kLastBlockUsed)} *
                                        Load16(d + descriptor::kRecordSize);
            if (result_ == 0) result_ = file.SetTableRecordSize(table, 2);
            if (result_ == 0) {
                result_ = file.SetTableLastBlockUsed(
                    table, static_cast<std::uint16_t>(bytes <= kBlockSize ? bytes / 2 : 0));
            }
            if (result_ == 0) result_ = buffer_.BindOpen(file, table);
        }
        if (result_ == 0) result_ = buffer_.Load();
        if (result_ == 0) {
            const std::uint8_t* data = buffer_.Data();
            bytes_.assign(data, data + buffer_.Size());
        }
    }
    ~Content() { buffer_.Unbind(); }
    Content(const Content&) = delete;
    Content& operator=(const Content&) = delete;

    ResultCode result() const { return result_; }
    Bytes& bytes() { return bytes_; }
    ResultCode Save(const Bytes& content) {
        return buffer_.SaveFrom(content.data(), static_cast<std::int32_t>(content.size()));
    }

  private:
    TableBuffer buffer_;
    ResultCode result_ = 0;
    Bytes bytes_;
};

// What a chunked table holds once salvaged.
struct ListTable {
    bool usable = false;  // its header record reads: a list can open it
    std::u16string name;
    bool hasName = false;
    std::int32_t items = 0;
    std::int32_t columns = 0;
    std::int64_t bytesLost = 0;
    std::string note;
};

void AppendChunk(Bytes& out, const std::uint8_t* payload, std::int32_t size) {
    const std::size_t at = out.size();
    out.resize(at + 4 + (static_cast<std::size_t>(size) + 3) / 4 * 4, 0);
    Store32(out.data() + at, static_cast<std::uint32_t>(size) + 4);
    if (size > 0) std::memcpy(out.data() + at + 4, payload, static_cast<std::size_t>(size));
}

const char* ChunkName(std::int32_t chunk) {
    switch (chunk) {
        case kHeaderChunk:
            return "header record";
        case kColumnChunk:
            return "column definitions";
        case kItemChunk:
            return "items";
        default:
            return "list data";
    }
}

class Salvager {
  public:
    Salvager(SalvageOutput& out, std::uint8_t* app, SalvageReport& report)
        : out_(out), platform_(out.platform()), app_(app), report_(report) {}

    ResultCode Run();

  private:
    ResultCode SalvageChunked(std::uint16_t table, ListTable* list);
    // Cuts a record table back to its chain; *chain the records kept.
    ResultCode SalvageRecordTable(std::uint16_t table, Chain* chain, bool* readable);
    ResultCode SalvageIndex45();
    ResultCode SalvageFormat3();
    ResultCode RecordTablesExcept(const std::bitset<kTableCount>& done);
    ResultCode DropUnusableLists();
    bool HasTable(std::uint16_t table, std::uint8_t type, std::uint8_t subtype);
    // Deletes a table the checks would refuse, and tells why in the report.
    ResultCode LeaveOut(std::uint16_t table, const std::string& why);
    void Lost(const std::string& text) { NoteLoss(report_, text); }

    SalvageOutput& out_;
    Platform& platform_;
    std::uint8_t* app_;
    SalvageReport& report_;
    std::map<std::uint16_t, ListTable> lists_;   // every chunked table, salvaged
    std::map<std::uint16_t, std::int64_t> cut_;  // record tables cut back: the bytes lost
};

bool Salvager::HasTable(std::uint16_t table, std::uint8_t type, std::uint8_t subtype) {
    if (table < 2 || table >= kTableCount) return false;
    std::uint8_t d[kDescriptorSize];
    return out_.ReadTableDescriptor(table, d) == 0 && d[descriptor::kTableType] == type &&
           d[descriptor::kTableSubtype] == subtype;
}

ResultCode Salvager::LeaveOut(std::uint16_t table, const std::string& why) {
    const ResultCode r = out_.DeleteTable(table);
    if (r != 0) return r;
    for (SalvageTable& t : report_.tables) {
        if (t.number != table || t.lost) continue;
        t.lost = true;
        t.note = why;
        --report_.tablesKept;
        ++report_.tablesLost;
    }
    Lost(Printf("table %ld is left out: ", table) + why);
    return 0;
}

ResultCode Salvager::SalvageChunked(std::uint16_t table, ListTable* list) {
    Content content(out_, table, true);
    if (content.result() != 0) {
        list->note = "its table cannot be read: " + MeaningOfCode(content.result());
        return 0;
    }
    Bytes& data = content.bytes();
    const std::int64_t units = static_cast<std::int64_t>(data.size()) / 4;
    Bytes rebuilt;
    bool changed = false;
    std::int64_t offset = 0;
    std::int32_t chunk = 0;
    for (; chunk < kListTableChunks; ++chunk) {
        if (offset >= units) {
            // The chain ends early: the chunks after it are empty.
            changed = true;
            list->note += Printf("chunks %ld to 5 are missing and are left empty; ", chunk);
            break;
        }
        const std::uint32_t length = Load32(data.data() + 4 * offset);
        const std::int64_t chunkUnits = length < 4 ? 0 : (std::int64_t{length} - 1) / 4 + 1;
        if (length < 4 || offset + chunkUnits > units) {
            changed = true;
            list->bytesLost += static_cast<std::int64_t>(data.size()) - 4 * offset;
            list->note += Printf("the chain of chunks breaks at chunk %ld: its ", chunk) +
                          ChunkName(chunk) + " and what follows are lost; ";
            break;
        }
        std::uint8_t* payload = data.data() + 4 * offset + 4;
        const auto size = static_cast<std::int32_t>(length - 4);
        std::int32_t kept = size;
        if (chunk >= kHeaderChunk) {
            const Chain chain = WalkChain(
                platform_, payload, size, [&](std::int32_t n, const PropertyRecord& record) {
                    if (chunk == kHeaderChunk && n == 0) {
                        list->hasName = record.GetText16(kListName, &list->name);
                    }
                    return true;
                });
            if (chain.broken) {
                changed = true;
                kept = chain.keptBytes;
                list->bytesLost += size - kept;
                list->note += std::string("its ") + ChunkName(chunk) +
                              Printf(" break after the first %ld records: %ld bytes are lost; ",
                                     chain.records, size - kept);
            }
            if (chunk == kHeaderChunk) list->usable = chain.records > 0;
            if (chunk == kColumnChunk) list->columns = chain.records;
            if (chunk == kItemChunk) list->items = chain.records;
        }
        AppendChunk(rebuilt, payload, kept);
        offset += chunkUnits;
    }
    if (chunk == 0) {
        list->usable = false;
        return 0;
    }
    if (!list->usable) {
        if (list->note.empty()) list->note = "it has no header record; ";
        return 0;
    }
    if (!changed) return 0;
    // The chunks after a break are empty, so that the list still opens.
    for (; chunk < kListTableChunks; ++chunk) AppendChunk(rebuilt, nullptr, 0);
    return content.Save(rebuilt);
}

ResultCode Salvager::SalvageRecordTable(std::uint16_t table, Chain* chain, bool* readable) {
    Content content(out_, table, false);
    *readable = content.result() == 0;
    *chain = Chain{};
    if (!*readable) return 0;
    Bytes& data = content.bytes();
    *chain = WalkChain(platform_, data.data(), static_cast<std::int32_t>(data.size()),
                       [](std::int32_t, const PropertyRecord&) { return true; });
    if (!chain->broken) return 0;
    cut_[table] = static_cast<std::int64_t>(data.size()) - chain->keptBytes;
    data.resize(static_cast<std::size_t>(chain->keptBytes));
    return content.Save(data);
}

ResultCode Salvager::RecordTablesExcept(const std::bitset<kTableCount>& done) {
    for (std::uint16_t t = 2; t < kTableCount; ++t) {
        if (done.test(t) || !HasTable(t, kRecordTableType, kRecordTableSubtype)) continue;
        Chain chain;
        bool readable = false;
        ResultCode r = SalvageRecordTable(t, &chain, &readable);
        if (r != 0) return r;
        if (!readable) {
            r = LeaveOut(t, "it cannot be read as a record list");
            if (r != 0) return r;
        } else if (chain.broken) {
            Lost(Printf("table %ld keeps its first %ld records; the rest of them cannot be read", t,
                        chain.records));
        }
    }
    return 0;
}

ResultCode Salvager::DropUnusableLists() {
    for (auto& [table, list] : lists_) {
        if (list.usable) continue;
        const ResultCode r = LeaveOut(
            table, "it holds no readable list: " +
                       list.note.substr(0, list.note.size() >= 2 ? list.note.size() - 2 : 0));
        if (r != 0) return r;
    }
    return 0;
}

ResultCode Salvager::SalvageIndex45() {
    const std::uint16_t indexTable = Load16(app_ + appheader::kListIndexTable);
    bool indexExists = HasTable(indexTable, kRecordTableType, kRecordTableSubtype);

    // The entries kept, as images, and the tables they name.
    Bytes kept;
    std::set<std::uint16_t> ids;
    std::bitset<kTableCount> named;
    bool damaged = !indexExists;
    std::int32_t entries = 0;
    if (!indexExists) {
        Lost(Printf("the list index (table %ld) is lost; it is made anew from the lists found",
                    indexTable));
    } else {
        Content index(out_, indexTable, false);
        if (index.result() != 0) {
            damaged = true;
            indexExists = false;
            Lost(
                Printf("the list index (table %ld) cannot be read; it is made anew from the "
                       "lists found",
                       indexTable));
        } else {
            Bytes& data = index.bytes();
            const Chain chain = WalkChain(
                platform_, data.data(), static_cast<std::int32_t>(data.size()),
                [&](std::int32_t n, const PropertyRecord& record) {
                    std::uint16_t level = 0, id = 0, table = 0;
                    if (!record.GetShort(kEntryLevel, &level) || !record.GetShort(kEntryId, &id) ||
                        level >= 16) {
                        return false;  // not an entry: the index is broken here
                    }
                    record.GetShort(kEntryListTable, &table);
                    SalvageEntry e;
                    e.level = level;
                    e.hasName = record.GetText16(kEntryName, &e.name);
                    if (table == 0) {
                        report_.outline.push_back(e);
                    } else {
                        e.isList = true;
                        e.table = table;
                        auto found = lists_.find(table);
                        const bool usable = table != indexTable && table < kTableCount &&
                                            !named.test(table) && found != lists_.end() &&
                                            found->second.usable;
                        if (!usable) {
                            e.kept = false;
                            e.note = table < kTableCount && named.test(table)
                                         ? "its table is named by an earlier entry too"
                                         : "its table holds no readable list";
                            if (found != lists_.end() && !found->second.note.empty()) {
                                e.note += ": " + found->second.note.substr(
                                                     0, found->second.note.size() - 2);
                            }
                            Lost(Printf("index entry %ld (table %ld) is dropped: ", n, table) +
                                 e.note);
                            report_.lost.push_back(e);
                            damaged = true;
                            return true;
                        }
                        named.set(table);
                        const ListTable& l = found->second;
                        if (!e.hasName && l.hasName) {
                            e.name = l.name;
                            e.hasName = true;
                        }
                        e.itemsKept = l.items;
                        e.columnsKept = l.columns;
                        e.bytesLost = l.bytesLost;
                        e.note = l.note.empty() ? "" : l.note.substr(0, l.note.size() - 2);
                        report_.outline.push_back(e);
                    }
                    ids.insert(id);
                    const std::uint8_t* image =
                        reinterpret_cast<const std::uint8_t*>(record.GetImage());
                    kept.insert(kept.end(), image, image + 2 * record.WordCount());
                    ++entries;
                    return true;
                });
            if (chain.broken) {
                damaged = true;
                Lost(Printf(
                    "the list index breaks after its first %ld entries: %ld bytes of it are lost; "
                    "the folders after the break are left out and their lists are "
                    "placed at the top level",
                    chain.records, static_cast<long>(data.size()) - chain.keptBytes));
            }
        }
    }

    if (!damaged) return 0;
    // Every readable list the index no longer names joins the outline at the
    // top level, under the name of its header record.
    std::uint16_t nextId = 1;
    for (auto& [table, list] : lists_) {
        if (!list.usable || named.test(table)) continue;
        while (ids.count(nextId)) ++nextId;
        ids.insert(nextId);
        PropertyRecord entry(platform_);
        ResultCode r = entry.SetShort(kEntryLevel, 0);
        if (r == 0) r = entry.SetShort(kEntryId, nextId);
        if (r == 0) r = entry.SetShort(kEntryListTable, table);
        if (r == 0 && list.hasName) {
            const std::u16string name = list.name;
            r = entry.SetString(kEntryName, name.c_str());
        }
        if (r != 0) return r;
        const std::uint8_t* image = reinterpret_cast<const std::uint8_t*>(entry.GetImage());
        kept.insert(kept.end(), image, image + 2 * entry.WordCount());
        named.set(table);
        SalvageEntry e;
        e.isList = true;
        e.table = table;
        e.name = list.name;
        e.hasName = list.hasName;
        e.found = true;
        e.itemsKept = list.items;
        e.columnsKept = list.columns;
        e.bytesLost = list.bytesLost;
        e.note = list.note.empty() ? "" : list.note.substr(0, list.note.size() - 2);
        report_.outline.push_back(e);
        report_.indexRebuilt = true;
    }

    std::uint16_t target = indexTable;
    if (!indexExists) {
        // A record table that does not read gives its number to the new index.
        if (HasTable(indexTable, kRecordTableType, kRecordTableSubtype)) {
            const ResultCode deleted = out_.DeleteTable(indexTable);
            if (deleted != 0) return deleted;
        } else {
            target = 0;
        }
        ResultCode r = out_.CreateTable(&target, kRecordTableType, kRecordTableSubtype);
        if (r == 0) r = out_.SetTableRecordSize(target, kRecordTableRecordSize);
        if (r != 0) return r;
        Store16(app_ + appheader::kListIndexTable, target);
    }
    Content index(out_, target, false);
    if (index.result() != 0) return index.result();
    return index.Save(kept);
}

ResultCode Salvager::SalvageFormat3() {
    // Every record table cut back to its chain first (one that does not read
    // is left out), so that a list record only names item tables that read.
    ResultCode r = RecordTablesExcept(std::bitset<kTableCount>{});
    if (r != 0) return r;
    // The three tables the format names: made anew (empty) when lost.
    const std::size_t fields[] = {appheader::kListIndexTable, appheader::kFolderTable,
                                  appheader::kColumnTable};
    const char* roles[] = {"list records", "folder records", "column definitions"};
    std::bitset<kTableCount> mains;
    for (int k = 0; k < 3; ++k) {
        const std::uint16_t t = Load16(app_ + fields[k]);
        if (HasTable(t, kRecordTableType, kRecordTableSubtype) && !mains.test(t)) {
            mains.set(t);
            continue;
        }
        std::uint16_t made = 0;
        r = out_.CreateTable(&made, kRecordTableType, kRecordTableSubtype);
        if (r == 0) r = out_.SetTableRecordSize(made, kRecordTableRecordSize);
        if (r != 0) return r;
        Store16(app_ + fields[k], made);
        mains.set(made);
        Lost(std::string("the table of the ") + roles[k] +
             Printf(" (table %ld) is lost; an empty one takes its place", t));
    }
    const std::uint16_t listTable = Load16(app_ + appheader::kListIndexTable);
    Content lists(out_, listTable, false);
    if (lists.result() != 0) return lists.result();
    Bytes& data = lists.bytes();
    Bytes kept;
    std::bitset<kTableCount> walked = mains;
    bool dropped = false;
    WalkChain(platform_, data.data(), static_cast<std::int32_t>(data.size()),
              [&](std::int32_t n, const PropertyRecord& record) {
                  std::uint16_t t = 0;
                  record.GetShort(kRecordTable, &t);
                  SalvageEntry e;
                  e.isList = true;
                  e.table = t;
                  e.hasName = record.GetText16(kListName, &e.name);
                  if (t < 2 || t >= kTableCount || walked.test(t) ||
                      !HasTable(t, kRecordTableType, kRecordTableSubtype)) {
                      e.kept = false;
                      e.note = "its item table is lost";
                      report_.lost.push_back(e);
                      Lost(Printf("list record %ld (table %ld) is dropped: its item table is lost",
                                  n, t));
                      dropped = true;
                      return true;
                  }
                  walked.set(t);
                  FileRecordList items;
                  std::int32_t count = 0;
                  if (items.OpenList(out_, t) == 0) items.CountRecords(&count);
                  items.CloseList();
                  e.itemsKept = count;
                  const auto cut = cut_.find(t);
                  if (cut != cut_.end()) {
                      e.bytesLost = cut->second;
                      e.note = Printf("its items break after the first %ld: %ld bytes are lost",
                                      count, static_cast<long>(cut->second));
                  }
                  report_.outline.push_back(e);
                  const std::uint8_t* image =
                      reinterpret_cast<const std::uint8_t*>(record.GetImage());
                  kept.insert(kept.end(), image, image + 2 * record.WordCount());
                  return true;
              });
    return dropped ? lists.Save(kept) : 0;
}

ResultCode Salvager::Run() {
    for (std::uint16_t t = 2; t < kTableCount; ++t) {
        if (!HasTable(t, kChunkedTableType, kChunkedTableSubtype)) continue;
        ListTable list;
        const ResultCode r = SalvageChunked(t, &list);
        if (r != 0) return r;
        lists_[t] = std::move(list);
    }
    const int version = report_.formatVersion;
    ResultCode r = 0;
    if (version == 4 || version == 5) {
        r = SalvageIndex45();
        std::bitset<kTableCount> done;
        done.set(Load16(app_ + appheader::kListIndexTable) % kTableCount);
        if (r == 0) r = RecordTablesExcept(done);
    } else if (version == 3) {
        r = SalvageFormat3();
    } else {
        r = RecordTablesExcept(std::bitset<kTableCount>{});
    }
    if (r == 0) r = DropUnusableLists();
    // Lists of formats 4 and 5 that kept less than they had.
    for (const SalvageEntry& e : report_.outline) {
        if (e.isList && !e.note.empty()) {
            Lost("list \"" + Narrow(e.name) + "\" (table " + std::to_string(e.table) +
                 "): " + e.note);
        }
        if (e.isList) {
            ++report_.listsKept;
            report_.itemsKept += e.itemsKept;
        }
    }
    return r;
}

}  // namespace

ResultCode SalvageRecords(SalvageOutput& out, std::uint8_t* app, SalvageReport& report) {
    return Salvager(out, app, report).Run();
}

}  // namespace quillet

// Test inputs for the conversion and the readers that check its results.

#include "tests/convert/TestData.h"

#include <algorithm>
#include <cstring>

#include "container/FileHeader.h"
#include "platform/LittleEndian.h"
#include "records/ChunkedTable.h"
#include "records/PropertyRecord.h"
#include "records/RecordList.h"
#include "records/TableBuffer.h"
#include "storage/IntegrityCheck.h"
#include "tests/support/EngineTestUtil.h"

namespace quillet::testing {

namespace {

// The 16 bytes BuildContent passes to SetAppSignature, so every file built here carries the same
// application signature.
constexpr std::uint8_t kSignature[16] = {0x54, 0x00, 0x61, 0x00, 0x6C, 0x00, 0x6C, 0x00,
                                         0x79, 0x00, 0x73, 0x00, 0x65, 0x00, 0x74, 0x00};

// Each char becomes one UTF-16 unit by value, so only ASCII text keeps its meaning. Here it only
// receives the decimal digits from std::to_string.
std::u16string Widen(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// Inserts a copy of `image` at the end of chunk `chunk`.
ResultCode InsertImage(ChunkedTable& table, std::int16_t chunk, const Image& image,
                       Platform& platform) {
    // The image is const, so this local copy supplies the writable word buffer handed to MakeView.
    // The copy lives until after the record is released.
    Image words = image;
    PropertyRecord record(platform);
    record.MakeView(words.data());
    // Position -1 puts the record at the end of the chunk. Release runs whatever the result, so
    // the view never outlives the local copy.
    const ResultCode result = table.InsertChunkRecord(chunk, -1, record);
    record.Release();
    return result;
}

// Creates the chunked table for one list and stores its number in entry.table. It then replaces
// record 0 of chunk 1 with the header and appends the columns to chunk 2 in order, then
// entry.chunk4 to chunk 4 and entry.items to chunk 5. After the first failure no later step runs,
// but CloseList always does. Its code is returned only when everything before it succeeded.
ResultCode BuildList(DataFile& file, EntryDef& entry) {
    Platform& platform = file.platform();
    ChunkedTable table(platform);
    ResultCode result = table.CreateList(file, &entry.table);
    if (result == 0) {
        Image header = ListHeaderImage(entry);
        PropertyRecord record(platform);
        record.MakeView(header.data());
        result = table.ReplaceChunkRecord(1, 0, record);
        record.Release();
    }
    for (const ColumnDef& column : entry.columns) {
        if (result == 0) result = InsertImage(table, 2, ColumnImage(column), platform);
    }
    for (const Image& image : entry.chunk4) {
        if (result == 0) result = InsertImage(table, 4, image, platform);
    }
    for (const Image& image : entry.items) {
        if (result == 0) result = InsertImage(table, 5, image, platform);
    }
    const ResultCode closed = table.CloseList();
    return result != 0 ? result : closed;
}

// Builds the index record for a folder or list, with fields in this fixed order: 0x8001 name if
// set, 9 level, 0x29 table for lists only, 0x2A id. For example, an unnamed folder at level 1 with
// id 7 gives [5, 9, 1, 0x2A, 7]. The level is cast to 16 unsigned bits, so -1 is stored as 0xFFFF.
Image IndexEntryImage(const EntryDef& entry) {
    std::vector<Field> fields;
    if (entry.name) fields.push_back({0x8001, Text(*entry.name)});
    fields.push_back({0x0009, {static_cast<std::uint16_t>(entry.level)}});
    if (entry.list) fields.push_back({0x0029, {entry.table}});
    fields.push_back({0x002A, {entry.id}});
    return MakeImage(fields);
}

// The order is signature, then the list tables, then the index, then the app header. Lists are
// built first because each index record names its list's table. An entry with forceTable only
// copies that number into entry.table and gets no table of its own. Folders are skipped in the
// first loop but still get index records, in entry order.
ResultCode BuildContent(DataFile& file, FileDef& def) {
    Platform& platform = file.platform();
    ResultCode result = file.SetAppSignature(kSignature);
    for (EntryDef& entry : def.entries) {
        if (result != 0 || !entry.list) continue;
        if (entry.forceTable) {
            entry.table = *entry.forceTable;
        } else {
            result = BuildList(file, entry);
        }
    }
    if (result != 0) return result;

    FileRecordList index;
    // CreateList writes the new index table's number into def.indexTable, which the app header
    // records below.
    result = index.CreateList(file, &def.indexTable);
    for (const EntryDef& entry : def.entries) {
        if (result != 0) break;
        Image image = IndexEntryImage(entry);
        PropertyRecord record(platform);
        record.MakeView(image.data());
        result = index.InsertRecord(-1, record);
        record.Release();
    }
    // Flush runs only after every insert succeeded, and CloseList runs in any case. The first
    // failing code wins over the close's code.
    if (result == 0) result = index.Flush();
    const ResultCode closed = index.CloseList();
    if (result == 0) result = closed;
    if (result != 0) return result;

    // The 64-byte app header starts as the AppFiller pattern. Word 0 is set to 64, word 1 to the
    // format version and word 2 to the index table number. Bytes 6..63 keep the pattern.
    std::uint8_t app[64];
    // Byte i is (0xA0 + 7*i) mod 256. For example, offset 6 gives 0xCA and offset 20 gives 300 -
    // 256 = 0x2C.
    for (std::size_t i = 0; i < sizeof app; ++i) app[i] = AppFiller(i);
    Store16(app + 0, 64);
    Store16(app + 2, def.version);
    Store16(app + 4, def.indexTable);
    return file.SetAppHeader(app, sizeof app);
}

// Opens the file read-only and runs `work` inside one non-writing access. The work's code is
// handed to EndAccess, so a failing reader ends its access with that code. Close runs even when
// Open failed, and then Open's code is returned. The created flag is not looked at.
template <typename Work>
ResultCode WithReadAccess(Platform& platform, const std::string& path, Work work) {
    DataFile file(platform);
    bool created = false;
    ResultCode result = file.Open(path.c_str(), &created, OpenReadOnly);
    if (result == 0) {
        result = file.BeginAccess(false);
        if (result == 0) result = file.EndAccess(work(file));
    }
    file.Close();
    return result;
}

}  // namespace

// Word 0 starts as a placeholder and is then set to the total word count, itself included. For
// example, one field with tag 1 and value 5 gives [3, 1, 5]. The count is cast to 16 bits, so
// images must stay below 65536 words.
Image MakeImage(const std::vector<Field>& fields) {
    Image image{0};
    for (const Field& field : fields) {
        image.push_back(field.tag);
        image.insert(image.end(), field.values.begin(), field.values.end());
    }
    image[0] = static_cast<std::uint16_t>(image.size());
    return image;
}

// "v5" becomes [0x76, 0x35, 0], and an empty string becomes just [0].
std::vector<std::uint16_t> Text(const std::u16string& text) {
    std::vector<std::uint16_t> words(text.begin(), text.end());
    words.push_back(0);
    return words;
}

std::uint8_t AppFiller(std::size_t offset) {
    return static_cast<std::uint8_t>(0xA0 + offset * 7);
}

// The name is "H" followed by the decimal id, so id 12 gives the words 'H', '1', '2', 0. Field
// 0x4004 always holds two zero words.
Image ListHeaderImage(const EntryDef& entry) {
    std::vector<Field> fields;
    fields.push_back({0x8001, Text(u"H" + Widen(std::to_string(entry.id)))});
    fields.push_back({0x4004, {0, 0}});
    if (entry.format5Fields) {
        fields.push_back({0x4028, {77, 0}});
        fields.push_back({0xC029, {3, 0x1111, 0x2222}});
        fields.push_back({0x802A, Text(u"v5")});
    }
    return MakeImage(fields);
}

// The key field is always written. Each optional field appears only when set, in the order 1, 4,
// 8, 9, 10.
Image ColumnImage(const ColumnDef& column) {
    std::vector<Field> fields;
    fields.push_back({0x0001, {column.key}});
    if (column.type) fields.push_back({0x0004, {*column.type}});
    if (column.field8) fields.push_back({0x0008, {*column.field8}});
    if (column.field9) fields.push_back({0x0009, {*column.field9}});
    if (column.field10) fields.push_back({0x000A, {*column.field10}});
    return MakeImage(fields);
}

// Flags 0 open the file for writing, with creation allowed. EndAccess receives BuildContent's
// code: 0 commits everything, and any failure discards the whole build in one step. Close runs in
// either case.
ResultCode BuildDataFile(Platform& platform, const std::string& path, FileDef& def) {
    DataFile file(platform);
    bool created = false;
    ResultCode result = file.Open(path.c_str(), &created, 0);
    if (result == 0) {
        result = file.BeginAccess(true);
        if (result == 0) result = file.EndAccess(BuildContent(file, def));
    }
    file.Close();
    return result;
}

// Reads 64 bytes, the size BuildContent writes.
ResultCode ReadAppHeader(Platform& platform, const std::string& path, std::uint8_t* out64) {
    return WithReadAccess(platform, path,
                          [&](DataFile& file) { return file.GetAppHeader(out64, 64); });
}

ResultCode ReadTableInfo(Platform& platform, const std::string& path, std::uint16_t table,
                         TableInfo* info) {
    // Type and subtype are single bytes of the descriptor, while block count, record size and last
    // block used are 16-bit loads.
    return WithReadAccess(platform, path, [&](DataFile& file) {
        std::uint8_t d[kDescriptorSize];
        const ResultCode result = file.ReadTableDescriptor(table, d);
        if (result != 0) return result;
        info->type = d[descriptor::kTableType];
        info->subtype = d[descriptor::kTableSubtype];
        info->blockCount = Load16(d + descriptor::kBlockCount);
        info->recordSize = Load16(d + descriptor::kRecordSize);
        info->lastBlockUsed = Load16(d + descriptor::kLastBlockUsed);
        return 0;
    });
}

// Each table number is read through its own open and access. The walk stops at the first failure,
// leaving the tables found so far in `tables`. A type of 0 marks an unused table, which is left
// out.
ResultCode ListTables(Platform& platform, const std::string& path,
                      std::vector<std::pair<std::uint16_t, TableInfo>>* tables) {
    tables->clear();
    for (std::uint16_t t = 0; t < kTableCount; ++t) {
        TableInfo info;
        const ResultCode result = ReadTableInfo(platform, path, t, &info);
        if (result != 0) return result;
        if (info.type != 0) tables->push_back({t, info});
    }
    return 0;
}

// Counts the records once, then calls GetNextRecord that many times with one cursor. The words are
// copied out by WordCount before Release. `records` is cleared first, so after a failure it holds
// the records read up to that point.
ResultCode ReadRecords(Platform& platform, const std::string& path, std::uint16_t table,
                       std::vector<Image>* records) {
    records->clear();
    return WithReadAccess(platform, path, [&](DataFile& file) {
        TableRecordList list;
        ResultCode result = list.OpenList(file, table);
        std::int32_t count = 0;
        if (result == 0) result = list.CountRecords(&count);
        RecordCursor cursor;
        for (std::int32_t i = 0; result == 0 && i < count; ++i) {
            PropertyRecord record(platform);
            result = list.GetNextRecord(cursor, record);
            if (result == 0) {
                const std::uint16_t* words = record.GetImage();
                records->emplace_back(words, words + record.WordCount());
            }
            record.Release();
        }
        // CloseList's code is ignored; the read's own code is what reaches EndAccess.
        list.CloseList();
        return result;
    });
}

// Works like ReadRecords but counts and walks only the records of `chunk`.
ResultCode ReadChunkRecords(Platform& platform, const std::string& path, std::uint16_t table,
                            std::int16_t chunk, std::vector<Image>* records) {
    records->clear();
    return WithReadAccess(platform, path, [&](DataFile& file) {
        ChunkedTable list(platform);
        ResultCode result = list.OpenList(file, table);
        std::int32_t count = 0;
        if (result == 0) result = list.CountChunkRecords(chunk, &count);
        RecordCursor cursor;
        for (std::int32_t i = 0; result == 0 && i < count; ++i) {
            PropertyRecord record(platform);
            result = list.GetNextChunkRecord(chunk, cursor, record);
            if (result == 0) {
                const std::uint16_t* words = record.GetImage();
                records->emplace_back(words, words + record.WordCount());
            }
            record.Release();
        }
        list.CloseList();
        return result;
    });
}

// The buffer is built with record size 2. `content` stays empty when the loaded table has no
// bytes. Unbind runs whatever Load returned.
ResultCode ReadTableContent(Platform& platform, const std::string& path, std::uint16_t table,
                            std::uint8_t type, std::uint8_t subtype, bool inverted,
                            std::vector<std::uint8_t>* content) {
    content->clear();
    return WithReadAccess(platform, path, [&](DataFile& file) {
        TableBuffer buffer(type, subtype, 2);
        buffer.SetInverted(inverted);
        ResultCode result = buffer.BindOpen(file, table);
        if (result == 0) result = buffer.Load();
        if (result == 0 && buffer.Size() > 0) {
            content->assign(buffer.Data(), buffer.Data() + buffer.Size());
        }
        buffer.Unbind();
        return result;
    });
}

// Each word is emitted low byte first, and images follow one another with nothing in between. For
// example, [3, 0x0102, 5] gives 03 00 02 01 05 00.
std::vector<std::uint8_t> ItemBytes(const std::vector<Image>& items) {
    std::vector<std::uint8_t> bytes;
    for (const Image& image : items) {
        for (std::uint16_t word : image) {
            bytes.push_back(static_cast<std::uint8_t>(word));
            bytes.push_back(static_cast<std::uint8_t>(word >> 8));
        }
    }
    return bytes;
}

// Finds chunk `chunk` by walking from offset 0. Each chunk starts with a 32-bit length and takes
// that length rounded up to a multiple of 4. For example, a length of 10 steps by (9/4+1)*4 = 12,
// and a length of 8 steps by 8. A length of 0 wraps in unsigned arithmetic to a step of 0. Chunk 0
// is at offset 0.
ResultCode SetChunkLengthWord(Platform& platform, const std::string& path, std::uint16_t table,
                              std::int16_t chunk, std::uint32_t value) {
    DataFile file(platform);
    bool created = false;
    ResultCode result = file.Open(path.c_str(), &created, 0);
    if (result == 0) result = file.BeginAccess(true);
    if (result != 0) return result;
    TableBuffer buffer(kChunkedTableType, kChunkedTableSubtype, kChunkedTableRecordSize);
    buffer.SetInverted(true);
    result = buffer.BindOpen(file, table);
    if (result == 0) result = buffer.Load();
    std::int32_t offset = 0;
    for (std::int16_t c = 0; result == 0 && c < chunk; ++c) {
        // A walk that runs off the loaded bytes ends the access with 7106, which discards it.
        if (offset + 4 > buffer.Size()) return file.EndAccess(7106);
        const std::uint32_t length = Load32(buffer.Data() + offset);
        offset += static_cast<std::int32_t>(((length - 1) / 4 + 1) * 4);
    }
    std::uint8_t word[4];
    Store32(word, value);
    // Write reports failure as false, which becomes code 7202. Save runs only after a successful
    // write, and EndAccess then commits or discards by the final code.
    if (result == 0 && !buffer.Write(word, offset, 4)) result = 7202;
    if (result == 0) result = buffer.Save();
    buffer.Unbind();
    return file.EndAccess(result);
}

// The word index is doubled into a byte offset, so word 3 covers bytes 6..7. Unlike the chunked
// table, this buffer is not set inverted.
ResultCode SetRecordListWord(Platform& platform, const std::string& path, std::uint16_t table,
                             std::int32_t word, std::uint16_t value) {
    DataFile file(platform);
    bool created = false;
    ResultCode result = file.Open(path.c_str(), &created, 0);
    if (result == 0) result = file.BeginAccess(true);
    if (result != 0) return result;
    TableBuffer buffer(kRecordTableType, kRecordTableSubtype, kRecordTableRecordSize);
    result = buffer.BindOpen(file, table);
    if (result == 0) result = buffer.Load();
    std::uint8_t bytes[2];
    Store16(bytes, value);
    if (result == 0 && !buffer.Write(bytes, word * 2, 2)) result = 7202;
    if (result == 0) result = buffer.Save();
    buffer.Unbind();
    return file.EndAccess(result);
}

// The root block number in the header is masked before use. The offset is that number times
// kBlockSize plus the descriptor slot. For example, root 1 and table 3 give kBlockSize +
// 3*kDescriptorSize. Only the low three bits of the table number are used, so table 9 lands on
// slot 1.
std::size_t RootDescriptorOffset(const std::vector<std::uint8_t>& file, std::uint16_t table) {
    const std::size_t root = Load16(file.data() + header::kRootBlockNumber) & kBlockNumberMask;
    return root * kBlockSize + (table & 7u) * kDescriptorSize;
}

// `offset` counts from the start of the app area. The header checksum is recomputed after the edit
// so the patched file still has a matching header checksum.
void PatchAppHeader(const std::string& path, std::size_t offset, std::uint16_t value) {
    std::vector<std::uint8_t> bytes = ReadFileBytes(path);
    Store16(bytes.data() + header::kAppArea + offset, value);
    FixHeaderChecksum(bytes.data());
    WriteFileBytes(path, bytes);
}

void PatchAppSignature(const std::string& path, const std::uint8_t* signature16) {
    std::vector<std::uint8_t> bytes = ReadFileBytes(path);
    std::memcpy(bytes.data() + header::kAppSignature, signature16, 16);
    FixHeaderChecksum(bytes.data());
    WriteFileBytes(path, bytes);
}

// fileSize comes from the raw bytes. `open` holds WithReadAccess's code; the work itself always
// returns 0. The report fields are filled only if the access began.
FileCheck CheckFile(Platform& platform, const std::string& path) {
    FileCheck check;
    check.fileSize = ReadFileBytes(path).size();
    check.open = WithReadAccess(platform, path, [&](DataFile& file) {
        const IntegrityReport report = CheckIntegrity(file);
        check.findings = report.Describe();
        check.fileBlocks = report.fileBlocks;
        check.usedBlocks = report.usedBlocks;
        check.freeBlocks = report.freeBlocks;
        return 0;
    });
    return check;
}

// The layout is the saved header, then for each used table: its number as one byte, its
// descriptor, and for each block its number (low byte, high byte) followed by the block bytes.
// Block counts are capped at kMaxTableBlocks. On any failure the result is the single byte 0xEE,
// which cannot equal a successful snapshot because that starts with kHeaderSize header bytes.
std::vector<std::uint8_t> Snapshot(Platform& platform, const std::string& path) {
    std::vector<std::uint8_t> out;
    const ResultCode result = WithReadAccess(platform, path, [&](DataFile& file) {
        out.assign(file.SavedHeader(), file.SavedHeader() + kHeaderSize);
        for (std::uint16_t t = 0; t < kTableCount; ++t) {
            std::uint8_t d[kDescriptorSize];
            ResultCode r = file.ReadTableDescriptor(t, d);
            if (r != 0) return r;
            if (d[descriptor::kTableType] == 0) continue;
            out.push_back(static_cast<std::uint8_t>(t));
            out.insert(out.end(), d, d + kDescriptorSize);
            const std::uint16_t count = Load16(d + descriptor::kBlockCount);
            for (std::uint16_t i = 0; i < count && i < kMaxTableBlocks; ++i) {
                BlockNumber number = 0;
                r = file.GetBlockNumber(t, i, &number);
                if (r != 0) return r;
                out.push_back(static_cast<std::uint8_t>(number));
                out.push_back(static_cast<std::uint8_t>(number >> 8));
                // Free-list entries are recorded by number only; their blocks may hold anything.
                if (t == kFreeTable) continue;
                BlockRef block(file);
                r = file.GetBlock(t, i, block.Out());
                if (r != 0) return r;
                out.insert(out.end(), block.data(), block.data() + kBlockSize);
            }
        }
        return 0;
    });
    if (result != 0) out.assign(1, 0xEE);
    return out;
}

// The root comes first. Indirect descriptors add their nonzero slot numbers. The free table's own
// entries are left out, and so is index 0 of the directory table. Flag bits are masked off every
// number. Duplicates are kept. After a failure the list is empty.
std::vector<std::uint32_t> UsedBlocks(Platform& platform, const std::string& path) {
    std::vector<std::uint32_t> used;
    const ResultCode result = WithReadAccess(platform, path, [&](DataFile& file) {
        used.push_back(file.RootBlockNumber() & kBlockNumberMask);
        for (std::uint16_t t = 0; t < kTableCount; ++t) {
            std::uint8_t d[kDescriptorSize];
            ResultCode r = file.ReadTableDescriptor(t, d);
            if (r != 0) return r;
            if (d[descriptor::kTableType] == 0) continue;
            if (d[descriptor::kIndirect] != 0) {
                for (std::size_t s = 0; s < kDirectSlots; ++s) {
                    const std::uint32_t n =
                        Load16(d + descriptor::kSlots + 2 * s) & kBlockNumberMask;
                    if (n != 0) used.push_back(n);
                }
            }
            if (t == kFreeTable) continue;
            const std::uint16_t count = Load16(d + descriptor::kBlockCount);
            for (std::uint16_t i = (t == kDirectoryTable ? 1 : 0); i < count && i < kMaxTableBlocks;
                 ++i) {
                BlockNumber n = 0;
                r = file.GetBlockNumber(t, i, &n);
                if (r != 0) return r;
                if ((n & kBlockNumberMask) != 0) used.push_back(n & kBlockNumberMask);
            }
        }
        return 0;
    });
    if (result != 0) used.clear();
    std::sort(used.begin(), used.end());
    return used;
}

// `keep` has one more slot than there are whole blocks, so a partial last block is covered. Block
// 0 is always kept, and numbers beyond the file are ignored. Every other block is filled with 0xF5
// up to the file's end. If UsedBlocks failed, everything after block 0 is blanked.
std::vector<std::uint8_t> UsedBytes(Platform& platform, const std::string& path) {
    std::vector<std::uint8_t> bytes = ReadFileBytes(path);
    std::vector<bool> keep(bytes.size() / kBlockSize + 1, false);
    keep[0] = true;
    for (std::uint32_t n : UsedBlocks(platform, path)) {
        if (n < keep.size()) keep[n] = true;
    }
    for (std::size_t b = 0; b * kBlockSize < bytes.size(); ++b) {
        if (keep[b]) continue;
        const std::size_t end = std::min(bytes.size(), (b + 1) * kBlockSize);
        std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(b * kBlockSize),
                  bytes.begin() + static_cast<std::ptrdiff_t>(end), 0xF5);
    }
    return bytes;
}

}  // namespace quillet::testing

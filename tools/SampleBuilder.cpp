// Writing sample files with the engine and the record layer.

#include "tools/SampleBuilder.h"

#include <algorithm>
#include <cstdlib>

#include "convert/ListSchema.h"
#include "platform/LittleEndian.h"
#include "platform/ResultCodes.h"
#include "records/ChunkedTable.h"
#include "records/PropertyRecord.h"
#include "records/RecordList.h"
#include "records/TableBuffer.h"

namespace quillet {

namespace {

// Lists are written in groups of this many per committed write access; 40 lists take three
// accesses (0–15, 16–31, 32–39).
constexpr int kListsPerAccess = 16;
// Key tags handed, with their count of 2, to the sorted column list that Build3 fills.
constexpr FieldTag kColumnKeys[2] = {0x0003, 0x0001};

// Fills `record` (empty and owned) with the fields of `image` through the
// record's own setters, in an order shuffled by `random`, so that the record's
// insertion keeps the field order by itself. Time and Blob fields have no
// setter and are inserted as raw fields.
ResultCode FillRecord(const WordImage& image, SampleRandom& random, PropertyRecord& record) {
    // An image that does not parse yields kSampleMismatch before the record is touched.
    ImageBuilder fields;
    if (!ParseImage(image, &fields)) return kSampleMismatch;
    std::vector<const ImageBuilder::Field*> order;
    for (const auto& f : fields.fields()) order.push_back(&f);
    // Shuffles the field pointers by swapping, from the back, each slot i-1 with a slot Range
    // draws between 0 and i-1. The same seed gives the same order on every run.
    for (std::size_t i = order.size(); i > 1; --i)
        std::swap(
            order[i - 1],
            order[static_cast<std::size_t>(random.Range(0, static_cast<std::int64_t>(i) - 1))]);
    for (const ImageBuilder::Field* f : order) {
        ResultCode rc = 0;
        // The tag's top four bits choose the setter: 0x1005 goes to SetShort, 0x4012 to SetLong,
        // 0x8003 to SetString, and any other group is inserted raw.
        switch (f->tag >> 12) {
            case 0:
            case 1:
                rc = record.SetShort(f->tag, f->values[0]);
                break;
            case 4:
                // Two words make the long, low word first: values {0x5678, 0x1234} give
                // 0x12345678.
                rc = record.SetLong(
                    f->tag,
                    static_cast<std::int32_t>(f->values[0] | (std::uint32_t{f->values[1]} << 16)));
                break;
            case 8: {
                // The last stored word is dropped as the terminator, so a String field needs at
                // least one word.
                std::u16string text(f->values.begin(), f->values.end() - 1);
                rc = record.SetString(f->tag, text.c_str());
                break;
            }
            default:
                rc = record.InsertField(f->tag, static_cast<std::int32_t>(f->values.size()),
                                        f->values.data());
                break;
        }
        // The first failing field stops the fill, which may leave the record partly filled. The
        // next From releases it.
        if (rc != 0) return rc;
    }
    return 0;
}

// Replaces the Short field `tag` of an image.
void PatchShort(WordImage& image, std::uint16_t tag, std::uint16_t value) {
    // An image that does not parse is left as it was. Otherwise the field is set, or replaced if
    // present, and the image is rebuilt from the builder.
    ImageBuilder b;
    if (!ParseImage(image, &b)) return;
    b.Short(tag, value);
    image = b.Image();
}

// A record built from an image, ready to be inserted into a list.
class Record {
  public:
    // One PropertyRecord is reused for every insert in the builder. From releases it first, so
    // each image starts from an empty record. `random` is held by reference and shared with the
    // owner.
    Record(Platform& platform, SampleRandom& random) : record_(platform), random_(random) {}
    ResultCode From(const WordImage& image) {
        record_.Release();
        return FillRecord(image, random_, record_);
    }
    PropertyRecord& get() { return record_; }

  private:
    PropertyRecord record_;
    SampleRandom& random_;
};

// Packs images into the content of a table of record lists in one write
// (used for the bulk tables, whose records are only carried).
ResultCode WritePacked(TableRecordList& list, const std::vector<WordImage>& images) {
    // Lays out the images' words back to back with the low byte first, so the word 0x1234 becomes
    // bytes 34 12. The buffer is then resized to the total and written in one call.
    std::size_t words = 0;
    for (const auto& i : images) words += i.size();
    std::vector<std::uint8_t> bytes;
    bytes.reserve(words * 2);
    for (const auto& i : images)
        for (std::uint16_t w : i) {
            bytes.push_back(static_cast<std::uint8_t>(w));
            bytes.push_back(static_cast<std::uint8_t>(w >> 8));
        }
    TableBuffer& buffer = list.tableBuffer();
    const auto n = static_cast<std::int32_t>(bytes.size());
    if (!buffer.Resize(n)) return kListResizeFailed;
    // With no bytes, Write is skipped and the table is only resized to zero. Either failure
    // reports kListResizeFailed.
    if (n > 0 && !buffer.Write(bytes.data(), 0, n)) return kListResizeFailed;
    return 0;
}

// Writes the whole sample described by a SampleSummary into a new file and updates the summary
// with the table numbers the engine really gave. One DataFile and one reused Record serve every
// table. Members are built in declaration order, so random_ exists before record_ takes a
// reference to it.
class Builder {
  public:
    // The seed is mixed with a fixed constant, so equal options produce equal field orders.
    Builder(Platform& platform, const SampleOptions& options, SampleSummary& summary)
        : platform_(platform),
          s_(summary),
          file_(platform),
          random_(options.seed ^ 0x5EEDu),
          record_(platform, random_) {}

    ResultCode Run(const char* path) {
        bool created = false;
        ResultCode rc = file_.Open(path, &created, 0);
        if (rc != 0) return rc;
        // A file that already existed is closed untouched, so Run only ever fills a file it
        // created itself.
        if (!created) {
            file_.Close();
            return kSysFileExists;
        }
        // Format 4 and above stores each list as a chunked table; lower formats use the separate
        // item, list, folder and column tables of Build3.
        rc = s_.format >= 4 ? Build45() : Build3();
        // The size is taken from the file's block count even after a failed build, before closing;
        // 300 blocks give 153600 bytes.
        s_.fileBytes = std::uint64_t{file_.FileBlocks()} * 512;
        file_.Close();
        return rc;
    }

  private:
    // Runs `work` inside one write access, committed when it succeeds.
    template <class Work>
    ResultCode InAccess(Work&& work) {
        AccessScope access(file_, true);
        // When the access cannot begin, its code is returned and `work` never runs. Otherwise End
        // receives the work's own code.
        if (access.BeginResult() != 0) return access.BeginResult();
        return access.End(work());
    }

    // Always returns 0, after overwriting the expected number with the one the engine gave.
    ResultCode Expect(std::uint16_t got, std::uint16_t* expected) {
        // Table numbers follow from the engine's lowest-free rule; should the
        // engine choose otherwise, the summary follows the file.
        *expected = got;
        return 0;
    }

    ResultCode WriteHeaderArea() {
        ResultCode rc = file_.SetAppSignature(kSampleSignature);
        if (rc == 0) rc = file_.SetAppHeader(s_.appArea, sizeof s_.appArea);
        return rc;
    }

    // Creates the empty list index in the first access. It then writes the list tables in groups,
    // then fills the index, then the archives, and finally deletes the gap table.
    ResultCode Build45() {
        FileRecordList index;
        ResultCode rc = InAccess([&] {
            ResultCode r = WriteHeaderArea();
            std::uint16_t t = 0;
            if (r == 0) r = index.CreateList(file_, &t);
            if (r == 0) Expect(t, &s_.listIndexTable);
            // The list is closed even after a failure, and its code counts only when everything
            // before succeeded.
            const ResultCode c = index.CloseList();
            return r != 0 ? r : c;
        });
        for (std::size_t first = 0; rc == 0 && first < s_.lists.size(); first += kListsPerAccess) {
            rc = InAccess([&] {
                const std::size_t end = std::min(s_.lists.size(), first + kListsPerAccess);
                for (std::size_t i = first; i < end; ++i) {
                    ResultCode r = WriteChunkedList(s_.lists[i]);
                    // A gap is requested by a nonzero gapTable on entry. It is made right after
                    // the first list and deleted only in RemoveGap, after every other table
                    // exists.
                    if (r == 0 && i == 0 && s_.gapTable != 0) r = MakeGap();
                    if (r != 0) return r;
                }
                return 0;
            });
        }
        // The index is filled only after all lists, because WriteChunkedList may patch the table
        // number into the list entries' images.
        if (rc == 0) rc = InAccess([&] { return WriteIndex(); });
        if (rc == 0) rc = WriteArchives();
        if (rc == 0) rc = RemoveGap();
        return rc;
    }

    // Creates the list index, folder list and sorted column list, and names them in the AppHeader.
    // It then writes one item table per list, then the three lists' records, then archives, and
    // finally deletes the gap table.
    ResultCode Build3() {
        FileRecordList lists, folders;
        PropertyRecord keyRecord(platform_);
        SortedRecordList columns(kColumnKeys, 2, &keyRecord);
        ResultCode rc = InAccess([&] {
            ResultCode r = WriteHeaderArea();
            std::uint16_t t = 0;
            if (r == 0) r = lists.CreateList(file_, &t);
            if (r == 0) r = Expect(t, &s_.listIndexTable);
            if (r == 0) r = folders.CreateList(file_, &t);
            if (r == 0) r = Expect(t, &s_.folderTable);
            if (r == 0) r = columns.CreateList(file_, &t);
            if (r == 0) r = Expect(t, &s_.columnTable);
            if (r == 0) {
                // The AppHeader names the three lists.
                s_.appArea[4] = static_cast<std::uint8_t>(s_.listIndexTable);
                s_.appArea[8] = static_cast<std::uint8_t>(s_.folderTable);
                s_.appArea[10] = static_cast<std::uint8_t>(s_.columnTable);
                r = file_.SetAppHeader(s_.appArea, sizeof s_.appArea);
            }
            return r;
        });
        // Item tables first: the list records name them.
        for (std::size_t first = 0; rc == 0 && first < s_.lists.size(); first += kListsPerAccess) {
            rc = InAccess([&] {
                const std::size_t end = std::min(s_.lists.size(), first + kListsPerAccess);
                for (std::size_t i = first; i < end; ++i) {
                    ResultCode r = WriteItemTable(s_.lists[i]);
                    if (r == 0 && i == 0 && s_.gapTable != 0) r = MakeGap();
                    if (r != 0) return r;
                }
                return 0;
            });
        }
        if (rc == 0) {
            rc = InAccess([&] {
                ResultCode r = 0;
                for (std::size_t i = 0; r == 0 && i < s_.lists.size(); ++i) {
                    r = record_.From(s_.lists[i].header);
                    if (r == 0) r = lists.InsertRecord(-1, record_.get());
                }
                for (std::size_t i = 0; r == 0 && i < s_.entries.size(); ++i) {
                    // Entries marked as lists are skipped here; only the others go into the folder
                    // list.
                    if (s_.entries[i].isList) continue;
                    r = record_.From(s_.entries[i].image);
                    if (r == 0) r = folders.InsertRecord(-1, record_.get());
                }
                // Columns go in list by list, each list's in its stored order;
                // the list sorts them.
                for (std::size_t i = 0; r == 0 && i < s_.lists.size(); ++i) {
                    for (std::size_t c = 0; r == 0 && c < s_.lists[i].columns.size(); ++c) {
                        r = record_.From(s_.lists[i].columns[c]);
                        if (r == 0) r = columns.InsertSorted(record_.get());
                    }
                }
                if (r == 0) r = lists.Flush();
                if (r == 0) r = folders.Flush();
                if (r == 0) r = columns.Flush();
                return r;
            });
        }
        // The lists are closed outside any access whatever `rc` is, and their close codes are not
        // kept.
        lists.CloseList();
        folders.CloseList();
        columns.CloseList();
        if (rc == 0) rc = WriteArchives();
        if (rc == 0) rc = RemoveGap();
        return rc;
    }

    // The table is closed before its number is recorded, and gapTable is updated only when
    // creation succeeded.
    ResultCode MakeGap() {
        TableRecordList gap;
        std::uint16_t t = 0;
        ResultCode rc = gap.CreateList(file_, &t);
        gap.CloseList();
        if (rc == 0) s_.gapTable = t;
        return rc;
    }

    ResultCode RemoveGap() {
        // With no gap requested, no access is opened.
        if (s_.gapTable == 0) return 0;
        return InAccess([&] { return file_.DeleteTable(s_.gapTable); });
    }

    // Creates one chunked table per list. Chunk 1's record 0 gets the header, chunk 2 the columns,
    // chunks 3 and 4 their records, and chunk 5 the items, each appended at -1.
    ResultCode WriteChunkedList(SampleList& list) {
        ChunkedTable table(platform_);
        std::uint16_t t = 0;
        ResultCode rc = table.CreateList(file_, &t);
        if (rc != 0) return rc;
        // On a different number, every list entry whose `list` index points at this very
        // SampleList has its field 0x0029 rewritten.
        if (t != list.table) {
            list.table = t;
            for (SampleEntry& e : s_.entries)
                if (e.isList && &s_.lists[static_cast<std::size_t>(e.list)] == &list)
                    PatchShort(e.image, 0x0029, t);
        }
        rc = record_.From(list.header);
        if (rc == 0) rc = table.ReplaceChunkRecord(1, 0, record_.get());
        for (std::size_t i = 0; rc == 0 && i < list.columns.size(); ++i) {
            rc = record_.From(list.columns[i]);
            if (rc == 0) rc = table.InsertChunkRecord(2, -1, record_.get());
        }
        for (std::size_t i = 0; rc == 0 && i < list.chunk3.size(); ++i) {
            rc = record_.From(list.chunk3[i]);
            if (rc == 0) rc = table.InsertChunkRecord(3, -1, record_.get());
        }
        for (std::size_t i = 0; rc == 0 && i < list.chunk4.size(); ++i) {
            rc = record_.From(list.chunk4[i]);
            if (rc == 0) rc = table.InsertChunkRecord(4, -1, record_.get());
        }
        for (std::size_t i = 0; rc == 0 && i < list.items.size(); ++i) {
            rc = record_.From(list.items[i]);
            if (rc == 0) rc = table.InsertChunkRecord(5, -1, record_.get());
        }
        // Closing happens even after an error, and its code counts only when all inserts
        // succeeded.
        const ResultCode closed = table.CloseList();
        return rc != 0 ? rc : closed;
    }

    // Makes the item table of one list in a file below format 4. When the engine gives another
    // number, the list header's field 0x0002 is patched so that the header inserted later names
    // it.
    ResultCode WriteItemTable(SampleList& list) {
        TableRecordList table;
        std::uint16_t t = 0;
        ResultCode rc = table.CreateList(file_, &t);
        if (rc != 0) return rc;
        if (t != list.table) {
            list.table = t;
            PatchShort(list.header, 0x0002, t);
        }
        for (std::size_t i = 0; rc == 0 && i < list.items.size(); ++i) {
            rc = record_.From(list.items[i]);
            if (rc == 0) rc = table.InsertRecord(-1, record_.get());
        }
        if (rc == 0) rc = table.Flush();
        const ResultCode closed = table.CloseList();
        return rc != 0 ? rc : closed;
    }

    // Reopens the index created in Build45's first access and appends every entry image in order,
    // including the ones patched by WriteChunkedList.
    ResultCode WriteIndex() {
        FileRecordList index;
        ResultCode rc = index.OpenList(file_, s_.listIndexTable);
        for (std::size_t i = 0; rc == 0 && i < s_.entries.size(); ++i) {
            rc = record_.From(s_.entries[i].image);
            if (rc == 0) rc = index.InsertRecord(-1, record_.get());
        }
        if (rc == 0) rc = index.Flush();
        const ResultCode closed = index.CloseList();
        return rc != 0 ? rc : closed;
    }

    // Each archive gets its own access and table. a.table is set before packing, so it holds the
    // number even if packing then fails.
    ResultCode WriteArchives() {
        ResultCode rc = 0;
        for (std::size_t i = 0; rc == 0 && i < s_.archives.size(); ++i) {
            rc = InAccess([&] {
                SampleArchive& a = s_.archives[i];
                TableRecordList table;
                std::uint16_t t = 0;
                ResultCode r = table.CreateList(file_, &t);
                if (r != 0) return r;
                a.table = t;
                r = WritePacked(table, a.images);
                if (r == 0) r = table.Flush();
                const ResultCode closed = table.CloseList();
                return r != 0 ? r : closed;
            });
        }
        return rc;
    }

    Platform& platform_;
    SampleSummary& s_;
    DataFile file_;
    SampleRandom random_;
    Record record_;
};

// True when the platform can read attributes for the path.
bool Exists(Platform& platform, const char* path) {
    std::uint32_t attributes = 0;
    return platform.GetPathAttributes(path, &attributes) == win32::kSuccess;
}

}  // namespace

// Refuses an existing path, then projects the sample with every image kept. A failed projection
// becomes kSysInvalidParameter. A failed build removes the partly written file. Afterwards, images
// are dropped by swapping with empty vectors, which frees their storage, unless the caller asked
// to keep them.
ResultCode BuildSample(Platform& platform, const SampleOptions& options, const char* path,
                       SampleSummary* out) {
    if (Exists(platform, path)) return kSysFileExists;
    // The builder needs every image; the summary keeps them only when asked.
    SampleOptions full = options;
    full.keepItemImages = true;
    SampleSummary summary;
    std::string problem;
    if (!ProjectSample(full, options.format, &summary, &problem)) return kSysInvalidParameter;
    Builder builder(platform, options, summary);
    const ResultCode rc = builder.Run(path);
    if (rc != 0) {
        platform.RemoveFile(path);
        return rc;
    }
    summary.options = options;
    if (!options.keepItemImages) {
        for (auto& l : summary.lists) std::vector<WordImage>().swap(l.items);
        for (auto& a : summary.archives) std::vector<WordImage>().swap(a.images);
    }
    if (out) *out = std::move(summary);
    return 0;
}

// Rebuilds up to five times, growing archiveBytes until the file lands within 2% of the target.
// Each round must remove the file first, because BuildSample refuses an existing path. A failed
// round has already removed its file.
ResultCode BuildSampleOfSize(Platform& platform, SampleOptions options, std::uint64_t targetBytes,
                             const char* path, SampleSummary* out) {
    if (Exists(platform, path)) return kSysFileExists;
    SampleSummary summary;
    options.archiveBytes = 0;
    for (int round = 0; round < 5; ++round) {
        ResultCode rc = BuildSample(platform, options, path, &summary);
        if (rc != 0) return rc;
        const auto size = static_cast<std::int64_t>(summary.fileBytes);
        const auto target = static_cast<std::int64_t>(targetBytes);
        const std::int64_t off = target - size;
        // Stops when within 2%, on the fifth round, or when too large with no archives left to
        // shrink. For a target of 1,000,000 and a size of 600,000, the gap is 400,000; 400,000 ×
        // 50 exceeds 1,000,000, so another round follows.
        if (std::abs(off) * 50 <= target || round == 4 || (off < 0 && options.archiveBytes == 0)) {
            break;
        }
        // Archived records take a little more room than their bytes (block
        // maps, the last block of each table); the next round corrects.
        options.archiveBytes =
            std::clamp<std::int64_t>(options.archiveBytes + off * 97 / 100, 0, 16ll << 20);
        platform.RemoveFile(path);
    }
    if (out) *out = std::move(summary);
    return 0;
}

// Any existing file is removed first. The new file holds one chunked table per list and one index
// list whose entries name those tables. A table of `freeBlocks` blocks may then be made and
// deleted.
ResultCode BuildWordListFile(Platform& platform, const WordListShape& shape, const char* path) {
    platform.RemoveFile(path);
    DataFile file(platform);
    bool created = false;
    ResultCode r = file.Open(path, &created, 0);
    if (r) return r;
    // Fills a buffer with `count` words of value 1, that is 2 × count bytes.
    const auto ones = [](Buffer& buffer, std::int32_t count) {
        const std::vector<std::uint16_t> words(static_cast<std::size_t>(count), 1);
        return buffer.Assign(words.data(), count * 2);
    };
    {
        AccessScope access(file, true);
        r = access.BeginResult();
        if (r == 0) r = file.SetAppSignature(kTallysetSignature);
        std::vector<std::uint16_t> index;
        for (std::int32_t k = 0; r == 0 && k < shape.lists; ++k) {
            ChunkedTable table(platform);
            std::uint16_t listTable = 0;
            r = table.CreateList(file, &listTable);
            const std::vector<std::uint16_t>& columns = shape.columnWords;
            // Explicit column words take precedence; only without them are `shape.columns` ones
            // written.
            if (r == 0 && !columns.empty()) {
                table.view().SelectChunk(kColumnChunk);
                const auto bytes = static_cast<std::int32_t>(columns.size() * 2);
                if (!table.view().Assign(columns.data(), bytes)) r = kListResizeFailed;
            } else if (r == 0 && shape.columns > 0) {
                table.view().SelectChunk(kColumnChunk);
                if (!ones(table.view(), shape.columns)) r = kListResizeFailed;
            }
            if (r == 0 && shape.items > 0) {
                table.view().SelectChunk(kItemChunk);
                if (!ones(table.view(), shape.items)) r = kListResizeFailed;
            }
            const ResultCode closed = table.CloseList();
            if (r == 0) r = closed;
            // Ids start at 1. A seven-word entry naming the list's table and id is appended even
            // when this list failed; `r` then stops the loop.
            const auto id = static_cast<std::uint16_t>(k + 1);
            index.insert(index.end(),
                         {7, kEntryLevel, 0, kEntryListTable, listTable, kEntryId, id});
        }
        index.insert(index.end(), shape.indexTail.begin(), shape.indexTail.end());
        FileRecordList list;
        std::uint16_t indexTable = 0;
        if (r == 0) r = list.CreateList(file, &indexTable);
        if (r == 0 &&
            !list.buffer()->Assign(index.data(), static_cast<std::int32_t>(index.size() * 2))) {
            r = kListResizeFailed;
        }
        if (r == 0) r = list.Flush();
        const ResultCode closed = list.CloseList();
        if (r == 0) r = closed;
        // The AppHeader starts zeroed, and only length, format and index table are set.
        std::uint8_t app[appheader::kSize] = {};
        Store16(app + appheader::kLength, appheader::kSize);
        Store16(app + appheader::kFormatVersion, static_cast<std::uint16_t>(shape.format));
        Store16(app + appheader::kListIndexTable, indexTable);
        if (r == 0) r = file.SetAppHeader(app, sizeof app);
        // End's code replaces `r`, so a failed commit is reported.
        r = access.End(r);
    }
    // Blocks of a table deleted in a later commit than the one that wrote
    // them go to the free list.
    std::uint16_t spare = 0;
    // The first commit writes a table of freeBlocks × kBlockSize filler bytes, and the second
    // deletes it. This is skipped when freeBlocks is 0.
    for (int commit = 0; r == 0 && shape.freeBlocks > 0 && commit < 2; ++commit) {
        AccessScope access(file, true);
        r = access.BeginResult();
        if (r == 0 && commit == 0) {
            r = file.CreateTable(&spare, kRecordTableType, kRecordTableSubtype);
            TableBuffer content(kRecordTableType, kRecordTableSubtype, kRecordTableRecordSize);
            const std::vector<std::uint8_t> filler(std::size_t{shape.freeBlocks} * kBlockSize, 1);
            if (r == 0) r = content.BindOpen(file, spare);
            if (r == 0) {
                r = content.SaveFrom(filler.data(), static_cast<std::int32_t>(filler.size()));
            }
            content.Unbind();
        } else if (r == 0) {
            r = file.DeleteTable(spare);
        }
        r = access.End(r);
    }
    // The file is closed whatever `r` holds.
    file.Close();
    return r;
}

// Searches for an item count whose file lies within 2% of the target, over at most ten rounds.
// `built` tracks the last count below target and `failed` the smallest count that failed. The
// search then halves between them.
ResultCode BuildListHeavySample(Platform& platform, SampleOptions options,
                                std::uint64_t targetBytes, const char* path, SampleSummary* out) {
    if (Exists(platform, path)) return kSysFileExists;
    SampleSummary summary;
    options.archiveBytes = 0;
    if (options.items <= 0) options.items = 200;
    const auto target = static_cast<std::int64_t>(targetBytes);
    int built = 0;   // the last item count that could be built
    int failed = 0;  // the smallest item count that could not
    constexpr int kRounds = 10;
    for (int round = 0; round < kRounds; ++round) {
        ResultCode rc = BuildSample(platform, options, path, &summary);
        std::int64_t next = 0;
        if (rc != 0) {
            // Too many items for the file (kFileFull) or for one list's table
            // (kBlockIndexOutOfRange).
            platform.RemoveFile(path);
            failed = options.items;
            // With nothing built yet, a failure retries at 90%; after a success it takes the
            // midpoint, so built 200 and failed 500 give 350.
            next = built > 0 ? (built + failed) / 2 : options.items * 9 / 10;
            // Gives up narrowing on the last round, at no progress or below 1, and rebuilds the
            // last good count. With none, the error is returned.
            if (round == kRounds - 1 || next == built || next < 1) {
                if (built == 0) return rc;
                options.items = built;
                rc = BuildSample(platform, options, path, &summary);
                if (rc != 0) return rc;
                break;
            }
        } else {
            const auto size = static_cast<std::int64_t>(summary.fileBytes);
            if (std::abs(target - size) * 50 <= target || round == kRounds - 1) break;
            // Only builds under target count as `built`, so any fallback stays below the target.
            if (size < target) built = options.items;
            // Items make up nearly all of the file, so the count scales with it.
            next = static_cast<std::int64_t>(options.items) * target / size;
            // Items 200 at 4 MB for a 10 MB target give 500, kept below a known failure by taking
            // the midpoint with it.
            if (failed > 0 && next >= failed) next = (options.items + failed) / 2;
            if (next == options.items) break;
            platform.RemoveFile(path);
        }
        // Every next count is held between 1 and 20000 items.
        options.items = static_cast<int>(std::clamp<std::int64_t>(next, 1, 20000));
    }
    if (out) *out = std::move(summary);
    return 0;
}

}  // namespace quillet

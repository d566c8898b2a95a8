// Damaged images and contents: fields cut short, broken record and chunk
// chains, and random garbage fed to every read and write operation. Images are
// held in blocks of exactly their length, so a read past one is caught by the
// sanitizer build.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "platform/LittleEndian.h"
#include "records/ChunkView.h"
#include "records/ChunkedTable.h"
#include "records/PropertyRecord.h"
#include "records/RecordList.h"
#include "tests/records/RecordTestUtil.h"
#include "tests/records/TestBuffer.h"
#include "tests/records/TestPlatform.h"

namespace quillet {
namespace {

using testing::ImageOf;
using testing::LoadImage;
using testing::TestBuffer;
using testing::TestPlatform;
using testing::Words;
using Bytes = std::vector<std::uint8_t>;

// Each image's last field runs out before the word count L in word 0. For example, {3, 0x4001, 5}
// gives a Long field one value word where two are needed. Such a field must read as absent, its
// removal must be a no-op, and setting it must add a whole new field.
TEST(DamagedRecord, FieldsCutShortAreAbsent) {
    TestPlatform platform;
    const std::vector<std::pair<Words, FieldTag>> cases = {
        {{2, 0x0001}, 0x0001},        // tag in the last word
        {{2, 0x1001}, 0x1001},        // FlagWord without its word
        {{3, 0x4001, 5}, 0x4001},     // Long cut short
        {{4, 0x6001, 1, 2}, 0x6001},  // Time cut short
        {{2, 0x8001}, 0x8001},        // String without a unit
        {{2, 0xC001}, 0xC001},        // Blob without its count
        {{4, 0xC001, 5, 1}, 0xC001},  // Blob count past the end
        {{4, 0xC001, 0, 1}, 0xC001},  // Blob count 0
        {{5, 0x0002, 1, 0xC001, 0xFFFF}, 0xC001},
    };
    for (const auto& [image, tag] : cases) {
        SCOPED_TRACE(::testing::Message() << "tag " << std::hex << tag);
        PropertyRecord record(platform);
        ASSERT_EQ(LoadImage(record, image), 0);
        EXPECT_EQ(record.FindValue(tag), nullptr);
        std::uint16_t v = 7;
        // An absent field makes GetShort return 0 and overwrite v, which started at 7, with 0.
        EXPECT_EQ(record.GetShort(tag, &v), 0);
        EXPECT_EQ(v, 0);
        char text[8];
        EXPECT_EQ(record.GetText(tag, text, sizeof text), kFieldAbsent);
        // Removing an absent field succeeds and leaves the image as it was.
        EXPECT_EQ(record.RemoveField(tag), 0);
        EXPECT_EQ(ImageOf(record), image);
        // Setting the field inserts a whole one before the damaged rest.
        const unsigned type = FieldType(tag);
        // Growth is the tag word plus the value words: one for a Short or FlagWord, two for a
        // Long, and for the one-unit string its unit plus a terminator.
        if (type == field_type::kShort || type == field_type::kFlagWord) {
            ASSERT_EQ(record.SetShort(tag, 9), 0);
            EXPECT_EQ(record.WordCount(), static_cast<std::int32_t>(image.size()) + 2);
        } else if (type == field_type::kLong) {
            ASSERT_EQ(record.SetLong(tag, 9), 0);
            EXPECT_EQ(record.WordCount(), static_cast<std::int32_t>(image.size()) + 3);
        } else if (type == field_type::kString) {
            ASSERT_EQ(record.SetString(tag, u"\x09"), 0);
            EXPECT_EQ(record.WordCount(), static_cast<std::int32_t>(image.size()) + 3);
        } else {
            continue;  // Time and Blob fields have no setter
        }
        // GetShort reads the first value word whatever the type. The Long 9 therefore reads as its
        // low word 9, and the string is the single unit 9 so that it reads the same.
        EXPECT_EQ(record.GetShort(tag, &v), 1);
        EXPECT_EQ(v, 9);
    }
    // A field before the damage stays readable.
    PropertyRecord record(platform);
    ASSERT_EQ(LoadImage(record, {5, 0x0002, 1, 0xC001, 0xFFFF}), 0);
    std::uint16_t v = 0;
    EXPECT_EQ(record.GetShort(0x0002, &v), 1);
    EXPECT_EQ(v, 1);
    // 3 + 1 + 0xFFFF = 65539 against L = 5, so a caller walking fields by NextField has to bound
    // it by WordCount itself.
    EXPECT_EQ(record.NextField(3), 3 + 1 + 0xFFFF);  // the raw answer, beyond L
}

TEST(DamagedRecord, SetLongOnAShortFieldAtTheEnd) {
    TestPlatform platform;
    PropertyRecord record(platform);
    ASSERT_EQ(LoadImage(record, {3, 0x0001, 5}), 0);
    // The setters do not look at the type: a Long value does not fit there.
    EXPECT_EQ(record.SetLong(0x0001, 0x10002), kRecordTooLong);
    // The refused set leaves the image untouched.
    EXPECT_EQ(ImageOf(record), Words({3, 0x0001, 5}));
}

// Random images of random lengths, biased towards tag-like words.
Words RandomImage(std::mt19937& rng) {
    // Lengths run from 1 to 24, and word 0 always holds the true length.
    const int length = 1 + static_cast<int>(rng() % 24);
    Words image(static_cast<std::size_t>(length));
    image[0] = static_cast<std::uint16_t>(length);
    const std::uint16_t types[] = {0x0000, 0x1000, 0x4000, 0x6000, 0x8000, 0xC000, 0x2000, 0xF000};
    for (int i = 1; i < length; ++i) {
        // Each word is, with equal odds, a type in the high nibble plus a small number, a small
        // value that may pass as a length or count, a zero, or any 16-bit value.
        switch (rng() % 4) {
            case 0:
                image[i] = static_cast<std::uint16_t>(types[rng() % 8] | (rng() % 4));
                break;
            case 1:
                image[i] = static_cast<std::uint16_t>(rng() % 6);
                break;
            case 2:
                image[i] = 0;
                break;
            default:
                image[i] = static_cast<std::uint16_t>(rng());
                break;
        }
    }
    return image;
}

// Random tag with a small number. Unlike RandomImage, it never uses the 0xF000 type.
FieldTag RandomTag(std::mt19937& rng) {
    const std::uint16_t types[] = {0x0000, 0x1000, 0x4000, 0x6000, 0x8000, 0xC000, 0x2000};
    const auto tag = static_cast<FieldTag>(types[rng() % 7] | (rng() % 4));
    return tag == 0 ? 0x0001 : tag;  // a zero tag word is not a field
}

// Runs 4000 random images. Each is read through a view of exactly its own words, compared with a
// second random record, and changed through an owned copy. Finds must agree with field walks, and
// no read or write may leave the image.
TEST(DamagedRecord, RandomGarbageImages) {
    TestPlatform platform;
    std::mt19937 rng(4242);
    for (int round = 0; round < 4000; ++round) {
        const Words image = RandomImage(rng);
        SCOPED_TRACE(round);
        // A view onto exactly L words.
        std::unique_ptr<std::uint16_t[]> exact(new std::uint16_t[image.size()]);
        std::copy(image.begin(), image.end(), exact.get());
        PropertyRecord view(platform);
        // The view reads the caller's words directly, so the check after the reads also proves
        // that reading never wrote into them.
        view.MakeView(exact.get());
        PropertyRecord other(platform);
        ASSERT_EQ(LoadImage(other, RandomImage(rng)), 0);

        struct Counter final : FieldVisitor {
            int visits = 0;
            // The comma operator counts the visit and returns 0, so the walk goes on to the end.
            std::int32_t Visit(FieldTag, const std::uint16_t*) override { return ++visits, 0; }
        } counter;
        std::int32_t end = -1;
        EXPECT_EQ(view.ForEachField(counter, &end), 0);
        // The walk reports where it stopped, which must lie between the first tag word and L.
        EXPECT_GE(end, 1);
        EXPECT_LE(end, view.WordCount());
        for (int t = 0; t < 6; ++t) {
            // Mostly tags of the image itself, so that finds succeed as often
            // as they fail.
            FieldTag tag = RandomTag(rng);
            // Half the time the tag is a word taken from the image, which may or may not sit at a
            // tag position.
            if (rng() % 2 == 0 && image.size() > 1) tag = image[1 + rng() % (image.size() - 1)];
            std::int32_t words = 0;
            const std::uint16_t* value = view.FindValueWords(tag, &words);
            // A find sees exactly the fields the walk visits: the first
            // visited field with the tag, or none.
            TagFinder finder(tag);
            const bool visited = view.ForEachField(finder) == kFieldFound;
            EXPECT_EQ(value, visited ? finder.found() : nullptr) << "tag " << tag;
            // The index is the value's word offset from the start of the image. An absent field
            // gives 0, which is never a value position because word 0 is the length.
            EXPECT_EQ(view.FindValueIndex(tag), visited ? finder.found() - exact.get() : 0);
            EXPECT_EQ(view.FindValue(tag), value);
            if (value) {
                // Every value word reported lies inside the image.
                EXPECT_GE(value, exact.get() + 2);
                EXPECT_LE(value + words, exact.get() + image.size());
                EXPECT_GE(words, 1);
            }
            std::uint16_t v = 0;
            EXPECT_EQ(view.GetShort(tag, &v), value ? 1 : 0);
            char text[20];
            // The 0x5A fill shows any byte GetText writes at or past the size it was given,
            // including size 0.
            std::memset(text, 0x5A, sizeof text);
            const auto size = static_cast<std::int32_t>(rng() % 8);
            view.GetText(tag, text, size);
            for (std::size_t i = static_cast<std::size_t>(size); i < sizeof text; ++i) {
                ASSERT_EQ(text[i], 0x5A);
            }
            // The results are not checked; the comparisons only have to stay inside both images.
            view.CompareField(tag, other);
            other.CompareField(tag, view);
            std::int32_t position = -1;
            view.FindInsertPosition(tag, &position);
            EXPECT_GE(position, 1);
            EXPECT_LE(position, view.WordCount());
        }
        EXPECT_EQ(Words(exact.get(), exact.get() + image.size()), image);

        // Changes on an owned copy of exactly L words.
        PropertyRecord owned(platform);
        ASSERT_EQ(LoadImage(owned, image), 0);
        for (int t = 0; t < 6; ++t) {
            const FieldTag tag = RandomTag(rng);
            const std::int32_t before = owned.WordCount();
            // Each setter on the tags of its own type, as callers use them.
            const unsigned type = FieldType(tag);
            // A quarter of the steps remove a field; the rest use the setter of the tag's type.
            // Time, Blob and 0x2000 tags are always removed.
            const int op = rng() % 4 == 0                                                ? 3
                           : type == field_type::kShort || type == field_type::kFlagWord ? 0
                           : type == field_type::kLong                                   ? 1
                           : type == field_type::kString                                 ? 2
                                                                                         : 3;
            switch (op) {
                case 0: {
                    ASSERT_EQ(owned.SetShort(tag, 77), 0);
                    std::uint16_t v = 0;
                    EXPECT_EQ(owned.GetShort(tag, &v), 1);
                    EXPECT_EQ(v, 77);
                    break;
                }
                case 1: {
                    ASSERT_EQ(owned.SetLong(tag, -5), 0);
                    std::int32_t words = 0;
                    const std::uint16_t* value = owned.FindValueWords(tag, &words);
                    ASSERT_NE(value, nullptr);
                    ASSERT_EQ(words, 2);
                    // -5 is stored low word first: 0xFFFB, then 0xFFFF for the sign.
                    EXPECT_EQ(value[0], 0xFFFB);
                    EXPECT_EQ(value[1], 0xFFFF);
                    break;
                }
                case 2: {
                    ASSERT_EQ(owned.SetString(tag, u"xy"), 0);
                    std::int32_t words = 0;
                    const std::uint16_t* value = owned.FindValueWords(tag, &words);
                    ASSERT_NE(value, nullptr);
                    ASSERT_EQ(words, 3);
                    // The two units are followed by a terminating zero word, which makes three
                    // value words.
                    EXPECT_EQ(Words(value, value + 3), Words({'x', 'y', 0}));
                    break;
                }
                default:
                    ASSERT_EQ(owned.RemoveField(tag), 0);
                    EXPECT_LE(owned.WordCount(), before);
                    EXPECT_GE(owned.WordCount(), 1);
                    break;
            }
        }
    }
    // Every block the records allocated was freed by the time they went out of scope.
    EXPECT_EQ(platform.LiveBlocks(), 0u);
}

// Random content of up to 39 bytes is attached as a record list. Counting, lookups, cursor walks
// and every kind of change must either fail with a list error or stay inside the buffer.
TEST(DamagedList, RandomGarbageContents) {
    TestPlatform platform;
    std::mt19937 rng(515);
    for (int round = 0; round < 3000; ++round) {
        SCOPED_TRACE(round);
        TestBuffer buffer;
        Bytes bytes(rng() % 40);
        // Two thirds of the bytes are 0 to 5, so small length words and short chains of records
        // occur often.
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng() % 3 == 0 ? rng() : rng() % 6);
        buffer.SetBytes(bytes);
        RecordList list;
        ASSERT_EQ(list.Attach(&buffer), 0);
        std::int32_t count = 0;
        const ResultCode counted = list.CountRecords(&count);
        ASSERT_TRUE(counted == 0 || counted == kListChainBroken);
        PropertyRecord view(platform);
        const std::uint16_t* begin = reinterpret_cast<const std::uint16_t*>(buffer.Data());
        // An odd byte size rounds down, so the last lone byte is outside the words a view may
        // cover.
        const std::uint16_t* end = begin + buffer.Size() / 2;
        // Two numbers past the count probe what happens after the last record.
        for (std::int32_t n = 0; n < count + 2; ++n) {
            const ResultCode got = list.GetRecord(n, view);
            if (got == 0) {
                // The count is trusted only when counting succeeded. On a broken chain, records
                // before the break may still be returned.
                if (counted == 0) {
                    ASSERT_LT(n, count);
                }
                ASSERT_GE(view.GetImage(), begin);
                ASSERT_LE(view.GetImage() + view.WordCount(), end);
                // A view taken from garbage can be read field by field.
                for (FieldTag tag : {0x0001, 0x4001, 0x8001, 0xC001}) {
                    std::uint16_t v = 0;
                    // The results are ignored; reading fields of a view taken from garbage only
                    // has to stay in bounds.
                    view.GetShort(tag, &v);
                }
            } else {
                ASSERT_TRUE(got == kListNoSuchRecord || got == kListChainBroken);
            }
        }
        // A walk with a cursor answers record by record what the lookups by
        // number answer, up to its first failure.
        RecordCursor cursor;
        for (std::int32_t n = 0; n < count + 2; ++n) {
            PropertyRecord walked(platform);
            const ResultCode next = list.GetNextRecord(cursor, walked);
            const ResultCode got = list.GetRecord(n, view);
            ASSERT_EQ(next, got) << n;
            if (next != 0) break;
            ASSERT_EQ(walked.GetImage(), view.GetImage()) << n;
            // After record n is read, the cursor holds the number of the next record.
            ASSERT_EQ(cursor.number, n + 1);
        }
        PropertyRecord record(platform);
        ASSERT_EQ(record.SetShort(0x0001, 1), 0);
        // On an intact chain the insert succeeds at positions 0 to 2, even past the last record,
        // and adds exactly one record.
        const ResultCode inserted = list.InsertRecord(static_cast<std::int32_t>(rng() % 3), record);
        if (counted == 0) {
            ASSERT_EQ(inserted, 0);
            std::int32_t after = 0;
            ASSERT_EQ(list.CountRecords(&after), 0);
            ASSERT_EQ(after, count + 1);
        }
        // These results are ignored; on any content they must only stay inside the buffer.
        list.ReplaceRecord(static_cast<std::int32_t>(rng() % 3), record);
        list.DeleteRecord(static_cast<std::int32_t>(rng() % 3));
        list.Flush();
    }
}

// Content is built from little-endian 32-bit units. Each unit is the byte length of a chunk,
// including its own four bytes, and chunk n is found by skipping n chunks from the start. With {4,
// 4}, chunk 2 is the end of the content and is found, while chunk 3 lies past it.
TEST(DamagedChunks, BrokenChains) {
    TestPlatform platform;
    struct Case {
        // Each unit is written as four bytes, low byte first, to form the content.
        std::vector<std::uint32_t> units;
        std::int16_t chunk;
        ResultCode located;
    };
    const std::vector<Case> cases = {
        {{3}, 1, kChunkChainBroken},  // length below 4
        {{0}, 1, kChunkChainBroken},
        {{12, 0, 0}, 1, 0},                        // exactly the content
        {{13, 0, 0}, 1, kChunkChainBroken},        // runs past the end
        {{0xFFFFFFFFu, 0}, 1, kChunkChainBroken},  // a huge length
        {{0xFFFFFFFFu, 0}, 0, 0},                  // locating chunk 0 reads nothing
        {{4, 4}, 3, kChunkMissing},
        {{4, 4}, 2, 0},  // the chunk after the last
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "first " << c.units[0] << " chunk " << c.chunk);
        TestBuffer buffer;
        Bytes bytes;
        for (std::uint32_t u : c.units) {
            for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
        }
        buffer.SetBytes(bytes);
        ChunkView view;
        view.BindView(&buffer, c.chunk);
        std::int32_t offset = 0;
        EXPECT_EQ(view.LocateChunk(&offset), c.located);
    }
    // A chunk whose own length runs past the end: its list reports the chain.
    TestBuffer buffer;
    // Chunk 0 is 4 bytes long, and chunk 1 claims 40 bytes where only 8 remain.
    buffer.SetBytes({4, 0, 0, 0, 40, 0, 0, 0, 1, 0, 0, 0});
    ChunkedRecordList list;
    ASSERT_EQ(list.Bind(&buffer), 0);
    std::int32_t count = 0;
    EXPECT_EQ(list.CountChunkRecords(1, &count), kChunkChainBroken);
    PropertyRecord record(platform);
    EXPECT_EQ(list.InsertChunkRecord(1, -1, record), kChunkChainBroken);
    // Chunk 2 cannot be reached without skipping the broken chunk 1, so it reports the broken
    // chain too.
    EXPECT_EQ(list.CountChunkRecords(2, &count), kChunkChainBroken);
    TestBuffer destination;
    EXPECT_EQ(list.CopyChunk(1, destination), kChunkChainBroken);
    // None of the failed operations changed a byte.
    EXPECT_EQ(buffer.Bytes(), Bytes({4, 0, 0, 0, 40, 0, 0, 0, 1, 0, 0, 0}));
    // Chunk 0 starts at offset 0, so it is reached without reading a length.
    ASSERT_EQ(list.CountChunkRecords(0, &count), 0);
}

// Random content of up to 47 bytes is bound as a chunked list, then hit with random operations on
// chunks 0 to 5. Any result is allowed, but views and records must stay inside the content. Cursor
// walks over two chunks must then agree with lookups by number.
TEST(DamagedChunks, RandomGarbageContents) {
    TestPlatform platform;
    std::mt19937 rng(8080);
    for (int round = 0; round < 3000; ++round) {
        SCOPED_TRACE(round);
        TestBuffer buffer;
        Bytes bytes(rng() % 48);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            // Length words are mostly small, so that chains of several chunks occur.
            bytes[i] =
                static_cast<std::uint8_t>(i % 4 == 0 ? rng() % 24 : (rng() % 8 == 0 ? rng() : 0));
        }
        buffer.SetBytes(bytes);
        ChunkedRecordList list;
        ASSERT_EQ(list.Bind(&buffer), 0);
        for (int op = 0; op < 8; ++op) {
            const auto chunk = static_cast<std::int16_t>(rng() % 6);
            const auto n = static_cast<std::int32_t>(rng() % 3);
            PropertyRecord record(platform);
            std::int32_t count = 0;
            switch (rng() % 6) {
                case 0:
                    list.CountChunkRecords(chunk, &count);
                    break;
                case 1:
                    if (list.GetChunkRecord(chunk, n, record) == 0) {
                        ASSERT_GE(record.GetImage(),
                                  reinterpret_cast<const std::uint16_t*>(buffer.Data()));
                        ASSERT_LE(
                            record.GetImage() + record.WordCount(),
                            reinterpret_cast<const std::uint16_t*>(buffer.Data() + buffer.Size()));
                    }
                    break;
                case 2:
                    // The result is ignored; a failed set still leaves a record to insert.
                    record.SetShort(0x0001, 2);
                    list.InsertChunkRecord(chunk, -1, record);
                    break;
                case 3:
                    // The record is still empty, since only the insert case sets a field.
                    list.ReplaceChunkRecord(chunk, n, record);
                    break;
                case 4:
                    list.DeleteChunkRecord(chunk, n);
                    break;
                default: {
                    TestBuffer destination;
                    if (list.CopyChunk(chunk, destination) == 0) {
                        list.view().SelectChunk(chunk);
                        // A successful copy holds exactly as many bytes as the chunk's view spans.
                        ASSERT_EQ(destination.Size(), list.view().Size());
                    }
                    break;
                }
            }
            // Whatever happened, the view never reaches past the content.
            list.view().SelectChunk(chunk);
            if (std::uint8_t* data = list.view().Data()) {
                ASSERT_LE(data + list.view().Size(), buffer.Data() + buffer.Size());
            }
        }
        // Walks with a cursor over two chunks, taking turns: each answers
        // record by record what the lookups by number in its own chunk answer,
        // up to its first failure.
        const std::int16_t chunks[2] = {static_cast<std::int16_t>(round % 6),
                                        static_cast<std::int16_t>(round / 6 % 6)};
        RecordCursor cursors[2];
        bool walking[2] = {true, true};
        // At most 40 records are walked; a walk stops at its first failure, which must match the
        // lookup's failure.
        for (std::int32_t n = 0; n < 40 && (walking[0] || walking[1]); ++n) {
            for (int w = 0; w < 2; ++w) {
                if (!walking[w]) continue;
                PropertyRecord walked(platform);
                PropertyRecord looked(platform);
                const ResultCode next = list.GetNextChunkRecord(chunks[w], cursors[w], walked);
                const ResultCode got = list.GetChunkRecord(chunks[w], n, looked);
                ASSERT_EQ(next, got) << "chunk " << chunks[w] << " record " << n;
                if (next == 0) {
                    ASSERT_EQ(walked.GetImage(), looked.GetImage()) << n;
                } else {
                    walking[w] = false;
                }
            }
        }
    }
}

}  // namespace
}  // namespace quillet

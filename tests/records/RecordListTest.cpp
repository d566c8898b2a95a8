// Record lists over an in-memory buffer: the worked example content, chain
// checks, positions of inserts, failures that change nothing, and a randomized
// test against a vector of images.

#include <gtest/gtest.h>

#include <random>
#include <vector>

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

// Joins images in order with nothing between them; the tests compare a list's whole buffer against
// this, since the records' images lie back to back.
Words Concatenate(const std::vector<Words>& images) {
    Words all;
    for (const Words& w : images) all.insert(all.end(), w.begin(), w.end());
    return all;
}

// The first record's image is {3, 0x0001, 5}: a length word of 3 that counts itself, the tag and
// the value. The empty record is the length word 1 alone, so the buffer holds 4 words.
TEST(RecordList, WorkedExampleContent) {
    TestPlatform platform;
    TestBuffer buffer;
    RecordList list;
    ASSERT_EQ(list.Attach(&buffer), 0);
    PropertyRecord first(platform);
    ASSERT_EQ(first.SetShort(0x0001, 5), 0);
    PropertyRecord empty(platform);
    ASSERT_EQ(list.InsertRecord(-1, first), 0);
    ASSERT_EQ(list.InsertRecord(-1, empty), 0);
    EXPECT_EQ(buffer.Words(), Words({3, 0x0001, 5, 1}));
    // Each word is stored low byte first, so the length 3 becomes the bytes 3, 0.
    EXPECT_EQ(buffer.Bytes(), std::vector<std::uint8_t>({3, 0, 1, 0, 5, 0, 1, 0}));
    std::int32_t count = 0;
    ASSERT_EQ(list.CountRecords(&count), 0);
    EXPECT_EQ(count, 2);
    PropertyRecord view(platform);
    ASSERT_EQ(list.GetRecord(1, view), 0);
    EXPECT_TRUE(view.IsView());
    EXPECT_EQ(ImageOf(view), Words({1}));
    ASSERT_EQ(list.GetRecord(0, view), 0);
    std::uint16_t v = 0;
    // GetShort on a field that is present is expected to give 1, with the stored value 5 written
    // out.
    EXPECT_EQ(view.GetShort(0x0001, &v), 1);
    EXPECT_EQ(v, 5);
    // The list must have gone through the buffer's load at least once to get this far.
    EXPECT_GT(buffer.loads, 0);
}

TEST(RecordList, ChainChecks) {
    TestPlatform platform;
    TestBuffer buffer;
    RecordList list;
    ASSERT_EQ(list.Attach(&buffer), 0);
    // The length words 3, 1 and 5 put the records at words 0, 3 and 4, and 3 + 1 + 5 = 9 is
    // exactly the content, so the chain is sound.
    buffer.SetWords({3, 0x0001, 1, 1, 5, 0x0002, 2, 0x0003, 3});
    std::int32_t count = 0;
    ASSERT_EQ(list.CountRecords(&count), 0);
    EXPECT_EQ(count, 3);
    std::int32_t offset = -1;
    ASSERT_EQ(list.FindRecord(2, &offset), 0);
    EXPECT_EQ(offset, 4);
    // With 3 records, number 3 is one past the end; a negative number is refused the same way.
    EXPECT_EQ(list.FindRecord(3, &offset), kListNoSuchRecord);
    EXPECT_EQ(list.FindRecord(-2, &offset), kListNoSuchRecord);

    // A length word of 0 at word 3 cannot advance the walk, so counting and finding report a
    // broken chain.
    buffer.SetWords({3, 0x0001, 1, 0, 5, 0x0002, 2, 0x0003, 3});
    EXPECT_EQ(list.CountRecords(&count), kListChainBroken);
    EXPECT_EQ(list.FindRecord(2, &offset), kListChainBroken);
    // Lengths 3 + 1 + 6 = 10 words run one past the 9 that exist.
    buffer.SetWords({3, 0x0001, 1, 1, 6, 0x0002, 2, 0x0003, 3});
    EXPECT_EQ(list.CountRecords(&count), kListChainBroken);
    PropertyRecord view(platform);
    EXPECT_EQ(list.GetRecord(2, view), kListChainBroken);
    // A failed GetRecord leaves the view without an image.
    EXPECT_FALSE(view.HasImage());
    // A length word read as negative.
    buffer.SetWords({0x8003, 0, 0});
    EXPECT_EQ(list.CountRecords(&count), kListChainBroken);
    // A trailing odd byte is ignored.
    buffer.SetBytes({1, 0, 7});
    ASSERT_EQ(list.CountRecords(&count), 0);
    EXPECT_EQ(count, 1);
    // An empty buffer counts 0 records, so even record 0 is not found.
    buffer.SetBytes({});
    ASSERT_EQ(list.CountRecords(&count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(list.FindRecord(0, &offset), kListNoSuchRecord);
}

TEST(RecordList, InsertPositionsReplaceAndDelete) {
    TestPlatform platform;
    TestBuffer buffer;
    RecordList list;
    ASSERT_EQ(list.Attach(&buffer), 0);
    PropertyRecord a(platform), b(platform), c(platform), d(platform);
    ASSERT_EQ(a.SetShort(0x0001, 1), 0);
    ASSERT_EQ(b.SetShort(0x0001, 2), 0);
    ASSERT_EQ(c.SetString(0x8001, u"long text"), 0);
    ASSERT_EQ(d.SetShort(0x0001, 4), 0);
    ASSERT_EQ(list.InsertRecord(-1, a), 0);
    ASSERT_EQ(list.InsertRecord(1, b), 0);   // n equal to the count appends
    ASSERT_EQ(list.InsertRecord(50, d), 0);  // n above the count appends
    ASSERT_EQ(list.InsertRecord(0, c), 0);   // first
    // Two appends, an append past the count, then an insert at 0 give the order c, a, b, d.
    EXPECT_EQ(buffer.Words(), Concatenate({ImageOf(c), ImageOf(a), ImageOf(b), ImageOf(d)}));

    // A longer record moves every later one up; each is still found.
    ASSERT_EQ(list.ReplaceRecord(1, c), 0);
    EXPECT_EQ(buffer.Words(), Concatenate({ImageOf(c), ImageOf(c), ImageOf(b), ImageOf(d)}));
    PropertyRecord view(platform);
    ASSERT_EQ(list.GetRecord(3, view), 0);
    EXPECT_EQ(ImageOf(view), ImageOf(d));
    ASSERT_EQ(list.ReplaceRecord(0, a), 0);
    EXPECT_EQ(buffer.Words(), Concatenate({ImageOf(a), ImageOf(c), ImageOf(b), ImageOf(d)}));

    // The list has 4 records, so 4 is one past the end; neither call may change the content.
    const Words before = buffer.Words();
    EXPECT_EQ(list.ReplaceRecord(4, a), kListNoSuchRecord);
    EXPECT_EQ(list.DeleteRecord(4), kListNoSuchRecord);
    EXPECT_EQ(buffer.Words(), before);

    ASSERT_EQ(list.DeleteRecord(1), 0);
    EXPECT_EQ(buffer.Words(), Concatenate({ImageOf(a), ImageOf(b), ImageOf(d)}));
    ASSERT_EQ(list.DeleteRecord(0), 0);
    // Three deletes at 0 remove a, b and d in turn and leave the buffer empty.
    ASSERT_EQ(list.DeleteRecord(0), 0);
    ASSERT_EQ(list.DeleteRecord(0), 0);
    EXPECT_EQ(buffer.Size(), 0);
}

// A view taken from the list is inserted into or written over that same list.
TEST(RecordList, ViewsOfTheSameListCanBeWrittenBack) {
    TestPlatform platform;
    TestBuffer buffer;
    RecordList list;
    ASSERT_EQ(list.Attach(&buffer), 0);
    PropertyRecord a(platform);
    ASSERT_EQ(a.SetString(0x8001, u"abcdefghijklmnop"), 0);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(list.InsertRecord(-1, a), 0);
    PropertyRecord view(platform);
    // The buffer grows (and may move) while the view's image is inserted.
    for (int i = 0; i < 40; ++i) {
        // Records 0 to 2 all hold a's image, so each insert at 0 adds one more copy of it: 3 + 40
        // = 43 records.
        ASSERT_EQ(list.GetRecord(i % 3, view), 0);
        ASSERT_EQ(list.InsertRecord(0, view), 0);
    }
    std::int32_t count = 0;
    ASSERT_EQ(list.CountRecords(&count), 0);
    EXPECT_EQ(count, 43);
    ASSERT_EQ(list.GetRecord(2, view), 0);
    // Writing a record over itself from its own view must leave its image as it was.
    ASSERT_EQ(list.ReplaceRecord(2, view), 0);
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(list.GetRecord(i, view), 0);
        ASSERT_EQ(ImageOf(view), ImageOf(a));
    }
}

// With no buffer attached, every operation returns kListNotOpen, but Detach returns 0.
TEST(RecordList, FailuresAndMissingBuffer) {
    TestPlatform platform;
    RecordList list;
    std::int32_t count = 0;
    PropertyRecord record(platform);
    EXPECT_EQ(list.CountRecords(&count), kListNotOpen);
    EXPECT_EQ(list.InsertRecord(-1, record), kListNotOpen);
    EXPECT_EQ(list.GetRecord(0, record), kListNotOpen);
    EXPECT_EQ(list.Flush(), kListNotOpen);
    EXPECT_EQ(list.Detach(), 0);

    TestBuffer buffer;
    ASSERT_EQ(list.Attach(&buffer), 0);
    // The buffer's load fails with this code, and the list hands the code back unchanged.
    buffer.loadResult = 7101;
    EXPECT_EQ(list.CountRecords(&count), 7101);
    EXPECT_EQ(list.InsertRecord(-1, record), 7101);
    buffer.loadResult = 0;

    ASSERT_EQ(record.SetShort(0x0001, 1), 0);
    ASSERT_EQ(list.InsertRecord(-1, record), 0);
    const Words before = buffer.Words();
    buffer.failResize = true;
    // A failed resize must leave the content word for word as it was.
    EXPECT_EQ(list.InsertRecord(0, record), kListResizeFailed);
    EXPECT_EQ(buffer.Words(), before);
    PropertyRecord longer(platform);
    // A long field gives a longer image than record 0's, so the replace needs the buffer to grow
    // and fails with it.
    ASSERT_EQ(longer.SetLong(0x4001, 1), 0);
    EXPECT_EQ(list.ReplaceRecord(0, longer), kListResizeFailed);
    EXPECT_EQ(buffer.Words(), before);
    buffer.failResize = false;

    // Flush refuses to save a broken chain; Detach saves and drops the buffer.
    buffer.SetWords({3, 0x0001, 1, 9});
    buffer.dirty = true;
    const int saves = buffer.saves;
    EXPECT_EQ(list.Flush(), kListChainBroken);
    EXPECT_EQ(buffer.saves, saves);
    buffer.SetWords({3, 0x0001, 1});
    buffer.dirty = true;
    EXPECT_EQ(list.Flush(), 0);
    EXPECT_EQ(buffer.saves, saves + 1);
    // The failed save's code comes back from Detach, yet the list still lets go of the buffer.
    buffer.saveResult = 21;
    buffer.dirty = true;
    EXPECT_EQ(list.Detach(), 21);
    EXPECT_EQ(list.buffer(), nullptr);
    // Attach fails when the detach of the old buffer fails.
    TestBuffer other;
    // saveResult is still 21, so the Attach of other fails on detaching buffer and leaves the list
    // with no buffer at all.
    ASSERT_EQ(list.Attach(&buffer), 0);
    EXPECT_EQ(list.Attach(&other), 21);
    EXPECT_EQ(list.buffer(), nullptr);
}

// A walk with a cursor hands out what GetRecord(0), GetRecord(1), ... would,
// with the same code where it stops, and reads each length word once: over
// 20 000 records, sound and with a broken length in the middle (too short,
// read as negative, running past the end).
TEST(RecordList, CursorWalkMatchesGetRecordAndReadsEachLengthOnce) {
    TestPlatform platform;
    // A fixed seed makes the images and the breaks the same on every run.
    std::mt19937 rng(28);
    constexpr std::int32_t kRecords = 20000;
    std::vector<Words> images;
    for (std::int32_t k = 0; k < kRecords; ++k) {
        // Each image has 0 to 2 tag and value pairs, so its length word, set once the image is
        // built, is 1, 3 or 5.
        Words image{1};
        const std::uint32_t fields = rng() % 3;
        for (std::uint32_t f = 0; f < fields; ++f) {
            image.push_back(static_cast<std::uint16_t>(1 + f));
            image.push_back(static_cast<std::uint16_t>(rng()));
        }
        image[0] = static_cast<std::uint16_t>(image.size());
        images.push_back(image);
    }
    const Words sound = Concatenate(images);
    // The word where record `brokenAt` starts.
    constexpr std::int32_t brokenAt = kRecords / 2 + 17;
    std::size_t brokenWord = 0;
    // Sums the sizes of the records before brokenAt, here record 10017, to get the word where its
    // length lies.
    for (std::int32_t k = 0; k < brokenAt; ++k) brokenWord += images[k].size();

    struct Case {
        const char* name;
        std::uint16_t length;  // the length word put at record brokenAt; 0: sound
    };
    const Case cases[] = {{"sound", 0},
                          {"zero length", 0xFFFF},
                          {"negative length", 0x8001},
                          {"past the end", 0x7FFF}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestBuffer buffer;
        RecordList list;
        ASSERT_EQ(list.Attach(&buffer), 0);
        Words content = sound;
        // A case length of 0 leaves the content sound; 0xFFFF writes a length word of 0, and the
        // other cases write their own value.
        if (c.length != 0) content[brokenWord] = c.length == 0xFFFF ? 0 : c.length;
        buffer.SetWords(content);

        // Only the difference counts, so reads made before the walk do not matter.
        const std::int64_t before = list.lengthWordsRead();
        RecordCursor cursor;
        PropertyRecord view(platform);
        std::int32_t walked = 0;
        ResultCode stop = 0;
        for (;;) {
            stop = list.GetNextRecord(cursor, view);
            if (stop != 0) break;
            ASSERT_EQ(ImageOf(view), images[static_cast<std::size_t>(walked)]) << walked;
            ++walked;
        }
        // A sound walk hands out all 20000 records and ends with kListNoSuchRecord; a broken one
        // hands out the records before brokenAt and ends with kListChainBroken.
        const std::int32_t expectedWalked = c.length == 0 ? kRecords : brokenAt;
        EXPECT_EQ(walked, expectedWalked);
        EXPECT_EQ(cursor.number, expectedWalked);
        EXPECT_EQ(stop, c.length == 0 ? kListNoSuchRecord : kListChainBroken);
        // One length word per record handed out, and the broken one.
        EXPECT_EQ(list.lengthWordsRead() - before, expectedWalked + (c.length == 0 ? 0 : 1));
        // GetRecord gives the same at the place where the walk stopped, and
        // the cursor keeps giving it.
        PropertyRecord found(platform);
        EXPECT_EQ(list.GetRecord(expectedWalked, found), stop);
        // A cursor that has stopped gives the same code again instead of moving on.
        EXPECT_EQ(list.GetNextRecord(cursor, view), stop);
        if (c.length != 0) {
            // The record just before the break is still read by number.
            ASSERT_EQ(list.GetRecord(brokenAt - 1, found), 0);
            EXPECT_EQ(ImageOf(found), images[brokenAt - 1]);
        }
    }

    // Record by record on a short list with breaks of every kind, the cursor
    // and GetRecord agree on every number, one past the end included.
    for (int round = 0; round < 200; ++round) {
        Words content;
        // A list of 0 to 11 records, each copied from a random image of the walk above.
        const std::uint32_t records = rng() % 12;
        for (std::uint32_t k = 0; k < records; ++k) {
            const Words& image = images[rng() % images.size()];
            content.insert(content.end(), image.begin(), image.end());
        }
        // Half the lists get one random word overwritten with 0 or a random value, which may break
        // the chain or only change a field.
        if (!content.empty() && rng() % 2) {
            content[rng() % content.size()] = static_cast<std::uint16_t>(rng() % 2 ? 0 : rng());
        }
        TestBuffer buffer;
        RecordList list;
        ASSERT_EQ(list.Attach(&buffer), 0);
        buffer.SetWords(content);
        RecordCursor cursor;
        // n goes one past the record count, so the end is compared too; the loop stops at the
        // first code that is not 0.
        for (std::int32_t n = 0; n <= static_cast<std::int32_t>(records) + 1; ++n) {
            PropertyRecord byCursor(platform);
            PropertyRecord byNumber(platform);
            const ResultCode expected = list.GetRecord(n, byNumber);
            ASSERT_EQ(list.GetNextRecord(cursor, byCursor), expected) << round << " " << n;
            if (expected != 0) break;
            ASSERT_EQ(byCursor.GetImage(), byNumber.GetImage());
        }
    }
}

// Inserts, replaces and deletes at random places are checked against a vector that holds each
// record's image.
TEST(RecordList, RandomOperationsMatchModel) {
    TestPlatform platform;
    std::mt19937 rng(7);
    TestBuffer buffer;
    RecordList list;
    ASSERT_EQ(list.Attach(&buffer), 0);
    std::vector<Words> model;
    for (int step = 0; step < 3000; ++step) {
        PropertyRecord record(platform);
        const int fields = static_cast<int>(rng() % 4);
        for (int f = 0; f < fields; ++f) {
            if (rng() % 2) {
                ASSERT_EQ(record.SetShort(MakeFieldTag(0, 1 + rng() % 5),
                                          static_cast<std::uint16_t>(rng())),
                          0);
            } else {
                // A string of 0 to 4 copies of one letter.
                std::u16string text(rng() % 5, u'a' + static_cast<char16_t>(rng() % 26));
                ASSERT_EQ(record.SetString(MakeFieldTag(8, rng() % 5), text.c_str()), 0);
            }
        }
        // n runs from -1 to the model's size; for size 3, rng() % 5 gives 0 to 4, so n is -1 to 3.
        // An empty model always gets 0.
        const int n = model.empty() ? 0 : static_cast<int>(rng() % (model.size() + 2)) - 1;
        // Cases 0 and 1 insert, so half the steps add a record.
        switch (rng() % 4) {
            case 0:
            case 1: {
                ASSERT_EQ(list.InsertRecord(n, record), 0);
                // A negative n or one at or past the count appends, as the list does.
                if (n < 0 || n >= static_cast<int>(model.size())) {
                    model.push_back(ImageOf(record));
                } else {
                    model.insert(model.begin() + n, ImageOf(record));
                }
                break;
            }
            case 2: {
                const ResultCode r = list.ReplaceRecord(n, record);
                // Replacing or deleting out of range must fail with kListNoSuchRecord.
                if (n < 0 || n >= static_cast<int>(model.size())) {
                    ASSERT_EQ(r, kListNoSuchRecord);
                } else {
                    ASSERT_EQ(r, 0);
                    model[static_cast<std::size_t>(n)] = ImageOf(record);
                }
                break;
            }
            default: {
                const ResultCode r = list.DeleteRecord(n);
                if (n < 0 || n >= static_cast<int>(model.size())) {
                    ASSERT_EQ(r, kListNoSuchRecord);
                } else {
                    ASSERT_EQ(r, 0);
                    model.erase(model.begin() + n);
                }
                break;
            }
        }
        // Integrity after every operation: the content is exactly the images.
        ASSERT_EQ(buffer.Words(), Concatenate(model)) << "step " << step;
        std::int32_t count = 0;
        ASSERT_EQ(list.CountRecords(&count), 0);
        ASSERT_EQ(count, static_cast<std::int32_t>(model.size()));
        if (!model.empty()) {
            // One record at random is read back and compared with its image.
            const auto k = static_cast<std::int32_t>(rng() % model.size());
            PropertyRecord view(platform);
            ASSERT_EQ(list.GetRecord(k, view), 0);
            ASSERT_EQ(ImageOf(view), model[static_cast<std::size_t>(k)]);
        }
        // Past 40 records the model is cleared and the buffer emptied directly, after which the
        // list counts zero records.
        if (model.size() > 40) {
            model.clear();
            buffer.SetBytes({});
        }
    }
}

}  // namespace
}  // namespace quillet

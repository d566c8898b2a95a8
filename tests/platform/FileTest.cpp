// Open files: the share-mode outcomes of Win32 within one process and across
// processes, reading and writing, and byte-range locks.

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "platform/Platform.h"
#include "tests/platform/ChildProcess.h"
#include "tests/platform/ShareModes.h"
#include "tests/support/TempDir.h"

namespace quillet::testing {
namespace {

// Every test in this file goes through the default platform, so the outcomes checked are those of
// the running system's real file system, not of the in-memory one.
Platform& P() {
    return Platform::Default();
}

// Opens path with the access and share flags of row mode of kShareCases, so mode must be a valid
// index into that table; the tests use 0 to 5. The default kOpenAlways is why most tests never
// create the file first. The File comes back through file, and the Win32 code is the return value.
Win32Error Open(const std::string& path, int mode, std::unique_ptr<File>* file,
                FileDisposition disposition = FileDisposition::kOpenAlways) {
    return P().OpenFile(path.c_str(), kShareCases[mode].access, kShareCases[mode].share,
                        disposition, file);
}

// Reads the whole file through a separate stream that bypasses the platform, so it shows what is
// on disk rather than what a handle sees. A file that cannot be opened reads as an empty string.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each of the 36 ordered pairs of rows holds a first handle while a second open is tried, and the
// result must match kShareAllowed[first][second]. Both handles live only inside the inner loop, so
// every pair starts from a file with no open handle.
TEST(ShareModes, EveryPairInOneProcessGivesTheWin32Outcome) {
    TempDir dir;
    const std::string path = dir.File("data");
    for (int first = 0; first < 6; ++first) {
        for (int second = 0; second < 6; ++second) {
            std::unique_ptr<File> a;
            std::unique_ptr<File> b;
            ASSERT_EQ(Open(path, first, &a), win32::kSuccess);
            const Win32Error error = Open(path, second, &b);
            EXPECT_EQ(error,
                      kShareAllowed[first][second] ? win32::kSuccess : win32::kSharingViolation)
                << kShareCases[first].name << " then " << kShareCases[second].name;
            // A refused open must leave the output pointer empty, and a successful one must fill
            // it.
            EXPECT_EQ(b != nullptr, error == win32::kSuccess);
        }
    }
}

// Two handles of the same row are open together and are closed at the end of the block. A third
// open with another row must then succeed, which shows that no share state outlives its File.
TEST(ShareModes, ClosingEveryHandleLeavesTheFileFreeForExclusiveUse) {
    TempDir dir;
    const std::string path = dir.File("data");
    {
        std::unique_ptr<File> a;
        std::unique_ptr<File> b;
        ASSERT_EQ(Open(path, 5, &a), win32::kSuccess);
        ASSERT_EQ(Open(path, 5, &b), win32::kSuccess);
    }
    std::unique_ptr<File> c;
    EXPECT_EQ(Open(path, 3, &c), win32::kSuccess);
}

// Random opens and closes of up to five handles on one file, against a model
// in which an open succeeds exactly when the pairwise table allows it next to
// every handle still open.
TEST(ShareModes, RandomOpensAndClosesFollowThePairwiseTable) {
    TempDir dir;
    const std::string path = dir.File("data");
    // The fixed seed makes the 600 steps the same on every run, so a failure that names a step can
    // be reproduced.
    std::mt19937 random(12345);
    struct Held {
        int mode;
        std::unique_ptr<File> file;
    };
    std::vector<Held> held;
    for (int step = 0; step < 600; ++step) {
        // Closes a random held handle whenever five are held, and otherwise with one chance in
        // three. With nothing held, the step always opens. Erasing destroys the unique_ptr, which
        // closes that handle before the next open.
        if (!held.empty() && (held.size() >= 5 || random() % 3 == 0)) {
            held.erase(held.begin() + static_cast<long>(random() % held.size()));
            continue;
        }
        const int mode = static_cast<int>(random() % 6);
        bool expected = true;
        // The expected result is the AND, over every held handle, of the table entry for that
        // handle's mode followed by the new mode. With no handle held it stays true.
        for (const Held& h : held) expected = expected && kShareAllowed[h.mode][mode];
        std::unique_ptr<File> file;
        const Win32Error error = Open(path, mode, &file);
        ASSERT_EQ(error, expected ? win32::kSuccess : win32::kSharingViolation)
            << "step " << step << " opening " << kShareCases[mode].name << " next to "
            << held.size() << " handles";
        // Only successful opens are kept, so held mirrors exactly the handles the platform counts
        // as open.
        if (file) held.push_back({mode, std::move(file)});
    }
}

// Repeats the pairwise table with the first handle held by a child process, so the sharing rules
// are checked across processes as well.
TEST(ShareModes, AnotherProcessHoldingTheFileGivesTheWin32Outcome) {
    TempDir dir;
    const std::string path = dir.File("data");
    for (int first = 0; first < 6; ++first) {
        ChildProcess child;
        ASSERT_TRUE(child.Start({"hold-file", path, std::to_string(first)}));
        std::string line;
        // The opens below start only after the child has printed "open 0", so they never race the
        // child's own open.
        ASSERT_TRUE(child.ReadLine(&line));
        ASSERT_EQ(line, "open 0");
        for (int second = 0; second < 6; ++second) {
            std::unique_ptr<File> file;
            EXPECT_EQ(Open(path, second, &file),
                      kShareAllowed[first][second] ? win32::kSuccess : win32::kSharingViolation)
                << "child holds " << kShareCases[first].name << ", we open "
                << kShareCases[second].name;
        }
        // Closing the child's input ends its hold, and its exit status must then be zero. The next
        // row gets a new child.
        child.CloseInput();
        EXPECT_EQ(child.Wait(), 0);
    }
}

// Reverses the roles: this process holds row first, and a child tries all six rows and prints
// their result codes on one line.
TEST(ShareModes, AnotherProcessOpeningWhileWeHoldGivesTheWin32Outcome) {
    TempDir dir;
    const std::string path = dir.File("data");
    for (int first = 0; first < 6; ++first) {
        std::unique_ptr<File> held;
        ASSERT_EQ(Open(path, first, &held), win32::kSuccess);
        ChildProcess child;
        ASSERT_TRUE(child.Start({"try-files", path}));
        std::string line;
        ASSERT_TRUE(child.ReadLine(&line));
        std::string expected;
        // Builds the expected line from the six codes in row order, separated by single spaces.
        // The separator is added only for second > 0, so the line has no leading space.
        for (int second = 0; second < 6; ++second) {
            expected += (second ? " " : "") + std::to_string(kShareAllowed[first][second]
                                                                 ? win32::kSuccess
                                                                 : win32::kSharingViolation);
        }
        EXPECT_EQ(line, expected) << "we hold " << kShareCases[first].name;
        EXPECT_EQ(child.Wait(), 0);
    }
}

// A child holding the file with row 3 blocks an open with row 2 here. After the child is killed
// and reaped, an open with row 3 must succeed, so the system must drop a killed process's handle.
TEST(ShareModes, AHandleOfAKilledProcessNoLongerBlocks) {
    TempDir dir;
    const std::string path = dir.File("data");
    ChildProcess child;
    ASSERT_TRUE(child.Start({"hold-file", path, "3"}));
    std::string line;
    ASSERT_TRUE(child.ReadLine(&line));
    ASSERT_EQ(line, "open 0");
    std::unique_ptr<File> file;
    EXPECT_EQ(Open(path, 2, &file), win32::kSharingViolation);
    child.Kill();
    child.Wait();
    EXPECT_EQ(Open(path, 3, &file), win32::kSuccess);
}

// kOpenExisting on a missing name must fail with kFileNotFound and must not create the file. A
// missing parent folder gives kPathNotFound, even with the default kOpenAlways.
TEST(Files, OpenExistingOfAMissingFileFailsAndCreatesNothing) {
    TempDir dir;
    std::unique_ptr<File> file;
    EXPECT_EQ(Open(dir.File("missing"), 5, &file, FileDisposition::kOpenExisting),
              win32::kFileNotFound);
    EXPECT_EQ(file, nullptr);
    EXPECT_FALSE(std::filesystem::exists(dir.File("missing")));
    EXPECT_EQ(Open(dir.File("no/such/folder/file"), 5, &file), win32::kPathNotFound);
}

// Opening a folder with row 0 is refused with kAccessDenied. A file whose permission bits only
// allow reading refuses row 5 but accepts row 2.
TEST(Files, FoldersAndReadOnlyFilesAreRefusedForTheRightAccess) {
    TempDir dir;
    std::unique_ptr<File> file;
    EXPECT_EQ(Open(dir.path().string(), 0, &file), win32::kAccessDenied);
    const std::string path = dir.File("ro");
    std::ofstream(path) << "x";
    std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
    EXPECT_EQ(Open(path, 5, &file), win32::kAccessDenied);
    EXPECT_EQ(Open(path, 2, &file), win32::kSuccess);
}

TEST(Files, SeekReadWriteTruncateAndShortReads) {
    TempDir dir;
    const std::string path = dir.File("data");
    std::unique_ptr<File> file;
    // Shared for reading and writing, so that ReadAll may look at the file
    // while it is open (on Windows an unshared handle keeps every reader out).
    ASSERT_EQ(Open(path, 5, &file), win32::kSuccess);
    std::uint64_t reached = 0;
    std::uint32_t count = 0;
    ASSERT_EQ(file->Write("abcdef", 6, &count), win32::kSuccess);
    EXPECT_EQ(count, 6u);
    // A seek beyond the end is allowed; a write there grows the file with zeros.
    ASSERT_EQ(file->Seek(10, &reached), win32::kSuccess);
    EXPECT_EQ(reached, 10u);
    ASSERT_EQ(file->Write("XY", 2, &count), win32::kSuccess);
    // The four zeros fill bytes 6 to 9, between the old end at 6 and the seek to 10, so the file
    // is now 12 bytes long.
    EXPECT_EQ(ReadAll(path), std::string("abcdef\0\0\0\0XY", 12));

    char buffer[32] = {};
    ASSERT_EQ(file->Seek(8, &reached), win32::kSuccess);
    // From position 8, only 4 of the 12 bytes remain (\0\0XY), so a 32-byte read returns 4. The
    // next read, at the end, returns 0 and still succeeds.
    ASSERT_EQ(file->Read(buffer, sizeof buffer, &count), win32::kSuccess);
    EXPECT_EQ(count, 4u);  // short at the end, not an error
    ASSERT_EQ(file->Read(buffer, sizeof buffer, &count), win32::kSuccess);
    EXPECT_EQ(count, 0u);

    ASSERT_EQ(file->Seek(3, &reached), win32::kSuccess);
    // SetEndOfFile cuts or extends the file at the current position. At 3 it keeps "abc"; at 5 it
    // adds two zero bytes.
    ASSERT_EQ(file->SetEndOfFile(), win32::kSuccess);
    EXPECT_EQ(ReadAll(path), "abc");
    ASSERT_EQ(file->Seek(5, &reached), win32::kSuccess);
    ASSERT_EQ(file->SetEndOfFile(), win32::kSuccess);  // grows too
    EXPECT_EQ(ReadAll(path), std::string("abc\0\0", 5));
    EXPECT_EQ(file->Flush(), win32::kSuccess);

    // Presetting reached to 77 shows that a refused seek leaves the output untouched.
    reached = 77;
    EXPECT_EQ(file->Seek(~0ull, &reached), win32::kNegativeSeek);
    EXPECT_EQ(reached, 77u);
}

// Positioned reads and writes act as a seek and a read or write would; a file
// that offers none says so and does nothing. A write-back request is only a
// request: it changes nothing a read sees.
TEST(Files, PositionedReadsWritesAndWriteBack) {
    TempDir dir;
    const std::string path = dir.File("data");
    std::unique_ptr<File> file;
    ASSERT_EQ(Open(path, 5, &file), win32::kSuccess);
    // count starts at 7 so that the unsupported branch can show the call resets it to zero.
    std::uint32_t count = 7;
    const Win32Error wrote = file->WriteAt(4, "wxyz", 4, &count);
    if (wrote == win32::kNotSupported) {
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(ReadAll(path), "");
        char buffer[4];
        EXPECT_EQ(file->ReadAt(0, buffer, 4, &count), win32::kNotSupported);
        EXPECT_EQ(count, 0u);
        // GTEST_SKIP returns from the test body, so the lines below run only when positioned calls
        // are supported.
        GTEST_SKIP() << "no positioned calls on this system";
    }
    ASSERT_EQ(wrote, win32::kSuccess);
    EXPECT_EQ(count, 4u);
    ASSERT_EQ(file->WriteAt(0, "ab", 2, &count), win32::kSuccess);
    // "wxyz" at offset 4 of an empty file, then "ab" at 0, leaves zeros at bytes 2 and 3: 8 bytes
    // in all.
    EXPECT_EQ(ReadAll(path), std::string("ab\0\0wxyz", 8));
    EXPECT_EQ(file->StartWriteBack(0, 8), win32::kSuccess);
    char buffer[16] = {};
    ASSERT_EQ(file->ReadAt(3, buffer, sizeof buffer, &count), win32::kSuccess);
    // A 16-byte read from offset 3 of an 8-byte file returns 5 bytes: the zero at 3 followed by
    // "wxyz".
    EXPECT_EQ(std::string(buffer, count), std::string("\0wxyz", 5));  // short at the end
    ASSERT_EQ(file->ReadAt(8, buffer, sizeof buffer, &count), win32::kSuccess);
    EXPECT_EQ(count, 0u);
    // A seek after them still decides where Write goes.
    std::uint64_t reached = 0;
    ASSERT_EQ(file->Seek(6, &reached), win32::kSuccess);
    ASSERT_EQ(file->Write("Q", 1, &count), win32::kSuccess);
    // Position 6 held the y, so the Q replaces it and the length stays 8.
    EXPECT_EQ(ReadAll(path), std::string("ab\0\0wxQz", 8));
    // The offset ~0ull - 2 plus 4 bytes would pass 2^64, and that read is refused with
    // kNegativeSeek.
    EXPECT_EQ(file->ReadAt(~0ull - 2, buffer, 4, &count), win32::kNegativeSeek);

    file.reset();
    ASSERT_EQ(Open(path, 2, &file), win32::kSuccess);  // read only
    // The refusal resets count to zero and leaves the bytes unchanged, while positioned reads
    // still work on this handle.
    EXPECT_EQ(file->WriteAt(0, "zz", 2, &count), win32::kAccessDenied);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(file->StartWriteBack(0, 8), win32::kAccessDenied);
    ASSERT_EQ(file->ReadAt(4, buffer, 2, &count), win32::kSuccess);
    EXPECT_EQ(std::string(buffer, count), "wx");
    EXPECT_EQ(ReadAll(path), std::string("ab\0\0wxQz", 8));
}

// A row 2 handle must refuse Write, SetEndOfFile and Flush with kAccessDenied, reset count from 9
// to 0, and leave "keep" on disk.
TEST(Files, AReadOnlyHandleCannotChangeTheFile) {
    TempDir dir;
    const std::string path = dir.File("data");
    std::ofstream(path) << "keep";
    std::unique_ptr<File> file;
    ASSERT_EQ(Open(path, 2, &file), win32::kSuccess);
    std::uint32_t count = 9;
    EXPECT_EQ(file->Write("zz", 2, &count), win32::kAccessDenied);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(file->SetEndOfFile(), win32::kAccessDenied);
    EXPECT_EQ(file->Flush(), win32::kAccessDenied);
    EXPECT_EQ(ReadAll(path), "keep");
}

TEST(Files, LastWriteTimeIsSetAndAccessTimeKept) {
    TempDir dir;
    const std::string path = dir.File("data");
    std::unique_ptr<File> file;
    ASSERT_EQ(Open(path, 3, &file), win32::kSuccess);
#ifndef _WIN32
    struct stat before;
    // The access time before the change is kept so it can be compared afterwards; setting the
    // write time must not touch it.
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
#endif
    // 2001-09-09 01:46:40.5 UTC: Unix time 1000000000.5.
    const std::uint64_t ticks = 116444736000000000ull + 1000000000ull * 10000000ull + 5000000ull;
    FileTime time;
    // FileTime carries the 64-bit tick count as two 32-bit halves: low holds the bottom 32 bits
    // and high the top 32.
    time.low = static_cast<std::uint32_t>(ticks);
    time.high = static_cast<std::uint32_t>(ticks >> 32);
    ASSERT_EQ(file->SetLastWriteTime(time), win32::kSuccess);
#ifdef _WIN32
    // The C runtime reports file times in whole seconds only.
    file.reset();
    // Converting from file_clock to the system clock lets the seconds since the Unix epoch be
    // compared with 1000000000.
    const auto written = std::chrono::file_clock::to_sys(std::filesystem::last_write_time(path));
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(written.time_since_epoch()).count(),
              1000000000);
#else
    struct stat after;
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    // stat keeps nanoseconds, so the half second must come back as 500000000 ns.
    EXPECT_EQ(after.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(after.st_mtim.tv_nsec, 500000000);
    EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec);
    EXPECT_EQ(after.st_atim.tv_nsec, before.st_atim.tv_nsec);
#endif
    // Read back through a handle that only reads, to the 100 ns tick.
    file.reset();
    std::unique_ptr<File> reader;
    ASSERT_EQ(Open(path, 1, &reader), win32::kSuccess);
    FileTime back;
    ASSERT_EQ(reader->GetLastWriteTime(&back), win32::kSuccess);
    EXPECT_EQ(back.low, time.low);
    EXPECT_EQ(back.high, time.high);
}

// The length of the locked span in these tests, 2^24 bytes. A range that starts at kRange lies
// just past it.
constexpr std::uint64_t kRange = 16777216;

TEST(ByteRangeLocks, ExcludeAnotherHandleOfTheSameProcess) {
    TempDir dir;
    const std::string path = dir.File("data");
    std::unique_ptr<File> a;
    std::unique_ptr<File> b;
    ASSERT_EQ(Open(path, 5, &a), win32::kSuccess);
    ASSERT_EQ(Open(path, 2, &b), win32::kSuccess);  // read-only handles lock too
    ASSERT_EQ(a->LockRange(0, kRange), win32::kSuccess);
    EXPECT_EQ(b->LockRange(0, kRange), win32::kLockViolation);
    // A 2-byte range starting at kRange - 1 overlaps only the last locked byte, which is enough to
    // refuse it.
    EXPECT_EQ(b->LockRange(kRange - 1, 2), win32::kLockViolation);
    EXPECT_EQ(b->LockRange(kRange, 10), win32::kSuccess);    // adjacent, not overlapping
    EXPECT_EQ(a->LockRange(100, 1), win32::kLockViolation);  // even through the same handle
    // An unlock must name exactly a range that was locked. A part of one is refused with 158 and
    // the lock stays, as the full unlock on the next line shows.
    EXPECT_EQ(a->UnlockRange(0, 10), 158u);                  // not a range that was locked
    ASSERT_EQ(a->UnlockRange(0, kRange), win32::kSuccess);
    EXPECT_EQ(b->LockRange(0, kRange), win32::kSuccess);
    b.reset();  // closing releases
    // a can now lock [0, kRange) even though b's lock at kRange was also released; the two ranges
    // were only adjacent.
    EXPECT_EQ(a->LockRange(0, kRange), win32::kSuccess);
}

// The child locks [0, kRange) and prints "lock 0" once it holds the lock. Ranges inside that span
// are refused here and a range starting at kRange is not. After the child is killed and reaped,
// its lock is gone.
TEST(ByteRangeLocks, ExcludeAnotherProcessUntilItEnds) {
    TempDir dir;
    const std::string path = dir.File("data");
    ChildProcess child;
    ASSERT_TRUE(child.Start({"hold-range", path, "0", std::to_string(kRange)}));
    std::string line;
    ASSERT_TRUE(child.ReadLine(&line));
    ASSERT_EQ(line, "lock 0");
    std::unique_ptr<File> file;
    ASSERT_EQ(Open(path, 5, &file), win32::kSuccess);
    EXPECT_EQ(file->LockRange(4096, 512), win32::kLockViolation);
    EXPECT_EQ(file->LockRange(kRange, 512), win32::kSuccess);
    child.Kill();
    child.Wait();
    EXPECT_EQ(file->LockRange(0, kRange), win32::kSuccess);
}

}  // namespace
}  // namespace quillet::testing

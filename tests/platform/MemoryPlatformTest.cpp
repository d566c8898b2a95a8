// The in-memory platform: the same share-mode table as the real platforms,
// the bound on file sizes, paths and folders, the file calls' refusals, and
// the local mutexes, shared blocks and absent windows. Its file calls are also
// compared with the power-loss disk's in tests/safety.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/MemoryPlatform.h"
#include "tests/platform/ShareModes.h"

namespace quillet::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Each test gets a fresh MemoryPlatform rooted at "/mem" over the default platform, so no file or
// folder carries over between tests.
class MemoryPlatformTest : public ::testing::Test {
  protected:
    MemoryPlatformTest() : mem_(Platform::Default(), "/mem") {}

    // Records a non-fatal failure if the open fails and returns the File, which is null in that
    // case.
    std::unique_ptr<File> Open(const std::string& name, FileAccess access = FileAccess::kReadWrite,
                               FileShare share = FileShare::kNone,
                               FileDisposition disposition = FileDisposition::kOpenAlways) {
        std::unique_ptr<File> f;
        EXPECT_EQ(mem_.OpenFile(name.c_str(), access, share, disposition, &f), win32::kSuccess)
            << name;
        return f;
    }
    // Returns the folded full path of name, and records a failure if GetFullPath does not succeed.
    std::string Full(const std::string& name) {
        char out[kMaxPath];
        EXPECT_EQ(mem_.GetFullPath(name.c_str(), out, sizeof out), win32::kSuccess);
        return out;
    }
    // A positioned write built from a Seek and a Write, so the tests can compare it with
    // File::WriteAt. A refused seek is returned without writing, and written is then left as it
    // was.
    static Win32Error WriteAt(File& f, std::uint64_t offset, const Bytes& bytes,
                              std::uint32_t* written) {
        std::uint64_t reached = 0;
        const Win32Error seek = f.Seek(offset, &reached);
        if (seek != win32::kSuccess) return seek;
        return f.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), written);
    }

    MemoryPlatform mem_;
};

// The same 36 pairs as on the real platforms. kOpenAlways creates "data" on the first open, and a
// and b close at the end of each iteration, so every pair starts with no handle.
TEST_F(MemoryPlatformTest, EveryShareModePairGivesTheWin32Outcome) {
    for (int first = 0; first < 6; ++first) {
        for (int second = 0; second < 6; ++second) {
            SCOPED_TRACE(std::string(kShareCases[first].name) + " then " +
                         kShareCases[second].name);
            auto a = Open("data", kShareCases[first].access, kShareCases[first].share);
            std::unique_ptr<File> b;
            const Win32Error error =
                mem_.OpenFile("data", kShareCases[second].access, kShareCases[second].share,
                              FileDisposition::kOpenAlways, &b);
            EXPECT_EQ(error,
                      kShareAllowed[first][second] ? win32::kSuccess : win32::kSharingViolation);
            EXPECT_EQ(b != nullptr, error == win32::kSuccess);
            // A copy reads the source: it needs every open handle to share
            // reading, which is when a read with every sharing could open.
            const Win32Error copy = mem_.CopyFileTo("data", "copy");
            // If b was refused, only a is open and only kShareAllowed[first][2] decides. If b is
            // open, row second must also allow a row 2 open after it.
            EXPECT_EQ(copy, kShareAllowed[first][2] && (!b || kShareAllowed[second][2])
                                ? win32::kSuccess
                                : win32::kSharingViolation);
            // Removing the copy lets the next iteration's CopyFileTo succeed, since a copy never
            // replaces an existing file.
            mem_.RemoveFile("copy");
            // An open file is neither moved nor removed.
            EXPECT_EQ(mem_.MoveFileTo("data", "moved"), win32::kSharingViolation);
            EXPECT_EQ(mem_.RemoveFile("data"), win32::kSharingViolation);
        }
    }
    // With every handle closed the file is free for anything.
    auto exclusive = Open("data", FileAccess::kReadWrite, FileShare::kNone);
    // After the last handle closes, the move and then the remove succeed. An empty Paths shows
    // that no copy is left either.
    exclusive.reset();
    EXPECT_EQ(mem_.MoveFileTo("data", "moved"), win32::kSuccess);
    EXPECT_EQ(mem_.RemoveFile("moved"), win32::kSuccess);
    EXPECT_TRUE(mem_.Paths().empty());
}

// a's [100,110) overlaps b's [109,110) at byte 109 and a's own [95,101) at byte 100.
TEST_F(MemoryPlatformTest, LocksExcludeOtherHandlesUntilReleasedOrClosed) {
    auto a = Open("data", FileAccess::kReadWrite, FileShare::kReadWrite);
    auto b = Open("data", FileAccess::kReadWrite, FileShare::kReadWrite);
    ASSERT_EQ(a->LockRange(100, 10), win32::kSuccess);
    EXPECT_EQ(b->LockRange(109, 1), win32::kLockViolation);
    EXPECT_EQ(a->LockRange(95, 6), win32::kLockViolation);      // not even its own handle
    EXPECT_EQ(b->LockRange(110, 5), win32::kSuccess);           // adjacent ranges do not overlap
    // An unlock must come from the handle that locked the range and must name that exact range. A
    // second unlock of a released range is refused.
    EXPECT_EQ(b->UnlockRange(100, 10), win32::kLockViolation);  // not b's lock
    EXPECT_EQ(a->UnlockRange(100, 5), win32::kLockViolation);   // not the range locked
    ASSERT_EQ(a->UnlockRange(100, 10), win32::kSuccess);
    EXPECT_EQ(a->UnlockRange(100, 10), win32::kLockViolation);
    EXPECT_EQ(a->LockRange(100, 10), win32::kSuccess);
    a.reset();  // closing releases its locks
    // Closing a releases [100,110), while b's [110,115) never overlapped it, so b may lock it.
    EXPECT_EQ(b->LockRange(100, 10), win32::kSuccess);
}

TEST_F(MemoryPlatformTest, NoFileGrowsPastTheBoundAndARefusedCallChangesNothing) {
    auto f = Open("big");
    const Bytes block(512, 0x5A);
    std::uint32_t written = 99;
    // The last block that fits, exactly at the bound.
    ASSERT_EQ(WriteAt(*f, kMaxMemoryFileBytes - 512, block, &written), win32::kSuccess);
    EXPECT_EQ(written, 512u);
    ASSERT_EQ(mem_.FileBytes("big")->size(), kMaxMemoryFileBytes);
    // One byte past it, from the end, from far beyond it, and from a position
    // where the end would wrap around 2^64.
    for (const std::uint64_t at : {kMaxMemoryFileBytes - 511, kMaxMemoryFileBytes,
                                   std::uint64_t{1} << 40, ~std::uint64_t{0} - 100}) {
        SCOPED_TRACE(at);
        written = 99;
        EXPECT_EQ(WriteAt(*f, at, block, &written), win32::kDiskFull);
        EXPECT_EQ(written, 0u);
        written = 99;
        EXPECT_EQ(f->WriteAt(at, block.data(), 512, &written), win32::kDiskFull);
        EXPECT_EQ(written, 0u);
        std::uint64_t reached = 0;
        // A seek past the bound succeeds; only growing the file there fails. For ~0 - 100, at +
        // 512 wraps to 411, which is below the bound, so SetEndOfFile is not tried for that start.
        ASSERT_EQ(f->Seek(at + 512, &reached), win32::kSuccess);
        EXPECT_EQ(reached, at + 512);
        if (at + 512 > kMaxMemoryFileBytes) {
            EXPECT_EQ(f->SetEndOfFile(), win32::kDiskFull);
        }
        EXPECT_EQ(mem_.FileBytes("big")->size(), kMaxMemoryFileBytes);
    }
    // Reads far past the end are short, not failures.
    std::uint8_t buffer[16];
    std::uint32_t got = 99;
    // The offset ~0 - 4 plus 16 bytes wraps past 2^64, yet this read succeeds with 0 bytes.
    EXPECT_EQ(f->ReadAt(~std::uint64_t{0} - 4, buffer, sizeof buffer, &got), win32::kSuccess);
    EXPECT_EQ(got, 0u);
    // Shrinking and growing within the bound work, the new bytes zero.
    std::uint64_t reached = 0;
    ASSERT_EQ(f->Seek(10, &reached), win32::kSuccess);
    // Only bytes from kMaxMemoryFileBytes - 512 on were written, so cutting at 10 keeps ten zeros,
    // and growing to 20 adds ten more.
    ASSERT_EQ(f->SetEndOfFile(), win32::kSuccess);
    ASSERT_EQ(f->Seek(20, &reached), win32::kSuccess);
    ASSERT_EQ(f->SetEndOfFile(), win32::kSuccess);
    EXPECT_EQ(*mem_.FileBytes("big"), Bytes(20, 0));
}

TEST_F(MemoryPlatformTest, HandlesReadWriteAndRefuseWhatTheirAccessForbids) {
    mem_.PutFile("a", Bytes{1, 2, 3, 4, 5});
    auto reader = Open("a", FileAccess::kRead, FileShare::kReadWrite);
    auto writer = Open("a", FileAccess::kReadWrite, FileShare::kReadWrite);
    std::uint32_t written = 7;
    // Each refused call leaves written at 0, and the bytes stay {1,2,3,4,5}, as checked below.
    EXPECT_EQ(reader->Write("x", 1, &written), win32::kAccessDenied);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(reader->WriteAt(0, "x", 1, &written), win32::kAccessDenied);
    EXPECT_EQ(reader->SetEndOfFile(), win32::kAccessDenied);
    EXPECT_EQ(reader->Flush(), win32::kAccessDenied);
    EXPECT_EQ(reader->SetLastWriteTime(FileTime{1, 2}), win32::kAccessDenied);
    // The time set through a writer is the one every handle reads.
    ASSERT_EQ(writer->SetLastWriteTime(FileTime{3, 4}), win32::kSuccess);
    FileTime time;
    ASSERT_EQ(reader->GetLastWriteTime(&time), win32::kSuccess);
    EXPECT_EQ(time.low, 3u);
    EXPECT_EQ(time.high, 4u);
    EXPECT_EQ(*mem_.FileBytes("a"), (Bytes{1, 2, 3, 4, 5}));

    // Both handles see one file; positions are their own.
    ASSERT_EQ(writer->WriteAt(3, "\x09\x08\x07", 3, &written), win32::kSuccess);
    std::uint8_t back[8] = {};
    std::uint32_t got = 0;
    ASSERT_EQ(reader->Read(back, 4, &got), win32::kSuccess);
    EXPECT_EQ(Bytes(back, back + got), (Bytes{1, 2, 3, 9}));
    ASSERT_EQ(reader->Read(back, 8, &got), win32::kSuccess);
    EXPECT_EQ(Bytes(back, back + got), (Bytes{8, 7}));
    ASSERT_EQ(reader->Read(back, 8, &got), win32::kSuccess);
    EXPECT_EQ(got, 0u);
    // A zero-length write at 100 succeeds without growing the file, so the size stays 6.
    EXPECT_EQ(writer->WriteAt(100, "x", 0, &written), win32::kSuccess);  // nothing at all
    EXPECT_EQ(mem_.FileBytes("a")->size(), 6u);
    EXPECT_EQ(writer->Flush(), win32::kSuccess);
    EXPECT_EQ(writer->StartWriteBack(0, 6), win32::kSuccess);

    // A file replaced under an open handle: the handle keeps the old bytes.
    mem_.PutFile("a", Bytes{42});
    ASSERT_EQ(reader->ReadAt(0, back, 8, &got), win32::kSuccess);
    EXPECT_EQ(Bytes(back, back + got), (Bytes{1, 2, 3, 9, 8, 7}));
    EXPECT_EQ(*mem_.FileBytes("a"), Bytes{42});
}

// Relative names are joined to the root "/mem". "." and ".." are folded away, repeated and
// trailing separators are dropped, ".." never climbs above "/", and names that merely start with
// dots are kept.
TEST_F(MemoryPlatformTest, PathsFoldFromTheRootAndFilesLiveInKnownFolders) {
    EXPECT_EQ(Full("a.qdx"), "/mem/a.qdx");
    EXPECT_EQ(Full("./x/../a.qdx"), "/mem/a.qdx");
    EXPECT_EQ(Full("/mem//a.qdx/"), "/mem/a.qdx");
    EXPECT_EQ(Full("/../.."), "/");
    EXPECT_EQ(Full("/mem/.a/..b"), "/mem/.a/..b");
    char tiny[10];
    // "/mem/a.qdx" is 10 characters and needs 11 bytes with its terminator, which is more than 10.
    // "/mem/a.qd" fits exactly.
    EXPECT_EQ(mem_.GetFullPath("a.qdx", tiny, sizeof tiny), win32::kFilenameExcedRange);
    EXPECT_EQ(mem_.GetFullPath("a.qd", tiny, sizeof tiny), win32::kSuccess);
    EXPECT_STREQ(tiny, "/mem/a.qd");
    // A root in another system's form is a path of this one.
    MemoryPlatform windowsRoot(Platform::Default(), "C:\\Temp\\x\\");
    char out[kMaxPath];
    ASSERT_EQ(windowsRoot.GetFullPath("a", out, sizeof out), win32::kSuccess);
    EXPECT_STREQ(out, "/C:/Temp/x/a");
    // Without a root argument the root is "/", and the separator is '/'.
    MemoryPlatform plain(Platform::Default());
    ASSERT_EQ(plain.GetFullPath("dry-run.qdx", out, sizeof out), win32::kSuccess);
    EXPECT_STREQ(out, "/dry-run.qdx");
    EXPECT_EQ(plain.Separator(), '/');

    std::uint32_t attributes = 0;
    // At first only the root folder is known. A missing name in it gives kFileNotFound, a name
    // under the unknown "sub" gives kPathNotFound, and opening the folder itself is refused. The
    // empty Paths shows none of these calls created anything.
    ASSERT_EQ(mem_.GetPathAttributes("/mem", &attributes), win32::kSuccess);
    EXPECT_EQ(attributes, kFileAttributeDirectory);
    EXPECT_EQ(mem_.GetPathAttributes("a.qdx", &attributes), win32::kFileNotFound);
    EXPECT_EQ(mem_.GetPathAttributes("sub/a.qdx", &attributes), win32::kPathNotFound);
    std::unique_ptr<File> f;
    EXPECT_EQ(mem_.OpenFile("sub/a.qdx", FileAccess::kReadWrite, FileShare::kNone,
                            FileDisposition::kOpenAlways, &f),
              win32::kPathNotFound);
    EXPECT_EQ(mem_.OpenFile("/mem", FileAccess::kRead, FileShare::kRead,
                            FileDisposition::kOpenExisting, &f),
              win32::kAccessDenied);
    EXPECT_EQ(mem_.OpenFile("a.qdx", FileAccess::kRead, FileShare::kRead,
                            FileDisposition::kOpenExisting, &f),
              win32::kFileNotFound);
    EXPECT_EQ(f, nullptr);
    EXPECT_TRUE(mem_.Paths().empty());

    // Once "sub" is known, a file can be created there. A second kCreateNew through another
    // spelling of the same path fails with kFileExists, so names are compared after folding.
    mem_.AddFolder("sub");
    f = Open("sub/a.qdx", FileAccess::kReadWrite, FileShare::kNone, FileDisposition::kCreateNew);
    f.reset();
    EXPECT_EQ(mem_.OpenFile("/mem/sub/./a.qdx", FileAccess::kRead, FileShare::kRead,
                            FileDisposition::kCreateNew, &f),
              win32::kFileExists);
    ASSERT_EQ(mem_.GetPathAttributes("/mem/sub/a.qdx", &attributes), win32::kSuccess);
    EXPECT_EQ(attributes, kFileAttributeNormal);
    // Paths lists files only, by full path; the folder "sub" does not appear.
    EXPECT_EQ(mem_.Paths(), std::vector<std::string>{"/mem/sub/a.qdx"});

    // Copies and moves never replace, and need a known folder.
    mem_.PutFile("b.qdx", Bytes{7});
    // Copying onto an existing file gives kFileExists, onto a folder kAccessDenied, into an
    // unknown folder kPathNotFound, and from a missing source kFileNotFound. A move onto an
    // existing file or a folder gives kAlreadyExists.
    EXPECT_EQ(mem_.CopyFileTo("b.qdx", "sub/a.qdx"), win32::kFileExists);
    EXPECT_EQ(mem_.CopyFileTo("b.qdx", "sub"), win32::kAccessDenied);
    EXPECT_EQ(mem_.CopyFileTo("b.qdx", "none/b.qdx"), win32::kPathNotFound);
    EXPECT_EQ(mem_.CopyFileTo("c.qdx", "d.qdx"), win32::kFileNotFound);
    EXPECT_EQ(mem_.MoveFileTo("b.qdx", "sub/a.qdx"), win32::kAlreadyExists);
    EXPECT_EQ(mem_.MoveFileTo("b.qdx", "sub"), win32::kAlreadyExists);
    EXPECT_EQ(mem_.MoveFileTo("b.qdx", "none/b.qdx"), win32::kPathNotFound);
    EXPECT_EQ(mem_.MoveFileTo("c.qdx", "d.qdx"), win32::kFileNotFound);
    EXPECT_EQ(mem_.RemoveFile("c.qdx"), win32::kFileNotFound);
    EXPECT_EQ(mem_.RemoveFile("none/c.qdx"), win32::kPathNotFound);
    // CopyAccess needs both files to exist and changes no bytes: b.qdx stays {7} and sub/a.qdx
    // stays empty.
    EXPECT_EQ(mem_.CopyAccess("b.qdx", "c.qdx"), win32::kFileNotFound);
    EXPECT_EQ(mem_.CopyAccess("b.qdx", "sub/a.qdx"), win32::kSuccess);
    EXPECT_EQ(*mem_.FileBytes("b.qdx"), Bytes{7});
    EXPECT_EQ(mem_.FileBytes("sub/a.qdx")->size(), 0u);
    ASSERT_EQ(mem_.CopyFileTo("b.qdx", "sub/b.qdx"), win32::kSuccess);
    ASSERT_EQ(mem_.MoveFileTo("b.qdx", "c.qdx"), win32::kSuccess);
    // After the copy and the move, b.qdx is gone and both c.qdx and sub/b.qdx hold {7}.
    EXPECT_EQ(mem_.FileBytes("b.qdx"), nullptr);
    EXPECT_EQ(*mem_.FileBytes("c.qdx"), Bytes{7});
    EXPECT_EQ(*mem_.FileBytes("sub/b.qdx"), Bytes{7});
}

// The numbers come from one counter shared by all folders, starting at 1. A null or empty folder
// means the root, and "RXVLONG" gives "RXV1.TMP", so only its first three characters are used
// here.
TEST_F(MemoryPlatformTest, TemporaryNamesAreNewFilesCountedFromOne) {
    mem_.AddFolder("/other");
    char out[kMaxPath];
    ASSERT_EQ(mem_.MakeTempFile(nullptr, "RXVLONG", out), win32::kSuccess);
    EXPECT_STREQ(out, "/mem/RXV1.TMP");
    ASSERT_EQ(mem_.MakeTempFile("", "RXV", out), win32::kSuccess);
    EXPECT_STREQ(out, "/mem/RXV2.TMP");
    // The name comes back as the folder was given.
    mem_.PutFile("/other/RXV3.TMP", Bytes{1});  // taken: skipped
    ASSERT_EQ(mem_.MakeTempFile("/other/", "RXV", out), win32::kSuccess);
    EXPECT_STREQ(out, "/other/RXV4.TMP");
    // The folder spelling "/mem/./" is kept in the returned name, while the new, empty file is
    // stored under the folded "/mem/5.TMP".
    ASSERT_EQ(mem_.MakeTempFile("/mem/./", "", out), win32::kSuccess);
    EXPECT_STREQ(out, "/mem/./5.TMP");
    EXPECT_TRUE(mem_.FileBytes("/mem/5.TMP")->empty());
    EXPECT_EQ(*mem_.FileBytes("/other/RXV3.TMP"), Bytes{1});
    EXPECT_EQ(mem_.MakeTempFile("/none/", "RXV", out), win32::kPathNotFound);
    const std::string longFolder = "/" + std::string(kMaxPath, 'f') + "/";
    mem_.AddFolder(longFolder);
    std::strcpy(out, "untouched");
    // A name that would not fit in kMaxPath is refused and out is left untouched.
    EXPECT_EQ(mem_.MakeTempFile(longFolder.c_str(), "RXV", out), win32::kFilenameExcedRange);
    EXPECT_STREQ(out, "untouched");
    // At the root "/" the name has one separator.
    MemoryPlatform plain(Platform::Default());
    ASSERT_EQ(plain.MakeTempFile(nullptr, "RXV", out), win32::kSuccess);
    EXPECT_STREQ(out, "/RXV1.TMP");
}

TEST_F(MemoryPlatformTest, ClearedPlatformIsNewAndShowsNoOldByte) {
    char first[kMaxPath];
    ASSERT_EQ(mem_.MakeTempFile(nullptr, "RXV", first), win32::kSuccess);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Large files of non-zero bytes, made in every way a file comes about.
        const Bytes old(300 * 1024, 0x77);
        mem_.AddFolder("sub");
        mem_.PutFile("put", old);
        {
            auto f = Open("written");
            std::uint32_t written = 0;
            ASSERT_EQ(WriteAt(*f, 0, old, &written), win32::kSuccess);
        }
        ASSERT_EQ(mem_.CopyFileTo("put", "sub/copy"), win32::kSuccess);
        ASSERT_EQ(mem_.RemoveFile("written"), win32::kSuccess);
        mem_.Clear();

        EXPECT_TRUE(mem_.Paths().empty());
        std::uint32_t attributes = 0;
        // After Clear no paths remain, the folder "sub" is forgotten, and the temporary counter
        // restarts, so the first name comes back.
        EXPECT_EQ(mem_.GetPathAttributes("sub", &attributes), win32::kFileNotFound);
        char out[kMaxPath];
        ASSERT_EQ(mem_.MakeTempFile(nullptr, "RXV", out), win32::kSuccess);
        EXPECT_STREQ(out, first);
        EXPECT_TRUE(mem_.FileBytes(out)->empty());
        // New files, whatever memory they get: unwritten bytes read as zeros.
        for (const char* name : {"a", "b", "c", "d", "e"}) {
            auto f = Open(name);
            std::uint32_t written = 0;
            // Three 5s at offset 200 KiB leave 204800 unwritten bytes in front of them, and every
            // one must read as zero.
            ASSERT_EQ(WriteAt(*f, 200 * 1024, Bytes(3, 5), &written), win32::kSuccess);
            Bytes expected(200 * 1024 + 3, 0);
            std::fill(expected.end() - 3, expected.end(), 5);
            EXPECT_EQ(*mem_.FileBytes(name), expected) << name;
        }
        mem_.PutFile("small", Bytes(10, 1));
        EXPECT_EQ(*mem_.FileBytes("small"), Bytes(10, 1));
        // A second Clear in the same round restarts the counter again.
        mem_.Clear();
        ASSERT_EQ(mem_.MakeTempFile(nullptr, "RXV", out), win32::kSuccess);
        EXPECT_STREQ(out, first);
    }
}

TEST_F(MemoryPlatformTest, MutexesBlocksAndWindowsAreLocalAndNothingWaits) {
    std::unique_ptr<NamedMutex> m, same;
    ASSERT_EQ(mem_.OpenNamedMutex("Global\\name", &m), win32::kSuccess);
    ASSERT_EQ(mem_.OpenNamedMutex("Global\\name", &same), win32::kSuccess);
    EXPECT_EQ(m->Release(), 288u);  // ERROR_NOT_OWNER
    // Waits do not block here and count recursively. m is acquired twice, and same, opened on the
    // same name, also acquires at once. m needs two releases, and a third is refused, while same
    // is released on its own.
    EXPECT_EQ(m->Wait(0), WaitResult::kAcquired);
    EXPECT_EQ(m->Wait(1000), WaitResult::kAcquired);  // recursive
    EXPECT_EQ(same->Wait(0), WaitResult::kAcquired);  // the same thread
    EXPECT_EQ(m->Release(), win32::kSuccess);
    EXPECT_EQ(m->Release(), win32::kSuccess);
    EXPECT_EQ(m->Release(), 288u);
    EXPECT_EQ(same->Release(), win32::kSuccess);

    // Shared blocks are not shared: each open of the same name reports that none existed and gets
    // a new zeroed block, so b does not see a's write.
    std::unique_ptr<SharedBlock> a, b;
    bool existed = true;
    ASSERT_EQ(mem_.OpenSharedBlock("block", &existed, &a), win32::kSuccess);
    EXPECT_FALSE(existed);
    EXPECT_EQ(Bytes(a->Data(), a->Data() + SharedBlock::kSize), Bytes(SharedBlock::kSize, 0));
    a->Data()[0] = 1;
    existed = true;
    ASSERT_EQ(mem_.OpenSharedBlock("block", &existed, &b), win32::kSuccess);
    EXPECT_FALSE(existed);
    EXPECT_EQ(b->Data()[0], 0);

    const std::uint32_t before = mem_.TickCount();
    mem_.SleepMs(60000);
    // SleepMs(60000) must return with fewer than 30000 ticks passed, so sleeping never really
    // waits. The unsigned subtraction still gives the elapsed count if the tick counter wraps.
    EXPECT_LT(mem_.TickCount() - before, 30000u);

    // No window exists. The listener is unsupported and stays null, the file dialog returns false
    // without touching path, and the message box answers kCancel.
    EXPECT_FALSE(mem_.IsWindow(1));
    EXPECT_EQ(mem_.PostWindowMessage(1, 2), win32::kInvalidWindowHandle);
    std::unique_ptr<WindowListener> listener;
    EXPECT_EQ(mem_.CreateWindowListener(&listener), win32::kNotSupported);
    EXPECT_EQ(listener, nullptr);
    char path[kMaxPath] = "offered";
    EXPECT_FALSE(mem_.ShowOpenFileDialog(OpenFileDialog{}, path));
    EXPECT_STREQ(path, "offered");
    EXPECT_EQ(mem_.ShowMessageBox("text", nullptr, MessageButtons::kOkCancel, MessageIcon::kError),
              MessageAnswer::kCancel);

    // Memory and text are the inner platform's.
    void* block = mem_.LocalAllocZeroed(32);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(static_cast<unsigned char*>(block)[31], 0);
    mem_.LocalFreeBlock(block);
    char16_t wide[4] = {};
    // With length -1 the terminating null is converted too, so "abc" gives 4 units, with 'c' at
    // index 2.
    EXPECT_EQ(mem_.AnsiToWide("abc", -1, wide, 4), 4);
    EXPECT_EQ(wide[2], u'c');
}

}  // namespace
}  // namespace quillet::testing

// The disk model itself: if it kept or lost the wrong writes, every power-loss
// result built on it would be worthless.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/MemoryPlatform.h"
#include "tests/support/PowerLossPlatform.h"
#include "tests/support/TempDir.h"

namespace quillet::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

class PowerLossPlatformTest : public ::testing::Test {
  protected:
    // The root is the fixture's temporary folder, so each test starts on an empty disk. This
    // relies on `dir_` being declared before `disk_`: members are built in declaration order, and
    // `dir_.path()` must already exist here.
    PowerLossPlatformTest() : disk_(Platform::Default(), dir_.path().string()) {}

    // Uses kOpenAlways, so a missing file is created. EXPECT is used rather than ASSERT because
    // gtest's ASSERT macros only compile in functions returning void. On failure the test goes on
    // and the returned pointer is null.
    std::unique_ptr<File> Open(const std::string& name, FileAccess access = FileAccess::kReadWrite,
                               FileShare share = FileShare::kNone) {
        std::unique_ptr<File> f;
        EXPECT_EQ(disk_.OpenFile(name.c_str(), access, share, FileDisposition::kOpenAlways, &f),
                  win32::kSuccess);
        return f;
    }
    // Seeks, then writes the whole buffer in one call, so each call to this helper is exactly one
    // write in the disk's write count and one pending change. A failed ASSERT here returns only
    // from the helper, not from the calling test.
    static void WriteAt(File& f, std::uint64_t offset, const Bytes& bytes) {
        std::uint64_t reached = 0;
        ASSERT_EQ(f.Seek(offset, &reached), win32::kSuccess);
        std::uint32_t written = 0;
        ASSERT_EQ(f.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &written),
                  win32::kSuccess);
        ASSERT_EQ(written, bytes.size());
    }
    // Resolves a name the way the disk does. The image maps returned by ImageAfterLoss,
    // ImageAllKept and ImageAllLost are keyed by these full paths, not by the relative names the
    // tests pass in.
    std::string Full(const std::string& name) {
        char out[kMaxPath];
        EXPECT_EQ(disk_.GetFullPath(name.c_str(), out, sizeof out), win32::kSuccess);
        return out;
    }

    TempDir dir_;
    PowerLossPlatform disk_;
};

// Trace: 4 bytes of 0x11 at 0 and 2 bytes of 0x22 at 8 give a current image of 10 bytes, with
// zeros at 4..7. The file was created by Open and never flushed, so its durable image exists but
// is empty, and the two writes are two pending changes.
TEST_F(PowerLossPlatformTest, UnflushedWritesAreVisibleButNotDurable) {
    auto f = Open("a.qdx");
    WriteAt(*f, 0, Bytes(4, 0x11));
    WriteAt(*f, 8, Bytes(2, 0x22));  // leaves a hole of zeros
    EXPECT_EQ(*disk_.CurrentBytes("a.qdx"),
              (Bytes{0x11, 0x11, 0x11, 0x11, 0, 0, 0, 0, 0x22, 0x22}));
    EXPECT_TRUE(disk_.DurableBytes("a.qdx")->empty());
    EXPECT_EQ(disk_.Pending("a.qdx").size(), 2u);

    std::uint64_t reached = 0;
    ASSERT_EQ(f->Seek(0, &reached), win32::kSuccess);
    std::uint8_t back[16] = {};
    std::uint32_t got = 0;
    ASSERT_EQ(f->Read(back, sizeof back, &got), win32::kSuccess);
    // 16 bytes were asked for and only 10 exist, so `got` reports 10 and the call still succeeds.
    EXPECT_EQ(got, 10u);  // a short read at the end is not an error
    EXPECT_EQ(back[8], 0x22);

    // A flush turns every pending change of the file into durable bytes. PendingTotal counts
    // pending changes over all files, so it drops to zero.
    ASSERT_EQ(f->Flush(), win32::kSuccess);
    EXPECT_EQ(*disk_.DurableBytes("a.qdx"), *disk_.CurrentBytes("a.qdx"));
    EXPECT_EQ(disk_.PendingTotal(), 0u);
}

// PutFile makes 8 bytes of 0xAA durable. The two writes are pending changes 0 and 1, and any kept
// subset is replayed over the durable image in call order.
TEST_F(PowerLossPlatformTest, KeptChangesApplyInCallOrderOverTheDurableImage) {
    disk_.PutFile("a.qdx", Bytes(8, 0xAA));
    auto f = Open("a.qdx");
    WriteAt(*f, 2, Bytes(4, 0x01));  // change 0
    WriteAt(*f, 4, Bytes(4, 0x02));  // change 1 overlaps change 0 and grows the file
    const std::string path = Full("a.qdx");

    // Keeps only change `which` of this file. The choice function is called with full paths and
    // the per-file index of each pending change.
    auto only = [&](std::size_t which) {
        return disk_.ImageAfterLoss(
            [&](const std::string& p, std::size_t i) { return p == path && i == which; })[path];
    };
    EXPECT_EQ(only(0), (Bytes{0xAA, 0xAA, 1, 1, 1, 1, 0xAA, 0xAA}));
    EXPECT_EQ(only(1), (Bytes{0xAA, 0xAA, 0xAA, 0xAA, 2, 2, 2, 2}));
    EXPECT_EQ(disk_.ImageAllKept()[path], (Bytes{0xAA, 0xAA, 1, 1, 2, 2, 2, 2}));
    EXPECT_EQ(disk_.ImageAllLost()[path], Bytes(8, 0xAA));
}

// SetEndOfFile at 512 is pending change 0. The 1024 durable bytes from PutFile survive if it is
// lost.
TEST_F(PowerLossPlatformTest, TruncationIsAPendingChangeToo) {
    disk_.PutFile("a.qdx", Bytes(1024, 0x5A));
    auto f = Open("a.qdx");
    std::uint64_t reached = 0;
    ASSERT_EQ(f->Seek(512, &reached), win32::kSuccess);
    ASSERT_EQ(f->SetEndOfFile(), win32::kSuccess);
    EXPECT_EQ(disk_.CurrentBytes("a.qdx")->size(), 512u);
    EXPECT_EQ(disk_.ImageAllLost()[Full("a.qdx")].size(), 1024u);
    EXPECT_EQ(disk_.ImageAllKept()[Full("a.qdx")].size(), 512u);
    // A write after the truncation, kept without it, lands on the long image.
    WriteAt(*f, 600, Bytes(1, 7));
    const std::string path = Full("a.qdx");
    // Keeps only index 1, the write at 600, and drops the truncation. The write lands inside the
    // 1024 long durable bytes, so the size stays 1024.
    auto image = disk_.ImageAfterLoss([](const std::string&, std::size_t i) { return i == 1; });
    EXPECT_EQ(image[path].size(), 1024u);
    EXPECT_EQ(image[path][600], 7);
    // With both kept, the truncation to 512 comes first. The one-byte write at 600 then extends
    // the file to 601 bytes, zero-filling 512..599.
    EXPECT_EQ(disk_.ImageAllKept()[path].size(), 601u);
}

// After the chosen write, every later call fails, covering file handles, opens, removals and named
// mutexes, including a mutex acquired before the stop.
TEST_F(PowerLossPlatformTest, MachineStopsRightAfterTheChosenWrite) {
    std::unique_ptr<NamedMutex> held;
    // Derived from the fixture's temporary folder name, so each run gets its own mutex name.
    const std::string mutexName = "power-loss-test-" + dir_.path().filename().string();
    ASSERT_EQ(disk_.OpenNamedMutex(mutexName.c_str(), &held), win32::kSuccess);
    auto f = Open("a.qdx");
    const std::string path = Full("a.qdx");
    // Counting starts at 1: the first WriteAt below is write 1, and the machine stops right after
    // write 2.
    disk_.StopAfterWrite(2);
    WriteAt(*f, 0, Bytes(1, 1));
    EXPECT_FALSE(disk_.Stopped());
    WriteAt(*f, 1, Bytes(1, 2));  // the chosen write itself succeeds
    EXPECT_TRUE(disk_.Stopped());
    // Preset to 5 so the check below proves that the refused Write resets the count to 0.
    std::uint32_t written = 5;
    const std::uint8_t b = 3;
    EXPECT_NE(f->Write(&b, 1, &written), win32::kSuccess);
    EXPECT_EQ(written, 0u);
    EXPECT_NE(f->Flush(), win32::kSuccess);
    std::uint64_t reached = 0;
    EXPECT_NE(f->Seek(0, &reached), win32::kSuccess);
    std::unique_ptr<File> other;
    EXPECT_NE(disk_.OpenFile("b.qdx", FileAccess::kReadWrite, FileShare::kNone,
                             FileDisposition::kOpenAlways, &other),
              win32::kSuccess);
    EXPECT_NE(disk_.RemoveFile("a.qdx"), win32::kSuccess);
    std::unique_ptr<NamedMutex> mutex;
    EXPECT_NE(disk_.OpenNamedMutex(mutexName.c_str(), &mutex), win32::kSuccess);
    EXPECT_EQ(held->Wait(0), WaitResult::kFailed);
    // The refused write is not counted, so the count stays at the stop point.
    EXPECT_EQ(disk_.WriteCount(), 2u);
    // Nothing was flushed: both writes are pending and may be lost.
    EXPECT_EQ(disk_.PendingTotal(), 2u);
    EXPECT_TRUE(disk_.ImageAllLost()[path].empty());
    EXPECT_EQ(disk_.ImageAllKept()[path], (Bytes{1, 2}));
}

// The observer is called on every Flush, with the durable bytes after it and whether the flush
// counts as a header flush. In these cases that is when the last pending write before the flush
// was at offset 0.
TEST_F(PowerLossPlatformTest, FlushObserverSeesHeaderWrites) {
    std::vector<bool> headers;
    std::vector<std::size_t> sizes;
    disk_.SetFlushObserver([&](const std::string& path, const Bytes& durable, bool header) {
        EXPECT_EQ(path, Full("a.qdx"));
        headers.push_back(header);
        sizes.push_back(durable.size());
    });
    auto f = Open("a.qdx");
    WriteAt(*f, 512, Bytes(512, 1));
    ASSERT_EQ(f->Flush(), win32::kSuccess);
    WriteAt(*f, 0, Bytes(512, 2));
    ASSERT_EQ(f->Flush(), win32::kSuccess);
    // A header write followed by another write is not the end of a commit.
    WriteAt(*f, 0, Bytes(512, 3));
    WriteAt(*f, 1024, Bytes(512, 4));
    ASSERT_EQ(f->Flush(), win32::kSuccess);
    ASSERT_EQ(f->Flush(), win32::kSuccess);  // nothing pending: no header either
    // Trace: flush 1 follows a write at 512 (size 1024, no header). Flush 2 follows a write at 0
    // (header, 1024). Flush 3 follows writes at 0 then 1024 (no header, 1536). Flush 4 has nothing
    // pending and still reports, as no header.
    EXPECT_EQ(headers, (std::vector<bool>{false, true, false, false}));
    EXPECT_EQ(sizes, (std::vector<std::size_t>{1024, 1024, 1536, 1536}));
}

// Opened for read, sharing read only. Each later open is checked against this handle's access and
// share mode, and this handle against theirs.
TEST_F(PowerLossPlatformTest, ShareModesFollowTheWin32Rules) {
    auto reader = Open("a.qdx", FileAccess::kRead, FileShare::kRead);
    std::unique_ptr<File> f;
    // A writer is refused while the reader shares reading only.
    EXPECT_EQ(disk_.OpenFile("a.qdx", FileAccess::kReadWrite, FileShare::kReadWrite,
                             FileDisposition::kOpenAlways, &f),
              win32::kSharingViolation);
    // Another reader that shares reading is fine.
    EXPECT_EQ(disk_.OpenFile("a.qdx", FileAccess::kRead, FileShare::kRead,
                             FileDisposition::kOpenExisting, &f),
              win32::kSuccess);
    // Closes the second reader. The only handle left is `reader`, which the next open must still
    // respect.
    f.reset();
    // A reader that shares nothing excludes the open reader.
    EXPECT_EQ(disk_.OpenFile("a.qdx", FileAccess::kRead, FileShare::kNone,
                             FileDisposition::kOpenExisting, &f),
              win32::kSharingViolation);
    // A read-only handle cannot write.
    std::uint32_t written = 0;
    const std::uint8_t b = 1;
    // Access is enforced on the handle itself: a read-only handle's Write returns kAccessDenied,
    // not a sharing error.
    EXPECT_EQ(reader->Write(&b, 1, &written), win32::kAccessDenied);
    // Open files can be neither moved nor deleted.
    EXPECT_EQ(disk_.MoveFileTo("a.qdx", "b.qdx"), win32::kSharingViolation);
    EXPECT_EQ(disk_.RemoveFile("a.qdx"), win32::kSharingViolation);
    // Once the last handle is closed, the move succeeds and the old name no longer resolves
    // (kFileNotFound).
    reader.reset();
    EXPECT_EQ(disk_.MoveFileTo("a.qdx", "b.qdx"), win32::kSuccess);
    EXPECT_EQ(disk_.OpenFile("a.qdx", FileAccess::kRead, FileShare::kRead,
                             FileDisposition::kOpenExisting, &f),
              win32::kFileNotFound);
}

TEST_F(PowerLossPlatformTest, MovesNeverReplaceAndCopiesAreDurable) {
    disk_.PutFile("a.qdx", Bytes{1, 2, 3});
    disk_.PutFile("b.qdx", Bytes{9});
    EXPECT_EQ(disk_.MoveFileTo("a.qdx", "b.qdx"), win32::kAlreadyExists);
    EXPECT_EQ(*disk_.CurrentBytes("b.qdx"), Bytes{9});
    EXPECT_EQ(*disk_.CurrentBytes("a.qdx"), (Bytes{1, 2, 3}));
    {
        auto f = Open("a.qdx");
        WriteAt(*f, 3, Bytes{4});  // unflushed
    }
    // A copy never replaces a file.
    EXPECT_EQ(disk_.CopyFileTo("a.qdx", "b.qdx"), win32::kFileExists);
    EXPECT_EQ(*disk_.CurrentBytes("b.qdx"), Bytes{9});
    EXPECT_EQ(disk_.CopyFileTo("a.qdx", "d.qdx"), win32::kSuccess);
    // The copy holds the source's current bytes, durable; the source keeps its
    // pending write, which a power loss may still drop.
    EXPECT_EQ(*disk_.DurableBytes("d.qdx"), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(disk_.ImageAllLost()[Full("a.qdx")], (Bytes{1, 2, 3}));
    EXPECT_EQ(disk_.MoveFileTo("missing.qdx", "c.qdx"), win32::kFileNotFound);
    // The source exists but the destination folder does not, which gives kPathNotFound rather than
    // kFileNotFound.
    EXPECT_EQ(disk_.CopyFileTo("a.qdx", "nofolder/c.qdx"), win32::kPathNotFound);
}

// The prefix "RXVextra" still yields a name starting with "RXV", as in Win32 GetTempFileName,
// which uses at most three prefix characters. Each call creates a new empty file, so two calls
// give two distinct names.
TEST_F(PowerLossPlatformTest, TempNamesAreNewFilesInTheGivenFolder) {
    disk_.AddFolder("sub");
    const std::string folder = Full("sub") + "/";
    char first[kMaxPath], second[kMaxPath];
    ASSERT_EQ(disk_.MakeTempFile(folder.c_str(), "RXVextra", first), win32::kSuccess);
    ASSERT_EQ(disk_.MakeTempFile(folder.c_str(), "RXV", second), win32::kSuccess);
    EXPECT_STRNE(first, second);
    for (const char* name : {first, second}) {
        const std::string s = name;
        EXPECT_EQ(s.rfind(folder + "RXV", 0), 0u) << s;
        EXPECT_EQ(s.substr(s.size() - 4), ".TMP");
        ASSERT_TRUE(disk_.CurrentBytes(s).has_value());
        EXPECT_TRUE(disk_.CurrentBytes(s)->empty());
    }
    char out[kMaxPath];
    EXPECT_EQ(disk_.MakeTempFile((Full("nowhere") + "/").c_str(), "RXV", out),
              win32::kPathNotFound);
}

TEST_F(PowerLossPlatformTest, PathsFoldDotsAndNeedAnExistingFolder) {
    // Dots are folded as text: "x" does not exist, yet "x/.." still cancels out.
    EXPECT_EQ(Full("x/../a.qdx"), Full("a.qdx"));
    EXPECT_EQ(Full("./a.qdx"), Full(".") + "/a.qdx");
    std::unique_ptr<File> f;
    EXPECT_EQ(disk_.OpenFile("nofolder/a.qdx", FileAccess::kReadWrite, FileShare::kNone,
                             FileDisposition::kOpenAlways, &f),
              win32::kPathNotFound);
    std::uint32_t attributes = 0;
    EXPECT_EQ(disk_.GetPathAttributes("a.qdx", &attributes), win32::kFileNotFound);
    disk_.PutFile("a.qdx", {});
    ASSERT_EQ(disk_.GetPathAttributes("a.qdx", &attributes), win32::kSuccess);
    EXPECT_EQ(attributes & kFileAttributeDirectory, 0u);
    ASSERT_EQ(disk_.GetPathAttributes(Full(".").c_str(), &attributes), win32::kSuccess);
    EXPECT_NE(attributes & kFileAttributeDirectory, 0u);
    char tiny[4];
    // A 4-byte buffer cannot hold the full path, so the call fails with the code spelled as in the
    // code.
    EXPECT_EQ(disk_.GetFullPath("a.qdx", tiny, sizeof tiny), win32::kFilenameExcedRange);
    // Full paths fold the same way; a plain one is its own form.
    const std::string root = Full(".");
    EXPECT_EQ(Full(root + "//a.qdx"), Full("a.qdx"));
    EXPECT_EQ(Full(root + "/x/.././a.qdx"), Full("a.qdx"));
    EXPECT_EQ(Full(root + "/a.qdx/"), Full("a.qdx"));
    // Only "." and ".." are special. Names like "...", ".a" and "..b" are ordinary segments and
    // stay unchanged.
    EXPECT_EQ(Full(root + "/..."), root + "/...");
    EXPECT_EQ(Full(root + "/.a/..b"), root + "/.a/..b");
    EXPECT_EQ(Full(Full("a.qdx")), Full("a.qdx"));
    EXPECT_EQ(Full("/"), "/");
    // ".." at the root stays at the root.
    EXPECT_EQ(Full("/.."), "/");
}

// Write-through mode against the default one: the same calls read the same
// bytes, every change is durable at once and the flush observer reports the
// same header writes.
TEST_F(PowerLossPlatformTest, WriteThroughDiskMatchesTheCachedOneWithNothingPending) {
    TempDir otherDir;
    PowerLossPlatform through(Platform::Default(), otherDir.path().string());
    through.SetWriteThrough(true);
    // Index 0 collects the cached disk's header flags and index 1 the write-through disk's.
    std::vector<bool> headers[2];
    disk_.SetFlushObserver(
        [&](const std::string&, const Bytes&, bool h) { headers[0].push_back(h); });
    through.SetFlushObserver([&](const std::string&, const Bytes& durable, bool h) {
        headers[1].push_back(h);
        // In write-through mode, the durable bytes a flush reports are always the current bytes.
        EXPECT_EQ(durable, *through.CurrentBytes("a.qdx"));
    });
    disk_.PutFile("a.qdx", Bytes(700, 9));
    through.PutFile("a.qdx", Bytes(700, 9));
    std::unique_ptr<File> files[2];
    PowerLossPlatform* disks[2] = {&disk_, &through};
    for (int d = 0; d < 2; ++d) {
        ASSERT_EQ(disks[d]->OpenFile("a.qdx", FileAccess::kReadWrite, FileShare::kNone,
                                     FileDisposition::kOpenExisting, &files[d]),
                  win32::kSuccess);
    }
    // A linear congruential generator with a fixed seed, so every run issues the same calls. The
    // shift drops the low bits, which cycle quickly under a power-of-two modulus.
    std::uint32_t seed = 12345;
    auto next = [&seed](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    // what 9 truncates and what 8 flushes; every other value writes. what 0 forces offset 0, so
    // about one step in ten writes at offset 0, which gives the observers their header flushes.
    for (int step = 0; step < 400; ++step) {
        const std::uint32_t what = next(10);
        const std::uint64_t offset = what == 0 ? 0 : next(3000);
        const Bytes bytes(next(600), static_cast<std::uint8_t>(step));
        for (int d = 0; d < 2; ++d) {
            std::uint64_t reached = 0;
            // This seek sets the position SetEndOfFile cuts at; writes seek again inside WriteAt.
            ASSERT_EQ(files[d]->Seek(offset, &reached), win32::kSuccess);
            if (what == 9) {
                ASSERT_EQ(files[d]->SetEndOfFile(), win32::kSuccess);
            } else if (what == 8) {
                ASSERT_EQ(files[d]->Flush(), win32::kSuccess);
            } else {
                WriteAt(*files[d], offset, bytes);
            }
        }
        // Both disks get the same call each step and are compared after it, so a mismatch names
        // the step where the two diverged.
        ASSERT_EQ(*disk_.CurrentBytes("a.qdx"), *through.CurrentBytes("a.qdx")) << step;
        ASSERT_EQ(*through.DurableBytes("a.qdx"), *through.CurrentBytes("a.qdx"));
    }
    EXPECT_EQ(through.PendingTotal(), 0u);
    EXPECT_EQ(through.ImageAllLost(), through.ImageAllKept());
    EXPECT_EQ(through.WriteCount(), disk_.WriteCount());
    // About 40 flushes are expected from 400 steps. This bound makes sure the header comparison
    // below is not trivially equal.
    EXPECT_GT(headers[0].size(), 20u);
    EXPECT_EQ(headers[0], headers[1]);
    // Copies hold the current bytes in both modes.
    files[1].reset();
    ASSERT_EQ(through.CopyFileTo("a.qdx", "b.qdx"), win32::kSuccess);
    EXPECT_EQ(*through.DurableBytes("b.qdx"), *through.CurrentBytes("a.qdx"));
}

// A cleared disk is a new one, in both modes: no file, no folder but the
// root, no stop, the first temporary name again; and the memory it keeps from
// the removed files never shows their bytes in the files made after it.
TEST_F(PowerLossPlatformTest, ClearedDiskIsNewAndShowsNoOldByte) {
    // The same checks run once with the cache and once in write-through mode.
    for (const bool through : {false, true}) {
        SCOPED_TRACE(through);
        disk_.Clear();
        disk_.SetWriteThrough(through);
        char firstTemp[kMaxPath];
        ASSERT_EQ(disk_.MakeTempFile(nullptr, "RXV", firstTemp), win32::kSuccess);
        disk_.Clear();

        // Large files of non-zero bytes, made in every way a file comes about.
        const Bytes old(300 * 1024, 0x77);
        // Files of 300 KiB filled with 0x77 are made by every route: PutFile, a handle write, a
        // copy and a written temporary file. One of them is then removed, so Clear has both live
        // and removed memory to drop.
        disk_.AddFolder("sub");
        disk_.PutFile("put.qdx", old);
        {
            auto f = Open("written.qdx");
            WriteAt(*f, 0, old);
        }
        ASSERT_EQ(disk_.CopyFileTo(Full("put.qdx").c_str(), Full("copy.qdx").c_str()),
                  win32::kSuccess);
        char temp[kMaxPath];
        ASSERT_EQ(disk_.MakeTempFile(nullptr, "RXV", temp), win32::kSuccess);
        {
            std::unique_ptr<File> f;
            ASSERT_EQ(disk_.OpenFile(temp, FileAccess::kReadWrite, FileShare::kNone,
                                     FileDisposition::kOpenExisting, &f),
                      win32::kSuccess);
            WriteAt(*f, 0, old);
        }
        ASSERT_EQ(disk_.RemoveFile(Full("written.qdx").c_str()), win32::kSuccess);
        // Arms a stop one write ahead, which the Clear below must disarm.
        disk_.StopAfterWrite(disk_.WriteCount() + 1);

        disk_.Clear();
        EXPECT_TRUE(disk_.Paths().empty());
        EXPECT_EQ(disk_.WriteCount(), 0u);
        EXPECT_EQ(disk_.FlushCount(), 0u);
        EXPECT_FALSE(disk_.Stopped());
        char out[kMaxPath];
        // The folder "sub" was dropped by Clear, so a temporary file cannot be made in it.
        EXPECT_EQ(disk_.MakeTempFile((Full("sub") + "/").c_str(), "RXV", out),
                  win32::kPathNotFound);
        ASSERT_EQ(disk_.MakeTempFile(nullptr, "RXV", out), win32::kSuccess);
        EXPECT_STREQ(out, firstTemp);
        EXPECT_TRUE(disk_.CurrentBytes(out)->empty());

        // New files: whatever memory they get, unwritten bytes read as zeros,
        // and there are no bytes past what was written.
        for (const char* name : {"a.qdx", "b.qdx", "c.qdx", "d.qdx"}) {
            // Each new file is written only at 200 KiB, leaving a 204800-byte hole. Every hole
            // byte must read as zero, never the old 0x77, and the size must be exactly 204803.
            auto f = Open(name);
            WriteAt(*f, 200 * 1024, Bytes(3, 5));
            f->Flush();
            Bytes expected(200 * 1024 + 3, 0);
            std::fill(expected.end() - 3, expected.end(), 5);
            EXPECT_EQ(*disk_.CurrentBytes(name), expected) << name;
            EXPECT_EQ(*disk_.DurableBytes(name), expected) << name;
        }
        // A 10-byte PutFile must come out exactly 10 bytes long, with no tail from reused memory.
        disk_.PutFile("small.qdx", Bytes(10, 1));
        EXPECT_EQ(*disk_.CurrentBytes("small.qdx"), Bytes(10, 1));
        EXPECT_EQ(*disk_.DurableBytes("small.qdx"), Bytes(10, 1));
    }
}

// The plain in-memory platform against the write-through disk: random calls
// on the same names (relative, folded, in a folder, in none, a folder's own)
// through up to four handles each give the same results, the same bytes and
// the same files, share modes, locks and temporary names included.
TEST_F(PowerLossPlatformTest, MemoryPlatformAnswersAsTheWriteThroughDisk) {
    // The names cover a plain name, a dotted alias of it, an absolute path folding back into the
    // root, a file in a folder, a path in a missing folder, a folder itself, the root itself and a
    // name above the root.
    const char* const names[] = {"a",      "./a", "/diff/sub/../b", "sub/c", "b",
                                 "none/x", "sub", "/diff",          "../a",  "c"};
    const char* const folders[] = {nullptr, "sub/", "/diff/", "none/"};
    for (std::uint32_t run = 1; run <= 6; ++run) {
        SCOPED_TRACE(run);
        // Both platforms share the same root, so their full paths and their Paths() lists can be
        // compared directly.
        MemoryPlatform mem(Platform::Default(), "/diff");
        PowerLossPlatform through(Platform::Default(), "/diff");
        through.SetWriteThrough(true);
        mem.AddFolder("sub");
        through.AddFolder("sub");
        std::unique_ptr<File> handles[2][4];
        // Each run gets a different seed. The product wraps modulo 2^32.
        std::uint32_t seed = run * 2654435761u;
        auto next = [&seed](std::uint32_t n) {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 8) % n;
        };
        // All random values for a step are drawn before the inner loop. If they were drawn inside
        // it, the two platforms would receive different arguments.
        for (int step = 0; step < 600; ++step) {
            SCOPED_TRACE(step);
            const std::uint32_t op = next(15);
            const char* name = names[next(10)];
            const char* other = names[next(10)];
            const std::uint32_t slot = next(4);
            const std::uint64_t offset = next(3000);
            const std::uint32_t count = next(600);
            const Bytes bytes(count, static_cast<std::uint8_t>(step));
            const FileAccess access = next(2) ? FileAccess::kRead : FileAccess::kReadWrite;
            // The casts assume the first three values of each enum are valid.
            const auto share = static_cast<FileShare>(next(3));
            const auto disposition = static_cast<FileDisposition>(next(3));
            const char* folder = folders[next(4)];
            // Sizes of 1..16 are mostly too small for a full path, so the buffer-too-small result
            // is compared as often as success.
            const std::size_t outSize = 1 + next(16);
            const bool lock = next(2) != 0;
            Win32Error results[2] = {};
            std::string outputs[2];
            for (int d = 0; d < 2; ++d) {
                Platform& p = d == 0 ? static_cast<Platform&>(mem) : through;
                std::unique_ptr<File>& h = handles[d][slot];
                Win32Error& r = results[d];
                std::string& out = outputs[d];
                std::uint32_t n = 0;
                std::uint64_t reached = 0;
                // Calls that need a handle are skipped on an empty slot, and both sides record
                // kInvalidHandle. Handle slots stay in step because opens and closes are identical
                // on both sides.
                if (op >= 2 && op <= 7 && !h) {
                    r = win32::kInvalidHandle;
                    continue;
                }
                switch (op) {
                    case 0:
                        // Closes any old handle in the slot first, so it cannot cause a sharing
                        // violation against the open that replaces it.
                        h.reset();
                        r = p.OpenFile(name, access, share, disposition, &h);
                        out = h ? "open" : "none";
                        break;
                    case 1:
                        h.reset();
                        break;
                    case 2:
                        r = h->Seek(offset, &reached);
                        if (r == win32::kSuccess) r = h->Write(bytes.data(), count, &n);
                        out = std::to_string(n);
                        break;
                    case 3:
                        r = h->WriteAt(offset, bytes.data(), count, &n);
                        // An implementation may decline positional writes. That counts as success,
                        // and the byte count it left is still compared.
                        if (r == win32::kNotSupported) r = win32::kSuccess;  // not offered: fine
                        out = std::to_string(n);
                        break;
                    case 4: {
                        // One extra byte keeps `data()` usable when count is 0.
                        Bytes back(count + 1);
                        r = h->Seek(offset, &reached);
                        if (r == win32::kSuccess) r = h->Read(back.data(), count, &n);
                        out.assign(back.begin(), back.begin() + n);
                        break;
                    }
                    case 5:
                        r = h->Seek(offset, &reached);
                        if (r == win32::kSuccess) r = h->SetEndOfFile();
                        break;
                    case 6:
                        r = h->Flush();
                        if (r == win32::kSuccess) r = h->SetLastWriteTime(FileTime{1, 2});
                        break;
                    case 7:
                        // Dividing by 100 gives offsets of 0..29 and lengths of 0..5, small enough
                        // that locks from different handles often overlap.
                        r = lock ? h->LockRange(offset / 100, count / 100)
                                 : h->UnlockRange(offset / 100, count / 100);
                        break;
                    case 8:
                        r = p.CopyFileTo(name, other);
                        break;
                    case 9:
                        r = p.MoveFileTo(name, other);
                        break;
                    case 10:
                        r = p.RemoveFile(name);
                        break;
                    case 11: {
                        char temp[kMaxPath] = "";
                        r = p.MakeTempFile(folder, "RXV", temp);
                        out = temp;
                        break;
                    }
                    case 12: {
                        std::uint32_t attributes = 0;
                        r = p.GetPathAttributes(name, &attributes);
                        out = std::to_string(attributes);
                        break;
                    }
                    case 13: {
                        char full[kMaxPath] = "";
                        r = p.GetFullPath(name, full, outSize);
                        out = full;
                        break;
                    }
                    // Op 14 is the only value left.
                    default:
                        r = p.CopyAccess(name, other);
                        break;
                }
            }
            // Result codes and outputs must match. So must the set of files and every file's
            // bytes, with the plain platform's bytes compared against the write-through disk's
            // current bytes.
            ASSERT_EQ(results[0], results[1]) << "call " << op << " " << name << " " << other;
            ASSERT_EQ(outputs[0], outputs[1]) << "call " << op << " " << name;
            const std::vector<std::string> paths = mem.Paths();
            ASSERT_EQ(paths, through.Paths());
            for (const std::string& path : paths) {
                ASSERT_EQ(*mem.FileBytes(path), *through.CurrentBytes(path)) << path;
            }
        }
    }
}

TEST_F(PowerLossPlatformTest, SwitchingWriteThroughLeavesEveryFileDurable) {
    auto f = Open("a.qdx");
    WriteAt(*f, 0, Bytes(10, 1));
    ASSERT_EQ(disk_.PendingTotal(), 1u);
    // Turning write-through on makes every pending change durable at once.
    disk_.SetWriteThrough(true);  // the pending write becomes durable
    EXPECT_EQ(disk_.PendingTotal(), 0u);
    EXPECT_EQ(*disk_.DurableBytes("a.qdx"), Bytes(10, 1));
    WriteAt(*f, 10, Bytes(2, 2));
    // Turning it off leaves the 2 bytes written meanwhile durable too: 10 + 2 gives 12 bytes.
    disk_.SetWriteThrough(false);  // so does everything written meanwhile
    EXPECT_EQ(*disk_.DurableBytes("a.qdx"), *disk_.CurrentBytes("a.qdx"));
    EXPECT_EQ(disk_.DurableBytes("a.qdx")->size(), 12u);
    WriteAt(*f, 0, Bytes(1, 3));  // and the cache works again
    EXPECT_EQ(disk_.PendingTotal(), 1u);
    // The new write at 0 is pending again, so the durable byte 0 is still 1.
    EXPECT_EQ((*disk_.DurableBytes("a.qdx"))[0], 1);
}

}  // namespace
}  // namespace quillet::testing

// Pinned names: what stands at a pinned name is checked at every later call,
// the converted file replaces the chosen one without freeing its name, and
// two runs (of two users when the tests run as root) never pin one file at
// once. Another process plays the other party.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/posix/PosixPlatform.h"
#include "tests/support/TempDir.h"

namespace quillet::testing {
namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Runs `action` in a child process and waits for it: the other party.
template <typename Action>
void InAnotherProcess(Action action) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(action() ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

Win32Error WriteNew(Platform& platform, const std::string& path, const std::string& text) {
    std::unique_ptr<File> file;
    Win32Error error = platform.OpenFile(path.c_str(), FileAccess::kReadWrite, FileShare::kNone,
                                         FileDisposition::kCreateNew, &file);
    std::uint32_t written = 0;
    if (error == win32::kSuccess) {
        error = file->Write(text.data(), static_cast<std::uint32_t>(text.size()), &written);
    }
    return error;
}

// The temporary file that this run made is swapped for another file after it
// was written: giving it access, putting it in place and removing it are all
// refused, and the chosen file, the other file and the backup name stay as
// they were.
TEST(PinnedFiles, ASwappedTemporaryFileIsRefusedEverywhere) {
    TempDir dir;
    PosixPlatform platform;
    const std::string chosen = dir.File("L.qdx");
    const std::string temp = dir.File("RXV0001.TMP");
    const std::string backup = dir.File("L Backup.qdx");
    WriteText(chosen, "original");
    char resolved[kMaxPath];
    ASSERT_EQ(platform.PinFile(chosen.c_str(), resolved), win32::kSuccess);
    ASSERT_EQ(platform.PinNewFile(temp.c_str()), win32::kSuccess);
    ASSERT_EQ(WriteNew(platform, temp, "converted"), win32::kSuccess);

    InAnotherProcess([&] {
        WriteText(dir.File("planted"), "planted");
        return ::rename(dir.File("planted").c_str(), temp.c_str()) == 0;
    });
    EXPECT_EQ(platform.CopyAccess(chosen.c_str(), temp.c_str()), win32::kFileInvalid);
    bool originalAtBackup = true;
    EXPECT_EQ(platform.ReplaceKeepingBackup(chosen.c_str(), temp.c_str(), backup.c_str(),
                                            &originalAtBackup),
              win32::kFileInvalid);
    EXPECT_FALSE(originalAtBackup);
    EXPECT_EQ(platform.RemoveFile(temp.c_str()), win32::kFileInvalid);
    EXPECT_EQ(ReadAll(chosen), "original");
    EXPECT_EQ(ReadAll(temp), "planted");
    EXPECT_FALSE(std::filesystem::exists(backup));
    std::unique_ptr<File> file;
    EXPECT_EQ(platform.OpenFile(temp.c_str(), FileAccess::kRead, FileShare::kRead,
                                FileDisposition::kOpenExisting, &file),
              win32::kFileInvalid);
}

// The chosen name is given as a symlink: the pin resolves it once. When the
// file's own name is later swapped for a link to another file or for
// another file, opens and copies refuse it and create nothing; and nothing
// can be created where the pinned file was removed.
TEST(PinnedFiles, TheChosenFileIsResolvedOnceAndNothingElseIsReachedAtItsName) {
    TempDir dir;
    PosixPlatform platform;
    const std::string real = dir.File("L.qdx");
    const std::string secret = dir.File("Secret.qdx");
    WriteText(real, "chosen");
    WriteText(secret, "secret");
    ASSERT_EQ(::symlink(real.c_str(), dir.File("via-link.qdx").c_str()), 0);
    char resolved[kMaxPath];
    ASSERT_EQ(platform.PinFile(dir.File("via-link.qdx").c_str(), resolved), win32::kSuccess);
    EXPECT_EQ(std::filesystem::path(resolved), std::filesystem::canonical(real));
    std::unique_ptr<File> file;
    ASSERT_EQ(platform.OpenFile(resolved, FileAccess::kRead, FileShare::kRead,
                                FileDisposition::kOpenExisting, &file),
              win32::kSuccess);
    file.reset();

    for (const bool link : {true, false}) {
        SCOPED_TRACE(link ? "symlink" : "another file");
        InAnotherProcess([&] {
            ::unlink(resolved);
            if (link) return ::symlink(secret.c_str(), resolved) == 0;
            WriteText(resolved, "other");
            return true;
        });
        for (FileAccess access : {FileAccess::kRead, FileAccess::kReadWrite}) {
            EXPECT_EQ(platform.OpenFile(resolved, access, FileShare::kRead,
                                        FileDisposition::kOpenExisting, &file),
                      win32::kFileInvalid);
        }
        EXPECT_EQ(platform.CopyFileTo(resolved, dir.File("copy.qdx").c_str()), win32::kFileInvalid);
        EXPECT_FALSE(std::filesystem::exists(dir.File("copy.qdx")));
        EXPECT_EQ(platform.MoveFileTo(resolved, dir.File("moved.qdx").c_str()),
                  win32::kFileInvalid);
        EXPECT_EQ(ReadAll(secret), "secret");
    }
    ASSERT_EQ(::unlink(resolved), 0);
    EXPECT_EQ(platform.OpenFile(resolved, FileAccess::kReadWrite, FileShare::kNone,
                                FileDisposition::kOpenAlways, &file),
              win32::kFileInvalid);
    EXPECT_FALSE(std::filesystem::exists(resolved));
}

// The replacement takes the chosen name and the original the backup name;
// a backup name that is taken refuses the whole step with both files in place.
TEST(PinnedFiles, ReplaceKeepsTheOriginalAtTheBackupNameAndNeverReplacesABackup) {
    TempDir dir;
    PosixPlatform platform;
    const std::string chosen = dir.File("L.qdx");
    const std::string temp = dir.File("RXV0002.TMP");
    const std::string backup = dir.File("L Backup.qdx");
    WriteText(chosen, "original");
    WriteText(backup, "older backup");
    char resolved[kMaxPath];
    ASSERT_EQ(platform.PinFile(chosen.c_str(), resolved), win32::kSuccess);
    ASSERT_EQ(platform.PinNewFile(temp.c_str()), win32::kSuccess);
    ASSERT_EQ(WriteNew(platform, temp, "converted"), win32::kSuccess);
    bool originalAtBackup = true;
    EXPECT_EQ(platform.ReplaceKeepingBackup(chosen.c_str(), temp.c_str(), backup.c_str(),
                                            &originalAtBackup),
              win32::kAlreadyExists);
    EXPECT_FALSE(originalAtBackup);
    EXPECT_EQ(ReadAll(chosen), "original");
    EXPECT_EQ(ReadAll(backup), "older backup");
    EXPECT_EQ(ReadAll(temp), "converted");

    const std::string backup2 = dir.File("L Backup 2.qdx");
    ASSERT_EQ(platform.ReplaceKeepingBackup(chosen.c_str(), temp.c_str(), backup2.c_str(),
                                            &originalAtBackup),
              win32::kSuccess);
    EXPECT_EQ(ReadAll(chosen), "converted");
    EXPECT_EQ(ReadAll(backup2), "original");
    EXPECT_FALSE(std::filesystem::exists(temp));
    struct stat st;
    ASSERT_EQ(::stat(backup2.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
}

// Two processes, under two user ids when the tests run as root, pin one
// group-writable file: the second is refused while the first holds it, and
// may pin it once the first has ended.
TEST(PinnedFiles, TwoRunsUnderTwoUsersNeverPinOneFileAtOnce) {
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    const std::string shared = dir.File("Shared.qdx");
    WriteText(shared, "shared");
    ASSERT_EQ(::chmod(shared.c_str(), 0666), 0);
    const bool root = ::geteuid() == 0;
    const uid_t first = root ? 4242 : ::geteuid();
    const uid_t second = root ? 4343 : ::geteuid();

    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        if (root && (::setgroups(0, nullptr) != 0 || ::setgid(first) != 0 || ::setuid(first) != 0))
            _exit(2);
        PosixPlatform platform;
        char resolved[kMaxPath];
        const char result =
            platform.PinFile(shared.c_str(), resolved) == win32::kSuccess ? 'y' : 'n';
        if (::write(ready[1], &result, 1) != 1) _exit(3);
        ::close(release[1]);  // so that the parent's close ends the wait
        char c;
        while (::read(release[0], &c, 1) > 0) {
        }
        _exit(0);
    }
    ::close(release[0]);
    char result = 0;
    ASSERT_EQ(::read(ready[0], &result, 1), 1);
    ASSERT_EQ(result, 'y');

    auto pinAs = [&](uid_t user) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (root &&
                (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0))
                _exit(100);
            PosixPlatform platform;
            char resolved[kMaxPath];
            _exit(static_cast<int>(platform.PinFile(shared.c_str(), resolved)));
        }
        int status = 0;
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    };
    EXPECT_EQ(pinAs(second), static_cast<int>(win32::kSharingViolation));
    ::close(release[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    EXPECT_EQ(pinAs(second), static_cast<int>(win32::kSuccess));
    ::close(ready[0]);
    ::close(ready[1]);
}

}  // namespace
}  // namespace quillet::testing

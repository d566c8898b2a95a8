// The converter's flow against a scripted user interface, with the real engine
// and conversion on real files and failures injected at chosen system calls.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/Converter.h"
#include "convert/ConversionFile.h"
#include "convert/ConversionRoute.h"
#include "tests/app/ScriptedPlatform.h"
#include "tests/app/TestFiles.h"
#include "tests/support/TempDir.h"

namespace quillet {
namespace {

using testing::DataFileOptions;
using testing::FolderNames;
using testing::ReadBytes;
using testing::ScriptedPlatform;
using testing::ShownMessage;
using testing::TempDir;
using Names = std::vector<std::string>;

// The flow must show these texts word for word, double spaces included, since ExpectMessage
// compares them exactly.
constexpr char kTooOld[] =
    "This file was created with a version of Quillet that is older than Version 2.0 and "
    "cannot be converted. Use Quillet to convert this file to a newer format.";
constexpr char kOldest[] =
    "This file is already in Quillet Version 2.0 format, which is the oldest version this "
    "program can convert to. Use Quillet to convert this file to a newer format.";
constexpr char kTooNew[] =
    "This file was created with a version of Quillet that is newer than this conversion "
    "program.  Use a newer version of this program to convert this file.";
// Format 4 is asked with this text and format 5 with kConfirm5.
constexpr char kConfirm4[] =
    "OK to convert this file to Quillet Version 2.0?  The current version of Quillet is "
    "Version 4.0, so please make sure you are not converting this file twice.";
constexpr char kConfirm5[] = "OK to convert this file to Quillet Version 3.0?";
constexpr char kSuccess[] = "The file was converted successfully.";
constexpr char kBackupFailed[] = "Unable to make a backup copy of the file.";

// The text of the error box. In the tests that check both, the same code is also the run's exit
// value.
std::string ErrorText(ResultCode code) {
    return "Error " + std::to_string(code) + " occurred attempting to access the file.";
}

void ExpectMessage(const ShownMessage& m, const std::string& text, const std::string& caption,
                   MessageButtons buttons, MessageIcon icon = MessageIcon::kNone) {
    EXPECT_EQ(m.text, text);
    EXPECT_EQ(m.caption, caption);
    EXPECT_EQ(m.buttons, buttons);
    EXPECT_EQ(m.icon, icon);
}

// Checks only the last message; earlier ones, such as the question, are left to the calling test.
void ExpectErrorMessage(const ScriptedPlatform& p, ResultCode code) {
    ASSERT_FALSE(p.messages.empty());
    ExpectMessage(p.messages.back(), ErrorText(code), "<none>", MessageButtons::kOk);
}

// Reads the format version from the file through the real platform. A failed read fails the test
// through the EXPECT, but the version is still returned as left.
std::uint16_t VersionOf(const std::string& path) {
    std::uint16_t version = 0xFFFF;
    std::uint8_t signature[16];
    EXPECT_EQ(testing::ReadDataFile(Platform::Default(), path, &version, signature), 0);
    return version;
}

// Each test gets a new temporary folder. dir is declared before list, so dir.File is usable when
// list is initialised.
class ConverterFlow : public ::testing::Test {
  protected:
    // The scripted platform wraps the real one. File operations reach the disk and are recorded in
    // calls, while dialogs and messages are scripted and recorded.
    ConverterFlow() : platform(Platform::Default()) {}

    // Makes List.qdx and points the dialog at it.
    void MakeList(std::uint16_t version, bool tallyset = true) {
        // original keeps the file's bytes for later comparison. tallyset chooses whether the file
        // carries the signature that the conversion checks; the failure tests further down make
        // the file without it.
        DataFileOptions options;
        options.version = version;
        options.tallysetSignature = tallyset;
        ASSERT_EQ(testing::MakeDataFile(Platform::Default(), list, options), 0);
        original = ReadBytes(list);
        ASSERT_FALSE(original.empty());
        platform.dialogAnswer = list;
    }
    // The address of instanceToken is passed as the instance, and the dialog test checks that it
    // arrives unchanged.
    int Run() { return RunConverter(platform, &instanceToken); }

    TempDir dir;
    ScriptedPlatform platform;
    std::string list = dir.File("List.qdx");
    std::vector<std::uint8_t> original;
    int instanceToken = 0;
};

TEST_F(ConverterFlow, CancelAtTheDialogEndsQuietly) {
    // With the dialog cancelled, no message is shown, no file call is made and the run ends with
    // 0.
    platform.cancelDialog = true;
    EXPECT_EQ(Run(), 0);
    EXPECT_TRUE(platform.messages.empty());
    EXPECT_TRUE(platform.calls.empty());
    // The dialog as the program sets it up.
    EXPECT_EQ(platform.dialogCalls, 1);
    // The dialog is asked for once, with the instance given to RunConverter, a .qdx filter chosen
    // as the first one, no initial folder or name, and qdx as the default extension.
    EXPECT_EQ(platform.dialogInstance, &instanceToken);
    EXPECT_EQ(platform.dialogTitle, "Choose the file to convert");
    EXPECT_EQ(platform.dialogFilterName, "Quillet Files (*.qdx)");
    EXPECT_EQ(platform.dialogFilterPattern, "*.qdx");
    EXPECT_EQ(platform.dialogFilterIndex, 1u);
    EXPECT_EQ(platform.dialogInitialFolder, "");
    EXPECT_EQ(platform.dialogOffered, "");
    EXPECT_EQ(platform.dialogFlags, 0x804u);
    EXPECT_EQ(platform.dialogDefaultExtension, "qdx");
}

// A format version and the one message it must produce.
struct VersionRow {
    std::uint16_t version;
    const char* text;
};

class VersionTable : public ConverterFlow, public ::testing::WithParamInterface<VersionRow> {};

// Every version outside 4 and 5 ends after one message with exit 0. The file's bytes, the folder
// and the list of file calls stay as they were.
TEST_P(VersionTable, VersionsThatCannotBeConvertedGetTheirMessage) {
    MakeList(GetParam().version);
    EXPECT_EQ(Run(), 0);
    ASSERT_EQ(platform.messages.size(), 1u);
    ExpectMessage(platform.messages[0], GetParam().text, "<none>", MessageButtons::kOk);
    EXPECT_EQ(ReadBytes(list), original);
    EXPECT_EQ(FolderNames(dir.path()), Names{"List.qdx"});
    EXPECT_TRUE(platform.calls.empty());
}

// 0, 1 and 2 are too old, 3 is already the oldest target, and 6, 7, 0x8000 and 65535 count as
// newer. The last argument names each case by its version.
INSTANTIATE_TEST_SUITE_P(Rows, VersionTable,
                         ::testing::Values(VersionRow{0, kTooOld}, VersionRow{1, kTooOld},
                                           VersionRow{2, kTooOld}, VersionRow{3, kOldest},
                                           VersionRow{6, kTooNew}, VersionRow{7, kTooNew},
                                           VersionRow{0x8000, kTooNew}, VersionRow{65535, kTooNew}),
                         [](const ::testing::TestParamInfo<VersionRow>& info) {
                             return "Version" + std::to_string(info.param.version);
                         });

TEST_F(ConverterFlow, CancelAtTheQuestionChangesNothing) {
    // Runs for both convertible formats, and each asks its own question; Cancel leaves file and
    // folder untouched with no file call. messages is cleared by hand because the platform keeps
    // them across runs, and the list is removed before it is made again.
    for (std::uint16_t version : {4, 5}) {
        SCOPED_TRACE(version);
        std::filesystem::remove(list);
        platform.messages.clear();
        MakeList(version);
        platform.answers = {MessageAnswer::kCancel};
        EXPECT_EQ(Run(), 0);
        ASSERT_EQ(platform.messages.size(), 1u);
        ExpectMessage(platform.messages[0], version == 4 ? kConfirm4 : kConfirm5,
                      "Confirm Conversion", MessageButtons::kOkCancel);
        EXPECT_EQ(ReadBytes(list), original);
        EXPECT_EQ(FolderNames(dir.path()), Names{"List.qdx"});
        EXPECT_TRUE(platform.calls.empty());
    }
}

// Format 5 becomes 4. The conversion writes a temporary file, the chosen file moves to the backup
// name and the temporary file takes the chosen name, while the backup holds the original bytes.
TEST_F(ConverterFlow, Version5IsConvertedThroughATemporaryFile) {
    MakeList(5);
    EXPECT_EQ(Run(), 0);
    ASSERT_EQ(platform.messages.size(), 2u);
    ExpectMessage(platform.messages[0], kConfirm5, "Confirm Conversion", MessageButtons::kOkCancel);
    ExpectMessage(platform.messages[1], kSuccess, "Success", MessageButtons::kOk);
    EXPECT_EQ(FolderNames(dir.path()), (Names{"List Backup.qdx", "List.qdx"}));
    EXPECT_EQ(ReadBytes(dir.File("List Backup.qdx")), original);
    EXPECT_EQ(VersionOf(list), 4);

    // temp name (made and freed), then chosen -> backup, then temp -> chosen.
    ASSERT_EQ(platform.calls.size(), 4u);
    // The temporary name is asked for in the list's own folder, with the separator and the " RXV"
    // argument as recorded.
    EXPECT_EQ(platform.calls[0], "temp " + dir.path().string() + platform.Separator() + " RXV");
    // The next call removes the empty file reserved under that name. Its path, after the 7
    // characters of "remove ", is the temporary name used in the last move.
    const std::string removed = platform.calls[1];
    ASSERT_EQ(removed.rfind("remove ", 0), 0u);
    const std::string temp = removed.substr(7);
    EXPECT_EQ(platform.calls[2], "move " + list + " -> " + dir.File("List Backup.qdx"));
    EXPECT_EQ(platform.calls[3], "move " + temp + " -> " + list);
}

// Format 4 becomes 3 in the chosen file itself after one backup copy, with no rename and no
// temporary file.
TEST_F(ConverterFlow, Version4IsConvertedInPlaceAfterABackupCopy) {
    MakeList(4);
    EXPECT_EQ(Run(), 0);
    ASSERT_EQ(platform.messages.size(), 2u);
    ExpectMessage(platform.messages[0], kConfirm4, "Confirm Conversion", MessageButtons::kOkCancel);
    ExpectMessage(platform.messages[1], kSuccess, "Success", MessageButtons::kOk);
    EXPECT_EQ(FolderNames(dir.path()), (Names{"List Backup.qdx", "List.qdx"}));
    EXPECT_EQ(ReadBytes(dir.File("List Backup.qdx")), original);
    EXPECT_EQ(VersionOf(list), 3);
    EXPECT_EQ(platform.calls, Names{"copy " + list + " -> " + dir.File("List Backup.qdx")});
}

// A format 4 file whose step does not fit in one commit (here: with the free
// list lowered to 100 entries) goes the way of format 5, down to format 3: the
// backup name is found first, then the temporary name, and the file moves to
// the backup name instead of being copied. It is never written itself, so a
// read-only file is converted too, and keeps its access.
TEST_F(ConverterFlow, Version4ThatDoesNotFitOneCommitGoesThroughATemporaryFile) {
    // Lowering the free-list limit to 100 entries is what makes this format 4 step too big for one
    // commit.
    SliceLimits limits;
    limits.freeListEntries = 100;
    for (const bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly ? "read-only" : "writable");
        MakeList(4);
#ifndef _WIN32
        // On POSIX the list is made read-only for the second round; on Windows both rounds run
        // with a writable list.
        if (readOnly) {
            ASSERT_EQ(::chmod(list.c_str(), 0444), 0);
        }
#endif
        EXPECT_EQ(RunConverter(platform, &instanceToken, limits), 0);
        ASSERT_EQ(platform.messages.size(), 2u);
        ExpectMessage(platform.messages[0], kConfirm4, "Confirm Conversion",
                      MessageButtons::kOkCancel);
        ExpectMessage(platform.messages[1], kSuccess, "Success", MessageButtons::kOk);
        ASSERT_EQ(platform.calls.size(), 4u);
        EXPECT_EQ(platform.calls[0].rfind("temp ", 0), 0u);
        // The temporary name, taken from the removal call after "remove ".
        const std::string temp = platform.calls[1].substr(7);
        EXPECT_EQ(platform.calls[2], "move " + list + " -> " + dir.File("List Backup.qdx"));
        EXPECT_EQ(platform.calls[3], "move " + temp + " -> " + list);
        EXPECT_EQ(VersionOf(list), 3);
        EXPECT_EQ(ReadBytes(dir.File("List Backup.qdx")), original);
        EXPECT_EQ(FolderNames(dir.path()), (Names{"List Backup.qdx", "List.qdx"}));
#ifndef _WIN32
        struct stat converted;
        ASSERT_EQ(::stat(list.c_str(), &converted), 0);
        // The converted file has no write bits exactly when the list had none.
        EXPECT_EQ((converted.st_mode & 0222) == 0, readOnly);
        ::chmod(list.c_str(), 0644);
#endif
        // Both names are removed and the records reset so that the next round starts from an empty
        // folder; the mode was set back just before.
        std::filesystem::remove(list);
        std::filesystem::remove(dir.File("List Backup.qdx"));
        platform.messages.clear();
        platform.calls.clear();
    }
}

// The route of a format 4 file is read from its list index only after the
// user has confirmed: a file whose index cannot be read is asked about like
// any other, Cancel ends quietly, and OK shows the code of the read before
// any backup is made.
TEST_F(ConverterFlow, Format4RouteIsReadOnlyAfterTheQuestion) {
    // A format 4 list whose index cannot be read, built by hand instead of with MakeList.
    DataFileOptions options;
    options.version = 4;
    options.emptyListIndex = false;  // the AppHeader names table 0, the directory
    ASSERT_EQ(testing::MakeDataFile(Platform::Default(), list, options), 0);
    original = ReadBytes(list);
    platform.dialogAnswer = list;

    // First run: Cancel at the question, so the unreadable index is never read.
    platform.answers = {MessageAnswer::kCancel};
    EXPECT_EQ(Run(), 0);
    ASSERT_EQ(platform.messages.size(), 1u);
    ExpectMessage(platform.messages[0], kConfirm4, "Confirm Conversion", MessageButtons::kOkCancel);

    platform.messages.clear();
    // Second run, with no scripted answer left: the question is answered OK and the route's read
    // fails, and its code becomes both the exit value and the error message.
    const int code = Run();
    EXPECT_NE(code, 0);
    ASSERT_EQ(platform.messages.size(), 2u);
    ExpectMessage(platform.messages[0], kConfirm4, "Confirm Conversion", MessageButtons::kOkCancel);
    ExpectErrorMessage(platform, code);
    // The same code as the route's own read.
    ConversionRoute route = ConversionRoute::kInPlace;
    // Reading the route directly on the same file must give that same code.
    EXPECT_EQ(ChooseConversionRoute(Platform::Default(), list.c_str(), 4, &route), code);
    EXPECT_TRUE(platform.calls.empty());
    EXPECT_EQ(ReadBytes(list), original);
    EXPECT_EQ(FolderNames(dir.path()), Names{"List.qdx"});
}

// Backup and Backup 2 are taken, so the original goes to Backup 3 and the two old files keep their
// bytes.
TEST_F(ConverterFlow, NextFreeBackupNumberIsUsed) {
    MakeList(5);
    testing::WriteBytes(dir.File("List Backup.qdx"), {1, 2, 3});
    testing::WriteBytes(dir.File("List Backup 2.qdx"), {4, 5, 6});
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(ReadBytes(dir.File("List Backup 3.qdx")), original);
    EXPECT_EQ(ReadBytes(dir.File("List Backup.qdx")), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(ReadBytes(dir.File("List Backup 2.qdx")), (std::vector<std::uint8_t>{4, 5, 6}));
    EXPECT_EQ(FolderNames(dir.path()).size(), 4u);
}

TEST_F(ConverterFlow, FilesThatCannotBeReadReportTheEngineCode) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        ResultCode code;
    };
    // 1024 bytes of 0x41 make a file that is not a data file at all.
    std::vector<std::uint8_t> garbage(1024, 0x41);
    MakeList(5);
    std::vector<std::uint8_t> badChecksum = original;
    badChecksum[20] ^= 0x01;  // a banner byte: the markers stay right
    // Each case expects the engine's code both as exit value and in the single message, shown
    // before any question, with the file's bytes and the folder unchanged. An empty file and the
    // first 300 bytes of a real one both give 3.
    const Case cases[] = {
        {"not a data file", garbage, 5},
        {"bad checksum", badChecksum, 6},
        {"empty", {}, 3},
        {"short header", std::vector<std::uint8_t>(original.begin(), original.begin() + 300), 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::WriteBytes(list, c.bytes);
        platform.messages.clear();
        platform.calls.clear();
        EXPECT_EQ(Run(), c.code);
        ASSERT_EQ(platform.messages.size(), 1u);
        ExpectErrorMessage(platform, c.code);
        EXPECT_EQ(ReadBytes(list), c.bytes);
        EXPECT_EQ(FolderNames(dir.path()), Names{"List.qdx"});
    }
}

TEST_F(ConverterFlow, MissingFileIsError33AndCreatesNothing) {
    // The dialog names a file that does not exist. The run fails with 33 and the folder stays
    // empty, so the open did not create the file.
    platform.dialogAnswer = dir.File("Missing.qdx");
    EXPECT_EQ(Run(), 33);
    ASSERT_EQ(platform.messages.size(), 1u);
    ExpectErrorMessage(platform, 33);
    EXPECT_TRUE(FolderNames(dir.path()).empty());
}

TEST_F(ConverterFlow, FailedBackupCopyShowsItsMessageAndConvertsNothing) {
    MakeList(4);
    // Every backup copy fails with a full disk. The flow shows its own message with an error icon
    // after the question and still exits with 0.
    platform.copyHook = [](const char*, const char*) { return win32::kDiskFull; };
    EXPECT_EQ(Run(), 0);
    ASSERT_EQ(platform.messages.size(), 2u);
    ExpectMessage(platform.messages[1], kBackupFailed, "<none>", MessageButtons::kOk,
                  MessageIcon::kError);
    EXPECT_EQ(ReadBytes(list), original);
    EXPECT_EQ(FolderNames(dir.path()), Names{"List.qdx"});
    // The copy takes back what it made itself; the flow removes nothing.
    for (const std::string& call : platform.calls) EXPECT_NE(call.rfind("remove ", 0), 0u);
}

#ifndef _WIN32
// Another user plants a symlink at the backup name after it was found free:
// the copy fails on it, nothing is written where it points and nothing of the
// folder changes.
TEST_F(ConverterFlow, BackupNameTakenByALinkMeanwhileWritesNothingThroughIt) {
    MakeList(4);
    const std::string target = dir.File("theirs.qdx");
    // When the copy is asked for, the hook plants a link to an absent file at the destination. The
    // flow must report the failed backup, nothing may appear at the link's target and the link
    // stays.
    platform.copyHook = [&target](const char*, const char* destination) {
        return ::symlink(target.c_str(), destination) == 0 ? win32::kSuccess : win32::kGenFailure;
    };
    EXPECT_EQ(Run(), 0);
    ASSERT_EQ(platform.messages.size(), 2u);
    ExpectMessage(platform.messages[1], kBackupFailed, "<none>", MessageButtons::kOk,
                  MessageIcon::kError);
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File("List Backup.qdx")));
    EXPECT_EQ(ReadBytes(list), original);
}

// A symlink planted at the temporary name between the name and the conversion
// (pointing nowhere, or at another file of the user): the conversion refuses
// the name, the link's target is untouched and the link stays.
TEST_F(ConverterFlow, TemporaryNameTakenByALinkMeanwhileTouchesNothing) {
    const std::string mine = dir.File("Mine.txt");
    const std::string nowhere = dir.File("Nowhere.qdx");
    testing::WriteBytes(mine, {1, 2, 3});
    // Both a dangling link and a link to Mine.txt are tried, and the list is made anew for each.
    for (const std::string& target : {nowhere, mine}) {
        MakeList(5);
        std::string planted;
        // On the first attributes query of a temporary name, the hook plants the link at that
        // name. Every query is then answered from the disk as it is.
        platform.attributesHook = [&planted, &target](const char* path) {
            if (planted.empty() && testing::IsTemporaryName(path)) {
                planted = path;
                if (::symlink(target.c_str(), path) != 0) return win32::kGenFailure;
            }
            std::uint32_t attributes = 0;
            return Platform::Default().GetPathAttributes(path, &attributes);
        };
        const int code = Run();
        // The conversion refuses the name with -80, and that code is shown as the error.
        EXPECT_EQ(code, -80);
        ExpectErrorMessage(platform, -80);
        ASSERT_FALSE(planted.empty());
        EXPECT_TRUE(std::filesystem::is_symlink(planted));
        EXPECT_FALSE(std::filesystem::exists(nowhere));
        EXPECT_EQ(ReadBytes(mine), (std::vector<std::uint8_t>{1, 2, 3}));
        EXPECT_EQ(ReadBytes(list), original);
        // The only removal of the name is that of the reserved empty file,
        // before the link was planted.
        EXPECT_EQ(std::count(platform.calls.begin(), platform.calls.end(), "remove " + planted), 1);
        ::unlink(planted.c_str());
        ::unlink(list.c_str());
        platform.messages.clear();
        platform.calls.clear();
    }
}

// A list keeps its mode in both flows: the converted file and the backup get
// the list's mode (a private list stays private, a list the group or everyone
// may read stays readable; the temporary file itself is private), and a backup
// copy gets its last-write time.
TEST_F(ConverterFlow, ConvertedFileAndBackupKeepTheListsMode) {
    // Three modes times both formats. Every list is given the same access and modification times,
    // so that the backup's modification time can be checked afterwards.
    for (const ::mode_t mode : {0600, 0640, 0644}) {
        for (const std::uint16_t version : {4, 5}) {
            SCOPED_TRACE("mode " + std::to_string(mode) + " format " + std::to_string(version));
            MakeList(version);
            ASSERT_EQ(::chmod(list.c_str(), mode), 0);
            // times[1], the modification time, is 1500000000 s and 500 ns; times[0] sets the
            // access time.
            struct timespec times[2] = {{1500000000, 0}, {1500000000, 500}};
            ASSERT_EQ(::utimensat(AT_FDCWD, list.c_str(), times, 0), 0);
            EXPECT_EQ(Run(), 0);
            const std::string backup = dir.File("List Backup.qdx");
            struct stat converted;
            struct stat kept;
            // lstat is used, so a link at either name would not pass for the file.
            ASSERT_EQ(::lstat(list.c_str(), &converted), 0);
            ASSERT_EQ(::lstat(backup.c_str(), &kept), 0);
            EXPECT_EQ(converted.st_mode & 07777, mode);
            EXPECT_EQ(kept.st_mode & 07777, mode);
            EXPECT_EQ(kept.st_mtim.tv_sec, 1500000000);
            EXPECT_EQ(kept.st_mtim.tv_nsec, 500);
            EXPECT_EQ(ReadBytes(backup), original);
            ::unlink(backup.c_str());
            ::unlink(list.c_str());
            platform.messages.clear();
        }
    }
}

// A format 4 file that cannot be written is refused before any backup is made.
TEST_F(ConverterFlow, ReadOnlyVersion4FileIsRefusedBeforeTheBackupCopy) {
    // A read-only format 4 list fails with -5 before any copy or other file call.
    MakeList(4);
    ASSERT_EQ(::chmod(list.c_str(), 0444), 0);
    EXPECT_EQ(Run(), -5);
    ExpectErrorMessage(platform, -5);
    EXPECT_EQ(FolderNames(dir.path()), Names{"List.qdx"});
    EXPECT_TRUE(platform.calls.empty());
}
#endif

TEST_F(ConverterFlow, Version4ConversionFailureKeepsTheBackup) {
    // Without the signature, the in-place step fails with 38 after the backup copy. The list keeps
    // its bytes and the backup stays beside it.
    MakeList(4, /*tallyset=*/false);
    EXPECT_EQ(Run(), 38);
    ASSERT_EQ(platform.messages.size(), 2u);
    ExpectErrorMessage(platform, 38);
    EXPECT_EQ(ReadBytes(list), original);
    EXPECT_EQ(ReadBytes(dir.File("List Backup.qdx")), original);
    EXPECT_EQ(FolderNames(dir.path()), (Names{"List Backup.qdx", "List.qdx"}));
}

TEST_F(ConverterFlow, Version5ConversionFailureRemovesTheTemporaryFile) {
    // The same failure for format 5 happens in the temporary file, which is then removed, so only
    // the list is left.
    MakeList(5, /*tallyset=*/false);
    EXPECT_EQ(Run(), 38);
    ASSERT_EQ(platform.messages.size(), 2u);
    ExpectErrorMessage(platform, 38);
    EXPECT_EQ(ReadBytes(list), original);
    EXPECT_EQ(FolderNames(dir.path()), Names{"List.qdx"});
}

TEST_F(ConverterFlow, WriteFailureInTheTemporaryFileIsReported) {
    MakeList(5);
    // Writes are failed for ".tmp", aimed at the temporary file. The code is whatever that write
    // gives, so only a nonzero code is required.
    platform.failWritesTo = ".tmp";
    const int code = Run();
    EXPECT_NE(code, 0);
    ASSERT_EQ(platform.messages.size(), 2u);
    ExpectErrorMessage(platform, code);
    EXPECT_EQ(ReadBytes(list), original);
    EXPECT_EQ(FolderNames(dir.path()), Names{"List.qdx"});
}

TEST_F(ConverterFlow, NoTemporaryNameIsReported) {
    MakeList(5);
    // No temporary name can be had: access denied comes back as -5, after the question.
    platform.tempHook = [](const char*) { return win32::kAccessDenied; };
    EXPECT_EQ(Run(), -5);
    ASSERT_EQ(platform.messages.size(), 2u);
    ExpectErrorMessage(platform, -5);
    EXPECT_EQ(ReadBytes(list), original);
    EXPECT_EQ(FolderNames(dir.path()), Names{"List.qdx"});
}

TEST_F(ConverterFlow, NoBackupNameAfterTheConversionRemovesTheTemporaryFile) {
    MakeList(5);
    // Every backup name is taken; all other names are as on the disk.
    platform.attributesHook = [](const char* path) {
        if (std::string(path).find(" Backup") != std::string::npos) return win32::kSuccess;
        std::uint32_t attributes = 0;
        return Platform::Default().GetPathAttributes(path, &attributes);
    };
    // Every backup name seems taken, so the run fails with kNoBackupName.
    EXPECT_EQ(Run(), kNoBackupName);
    ExpectErrorMessage(platform, kNoBackupName);
    EXPECT_EQ(ReadBytes(list), original);
    EXPECT_EQ(FolderNames(dir.path()), Names{"List.qdx"});
    // Known before the conversion: no temporary file was ever made.
    EXPECT_TRUE(platform.calls.empty());
}

TEST_F(ConverterFlow, NoBackupNameForVersion4ConvertsNothing) {
    MakeList(4);
    // Here every path seems to exist, the list's and the backup names alike.
    platform.attributesHook = [](const char*) { return win32::kSuccess; };
    EXPECT_EQ(Run(), kNoBackupName);
    ExpectErrorMessage(platform, kNoBackupName);
    EXPECT_EQ(ReadBytes(list), original);
    EXPECT_EQ(FolderNames(dir.path()), Names{"List.qdx"});
}

// While the names change, the chosen file's mutex is held, so that no other
// opener (which could create a file under the chosen name) comes in between.
TEST_F(ConverterFlow, ChosenFilesMutexIsHeldAcrossBothRenames) {
    MakeList(5);
    // The test builds the mutex name from the list's path, with backslashes turned into slashes
    // and lower-case letters into upper case.
    std::string mutexName = list;
    for (char& c : mutexName) {
        if (c == '\\') c = '/';
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    std::vector<WaitResult> seen;
    // At each move, another thread opens the mutex and tries it without waiting. A separate thread
    // is used because the holder's own thread could acquire a mutex it already holds.
    platform.moveHook = [&](const char*, const char*) {
        std::thread other([&] {
            std::unique_ptr<NamedMutex> mutex;
            ASSERT_EQ(Platform::Default().OpenNamedMutex(mutexName.c_str(), &mutex),
                      win32::kSuccess);
            const WaitResult result = mutex->Wait(0);
            if (result == WaitResult::kAcquired) mutex->Release();
            seen.push_back(result);
        });
        other.join();
        return win32::kSuccess;
    };
    EXPECT_EQ(Run(), 0);
    // Both moves of the format 5 route found the mutex taken.
    EXPECT_EQ(seen, (std::vector<WaitResult>{WaitResult::kTimeout, WaitResult::kTimeout}));
    EXPECT_EQ(VersionOf(list), 4);
}

// A file found by the check but gone at the open is not created by the
// read-only open.
TEST_F(ConverterFlow, FileThatVanishesBeforeTheOpenIsNotCreated) {
    // Every path seems to exist, so the check passes though no list was made. The open then fails
    // with 33 and creates nothing.
    platform.dialogAnswer = list;
    platform.attributesHook = [](const char*) { return win32::kSuccess; };
    EXPECT_EQ(Run(), 33);
    ExpectErrorMessage(platform, 33);
    EXPECT_TRUE(FolderNames(dir.path()).empty());
}

TEST_F(ConverterFlow, FailedRenameOfTheChosenFileLeavesItInPlace) {
    MakeList(5);
    // Only moving the chosen file away fails, with a sharing violation that comes back as -32. The
    // temporary file goes and the list stays.
    platform.moveHook = [this](const char* from, const char*) {
        return std::string(from) == list ? win32::kSharingViolation : win32::kSuccess;
    };
    EXPECT_EQ(Run(), -32);
    ExpectErrorMessage(platform, -32);
    EXPECT_EQ(ReadBytes(list), original);
    EXPECT_EQ(FolderNames(dir.path()), Names{"List.qdx"});
}

TEST_F(ConverterFlow, FailedRenameOfTheTemporaryFilePutsTheOldFileBack) {
    MakeList(5);
    // Only the move of the temporary file fails. The run returns -5, and the backup is moved back
    // to the chosen name before the temporary file is removed.
    platform.moveHook = [](const char* from, const char*) {
        return testing::IsTemporaryName(from) ? win32::kAccessDenied : win32::kSuccess;
    };
    EXPECT_EQ(Run(), -5);
    ExpectErrorMessage(platform, -5);
    EXPECT_EQ(ReadBytes(list), original);
    EXPECT_EQ(FolderNames(dir.path()), Names{"List.qdx"});
    // chosen -> backup, temp -> chosen (fails), backup -> chosen, then the temp goes.
    ASSERT_GE(platform.calls.size(), 6u);
    // Calls 0 to 3 are the temporary name, its removal and the two moves; calls 4 and 5 are the
    // putting back and the removal of the temporary file.
    EXPECT_EQ(platform.calls[4], "move " + dir.File("List Backup.qdx") + " -> " + list);
    EXPECT_EQ(platform.calls[5].rfind("remove ", 0), 0u);
}

TEST_F(ConverterFlow, WhenPuttingBackFailsTooTheOldFileStaysAsBackup) {
    MakeList(5);
    // Every move except that of the chosen file fails, putting back included. So the original
    // survives only under the backup name, and nothing is left under the list's name.
    platform.moveHook = [this](const char* from, const char*) {
        return std::string(from) == list ? win32::kSuccess : win32::kAccessDenied;
    };
    EXPECT_EQ(Run(), -5);
    ExpectErrorMessage(platform, -5);
    EXPECT_EQ(ReadBytes(dir.File("List Backup.qdx")), original);
    EXPECT_EQ(FolderNames(dir.path()), Names{"List Backup.qdx"});
}

// ConvertFileTo, the per-file conversion of the quillet program: the same
// steps and files as the flow, no dialog and no message, and what happened
// told in its outcome instead.
TEST(ConvertFileTo, ConvertsWithoutDialogsAndTellsWhatHappened) {
    // Each case gives the start format, the signature, the target and whether the copy fails. It
    // then gives the expected code, converted and backupFailed, and the folder and version
    // afterwards.
    struct Case {
        const char* name;
        std::uint16_t version;
        bool tallyset;
        int target;
        bool failCopy;
        ResultCode code;
        bool converted;
        bool backupFailed;
        Names folder;  // afterwards
        std::uint16_t versionAfter;
    };
    // Cases already at or below the target change nothing and succeed. A format newer than the
    // converter is refused, and a failed copy leaves only the list.
    const Case cases[] = {
        {"format 5 to 3 in one run",
         5,
         true,
         3,
         false,
         0,
         true,
         false,
         {"List Backup.qdx", "List.qdx"},
         3},
        {"format 5 to 4", 5, true, 4, false, 0, true, false, {"List Backup.qdx", "List.qdx"}, 4},
        {"format 4 to 3 in place",
         4,
         true,
         3,
         false,
         0,
         true,
         false,
         {"List Backup.qdx", "List.qdx"},
         3},
        {"already at the target", 4, true, 4, false, 0, false, false, {"List.qdx"}, 4},
        {"below the target", 3, true, 4, false, 0, false, false, {"List.qdx"}, 3},
        {"newer than the converter",
         6,
         true,
         3,
         false,
         kConvertRefused,
         false,
         false,
         {"List.qdx"},
         6},
        {"backup copy fails",
         4,
         true,
         3,
         true,
         FromWin32Error(win32::kDiskFull),
         false,
         true,
         {"List.qdx"},
         4},
        {"in place fails after the backup",
         4,
         false,
         3,
         false,
         kBadAppSignature,
         false,
         false,
         {"List Backup.qdx", "List.qdx"},
         4},
        {"through a copy fails",
         5,
         false,
         3,
         false,
         kBadAppSignature,
         false,
         false,
         {"List.qdx"},
         5},
    };
    // Every case has its own folder and platform, so nothing carries over from one case to the
    // next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string list = dir.File("List.qdx");
        DataFileOptions options;
        options.version = c.version;
        options.tallysetSignature = c.tallyset;
        ASSERT_EQ(testing::MakeDataFile(Platform::Default(), list, options), 0);
        const std::vector<std::uint8_t> original = ReadBytes(list);
        ScriptedPlatform platform(Platform::Default());
        if (c.failCopy) {
            platform.copyHook = [](const char*, const char*) { return win32::kDiskFull; };
        }

        FileConversion outcome;
        EXPECT_EQ(ConvertFileTo(platform, list.c_str(), c.target, &outcome), c.code);
        // The version is known in every case, since each of these files can be read.
        EXPECT_TRUE(outcome.versionKnown);
        EXPECT_EQ(outcome.fromVersion, c.version);
        EXPECT_EQ(outcome.converted, c.converted);
        EXPECT_EQ(outcome.backupFailed, c.backupFailed);
        EXPECT_EQ(platform.dialogCalls, 0);
        EXPECT_TRUE(platform.messages.empty());
        EXPECT_EQ(FolderNames(dir.path()), c.folder);
        // The backup path is checked only when something was done or failed. It is set exactly
        // when the folder holds two names, and in that case the backup holds the original bytes.
        if (c.versionAfter != c.version || c.code != 0) {
            // The outcome names the backup exactly when one was left.
            const bool backupLeft = c.folder.size() == 2;
            EXPECT_EQ(std::string(outcome.backup),
                      backupLeft ? dir.File("List Backup.qdx") : std::string());
            if (backupLeft) {
                EXPECT_EQ(ReadBytes(dir.File("List Backup.qdx")), original);
            }
        }
        // Only files with the signature are read back for their version.
        if (c.tallyset) {
            EXPECT_EQ(VersionOf(list), c.versionAfter);
        }
        // A failure that left no backup must leave the list as it was.
        if (c.code != 0 && c.folder.size() == 1) {
            EXPECT_EQ(ReadBytes(list), original);
        }
    }
    // A file that cannot be opened: the code of the open, no version.
    TempDir dir;
    ScriptedPlatform platform(Platform::Default());
    FileConversion outcome;
    // A missing file fails at the open with kNoSuchFile, before any version is known, and nothing
    // is created.
    EXPECT_EQ(ConvertFileTo(platform, dir.File("Missing.qdx").c_str(), 3, &outcome), kNoSuchFile);
    EXPECT_FALSE(outcome.versionKnown);
    EXPECT_TRUE(FolderNames(dir.path()).empty());
}

}  // namespace
}  // namespace quillet

#pragma once
// MemoryPlatform: a Platform whose files live in memory, for running the real
// engine on a copy of a data file without touching the disk (quillet-check's
// dry run of the conversion and the compaction, the fuzzing harnesses, tests
// that need files but no folder on disk).
//
// - Files: paths are '/'-separated; a relative one is taken from the root
//   folder given at construction ("." and ".." folded, repeated separators
//   dropped), and the full path is that folded form. Files can be created
//   only in known folders: the root and those added with AddFolder. Share
//   modes, byte-range locks, and the refusal to move or remove an open file
//   follow the Win32 rules, as the real platforms do.
// - A file never grows beyond kMaxMemoryFileBytes: a write or an end of file
//   past it fails with win32::kDiskFull, as a full disk would, and nothing
//   changes.
// - Mutexes and shared blocks belong to this object alone: it never meets
//   another process. Sleeps return at once, and there are no windows and no
//   user interface.
// - Memory, text and time go to the inner platform (WrappingPlatform).
//
// It serves one thread: calls on it and on the objects it hands out are not
// synchronised with each other.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/MemoryFiles.h"
#include "platform/WrappingPlatform.h"

namespace quillet {

// 16 MiB of blocks plus one block of slack: a data file cannot name more.
constexpr std::uint64_t kMaxMemoryFileBytes = (std::uint64_t{0x8000} + 1) * 512;

class MemoryPlatform final : public WrappingPlatform {
  public:
    // `root` is the folder that relative paths are taken from ('/'-separated;
    // a root in another system's form, "C:\x", is taken as "/C:/x"). It
    // exists from the start.
    explicit MemoryPlatform(Platform& inner, std::string root = "/");
    ~MemoryPlatform() override;
    MemoryPlatform(const MemoryPlatform&) = delete;
    MemoryPlatform& operator=(const MemoryPlatform&) = delete;

    // ---- Setting up and looking ----

    // Adds a folder in which files can be created (its parent need not exist).
    void AddFolder(const std::string& path);
    // Puts a file of these bytes under `path`, replacing any file of that
    // name (handles open on the old one keep reading its bytes). The bound on
    // file sizes does not apply, and the folder need not be known.
    void PutFile(const std::string& path, std::vector<std::uint8_t> bytes);
    // The bytes of a file as a read would return them now, or null when there
    // is none of that name. Valid until the file is next changed, removed,
    // moved, replaced, or the platform cleared.
    const std::vector<std::uint8_t>* FileBytes(const std::string& path) const;
    // Full paths of all files, sorted.
    std::vector<std::string> Paths() const;
    // Makes this a new platform again: every file and every folder but the
    // root gone, temporary names counted from the start. The memory of the
    // larger files is kept for the files made next, so that a platform reused
    // for many short runs does not grow every file from nothing again. No file
    // may be open (an open one keeps its bytes but is no longer named).
    void Clear();

    // ---- Files ----
    // None of these calls reaches the file system, and each either does all
    // it says or, failing, changes no file, name or folder.

    // Opens or creates the file as the disposition says. On success *file is
    // the handle. Fails with kFileNotFound (kOpenExisting on a missing file),
    // kFileExists (kCreateNew on an existing one), kPathNotFound (a new file
    // in an unknown folder), kAccessDenied (the name of a folder) or
    // kSharingViolation (the access or share mode conflicts with a handle
    // open on the file); then *file is empty and nothing was created.
    //
    // The handle: Seek accepts any position; Read is short at the end; Write,
    // WriteAt and SetEndOfFile fail with kAccessDenied on a read-only handle
    // and kDiskFull past the bound, writing nothing; Flush and
    // SetLastWriteTime succeed on a writable handle (kAccessDenied on a
    // read-only one) and make nothing more durable, as memory is all there
    // is; LockRange fails with kLockViolation while any handle holds an
    // overlapping range; UnlockRange releases a range this handle locked
    // exactly so, else kLockViolation. Positioned calls of zero bytes do
    // nothing. Closing the handle releases its locks. The handle keeps its
    // bytes alive, so it stays usable after Clear.
    Win32Error OpenFile(const char* path, FileAccess access, FileShare share,
                        FileDisposition disposition, std::unique_ptr<File>* file) override;
    // The folded full path of `path` (see above) into `out`; kFilenameExcedRange
    // when it does not fit, terminator included, and then `out` is untouched.
    // The file need not exist.
    Win32Error GetFullPath(const char* path, char* out, std::size_t outSize) override;
    // kFileAttributeNormal for a file, kFileAttributeDirectory for a known
    // folder; kFileNotFound when nothing stands there in a known folder,
    // kPathNotFound when the folder is unknown too.
    Win32Error GetPathAttributes(const char* path, std::uint32_t* attributes) override;
    // A new file at `destination` with the source's bytes as they read now.
    // Fails with kFileNotFound (no source), kSharingViolation (the source is
    // open without read sharing), kPathNotFound (unknown folder),
    // kAccessDenied (a folder's name) or kFileExists (the name is taken,
    // which is never overwritten); then nothing was created and the source is
    // unchanged.
    Win32Error CopyFileTo(const char* source, const char* destination) override;
    // Files in memory have no permissions: succeeds when both files exist,
    // kFileNotFound otherwise. Changes nothing.
    Win32Error CopyAccess(const char* source, const char* destination) override;
    // Renames a file. Fails with kFileNotFound (no such file), kAlreadyExists
    // (anything stands at `to`, never replaced), kPathNotFound (unknown
    // folder) or kSharingViolation (the file is open); then both names are
    // as they were.
    Win32Error MoveFileTo(const char* from, const char* to) override;
    // Removes a file. Fails with kFileNotFound (kPathNotFound when the folder
    // is unknown too) or kSharingViolation while a handle is open on it; then
    // the file is as it was.
    Win32Error RemoveFile(const char* path) override;
    // Creates the empty file "<folder><prefix>X.TMP" (X one to four
    // hexadecimal digits, counted up from 1 over the life of this object or
    // since Clear, names in use skipped; prefix cut to three bytes) and writes
    // that name, as `folder` gave it, to `out`. An empty or null folder means
    // the root. Fails with kPathNotFound (unknown folder), kFilenameExcedRange
    // (the name would not fit in kMaxPath bytes) or kFileExists (every number
    // is in use); then nothing was created and `out` is untouched.
    Win32Error MakeTempFile(const char* folder, const char* prefix, char* out) override;
    // '/'.
    char Separator() const override;

    // ---- Synchronisation and sharing ----

    // A mutex of the caller's handle alone, recursive as the real one: every
    // wait succeeds at once (kAcquired), each release gives up one wait and a
    // release without a wait left fails with ERROR_NOT_OWNER (288). Never
    // fails to open.
    Win32Error OpenNamedMutex(const char* name, std::unique_ptr<NamedMutex>* mutex) override;
    // A block of zeros of the caller's handle alone; *existed is false. Never
    // fails.
    Win32Error OpenSharedBlock(const char* name, bool* existed,
                               std::unique_ptr<SharedBlock>* block) override;
    // Returns at once: nothing else runs that could be waited for.
    void SleepMs(std::uint32_t milliseconds) override;

    // ---- Windows and user interface: there are none ----

    // False for every handle.
    bool IsWindow(std::uint32_t handle) override;
    // Fails with kInvalidWindowHandle, posting nothing.
    Win32Error PostWindowMessage(std::uint32_t handle, std::uint32_t message) override;
    // Fails with kNotSupported; *listener is left empty.
    Win32Error CreateWindowListener(std::unique_ptr<WindowListener>* listener) override;
    // Cancelled: returns false, `path` untouched.
    bool ShowOpenFileDialog(const OpenFileDialog& dialog, char* path) override;
    // Answers kCancel, showing nothing.
    MessageAnswer ShowMessageBox(const char* text, const char* caption, MessageButtons buttons,
                                 MessageIcon icon) override;

    struct Node;

  private:
    class MemoryFile;

    // A node for a new file; its bytes reuse the memory of a removed file
    // when there is some.
    std::shared_ptr<Node> NewNode();
    // Keeps the memory of a file that goes away (a large one, and only when
    // no handle still holds its node).
    void Recycle(std::shared_ptr<Node>& node);

    MemoryNames names_;
    std::map<std::string, std::shared_ptr<Node>> files_;
    std::uint32_t tempCounter_ = 0;
    SpareBytes spare_;
};

}  // namespace quillet

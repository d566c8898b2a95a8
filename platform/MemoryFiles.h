#pragma once
// The parts of a file system in memory that every in-memory platform shares
// (MemoryPlatform, and the power-loss disk of the tests): how paths fold into
// full names, the folders in which files can be created, the share-mode rules
// and byte-range locks of the handles open on one file, and the memory kept
// from removed files for the files made next.
//
// Paths are '/'-separated. A relative path is taken from the root folder;
// "." and ".." parts are folded and repeated or trailing separators dropped,
// so that one file has one full name.
//
// None of these classes synchronises: the platform that owns them does, when
// it needs to.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace quillet {

class OpenHandles;

// The full names of a file system in memory and its known folders, and the
// answers of the file calls that depend on them. The checks take the open
// handles of the file at a name, or null when no file stands there, and
// answer in the order the Win32 calls do; on kSuccess the caller does the
// call's work.
class MemoryNames {
  public:
    // `root` is the folder that relative paths are taken from; it exists. A
    // root in another system's form ("C:\x") becomes "/C:/x".
    explicit MemoryNames(std::string root);

    const std::string& Root() const { return root_; }
    // The folded full path of `path`.
    std::string Fold(const std::string& path) const;
    // The folder of a folded full path ("/" for a file in the top folder).
    static std::string FolderOf(const std::string& fullPath);
    // Whether a folded full path names a known folder.
    bool IsFolder(const std::string& fullPath) const;
    // Adds a folder in which files can be created (its parent need not exist).
    void AddFolder(const std::string& path);
    // Forgets every folder but the root.
    void ClearFolders();

    // The folded full path of `path` into `out`; kFilenameExcedRange when it
    // does not fit, terminator included, and then `out` is untouched.
    Win32Error FullPath(const char* path, char* out, std::size_t outSize) const;
    // What stands at a folded full path: kFileAttributeDirectory for a known
    // folder, kFileAttributeNormal for a file; kFileNotFound when nothing
    // stands there in a known folder, kPathNotFound when the folder is
    // unknown too.
    Win32Error Attributes(const std::string& full, bool isFile, std::uint32_t* attributes) const;
    // Opening the file at `full` (`file` its handles): kAccessDenied (a
    // folder's name), kFileNotFound (kOpenExisting, no file), kPathNotFound
    // (a new file in an unknown folder), kFileExists (kCreateNew, a file) or
    // kSharingViolation. On kSuccess with `file` null, the caller creates it.
    Win32Error CheckOpen(const std::string& full, const OpenHandles* file, FileAccess access,
                         FileShare share, FileDisposition disposition) const;
    // Copying `source` to a new file at `to` (`toTaken`: a file stands
    // there): kFileNotFound, kSharingViolation (the source is open without
    // read sharing), kPathNotFound (unknown folder), kAccessDenied (a
    // folder's name) or kFileExists (never overwritten).
    Win32Error CheckCopy(const OpenHandles* source, const std::string& to, bool toTaken) const;
    // Renaming `source` to `to`: kFileNotFound, kAlreadyExists (a file or
    // folder stands at `to`), kPathNotFound (unknown folder) or
    // kSharingViolation (the file is open).
    Win32Error CheckMove(const OpenHandles* source, const std::string& to, bool toTaken) const;
    // Removing the file at `full`: kFileNotFound (kPathNotFound when its
    // folder is unknown too) or kSharingViolation (the file is open).
    Win32Error CheckRemove(const std::string& full, const OpenHandles* file) const;

    // Picks a free temporary name "<dir><prefix>X.TMP" (X one to four
    // hexadecimal digits, counted up from *counter + 1 and wrapping, names for
    // which `taken` is true skipped; prefix cut to three bytes). On success
    // *name is the name as `dir` gave it and *full its folded form; the caller
    // creates the file. Fails with kPathNotFound (`dir` is no known folder),
    // kFilenameExcedRange (the name would not fit in kMaxPath bytes) or
    // kFileExists (every number is taken).
    Win32Error TempName(const std::string& dir, const char* prefix, std::uint32_t* counter,
                        const std::function<bool(const std::string& full)>& taken,
                        std::string* name, std::string* full) const;

  private:
    std::string root_;
    std::vector<std::string> folders_;
};

// How one handle was opened.
struct OpenHandle {
    FileAccess access;
    FileShare share;
};

// Whether a handle of this access may write.
inline bool Writes(FileAccess access) {
    return access == FileAccess::kReadWrite;
}

// The handles open on one file and the byte ranges they lock, with the Win32
// rules for both. A handle is known by its address from Add to Remove.
class OpenHandles {
  public:
    // kSuccess when a new handle of this access and share mode may join the
    // open ones, else kSharingViolation.
    Win32Error Admit(FileAccess access, FileShare share) const;
    // Whether every open handle lets others read (what copying the file needs).
    bool ShareRead() const;
    bool Empty() const { return handles_.empty(); }

    void Add(const OpenHandle* handle);
    // Forgets the handle and releases every range it locked.
    void Remove(const OpenHandle* handle);

    // Locks [offset, offset + length) for `owner`: kLockViolation while any
    // handle holds an overlapping range.
    Win32Error Lock(const OpenHandle* owner, std::uint64_t offset, std::uint64_t length);
    // Releases a range `owner` locked exactly so, else kLockViolation.
    Win32Error Unlock(const OpenHandle* owner, std::uint64_t offset, std::uint64_t length);

  private:
    struct Range {
        const OpenHandle* owner;
        std::uint64_t offset;
        std::uint64_t length;
    };
    std::vector<const OpenHandle*> handles_;
    std::vector<Range> locks_;
};

// The memory of removed files, kept for new ones: files smaller than
// kRecycledBytes come cheaply from the allocator anyway, and a few are enough
// for the files one run makes (its input, a copy, a temporary file, a backup).
class SpareBytes {
  public:
    static constexpr std::size_t kRecycledBytes = 64 * 1024;
    static constexpr std::size_t kSpareFiles = 4;

    // Gives `bytes` (empty) the memory of a spare one when there is one.
    void TakeInto(std::vector<std::uint8_t>& bytes);
    // Keeps the memory of `bytes` when it is large, keeping the largest ones
    // when there are enough already; `bytes` may be left empty.
    void Keep(std::vector<std::uint8_t>& bytes);

  private:
    std::vector<std::vector<std::uint8_t>> spare_;  // empty, with their capacity
};

}  // namespace quillet

// Names, folders, share modes, byte-range locks and spare memory of the file
// systems in memory.

#include "platform/MemoryFiles.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace quillet {

namespace {

// Every handle is taken to read, so a share mode lets other handles in only when it includes
// reading; kReadWrite is the one mode that also lets them write.
bool AllowsRead(FileShare s) {
    return s == FileShare::kRead || s == FileShare::kReadWrite;
}
bool AllowsWrite(FileShare s) {
    return s == FileShare::kReadWrite;
}
// Half-open ranges [a, a + alen) and [b, b + blen) share a byte when each starts before the other
// ends: [0, 10) and [5, 10) overlap, while [0, 10) and [10, 15) only touch, since 10 < 10 fails.
bool Overlaps(std::uint64_t a, std::uint64_t alen, std::uint64_t b, std::uint64_t blen) {
    return a < b + blen && b < a + alen;
}

}  // namespace

MemoryNames::MemoryNames(std::string root) : root_(std::move(root)) {
    std::replace(root_.begin(), root_.end(), '\\', '/');
    if (root_.empty() || root_[0] != '/') root_ = "/" + root_;
    // Absolute now, so folding does not look at the root it is making.
    root_ = Fold(root_);
    // The root is the first known folder, and ClearFolders keeps it, so a relative name always has
    // a folder to be created in.
    folders_.push_back(root_);
}

std::string MemoryNames::Fold(const std::string& path) const {
    // Most paths are already full and plain: no empty, "." or ".." part and no
    // trailing separator. They are their own folded form.
    bool plain = path.size() > 1 && path[0] == '/' && path.back() != '/';
    // Each '/' starts a part that runs to the next '/' or the end; "/a//b" has an empty part and
    // "/a/./b" a "." part, and either sends the path through the full fold below.
    for (std::size_t i = 0; plain && i < path.size(); ++i) {
        if (path[i] != '/') continue;
        const std::size_t next = path.find('/', i + 1);
        const std::size_t len = (next == std::string::npos ? path.size() : next) - i - 1;
        const char* part = path.c_str() + i + 1;
        if (len == 0 || (len == 1 && part[0] == '.') ||
            (len == 2 && part[0] == '.' && part[1] == '.')) {
            plain = false;
        }
    }
    if (plain) return path;
    // A relative path is joined to the root: with root "/r", "x/../y" becomes "/r/x/../y" and
    // folds to "/r/y".
    const std::string full = (!path.empty() && path[0] == '/') ? path : root_ + "/" + path;
    std::vector<std::string> parts;
    std::size_t i = 0;
    // The <= lets the last part, after the final '/', be read; i reaching full.size() + 1 ends the
    // loop.
    while (i <= full.size()) {
        std::size_t j = full.find('/', i);
        if (j == std::string::npos) j = full.size();
        std::string part = full.substr(i, j - i);
        if (part == "..") {
            // A ".." at the top stays at the top: "/../a" folds to "/a".
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(std::move(part));
        }
        i = j + 1;
    }
    std::string out;
    for (const auto& p : parts) out += "/" + p;
    // When every part is gone, as in "/." or "/a/..", the result is the top folder "/".
    return out.empty() ? "/" : out;
}

std::string MemoryNames::FolderOf(const std::string& fullPath) {
    const std::size_t slash = fullPath.rfind('/');
    // "/x" has its slash at 0 and so lies in "/"; a name with no slash at all is also given "/".
    if (slash == 0 || slash == std::string::npos) return "/";
    return fullPath.substr(0, slash);
}

bool MemoryNames::IsFolder(const std::string& fullPath) const {
    return std::find(folders_.begin(), folders_.end(), fullPath) != folders_.end();
}

void MemoryNames::AddFolder(const std::string& path) {
    const std::string full = Fold(path);
    // folders_ is searched linearly, and each folded name is added only once.
    if (!IsFolder(full)) folders_.push_back(full);
}

void MemoryNames::ClearFolders() {
    folders_.assign(1, root_);
}

Win32Error MemoryNames::FullPath(const char* path, char* out, std::size_t outSize) const {
    const std::string full = Fold(path);
    // The + 1 counts the terminator: a 5-byte path needs an outSize of at least 6.
    if (full.size() + 1 > outSize) return win32::kFilenameExcedRange;
    std::memcpy(out, full.c_str(), full.size() + 1);
    return win32::kSuccess;
}

Win32Error MemoryNames::Attributes(const std::string& full, bool isFile,
                                   std::uint32_t* attributes) const {
    if (IsFolder(full)) {
        *attributes = kFileAttributeDirectory;
        return win32::kSuccess;
    }
    if (isFile) {
        *attributes = kFileAttributeNormal;
        return win32::kSuccess;
    }
    // Neither a folder nor a file stands there, so the answer depends on whether its parent folder
    // is known.
    return IsFolder(FolderOf(full)) ? win32::kFileNotFound : win32::kPathNotFound;
}

Win32Error MemoryNames::CheckOpen(const std::string& full, const OpenHandles* file,
                                  FileAccess access, FileShare share,
                                  FileDisposition disposition) const {
    if (file == nullptr) {
        // A folder's name is refused before the disposition is looked at, so opening a folder with
        // kOpenExisting answers kAccessDenied, not kFileNotFound.
        if (IsFolder(full)) return win32::kAccessDenied;
        if (disposition == FileDisposition::kOpenExisting) return win32::kFileNotFound;
        if (!IsFolder(FolderOf(full))) return win32::kPathNotFound;
        return win32::kSuccess;
    }
    // kCreateNew on an existing file fails before sharing is checked, so kFileExists wins over
    // kSharingViolation.
    if (disposition == FileDisposition::kCreateNew) return win32::kFileExists;
    return file->Admit(access, share);
}

Win32Error MemoryNames::CheckCopy(const OpenHandles* source, const std::string& to,
                                  bool toTaken) const {
    if (source == nullptr) return win32::kFileNotFound;
    if (!source->ShareRead()) return win32::kSharingViolation;
    if (!IsFolder(FolderOf(to))) return win32::kPathNotFound;
    if (IsFolder(to)) return win32::kAccessDenied;
    // Fail-if-exists: a name that is taken is never overwritten.
    if (toTaken) return win32::kFileExists;
    return win32::kSuccess;
}

Win32Error MemoryNames::CheckMove(const OpenHandles* source, const std::string& to,
                                  bool toTaken) const {
    if (source == nullptr) return win32::kFileNotFound;
    // A taken name is checked before the target's folder here, where CheckCopy checks the folder
    // first.
    if (toTaken || IsFolder(to)) return win32::kAlreadyExists;
    if (!IsFolder(FolderOf(to))) return win32::kPathNotFound;
    if (!source->Empty()) return win32::kSharingViolation;
    return win32::kSuccess;
}

Win32Error MemoryNames::CheckRemove(const std::string& full, const OpenHandles* file) const {
    if (file == nullptr) {
        return IsFolder(FolderOf(full)) ? win32::kFileNotFound : win32::kPathNotFound;
    }
    if (!file->Empty()) return win32::kSharingViolation;
    return win32::kSuccess;
}

Win32Error MemoryNames::TempName(const std::string& dir, const char* prefix, std::uint32_t* counter,
                                 const std::function<bool(const std::string& full)>& taken,
                                 std::string* name, std::string* full) const {
    if (!IsFolder(Fold(dir))) return win32::kPathNotFound;
    // A null prefix means no prefix.
    std::string pre(prefix ? prefix : "");
    if (pre.size() > 3) pre.resize(3);
    // Every number is tried once at most: a walk bounded by the names there are.
    for (std::uint32_t tries = 0; tries < 0xffff; ++tries) {
        *counter = (*counter % 0xffff) + 1;
        char hex[8];
        std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(*counter));
        std::string candidate = dir;
        // A separator is added only when dir lacks one, so "/t" and "/t/" both give "/t/" followed
        // by prefix and digits.
        if (!candidate.empty() && candidate.back() != '/') candidate += '/';
        candidate += pre + hex + ".TMP";
        std::string folded = Fold(candidate);
        if (taken(folded)) continue;
        // The length limit is checked only on a free name, and against the name as given rather
        // than its folded form.
        if (candidate.size() + 1 > kMaxPath) return win32::kFilenameExcedRange;
        *name = std::move(candidate);
        *full = std::move(folded);
        return win32::kSuccess;
    }
    return win32::kFileExists;
}

Win32Error OpenHandles::Admit(FileAccess access, FileShare share) const {
    for (const OpenHandle* h : handles_) {
        // For each open handle, both sides are tested: each must share what the other does.
        // Example: an open kReadWrite handle shared kRead and a new kRead handle shared kRead pass
        // the first three tests, but the open handle writes and the new share mode forbids
        // writing, so kSharingViolation.
        if (!AllowsRead(h->share)) return win32::kSharingViolation;
        if (Writes(access) && !AllowsWrite(h->share)) return win32::kSharingViolation;
        if (!AllowsRead(share)) return win32::kSharingViolation;
        if (Writes(h->access) && !AllowsWrite(share)) return win32::kSharingViolation;
    }
    return win32::kSuccess;
}

bool OpenHandles::ShareRead() const {
    // With no handles open, all_of gives true.
    return std::all_of(handles_.begin(), handles_.end(),
                       [](const OpenHandle* h) { return AllowsRead(h->share); });
}

void OpenHandles::Add(const OpenHandle* handle) {
    handles_.push_back(handle);
}

void OpenHandles::Remove(const OpenHandle* handle) {
    handles_.erase(std::remove(handles_.begin(), handles_.end(), handle), handles_.end());
    // Dropping the handle's locks with it means a closed handle leaves no range locked.
    locks_.erase(std::remove_if(locks_.begin(), locks_.end(),
                                [handle](const Range& l) { return l.owner == handle; }),
                 locks_.end());
}

Win32Error OpenHandles::Lock(const OpenHandle* owner, std::uint64_t offset, std::uint64_t length) {
    for (const auto& l : locks_) {
        // An overlap with any owner, the caller included, refuses the lock; ranges are never
        // merged or split.
        if (Overlaps(l.offset, l.length, offset, length)) return win32::kLockViolation;
    }
    locks_.push_back({owner, offset, length});
    return win32::kSuccess;
}

Win32Error OpenHandles::Unlock(const OpenHandle* owner, std::uint64_t offset,
                               std::uint64_t length) {
    for (auto it = locks_.begin(); it != locks_.end(); ++it) {
        // Only an exact match of owner, offset and length releases: unlocking [0, 20) does not
        // free locks taken as [0, 10) and [10, 20).
        if (it->owner == owner && it->offset == offset && it->length == length) {
            locks_.erase(it);
            return win32::kSuccess;
        }
    }
    return win32::kLockViolation;  // ERROR_NOT_LOCKED is 158; no such range
}

void SpareBytes::TakeInto(std::vector<std::uint8_t>& bytes) {
    if (spare_.empty()) return;
    // Takes the most recently kept buffer; clear() empties it but keeps its capacity.
    bytes = std::move(spare_.back());
    spare_.pop_back();
    bytes.clear();
}

void SpareBytes::Keep(std::vector<std::uint8_t>& bytes) {
    // Small buffers are left untouched and freed as usual by their owner.
    if (bytes.capacity() < kRecycledBytes) return;
    if (spare_.size() < kSpareFiles) {
        spare_.push_back(std::move(bytes));
        return;
    }
    // Keep the largest ones.
    auto smallest =
        std::min_element(spare_.begin(), spare_.end(),
                         [](const auto& a, const auto& b) { return a.capacity() < b.capacity(); });
    // When every kept buffer is at least as large, `bytes` is left as it was.
    if (smallest->capacity() < bytes.capacity()) *smallest = std::move(bytes);
}

}  // namespace quillet

// Files, mutexes and shared blocks in memory.

#include "platform/MemoryPlatform.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace quillet {

namespace {

struct OpenHandle {
    FileAccess access;
    FileShare share;
};

bool AllowsRead(FileShare s) {
    return s == FileShare::kRead || s == FileShare::kReadWrite;
}
bool AllowsWrite(FileShare s) {
    return s == FileShare::kReadWrite;
}
bool Writes(FileAccess a) {
    return a == FileAccess::kReadWrite;
}
bool Overlaps(std::uint64_t a, std::uint64_t alen, std::uint64_t b, std::uint64_t blen) {
    return a < b + blen && b < a + alen;
}
// Whether [position, position + count) ends within the bound.
bool WithinBound(std::uint64_t position, std::uint64_t count) {
    return position <= kMaxMemoryFileBytes && count <= kMaxMemoryFileBytes - position;
}

// The memory of removed files kept for new ones: files smaller than this come
// cheaply from the allocator anyway, and a few are enough for the files one
// run makes (its input, a copy, a temporary file, a backup).
constexpr std::size_t kRecycledBytes = 64 * 1024;
constexpr std::size_t kSpareFiles = 4;

// A recursive mutex of one handle: every wait succeeds, a release without a
// wait fails as ReleaseMutex does.
class LocalMutex final : public NamedMutex {
  public:
    WaitResult Wait(std::uint32_t) override {
        ++depth_;
        return WaitResult::kAcquired;
    }
    Win32Error Release() override {
        if (depth_ == 0) return 288;  // ERROR_NOT_OWNER
        --depth_;
        return win32::kSuccess;
    }

  private:
    std::uint64_t depth_ = 0;
};

// A shared block nobody else sees: zeros when opened.
class LocalBlock final : public SharedBlock {
  public:
    std::uint8_t* Data() override { return bytes_; }

  private:
    std::uint8_t bytes_[kSize] = {};
};

}  // namespace

struct MemoryPlatform::Node {
    std::vector<std::uint8_t> bytes;
    std::vector<const OpenHandle*> handles;
    struct Lock {
        const OpenHandle* owner;
        std::uint64_t offset;
        std::uint64_t length;
    };
    std::vector<Lock> locks;
    FileTime lastWrite;
};

// An open handle on a node. It keeps the node alive; the platform refuses to
// move or remove a node while any handle is open, as Win32 does.
class MemoryPlatform::MemoryFile final : public File {
  public:
    MemoryFile(std::shared_ptr<Node> node, FileAccess access, FileShare share)
        : node_(std::move(node)), handle_{access, share} {
        node_->handles.push_back(&handle_);
    }
    ~MemoryFile() override {
        auto& hs = node_->handles;
        hs.erase(std::remove(hs.begin(), hs.end(), &handle_), hs.end());
        auto& ls = node_->locks;
        ls.erase(std::remove_if(ls.begin(), ls.end(),
                                [this](const Node::Lock& l) { return l.owner == &handle_; }),
                 ls.end());
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    Win32Error Seek(std::uint64_t offset, std::uint64_t* reached) override {
        position_ = offset;
        *reached = offset;
        return win32::kSuccess;
    }

    Win32Error Read(void* buffer, std::uint32_t count, std::uint32_t* got) override {
        *got = 0;
        const auto& bytes = node_->bytes;
        if (position_ >= bytes.size()) return win32::kSuccess;
        const auto n =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(count, bytes.size() - position_));
        if (n != 0) std::memcpy(buffer, bytes.data() + position_, n);
        position_ += n;
        *got = n;
        return win32::kSuccess;
    }

    Win32Error Write(const void* buffer, std::uint32_t count, std::uint32_t* written) override {
        *written = 0;
        if (!Writes(handle_.access)) return win32::kAccessDenied;
        if (!WithinBound(position_, count)) return win32::kDiskFull;
        auto& bytes = node_->bytes;
        const auto end = static_cast<std::size_t>(position_ + count);
        if (bytes.size() < end) bytes.resize(end, 0);
        if (count != 0) std::memcpy(bytes.data() + position_, buffer, count);
        position_ = end;
        *written = count;
        return win32::kSuccess;
    }

    Win32Error ReadAt(std::uint64_t offset, void* buffer, std::uint32_t count,
                      std::uint32_t* got) override {
        *got = 0;
        if (count == 0) return win32::kSuccess;
        position_ = offset;
        return Read(buffer, count, got);
    }

    Win32Error WriteAt(std::uint64_t offset, const void* buffer, std::uint32_t count,
                       std::uint32_t* written) override {
        *written = 0;
        if (!Writes(handle_.access)) return win32::kAccessDenied;
        if (count == 0) return win32::kSuccess;
        position_ = offset;
        return Write(buffer, count, written);
    }

    Win32Error SetEndOfFile() override {
        if (!Writes(handle_.access)) return win32::kAccessDenied;
        if (!WithinBound(position_, 0)) return win32::kDiskFull;
        node_->bytes.resize(static_cast<std::size_t>(position_), 0);
        return win32::kSuccess;
    }

    Win32Error Flush() override {
        return Writes(handle_.access) ? win32::kSuccess : win32::kAccessDenied;
    }

    Win32Error SetLastWriteTime(const FileTime& time) override {
        if (!Writes(handle_.access)) return win32::kAccessDenied;
        node_->lastWrite = time;
        return win32::kSuccess;
    }

    Win32Error LockRange(std::uint64_t offset, std::uint64_t length) override {
        for (const auto& l : node_->locks) {
            if (Overlaps(l.offset, l.length, offset, length)) return win32::kLockViolation;
        }
        node_->locks.push_back({&handle_, offset, length});
        return win32::kSuccess;
    }

    Win32Error UnlockRange(std::uint64_t offset, std::uint64_t length) override {
        auto& ls = node_->locks;
        for (auto it = ls.begin(); it != ls.end(); ++it) {
            if (it->owner == &handle_ && it->offset == offset && it->length == length) {
                ls.erase(it);
                return win32::kSuccess;
            }
        }
        return win32::kLockViolation;
    }

  private:
    std::shared_ptr<Node> node_;
    OpenHandle handle_;
    std::uint64_t position_ = 0;
};

MemoryPlatform::MemoryPlatform(Platform& inner, std::string root)
    : WrappingPlatform(inner), root_(std::move(root)) {
    std::replace(root_.begin(), root_.end(), '\\', '/');
    if (root_.empty() || root_[0] != '/') root_ = "/" + root_;
    root_ = Normalize(root_);
    folders_.push_back(root_);
}

MemoryPlatform::~MemoryPlatform() = default;

std::string MemoryPlatform::Normalize(const std::string& path) const {
    // Most paths are already full and plain: no empty, "." or ".." part and no
    // trailing separator. They are their own folded form.
    bool plain = path.size() > 1 && path[0] == '/' && path.back() != '/';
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
    const std::string full = (!path.empty() && path[0] == '/') ? path : root_ + "/" + path;
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i <= full.size()) {
        std::size_t j = full.find('/', i);
        if (j == std::string::npos) j = full.size();
        std::string part = full.substr(i, j - i);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(std::move(part));
        }
        i = j + 1;
    }
    std::string out;
    for (const auto& p : parts) out += "/" + p;
    return out.empty() ? "/" : out;
}

namespace {

std::string FolderOf(const std::string& fullPath) {
    const std::size_t slash = fullPath.rfind('/');
    if (slash == 0 || slash == std::string::npos) return "/";
    return fullPath.substr(0, slash);
}

}  // namespace

bool MemoryPlatform::FolderExists(const std::string& fullPath) const {
    return std::find(folders_.begin(), folders_.end(), fullPath) != folders_.end();
}

std::shared_ptr<MemoryPlatform::Node> MemoryPlatform::NewNode() {
    auto node = std::make_shared<Node>();
    if (!spare_.empty()) {
        node->bytes = std::move(spare_.back());
        spare_.pop_back();
        node->bytes.clear();
    }
    return node;
}

void MemoryPlatform::Recycle(std::shared_ptr<Node>& node) {
    if (node.use_count() != 1 || node->bytes.capacity() < kRecycledBytes) return;
    if (spare_.size() < kSpareFiles) {
        spare_.push_back(std::move(node->bytes));
        return;
    }
    // Keep the largest ones.
    auto smallest =
        std::min_element(spare_.begin(), spare_.end(),
                         [](const auto& a, const auto& b) { return a.capacity() < b.capacity(); });
    if (smallest->capacity() < node->bytes.capacity()) *smallest = std::move(node->bytes);
}

void MemoryPlatform::AddFolder(const std::string& path) {
    const std::string full = Normalize(path);
    if (!FolderExists(full)) folders_.push_back(full);
}

void MemoryPlatform::PutFile(const std::string& path, std::vector<std::uint8_t> bytes) {
    auto node = NewNode();
    if (node->bytes.capacity() >= bytes.size()) {
        node->bytes.assign(bytes.begin(), bytes.end());
    } else {
        node->bytes = std::move(bytes);
    }
    auto& slot = files_[Normalize(path)];
    if (slot) Recycle(slot);
    slot = std::move(node);
}

const std::vector<std::uint8_t>* MemoryPlatform::FileBytes(const std::string& path) const {
    const auto it = files_.find(Normalize(path));
    return it == files_.end() ? nullptr : &it->second->bytes;
}

std::vector<std::string> MemoryPlatform::Paths() const {
    std::vector<std::string> out;
    out.reserve(files_.size());
    for (const auto& [p, n] : files_) out.push_back(p);
    return out;
}

void MemoryPlatform::Clear() {
    for (auto& [path, node] : files_) Recycle(node);
    files_.clear();
    folders_.assign(1, root_);
    tempCounter_ = 0;
}

Win32Error MemoryPlatform::OpenFile(const char* path, FileAccess access, FileShare share,
                                    FileDisposition disposition, std::unique_ptr<File>* file) {
    file->reset();
    const std::string full = Normalize(path);
    auto it = files_.find(full);
    if (it == files_.end()) {
        if (FolderExists(full)) return win32::kAccessDenied;
        if (disposition == FileDisposition::kOpenExisting) return win32::kFileNotFound;
        if (!FolderExists(FolderOf(full))) return win32::kPathNotFound;
        it = files_.emplace(full, NewNode()).first;
    } else {
        if (disposition == FileDisposition::kCreateNew) return win32::kFileExists;
        for (const OpenHandle* h : it->second->handles) {
            if (!AllowsRead(h->share)) return win32::kSharingViolation;
            if (Writes(access) && !AllowsWrite(h->share)) return win32::kSharingViolation;
            if (!AllowsRead(share)) return win32::kSharingViolation;
            if (Writes(h->access) && !AllowsWrite(share)) return win32::kSharingViolation;
        }
    }
    *file = std::make_unique<MemoryFile>(it->second, access, share);
    return win32::kSuccess;
}

Win32Error MemoryPlatform::GetFullPath(const char* path, char* out, std::size_t outSize) {
    const std::string full = Normalize(path);
    if (full.size() + 1 > outSize) return win32::kFilenameExcedRange;
    std::memcpy(out, full.c_str(), full.size() + 1);
    return win32::kSuccess;
}

Win32Error MemoryPlatform::GetPathAttributes(const char* path, std::uint32_t* attributes) {
    const std::string full = Normalize(path);
    if (FolderExists(full)) {
        *attributes = kFileAttributeDirectory;
        return win32::kSuccess;
    }
    if (files_.count(full) != 0) {
        *attributes = kFileAttributeNormal;
        return win32::kSuccess;
    }
    return FolderExists(FolderOf(full)) ? win32::kFileNotFound : win32::kPathNotFound;
}

Win32Error MemoryPlatform::CopyFileTo(const char* source, const char* destination) {
    const std::string from = Normalize(source);
    const std::string to = Normalize(destination);
    const auto src = files_.find(from);
    if (src == files_.end()) return win32::kFileNotFound;
    for (const OpenHandle* h : src->second->handles) {
        if (!AllowsRead(h->share)) return win32::kSharingViolation;
    }
    if (!FolderExists(FolderOf(to))) return win32::kPathNotFound;
    if (FolderExists(to)) return win32::kAccessDenied;
    // Fail-if-exists: a name that is taken is never overwritten.
    if (files_.count(to) != 0) return win32::kFileExists;
    auto node = NewNode();
    node->bytes = src->second->bytes;
    node->lastWrite = src->second->lastWrite;
    files_.emplace(to, std::move(node));
    return win32::kSuccess;
}

Win32Error MemoryPlatform::CopyAccess(const char* source, const char* destination) {
    if (files_.count(Normalize(source)) == 0 || files_.count(Normalize(destination)) == 0) {
        return win32::kFileNotFound;
    }
    return win32::kSuccess;
}

Win32Error MemoryPlatform::MoveFileTo(const char* fromPath, const char* toPath) {
    const std::string from = Normalize(fromPath);
    const std::string to = Normalize(toPath);
    const auto src = files_.find(from);
    if (src == files_.end()) return win32::kFileNotFound;
    if (files_.count(to) != 0 || FolderExists(to)) return win32::kAlreadyExists;
    if (!FolderExists(FolderOf(to))) return win32::kPathNotFound;
    if (!src->second->handles.empty()) return win32::kSharingViolation;
    auto node = std::move(src->second);
    files_.erase(src);
    files_.emplace(to, std::move(node));
    return win32::kSuccess;
}

Win32Error MemoryPlatform::RemoveFile(const char* path) {
    const std::string full = Normalize(path);
    const auto it = files_.find(full);
    if (it == files_.end()) {
        return FolderExists(FolderOf(full)) ? win32::kFileNotFound : win32::kPathNotFound;
    }
    if (!it->second->handles.empty()) return win32::kSharingViolation;
    Recycle(it->second);
    files_.erase(it);
    return win32::kSuccess;
}

Win32Error MemoryPlatform::MakeTempFile(const char* folder, const char* prefix, char* out) {
    const std::string dir =
        (folder && *folder) ? std::string(folder) : (root_ == "/" ? root_ : root_ + "/");
    if (!FolderExists(Normalize(dir))) return win32::kPathNotFound;
    std::string pre(prefix ? prefix : "");
    if (pre.size() > 3) pre.resize(3);
    // Every number is tried once at most: a walk bounded by the names there are.
    for (std::uint32_t tries = 0; tries < 0xffff; ++tries) {
        tempCounter_ = (tempCounter_ % 0xffff) + 1;
        char hex[8];
        std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(tempCounter_));
        std::string name = dir;
        if (name.back() != '/') name += '/';
        name += pre + hex + ".TMP";
        const std::string full = Normalize(name);
        if (files_.count(full) != 0) continue;
        if (name.size() + 1 > kMaxPath) return win32::kFilenameExcedRange;
        files_.emplace(full, NewNode());
        std::memcpy(out, name.c_str(), name.size() + 1);
        return win32::kSuccess;
    }
    return win32::kFileExists;
}

char MemoryPlatform::Separator() const {
    return '/';
}

Win32Error MemoryPlatform::OpenNamedMutex(const char*, std::unique_ptr<NamedMutex>* mutex) {
    *mutex = std::make_unique<LocalMutex>();
    return win32::kSuccess;
}

Win32Error MemoryPlatform::OpenSharedBlock(const char*, bool* existed,
                                           std::unique_ptr<SharedBlock>* block) {
    *existed = false;
    *block = std::make_unique<LocalBlock>();
    return win32::kSuccess;
}

void MemoryPlatform::SleepMs(std::uint32_t) {}

bool MemoryPlatform::IsWindow(std::uint32_t) {
    return false;
}

Win32Error MemoryPlatform::PostWindowMessage(std::uint32_t, std::uint32_t) {
    return win32::kInvalidWindowHandle;
}

Win32Error MemoryPlatform::CreateWindowListener(std::unique_ptr<WindowListener>* listener) {
    listener->reset();
    return win32::kNotSupported;
}

bool MemoryPlatform::ShowOpenFileDialog(const OpenFileDialog&, char*) {
    return false;
}

MessageAnswer MemoryPlatform::ShowMessageBox(const char*, const char*, MessageButtons,
                                             MessageIcon) {
    return MessageAnswer::kCancel;
}

}  // namespace quillet

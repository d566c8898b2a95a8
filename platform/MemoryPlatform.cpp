// Files, mutexes and shared blocks in memory.

#include "platform/MemoryPlatform.h"

#include <algorithm>
#include <cstring>

namespace quillet {

namespace {

// Whether [position, position + count) ends within the bound.
// Files up to this size grow as vectors do.
constexpr std::size_t kGrowInPlaceBytes = std::size_t{1} << 20;

// The subtraction keeps position + count from ever being formed where it could wrap: a position at
// the bound with count 0 passes, with count 1 fails.
bool WithinBound(std::uint64_t position, std::uint64_t count) {
    return position <= kMaxMemoryFileBytes && count <= kMaxMemoryFileBytes - position;
}

// A recursive mutex of one handle: every wait succeeds, a release without a
// wait fails as ReleaseMutex does.
class LocalMutex final : public NamedMutex {
  public:
    // The timeout is ignored; each wait adds one level that one Release takes away.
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
    // Each open gets a new object, so the bytes are seen only through this handle.
    std::uint8_t* Data() override { return bytes_; }

  private:
    std::uint8_t bytes_[kSize] = {};
};

}  // namespace

// One file's contents, the handles open on it and its last-write time; files_ and every MemoryFile
// on it share the node.
struct MemoryPlatform::Node {
    std::vector<std::uint8_t> bytes;
    OpenHandles open;
    FileTime lastWrite;
};

// An open handle on a node. It keeps the node alive; the platform refuses to
// move or remove a node while any handle is open, as Win32 does.
class MemoryPlatform::MemoryFile final : public File {
  public:
    MemoryFile(std::shared_ptr<Node> node, FileAccess access, FileShare share)
        : node_(std::move(node)), handle_{access, share} {
        // The node knows this handle by the address of handle_ until the destructor removes it.
        node_->open.Add(&handle_);
    }
    // Removing the handle also releases every range it locked.
    ~MemoryFile() override { node_->open.Remove(&handle_); }
    // Copying is deleted because the node holds the address of handle_; declaring the copy deleted
    // also leaves no implicit move.
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    // Any offset is accepted, even past the end: a read there gets nothing and a write fills the
    // gap with zeros.
    Win32Error Seek(std::uint64_t offset, std::uint64_t* reached) override {
        position_ = offset;
        *reached = offset;
        return win32::kSuccess;
    }

    Win32Error Read(void* buffer, std::uint32_t count, std::uint32_t* got) override {
        *got = 0;
        const auto& bytes = node_->bytes;
        // At or past the end the read succeeds with *got 0.
        if (position_ >= bytes.size()) return win32::kSuccess;
        // n is at most count, so it fits in 32 bits.
        const auto n =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(count, bytes.size() - position_));
        if (n != 0) std::memcpy(buffer, bytes.data() + position_, n);
        position_ += n;
        *got = n;
        return win32::kSuccess;
    }

    Win32Error Write(const void* buffer, std::uint32_t count, std::uint32_t* written) override {
        *written = 0;
        // Access is checked before the bound, so a read-only handle gets kAccessDenied even for a
        // write past the bound.
        if (!Writes(handle_.access)) return win32::kAccessDenied;
        if (!WithinBound(position_, count)) return win32::kDiskFull;
        auto& bytes = node_->bytes;
        // After WithinBound, position_ + count cannot exceed the bound.
        const auto end = static_cast<std::size_t>(position_ + count);
        // With kGrowInPlaceBytes at 1 MiB, writing 2 MiB at offset 0 of an empty file reserves the
        // whole bound at once; a write ending at 512 KiB lets the vector grow as usual.
        if (bytes.capacity() < end && end > kGrowInPlaceBytes) {
            // A large file gets room up to the bound at once: the system gives
            // its pages only as they are written, and the file never moves
            // again, where growing by doubling would hold the old copy and the
            // new one at the same time.
            bytes.reserve(static_cast<std::size_t>(kMaxMemoryFileBytes));
        }
        // Writing past the end zero-fills from the old size up to position_.
        if (bytes.size() < end) bytes.resize(end, 0);
        if (count != 0) std::memcpy(bytes.data() + position_, buffer, count);
        position_ = end;
        *written = count;
        return win32::kSuccess;
    }

    Win32Error ReadAt(std::uint64_t offset, void* buffer, std::uint32_t count,
                      std::uint32_t* got) override {
        *got = 0;
        // A zero count returns without moving the position; otherwise the position ends at offset
        // plus the bytes read.
        if (count == 0) return win32::kSuccess;
        position_ = offset;
        return Read(buffer, count, got);
    }

    Win32Error WriteAt(std::uint64_t offset, const void* buffer, std::uint32_t count,
                       std::uint32_t* written) override {
        *written = 0;
        // Access is checked before the zero-count return, so a read-only handle is refused even
        // for no bytes.
        if (!Writes(handle_.access)) return win32::kAccessDenied;
        if (count == 0) return win32::kSuccess;
        position_ = offset;
        return Write(buffer, count, written);
    }

    Win32Error SetEndOfFile() override {
        if (!Writes(handle_.access)) return win32::kAccessDenied;
        if (!WithinBound(position_, 0)) return win32::kDiskFull;
        // Cuts the file at the position, or extends it with zeros up to it.
        node_->bytes.resize(static_cast<std::size_t>(position_), 0);
        return win32::kSuccess;
    }

    Win32Error Flush() override {
        // Writes reach the node at once, so flushing only checks access.
        return Writes(handle_.access) ? win32::kSuccess : win32::kAccessDenied;
    }

    Win32Error SetLastWriteTime(const FileTime& time) override {
        if (!Writes(handle_.access)) return win32::kAccessDenied;
        // lastWrite changes only here and in CopyFileTo; Write and SetEndOfFile leave it as it
        // was.
        node_->lastWrite = time;
        return win32::kSuccess;
    }

    Win32Error GetLastWriteTime(FileTime* time) override {
        *time = node_->lastWrite;
        return win32::kSuccess;
    }

    Win32Error LockRange(std::uint64_t offset, std::uint64_t length) override {
        // This handle's address is the owner that Unlock and Remove match.
        return node_->open.Lock(&handle_, offset, length);
    }

    Win32Error UnlockRange(std::uint64_t offset, std::uint64_t length) override {
        return node_->open.Unlock(&handle_, offset, length);
    }

  private:
    std::shared_ptr<Node> node_;
    OpenHandle handle_;
    std::uint64_t position_ = 0;
};

MemoryPlatform::MemoryPlatform(Platform& inner, std::string root)
    : WrappingPlatform(inner), names_(std::move(root)) {}

MemoryPlatform::~MemoryPlatform() = default;

std::shared_ptr<MemoryPlatform::Node> MemoryPlatform::NewNode() {
    auto node = std::make_shared<Node>();
    // A new node takes kept memory when there is some, so a large file made after a removal reuses
    // that allocation.
    spare_.TakeInto(node->bytes);
    return node;
}

void MemoryPlatform::Recycle(std::shared_ptr<Node>& node) {
    // A count of 1 means only the caller's reference holds the node; while any MemoryFile is open
    // on it, its memory stays with that handle.
    if (node.use_count() == 1) spare_.Keep(node->bytes);
}

void MemoryPlatform::AddFolder(const std::string& path) {
    names_.AddFolder(path);
}

void MemoryPlatform::PutFile(const std::string& path, std::vector<std::uint8_t> bytes) {
    auto node = NewNode();
    // Copies into the kept capacity when it is enough; otherwise the caller's vector is taken and
    // the kept memory is dropped.
    if (node->bytes.capacity() >= bytes.size()) {
        node->bytes.assign(bytes.begin(), bytes.end());
    } else {
        node->bytes = std::move(bytes);
    }
    // A file already at that name is replaced without any share check; handles still open on the
    // old node keep it alive.
    auto& slot = files_[names_.Fold(path)];
    if (slot) Recycle(slot);
    slot = std::move(node);
}

const std::vector<std::uint8_t>* MemoryPlatform::FileBytes(const std::string& path) const {
    const auto it = files_.find(names_.Fold(path));
    return it == files_.end() ? nullptr : &it->second->bytes;
}

std::vector<std::string> MemoryPlatform::Paths() const {
    std::vector<std::string> out;
    out.reserve(files_.size());
    for (const auto& [p, n] : files_) out.push_back(p);
    return out;
}

void MemoryPlatform::Clear() {
    // Nodes with open handles leave files_ but live on with those handles, and their memory is not
    // kept.
    for (auto& [path, node] : files_) Recycle(node);
    files_.clear();
    names_.ClearFolders();
    // Temporary names start again from 1.
    tempCounter_ = 0;
}

Win32Error MemoryPlatform::OpenFile(const char* path, FileAccess access, FileShare share,
                                    FileDisposition disposition, std::unique_ptr<File>* file) {
    // Cleared first, so *file is null after any failure.
    file->reset();
    const std::string full = names_.Fold(path);
    auto it = files_.find(full);
    const Win32Error error = names_.CheckOpen(
        full, it == files_.end() ? nullptr : &it->second->open, access, share, disposition);
    if (error != win32::kSuccess) return error;
    // The node is created only after CheckOpen succeeds, so a failed open leaves no empty file
    // behind.
    if (it == files_.end()) it = files_.emplace(full, NewNode()).first;
    *file = std::make_unique<MemoryFile>(it->second, access, share);
    return win32::kSuccess;
}

Win32Error MemoryPlatform::GetFullPath(const char* path, char* out, std::size_t outSize) {
    return names_.FullPath(path, out, outSize);
}

Win32Error MemoryPlatform::GetPathAttributes(const char* path, std::uint32_t* attributes) {
    const std::string full = names_.Fold(path);
    return names_.Attributes(full, files_.count(full) != 0, attributes);
}

Win32Error MemoryPlatform::CopyFileTo(const char* source, const char* destination) {
    const auto src = files_.find(names_.Fold(source));
    const std::string to = names_.Fold(destination);
    const Win32Error error = names_.CheckCopy(src == files_.end() ? nullptr : &src->second->open,
                                              to, files_.count(to) != 0);
    if (error != win32::kSuccess) return error;
    auto node = NewNode();
    // The bytes and the last-write time are copied; the copy starts with no handles open and no
    // locks.
    node->bytes = src->second->bytes;
    node->lastWrite = src->second->lastWrite;
    files_.emplace(to, std::move(node));
    return win32::kSuccess;
}

Win32Error MemoryPlatform::CopyAccess(const char* source, const char* destination) {
    // Only checks that both files exist; no access data is kept to copy.
    if (files_.count(names_.Fold(source)) == 0 || files_.count(names_.Fold(destination)) == 0) {
        return win32::kFileNotFound;
    }
    return win32::kSuccess;
}

Win32Error MemoryPlatform::MoveFileTo(const char* fromPath, const char* toPath) {
    const auto src = files_.find(names_.Fold(fromPath));
    const std::string to = names_.Fold(toPath);
    const Win32Error error = names_.CheckMove(src == files_.end() ? nullptr : &src->second->open,
                                              to, files_.count(to) != 0);
    if (error != win32::kSuccess) return error;
    // The node moves as it is, bytes and time included; CheckMove has required that no handle is
    // open on it.
    auto node = std::move(src->second);
    files_.erase(src);
    files_.emplace(to, std::move(node));
    return win32::kSuccess;
}

Win32Error MemoryPlatform::RemoveFile(const char* path) {
    const std::string full = names_.Fold(path);
    const auto it = files_.find(full);
    const Win32Error error =
        names_.CheckRemove(full, it == files_.end() ? nullptr : &it->second->open);
    if (error != win32::kSuccess) return error;
    // CheckRemove has required that no handle is open, so unless PutFile's caller holds a
    // reference, files_ alone holds the node and large memory is kept.
    Recycle(it->second);
    files_.erase(it);
    return win32::kSuccess;
}

Win32Error MemoryPlatform::MakeTempFile(const char* folder, const char* prefix, char* out) {
    const std::string& root = names_.Root();
    const std::string dir =
        (folder && *folder) ? std::string(folder) : (root == "/" ? root : root + "/");
    std::string name;
    std::string full;
    const Win32Error error = names_.TempName(
        dir, prefix, &tempCounter_, [this](const std::string& f) { return files_.count(f) != 0; },
        &name, &full);
    if (error != win32::kSuccess) return error;
    // The file is created empty with no handle open; the caller opens it by the name returned.
    files_.emplace(full, NewNode());
    // out gets the name as dir gave it, which TempName has limited to kMaxPath bytes with its
    // terminator.
    std::memcpy(out, name.c_str(), name.size() + 1);
    return win32::kSuccess;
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

// Returns at once without waiting.
void MemoryPlatform::SleepMs(std::uint32_t) {}

bool MemoryPlatform::IsWindow(std::uint32_t) {
    return false;
}

Win32Error MemoryPlatform::PostWindowMessage(std::uint32_t, std::uint32_t) {
    return win32::kInvalidWindowHandle;
}

Win32Error MemoryPlatform::CreateWindowListener(std::unique_ptr<WindowListener>* listener) {
    // Reset so the listener is null along with kNotSupported.
    listener->reset();
    return win32::kNotSupported;
}

bool MemoryPlatform::ShowOpenFileDialog(const OpenFileDialog&, char*) {
    return false;
}

MessageAnswer MemoryPlatform::ShowMessageBox(const char*, const char*, MessageButtons,
                                             MessageIcon) {
    // Answers Cancel without showing anything.
    return MessageAnswer::kCancel;
}

}  // namespace quillet

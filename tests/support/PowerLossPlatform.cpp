/*
 * Implements the in-memory power-loss disk. Each folded path in files_ maps to a shared Node that
 * holds the current bytes, the durable bytes and a queue of pending changes. MemoryFile handles
 * read from and write to current; in the default mode each change is also queued. Flush copies
 * current into durable and empties the queue, and ImageAfterLoss replays a chosen subset of the
 * queue onto durable. All state is guarded by one recursive mutex, so ReadAt and WriteAt can call
 * Read and Write while already holding it. CountWrite and MoveFileTo set stopped_, after which
 * file calls return kStoppedError.
 */
#include "tests/support/PowerLossPlatform.h"

#include <algorithm>
#include <cstring>

namespace quillet::testing {

// Held by shared_ptr from its files_ entry and from each MemoryFile open on it, so a handle keeps
// the node even after its path is replaced.
struct PowerLossPlatform::Node {
    std::vector<std::uint8_t> durable;  // not kept in write-through mode
    // Always equals durable with every pending change applied in order, because each change is
    // applied here at the moment it is queued; in write-through mode it is the only image.
    std::vector<std::uint8_t> current;
    // In call order; emptied by a Flush that is not ignored, and by SetWriteThrough.
    std::vector<PendingChange> pending;
    // Write-through mode: whether the last change since the last flush was a
    // write at offset 0 (what `pending.back()` tells otherwise).
    bool headerLast = false;
    // Registered by each MemoryFile for its lifetime; the name checks and the byte-range locks
    // consult it.
    OpenHandles open;
    FileTime lastWrite;
};

namespace {

// Applies one change to an image.
void Apply(std::vector<std::uint8_t>& image, const PendingChange& change) {
    // The resize either truncates or zero-extends: offset 10 on a 4-byte image appends 6 zero
    // bytes.
    if (change.kind == PendingChange::Kind::kSetEnd) {
        image.resize(static_cast<std::size_t>(change.offset), 0);
        return;
    }
    // A write past the end zero-fills the gap: writing 2 bytes at offset 8 into a 4-byte image
    // gives size 10, with bytes 4 to 7 zero.
    const std::size_t end = static_cast<std::size_t>(change.offset) + change.bytes.size();
    if (image.size() < end) image.resize(end, 0);
    std::copy(change.bytes.begin(), change.bytes.end(),
              image.begin() + static_cast<std::ptrdiff_t>(change.offset));
}

}  // namespace

// An open handle on a node. It keeps the node alive; the platform refuses to
// delete or move a node while any handle is open, as Win32 does.
class PowerLossPlatform::MemoryFile : public File {
  public:
    // Runs inside OpenFile, which already holds owner_.lock_, so Add is covered without taking the
    // lock again here.
    MemoryFile(PowerLossPlatform& owner, std::shared_ptr<Node> node, FileAccess access,
               FileShare share)
        : owner_(owner), node_(std::move(node)), handle_{access, share} {
        node_->open.Add(&handle_);
    }
    // Takes the lock because a handle can be dropped at any time; after Remove the name checks no
    // longer see this handle on the node. The platform must outlive every MemoryFile.
    ~MemoryFile() override {
        std::lock_guard<std::recursive_mutex> guard(owner_.lock_);
        node_->open.Remove(&handle_);
    }

    // Any offset is accepted, even past the end: a read there returns 0 bytes and a write
    // zero-fills the gap.
    Win32Error Seek(std::uint64_t offset, std::uint64_t* reached) override {
        std::lock_guard<std::recursive_mutex> guard(owner_.lock_);
        if (owner_.stopped_) return kStoppedError;
        position_ = offset;
        if (reached) *reached = offset;
        return win32::kSuccess;
    }

    // got is zeroed first so that a stopped call reports nothing read. At or past the end, n stays
    // 0 and the call still succeeds; for example, size 10, position 8 and count 5 give n = 2.
    Win32Error Read(void* buffer, std::uint32_t count, std::uint32_t* got) override {
        std::lock_guard<std::recursive_mutex> guard(owner_.lock_);
        if (got) *got = 0;
        if (owner_.stopped_) return kStoppedError;
        const auto& bytes = node_->current;
        std::uint32_t n = 0;
        if (position_ < bytes.size()) {
            n = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(count, bytes.size() - position_));
            std::memcpy(buffer, bytes.data() + position_, n);
        }
        position_ += n;
        if (got) *got = n;
        return win32::kSuccess;
    }

    // A zero-byte Write still counts as a write call, and in the default mode it queues an empty
    // change.
    Win32Error Write(const void* buffer, std::uint32_t count, std::uint32_t* written) override {
        std::lock_guard<std::recursive_mutex> guard(owner_.lock_);
        if (written) *written = 0;
        if (owner_.stopped_) return kStoppedError;
        if (!Writes(handle_.access)) return win32::kAccessDenied;
        const auto* p = static_cast<const std::uint8_t*>(buffer);
        // No queue here: the bytes go straight into current, and headerLast records what
        // pending.back() would have said, so that Flush can report a header write in either mode.
        if (owner_.writeThrough_) {
            auto& bytes = node_->current;
            const std::size_t end = static_cast<std::size_t>(position_) + count;
            if (bytes.size() < end) bytes.resize(end, 0);
            if (count != 0) std::memcpy(bytes.data() + position_, p, count);
            node_->headerLast = position_ == 0 && count != 0;
            // The write is counted only after its bytes are in place, so the write that triggers
            // the stop still completes and stays visible; only later calls fail.
            owner_.CountWrite();
        } else {
            PendingChange change;
            change.kind = PendingChange::Kind::kWrite;
            change.offset = position_;
            change.bytes.assign(p, p + count);
            // The change is applied to current before it is queued, which keeps current equal to
            // durable plus pending; writeIndex is the global count including this write.
            Apply(node_->current, change);
            change.writeIndex = owner_.CountWrite();
            node_->pending.push_back(std::move(change));
        }
        position_ += count;
        if (written) *written = count;
        return win32::kSuccess;
    }

    // Positioned calls: a seek and a read or write under one hold of the lock,
    // each write counted and lost as a Write is. A zero-byte call does
    // nothing, so that asking whether the file has them costs no write.
    Win32Error ReadAt(std::uint64_t offset, void* buffer, std::uint32_t count,
                      std::uint32_t* got) override {
        // The zero-count return comes before position_ is moved. The nested Read takes the
        // recursive lock again and repeats the stop check.
        std::lock_guard<std::recursive_mutex> guard(owner_.lock_);
        *got = 0;
        if (owner_.stopped_) return kStoppedError;
        if (count == 0) return win32::kSuccess;
        position_ = offset;
        return Read(buffer, count, got);
    }

    // Access is checked before the zero-count case, so a zero-byte WriteAt on a read-only handle
    // returns kAccessDenied. A zero-byte call that passes that check returns success without
    // counting a write or moving position_.
    Win32Error WriteAt(std::uint64_t offset, const void* buffer, std::uint32_t count,
                       std::uint32_t* written) override {
        std::lock_guard<std::recursive_mutex> guard(owner_.lock_);
        *written = 0;
        if (owner_.stopped_) return kStoppedError;
        if (!Writes(handle_.access)) return win32::kAccessDenied;
        if (count == 0) return win32::kSuccess;
        position_ = offset;
        return Write(buffer, count, written);
    }

    // Cuts or extends current to position_. It is not counted as a write, so StopAfterWrite never
    // fires on it. In the default mode it is queued and can be lost on its own; in write-through
    // mode it only clears headerLast, because the last change is no longer a header write.
    Win32Error SetEndOfFile() override {
        std::lock_guard<std::recursive_mutex> guard(owner_.lock_);
        if (owner_.stopped_) return kStoppedError;
        if (!Writes(handle_.access)) return win32::kAccessDenied;
        PendingChange change;
        change.kind = PendingChange::Kind::kSetEnd;
        change.offset = position_;
        Apply(node_->current, change);
        if (owner_.writeThrough_) {
            node_->headerLast = false;
        } else {
            node_->pending.push_back(std::move(change));
        }
        return win32::kSuccess;
    }

    // The bytes and the path are copied under the lock and the observer is called after the lock
    // is released, so the observer works on its own copy and does not run while holding lock_.
    Win32Error Flush() override {
        FlushObserver observer;
        std::vector<std::uint8_t> durable;
        bool header = false;
        std::string path;
        {
            std::lock_guard<std::recursive_mutex> guard(owner_.lock_);
            if (owner_.stopped_) return kStoppedError;
            if (!Writes(handle_.access)) return win32::kAccessDenied;
            // An ignored flush returns before flushes_ is counted and before the observer is
            // called, and it leaves the pending queue intact.
            if (owner_.ignoreFlushes_) return win32::kSuccess;
            if (owner_.writeThrough_) {
                header = node_->headerLast;
                node_->headerLast = false;
            } else {
                // Only a non-empty write at offset 0 as the last queued change counts. A pending
                // list of a write at 0 followed by a write at 4096 gives false, and so does an
                // empty queue or an end-of-file change last.
                if (!node_->pending.empty()) {
                    const PendingChange& c = node_->pending.back();
                    header =
                        c.kind == PendingChange::Kind::kWrite && c.offset == 0 && !c.bytes.empty();
                }
                // Copying all of current has the same result as applying every pending change to
                // durable.
                node_->durable = node_->current;
                node_->pending.clear();
            }
            ++owner_.flushes_;
            observer = owner_.observer_;
            if (observer) {
                // At this point current equals what is durable in both modes.
                durable = node_->current;
                // Reverse lookup by node pointer over every entry; if no entry holds this node,
                // the path stays empty.
                for (const auto& [p, n] : owner_.files_) {
                    if (n == node_) path = p;
                }
            }
        }
        if (observer) observer(path, durable, header);
        return win32::kSuccess;
    }

    Win32Error SetLastWriteTime(const FileTime& time) override {
        std::lock_guard<std::recursive_mutex> guard(owner_.lock_);
        if (owner_.stopped_) return kStoppedError;
        if (!Writes(handle_.access)) return win32::kAccessDenied;
        node_->lastWrite = time;
        return win32::kSuccess;
    }

    // Conflicts between handles are decided by OpenHandles, with this handle as the owner of the
    // range.
    Win32Error LockRange(std::uint64_t offset, std::uint64_t length) override {
        std::lock_guard<std::recursive_mutex> guard(owner_.lock_);
        if (owner_.stopped_) return kStoppedError;
        return node_->open.Lock(&handle_, offset, length);
    }

    Win32Error UnlockRange(std::uint64_t offset, std::uint64_t length) override {
        std::lock_guard<std::recursive_mutex> guard(owner_.lock_);
        if (owner_.stopped_) return kStoppedError;
        return node_->open.Unlock(&handle_, offset, length);
    }

  private:
    PowerLossPlatform& owner_;
    std::shared_ptr<Node> node_;
    OpenHandle handle_;
    // Kept per handle, so two handles on one node move independently.
    std::uint64_t position_ = 0;
};

PowerLossPlatform::PowerLossPlatform(Platform& inner, std::string root)
    : WrappingPlatform(inner), inner_(inner), names_(std::move(root)) {}

PowerLossPlatform::~PowerLossPlatform() = default;

// stopAfter_ of 0 means never. For example, after StopAfterWrite(3), writes 1 and 2 pass, write 3
// completes and sets stopped_, and the fourth call fails. The return value is this write's number.
std::uint64_t PowerLossPlatform::CountWrite() {
    ++writes_;
    if (stopAfter_ != 0 && writes_ >= stopAfter_) stopped_ = true;
    return writes_;
}

// Only current takes spare memory; durable starts empty.
std::shared_ptr<PowerLossPlatform::Node> PowerLossPlatform::NewNode() {
    auto node = std::make_shared<Node>();
    spare_.TakeInto(node->current);
    return node;
}

// A use count of 1 means that only the caller's reference holds the node and no MemoryFile is open
// on it; otherwise its memory is left alone.
void PowerLossPlatform::Recycle(std::shared_ptr<Node>& node) {
    if (node.use_count() == 1) spare_.Keep(node->current);
}

// writeThrough_ is deliberately left as it is. Nodes are recycled before files_ is cleared, while
// files_ still holds their only reference.
void PowerLossPlatform::Clear() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (auto& [path, node] : files_) Recycle(node);
    files_.clear();
    names_.ClearFolders();
    writes_ = 0;
    flushes_ = 0;
    stopAfter_ = 0;
    moves_ = 0;
    stopAfterMove_ = 0;
    stopped_ = false;
    ignoreFlushes_ = false;
    tempCounter_ = 0;
    observer_ = nullptr;
}

void PowerLossPlatform::AddFolder(const std::string& path) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    names_.AddFolder(path);
}

void PowerLossPlatform::PutFile(const std::string& path, std::vector<std::uint8_t> bytes) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto node = NewNode();
    // Durable is copied before bytes may be moved into current below.
    if (!writeThrough_) node->durable = bytes;
    // Reuses the spare buffer when it is large enough, instead of throwing it away for the
    // incoming vector.
    if (node->current.capacity() >= bytes.size()) {
        node->current.assign(bytes.begin(), bytes.end());
    } else {
        node->current = std::move(bytes);
    }
    // Every lookup folds the path the same way, so relative and full names reach the same entry.
    auto& slot = files_[names_.Fold(path)];
    // The old node is recycled only if no handle is open on it; an open handle keeps the old node,
    // which is then detached from the path.
    if (slot) Recycle(slot);
    slot = node;
}

void PowerLossPlatform::PutImage(const DiskImage& image) {
    for (const auto& [path, bytes] : image) PutFile(path, bytes);
}

std::optional<std::vector<std::uint8_t>> PowerLossPlatform::CurrentBytes(
    const std::string& path) const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto it = files_.find(names_.Fold(path));
    if (it == files_.end()) return std::nullopt;
    return it->second->current;
}

std::optional<std::vector<std::uint8_t>> PowerLossPlatform::DurableBytes(
    const std::string& path) const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto it = files_.find(names_.Fold(path));
    if (it == files_.end()) return std::nullopt;
    // Write-through mode keeps no durable image; current stands in for it.
    return writeThrough_ ? it->second->current : it->second->durable;
}

std::vector<PendingChange> PowerLossPlatform::Pending(const std::string& path) const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto it = files_.find(names_.Fold(path));
    if (it == files_.end()) return {};
    return it->second->pending;
}

std::vector<std::string> PowerLossPlatform::Paths() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    std::vector<std::string> out;
    // std::map keeps the keys ordered, so the result is sorted.
    for (const auto& [p, n] : files_) out.push_back(p);
    return out;
}

void PowerLossPlatform::StopAfterWrite(std::uint64_t writeNumber) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    stopAfter_ = writeNumber;
    // A limit that has already been passed stops at once: with writes_ at 5, StopAfterWrite(3)
    // stops now.
    if (writeNumber != 0 && writes_ >= writeNumber) stopped_ = true;
}

void PowerLossPlatform::SetWriteThrough(bool on) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (on == writeThrough_) return;
    // Either way every file is durable as it stands now: pending changes are
    // made durable when the mode starts, the durable image is rebuilt when it
    // ends.
    for (auto& [p, node] : files_) {
        node->pending.clear();
        // Reset in both directions so that the first flush after the switch reports no stale
        // header write.
        node->headerLast = false;
        if (on) {
            node->durable.clear();
            node->durable.shrink_to_fit();
        } else {
            node->durable = node->current;
        }
    }
    writeThrough_ = on;
}

void PowerLossPlatform::IgnoreFlushes(bool ignore) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    ignoreFlushes_ = ignore;
}

void PowerLossPlatform::StopAfterMove(std::uint64_t moveNumber) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Unlike StopAfterWrite, this does not stop at once when moves_ has already reached the limit;
    // the next successful move does, because of the >= test.
    stopAfterMove_ = moveNumber;
}

void PowerLossPlatform::StopNow() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    stopped_ = true;
}

bool PowerLossPlatform::Stopped() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return stopped_;
}

std::uint64_t PowerLossPlatform::WriteCount() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return writes_;
}

std::uint64_t PowerLossPlatform::FlushCount() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return flushes_;
}

// keep is asked once per pending change, with the change's index in that file's list, and the kept
// changes are applied in order onto a copy of durable. In write-through mode nothing is pending,
// so the image equals current.
DiskImage PowerLossPlatform::ImageAfterLoss(const KeepChoice& keep) const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    DiskImage image;
    for (const auto& [path, node] : files_) {
        std::vector<std::uint8_t> bytes = writeThrough_ ? node->current : node->durable;
        for (std::size_t i = 0; i < node->pending.size(); ++i) {
            if (keep(path, i)) Apply(bytes, node->pending[i]);
        }
        image[path] = std::move(bytes);
    }
    return image;
}

DiskImage PowerLossPlatform::ImageAllLost() const {
    return ImageAfterLoss([](const std::string&, std::size_t) { return false; });
}

DiskImage PowerLossPlatform::ImageAllKept() const {
    return ImageAfterLoss([](const std::string&, std::size_t) { return true; });
}

std::size_t PowerLossPlatform::PendingTotal() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    std::size_t total = 0;
    for (const auto& [p, n] : files_) total += n->pending.size();
    return total;
}

void PowerLossPlatform::SetFlushObserver(FlushObserver observer) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    observer_ = std::move(observer);
}

Win32Error PowerLossPlatform::OpenFile(const char* path, FileAccess access, FileShare share,
                                       FileDisposition disposition, std::unique_ptr<File>* file) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Cleared first so that every failure leaves a null file.
    file->reset();
    if (stopped_) return kStoppedError;
    const std::string full = names_.Fold(path);
    auto it = files_.find(full);
    // The open handles, or nullptr when no file exists, let CheckOpen apply the share and
    // disposition rules.
    const Win32Error error = names_.CheckOpen(
        full, it == files_.end() ? nullptr : &it->second->open, access, share, disposition);
    if (error != win32::kSuccess) return error;
    // The node is created only after the check passes; it starts empty in both images, so creation
    // is durable at once.
    if (it == files_.end()) it = files_.emplace(full, NewNode()).first;
    *file = std::make_unique<MemoryFile>(*this, it->second, access, share);
    return win32::kSuccess;
}

Win32Error PowerLossPlatform::GetFullPath(const char* path, char* out, std::size_t outSize) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (stopped_) return kStoppedError;
    return names_.FullPath(path, out, outSize);
}

Win32Error PowerLossPlatform::GetPathAttributes(const char* path, std::uint32_t* attributes) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (stopped_) return kStoppedError;
    const std::string full = names_.Fold(path);
    return names_.Attributes(full, files_.count(full) != 0, attributes);
}

Win32Error PowerLossPlatform::CopyFileTo(const char* source, const char* destination) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (stopped_) return kStoppedError;
    const auto src = files_.find(names_.Fold(source));
    const std::string to = names_.Fold(destination);
    const Win32Error error = names_.CheckCopy(src == files_.end() ? nullptr : &src->second->open,
                                              to, files_.count(to) != 0);
    if (error != win32::kSuccess) return error;
    auto node = NewNode();
    // The destination is durable with the source's current bytes, including source changes that
    // are not yet flushed.
    if (!writeThrough_) node->durable = src->second->current;
    node->current = src->second->current;
    files_[to] = node;
    return win32::kSuccess;
}

Win32Error PowerLossPlatform::CopyAccess(const char* source, const char* destination) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (stopped_) return kStoppedError;
    // This disk keeps no permissions: both files must only exist.
    if (!files_.count(names_.Fold(source)) || !files_.count(names_.Fold(destination))) {
        return win32::kFileNotFound;
    }
    return win32::kSuccess;
}

Win32Error PowerLossPlatform::MoveFileTo(const char* fromPath, const char* toPath) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (stopped_) return kStoppedError;
    const auto src = files_.find(names_.Fold(fromPath));
    const std::string to = names_.Fold(toPath);
    const Win32Error error = names_.CheckMove(src == files_.end() ? nullptr : &src->second->open,
                                              to, files_.count(to) != 0);
    if (error != win32::kSuccess) return error;
    // The node itself moves, so open handles, the pending changes and durable all go with it; the
    // rename is durable at the call.
    auto node = std::move(src->second);
    files_.erase(src);
    files_.emplace(to, std::move(node));
    ++moves_;
    // Only successful moves are counted, and the move that reaches the limit completes before the
    // stop.
    if (stopAfterMove_ != 0 && moves_ >= stopAfterMove_) stopped_ = true;
    return win32::kSuccess;
}

Win32Error PowerLossPlatform::RemoveFile(const char* path) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (stopped_) return kStoppedError;
    const std::string full = names_.Fold(path);
    const auto it = files_.find(full);
    const Win32Error error =
        names_.CheckRemove(full, it == files_.end() ? nullptr : &it->second->open);
    if (error != win32::kSuccess) return error;
    // Recycle runs before erase, while the files_ entry may still be the only holder.
    Recycle(it->second);
    files_.erase(it);
    return win32::kSuccess;
}

Win32Error PowerLossPlatform::MakeTempFile(const char* folder, const char* prefix, char* out) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (stopped_) return kStoppedError;
    // A null or empty folder means the root folder.
    const std::string dir = (folder && *folder) ? std::string(folder) : names_.Root() + "/";
    std::string name;
    std::string full;
    const Win32Error error = names_.TempName(
        dir, prefix, &tempCounter_, [this](const std::string& f) { return files_.count(f) != 0; },
        &name, &full);
    if (error != win32::kSuccess) return error;
    // The node is created at once, so the name is taken and later TempName calls skip it.
    files_[full] = NewNode();
    // Copies the terminator too; no size is given for out, so the caller must provide room for the
    // name and the terminator.
    std::memcpy(out, name.c_str(), name.size() + 1);
    return win32::kSuccess;
}

namespace {

// A mutex of the inner platform that cannot be waited for once the machine
// has stopped.
class StoppableMutex : public NamedMutex {
  public:
    StoppableMutex(const PowerLossPlatform& owner, std::unique_ptr<NamedMutex> inner)
        : owner_(owner), inner_(std::move(inner)) {}
    // The stop is checked only before waiting; a wait that is already running is not cut short.
    WaitResult Wait(std::uint32_t timeoutMs) override {
        if (owner_.Stopped()) return WaitResult::kFailed;
        return inner_->Wait(timeoutMs);
    }
    // Release still passes through after a stop, so a mutex that is held can be let go.
    Win32Error Release() override { return inner_->Release(); }

  private:
    const PowerLossPlatform& owner_;
    std::unique_ptr<NamedMutex> inner_;
};

}  // namespace

// Stopped() takes the lock only for the check; the inner call runs without lock_.
Win32Error PowerLossPlatform::OpenNamedMutex(const char* name, std::unique_ptr<NamedMutex>* mutex) {
    mutex->reset();
    if (Stopped()) return kStoppedError;
    std::unique_ptr<NamedMutex> inner;
    const Win32Error error = inner_.OpenNamedMutex(name, &inner);
    if (error != win32::kSuccess) return error;
    *mutex = std::make_unique<StoppableMutex>(*this, std::move(inner));
    return win32::kSuccess;
}

Win32Error PowerLossPlatform::OpenSharedBlock(const char* name, bool* existed,
                                              std::unique_ptr<SharedBlock>* block) {
    // The block is reset only on the stop path; otherwise the inner platform sets it.
    if (Stopped()) {
        block->reset();
        return kStoppedError;
    }
    return inner_.OpenSharedBlock(name, existed, block);
}

bool PowerLossPlatform::IsWindow(std::uint32_t handle) {
    return !Stopped() && inner_.IsWindow(handle);
}
Win32Error PowerLossPlatform::PostWindowMessage(std::uint32_t handle, std::uint32_t message) {
    if (Stopped()) return kStoppedError;
    return inner_.PostWindowMessage(handle, message);
}
Win32Error PowerLossPlatform::CreateWindowListener(std::unique_ptr<WindowListener>* listener) {
    if (Stopped()) return kStoppedError;
    return inner_.CreateWindowListener(listener);
}

}  // namespace quillet::testing

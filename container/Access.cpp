// Accesses with their cross-process lock, header refresh, commit, discard,
// one-level undo and redo, change notification, the header's application
// fields, and AccessScope.
//
// Design notes: the access, transaction and undo states
// ======================================================
//
// The state lives in members of DataFile:
//
//   savedHeader_     the header on disk as this object last read or wrote it
//   workingHeader_   the header the transaction in progress builds: its
//                    RootBlockNumber (with the fresh flag once the root has
//                    moved), FileBlocks, CommitCount and application fields
//   undoHeader_      the other state of the one-level undo: the header from
//                    before the last commit (canUndo_) or the header that the
//                    last undo took back (canRedo_); meaningless otherwise
//   accessDepth_     accesses begun and not ended; the outermost holds the lock
//   writable_        whether modifying operations are allowed now
//   readOnly_        the file was opened for reading only
//   headerDirty_     the transaction changed something (IsModified)
//   headerReloaded_  the last outermost BeginAccess found another process's
//                    commit and read its header
//   canUndo_, canRedo_  undoHeader_ may be written back (invariant 7)
//   wroteSinceCommit_  blocks went to the file since the last commit
//   discardedWrites_   a transaction that had written blocks was discarded
//                      since the last commit
//
// A transaction is the work between two commits (or discards) of one file:
// it starts when the root block is loaded (LoadRootBlock sets the free-list
// cursor and limit) and ends with Commit or DiscardChanges. It lies inside
// one outermost access (or inside Open, for a new file's root block); a file
// committing in slices (CommitSliceIfDue) and the compaction's passes end
// several within one access.
//
// The invariants, and what keeps each:
//
// 1. Block 0 on disk always holds a whole header that names a committed state.
//    Only WriteHeader writes it, a complete image with its checksum, and
//    PutBackCommittedHeader (WriteBlockAt refuses block 0 with
//    kWriteToHeaderBlock). A header write that fails with kWriteFailed may have
//    torn it: Commit and UndoLastCommit then write the saved header back, whose
//    blocks are intact (invariant 3).
//
// 2. Outside Commit and UndoLastCommit, savedHeader_ is the header of the last
//    committed state this object knows: the one it last read from block 0 (as
//    validated) or wrote there whole. WriteHeader copies the working header
//    into it only after a complete write; ReadHeader, and RefreshHeader when
//    another process committed, copy the header read.
//
// 3. No block of the last committed state is written before a header that no
//    longer names it is on disk (copy-on-write). During a transaction every
//    dirty cache entry is fresh: MarkBlockModified moves a committed block to a
//    newly allocated place before the entry becomes dirty, and blocks freed in
//    the transaction are not handed out again before its commit. So the disk
//    always holds the whole last committed state, and a failed or interrupted
//    transaction leaves it as it was.
//
// 4. Blocks are on the disk before the header that names them. Commit, only
//    when headerDirty_ is set, runs in this order: CompactFreeTable folds the
//    transaction's free blocks into the free list; FlushCache writes every
//    dirty entry and the write run and flushes the file (kFlushFailed on
//    failure); RootBlockNumber loses its fresh flag and CommitCount goes up by
//    one; WriteHeader switches the file to the new state in one 512-byte write;
//    the file is flushed again (kFlushFailed). Only after that does it publish
//    the commit (SeenCommitCount, the shared header's CommitCount, the file
//    time) and begin the next transaction: ClearFreshFlags, the free cursor
//    back to 0 and the limit to the free list's length, headerDirty_,
//    wroteSinceCommit_ and discardedWrites_ cleared. A failure before the
//    header write leaves the saved header, the undo state and CommitCount in
//    the working header as they were; the caller (EndAccess) discards. A failed
//    flush after the header write has switched the file already: savedHeader_
//    is the new header and the undo state names the one before it, and the
//    discard that follows keeps that state (ending the undo when the
//    transaction wrote blocks, invariant 6).
//
// 5. headerDirty_ is set by every change (a moved root, a grown FileBlocks, the
//    application fields, a new root block) and cleared only by a Commit that
//    completed (invariant 4), by DiscardChanges and by Close. While it is clear
//    the working header describes the saved state, so Commit writes nothing and
//    leaves the file time alone, and UndoLastCommit is allowed.
//
// 6. DiscardChanges returns the object to the last committed state on disk: it
//    unpins the root and empties the cache (DropCache, which also drops the
//    write run: it holds only the transaction's fresh blocks, invariant 3),
//    copies savedHeader_ into workingHeader_ and clears headerDirty_ and
//    canRedo_. Blocks the transaction wrote went to places free in the
//    committed state, among them places that the state before the last commit
//    may still use: with wroteSinceCommit_ set it also clears canUndo_
//    (invariant 7), and sets discardedWrites_, since such blocks may lie beyond
//    the committed FileBlocks (the conversion cuts them off only then).
//
// 7. canUndo_ set: undoHeader_ is the header before the last commit and every
//    block it names is intact. canRedo_ set: undoHeader_ is the header the last
//    undo took back, and every block it names is intact. At most one of them is
//    set. Commit sets canUndo_ and clears canRedo_, after its header write
//    only; UndoLastCommit swaps the images and inverts both; any way the images
//    could stop describing intact blocks clears them: DiscardChanges clears
//    canRedo_ (and canUndo_ after writes, invariant 6), a header reloaded after
//    another process's commit clears both, so does an undo whose header write
//    fails, and so does a new file's first commit (InitRootBlock).
//    UndoLastCommit refuses with kNothingToUndo when neither is set or the
//    transaction has changes (invariant 5); it rewrites only the header, so it
//    neither touches the file time nor notifies. The conversion's compaction
//    cuts the file after its commits and leaves canUndo_ set with an undo
//    header that may name blocks beyond the cut; the conversion never undoes,
//    and its file is closed right after.
//
// 8. Accesses nest; only the outermost takes the lock, refreshes the header,
//    commits or discards, and releases the lock. accessDepth_ is 0 outside
//    accesses, and the lock (the named mutex, then the byte range in file-lock
//    mode; released in reverse order) is held exactly while it is above 0: by
//    the outermost access, by Open while it opens, and by UndoLastCommitLocked
//    (only at depth 0, else kNothingToUndo). A BeginAccess that fails holds
//    nothing afterwards; a nested EndAccess only counts down and returns its
//    result unchanged, leaving the decision to the outermost end; Close gives
//    the lock back and sets the depth to 0 without committing. AccessScope
//    pairs the calls on every path.
//
// 9. Only a writable file is changed. readOnly_ makes BeginAccess for writing
//    fail with kFileReadOnly. writable_ is 1 after construction and after
//    CreateHeader, takes the write-wanted flag at every outermost BeginAccess
//    (a nested one changes no permission), and after every outermost EndAccess
//    is 1 in the exclusive and read-sharing modes and 0 in the shared modes,
//    where a writer must ask again with its next access. Every modifying
//    operation tests it first and fails with kNotWritable, leaving the file and
//    the transaction as they were.
//
// 10. No byte read before another process's commit is used after it. Outside an
//    access, others may commit (in the shared modes). The outermost BeginAccess
//    re-reads the header when the open mode lets others write; when its
//    container fields changed it validates it, makes it the saved header, drops
//    the cache and the undo state (invariant 7) and sets headerReloaded_. Every
//    outermost EndAccess (and every FlushCache) drops the read window.
//
// 11. Other processes learn of a commit through the header's CommitCount, and
//    in shared-header mode through the shared block's copy of it, which only a
//    lock holder writes (Open, Commit, UndoLastCommit). Windows are notified
//    after an outermost access whose changes were committed, and after an
//    UndoLastCommitLocked that succeeded.

#include <algorithm>
#include <cstring>

#include "container/DataFile.h"
#include "platform/LittleEndian.h"

namespace quillet {

namespace {

constexpr std::uint32_t kMutexWaitMs = 10000;
constexpr int kLockRetries = 20;
constexpr std::uint32_t kLockRetrySleepMs = 500;
constexpr std::uint64_t kLockLength = 16777216;  // every block a 15-bit number can address

// The shared header block.
namespace shared {
constexpr std::size_t kCommitCount = 8;
constexpr std::size_t kWindowCount = 16;
constexpr std::size_t kWindowTable = 20;
constexpr std::size_t kEntrySize = 8;
constexpr std::uint32_t kMaxEntries = (SharedBlock::kSize - kWindowTable) / kEntrySize;  // 61
}  // namespace shared

}  // namespace

ResultCode DataFile::AcquireAccessLock() {
    if (!mutex_) return kLockTimedOut;
    const WaitResult wait = mutex_->Wait(kMutexWaitMs);
    if (wait != WaitResult::kAcquired && wait != WaitResult::kAbandoned) return kLockTimedOut;
    if (useFileLock_) {
        for (int attempt = 0;; ++attempt) {
            if (file_ && file_->LockRange(0, kLockLength) == win32::kSuccess) break;
            if (attempt == kLockRetries) {
                mutex_->Release();
                return kLockTimedOut;
            }
            platform_.SleepMs(kLockRetrySleepMs);
        }
    }
    return 0;
}

void DataFile::ReleaseAccessLock() {
    if (useFileLock_ && file_) file_->UnlockRange(0, kLockLength);
    if (mutex_) mutex_->Release();
}

ResultCode DataFile::RefreshHeader() {
    headerReloaded_ = 0;
    bool mayHaveChanged = false;
    if (useFileLock_) {
        mayHaveChanged = true;
    } else if (useSharedHeader_) {
        const std::uint8_t* view = SharedView();
        mayHaveChanged = !(view && Load32(view + shared::kCommitCount) == seenCommitCount_);
    } else {
        mayHaveChanged = shareReadWrite_ != 0;
    }
    if (!mayHaveChanged) return 0;

    if (!file_) return kFileNotOpen;
    std::uint64_t reached = 1;
    if (file_->Seek(0, &reached) != win32::kSuccess || reached != 0) return kSeekFailed;
    std::uint32_t got = 0;
    if (file_->Read(workingHeader_, kHeaderSize, &got) != win32::kSuccess || got != kHeaderSize) {
        return kReadFailed;
    }
    if (std::memcmp(workingHeader_ + header::kMarker1, savedHeader_ + header::kMarker1,
                    header::kContainerFieldsEnd - header::kMarker1) == 0) {
        return 0;
    }
    const ResultCode r = ValidateHeader(workingHeader_, readOnly_ != 0);
    if (r != 0) return r;
    ClearStaleRootFlag();
    std::memcpy(savedHeader_, workingHeader_, kHeaderSize);
    DropCache();
    headerReloaded_ = 1;
    canRedo_ = 0;
    canUndo_ = 0;
    return 0;
}

ResultCode DataFile::BeginAccess(bool writeWanted) {
    if (!file_) return kFileNotOpen;
    if (writeWanted && readOnly_) return kFileReadOnly;
    if (accessDepth_ > 0) {
        ++accessDepth_;
        return 0;
    }
    ResultCode r = AcquireAccessLock();
    if (r != 0) return r;
    accessDepth_ = 1;
    r = RefreshHeader();
    if (r != 0) {
        if (accessDepth_ == 1) ReleaseAccessLock();
        --accessDepth_;
        return r;
    }
    writable_ = writeWanted ? 1 : 0;
    return 0;
}

ResultCode DataFile::EndAccess(ResultCode result) {
    const bool modified = IsModified();
    if (accessDepth_ > 1) {
        --accessDepth_;
        return result;
    }
    if (result == 0) result = Commit();
    if (result != 0) DiscardChanges();
    // Outside an access another process may change the file.
    DropTransferBuffers(false);
    writable_ = (shareReadWrite_ || useSharedHeader_ || useFileLock_) ? 0 : 1;
    if (accessDepth_ == 1) ReleaseAccessLock();
    if (accessDepth_ > 0) --accessDepth_;
    if (result == 0 && modified) NotifyWindows();
    return result;
}

ResultCode DataFile::Commit() {
    if (!headerDirty_) return 0;
    if (!file_) return kFileNotOpen;
    ResultCode r = CompactFreeTable();
    if (r != 0) return r;
    r = FlushCache();
    if (r != 0) return r;
    Store16(workingHeader_ + header::kRootBlockNumber,
            static_cast<BlockNumber>(RootBlockNumber() & kBlockNumberMask));
    // The last commit's header: the undo image once this commit is written.
    std::uint8_t committed[kHeaderSize];
    std::memcpy(committed, savedHeader_, kHeaderSize);
    const std::uint32_t commitCount = Load32(workingHeader_ + header::kCommitCount);
    Store32(workingHeader_ + header::kCommitCount, commitCount + 1);
    r = WriteHeader();
    if (r != 0) {
        // A write that failed may have left part of the new header in block 0,
        // which then names neither state and no longer sums to zero. Every
        // block of the last commit is still in place (this transaction wrote
        // only to free places), so its header is put back; the error reported
        // stays the one of the failed write. The undo state and the saved
        // header are untouched, and the working header counts as before.
        if (r == kWriteFailed) PutBackCommittedHeader();
        Store32(workingHeader_ + header::kCommitCount, commitCount);
        return r;
    }
    std::memcpy(undoHeader_, committed, kHeaderSize);
    canUndo_ = 1;
    canRedo_ = 0;
    if (file_->Flush() != win32::kSuccess) return kFlushFailed;
    seenCommitCount_ = Load32(workingHeader_ + header::kCommitCount);
    if (std::uint8_t* view = SharedView()) Store32(view + shared::kCommitCount, seenCommitCount_);
    file_->SetLastWriteTime(platform_.SystemTimeAsFileTime());
    ClearFreshFlags();
    if (rootEntry_) {
        freeCursor_ = 0;
        freeLimit_ = Load16(rootBuffer_ + kDescriptorSize + descriptor::kBlockCount);
    }
    headerDirty_ = 0;
    wroteSinceCommit_ = 0;
    discardedWrites_ = 0;
    return 0;
}

void DataFile::DiscardChanges() {
    DropCache();
    headerDirty_ = 0;
    std::memcpy(workingHeader_, savedHeader_, kHeaderSize);
    canRedo_ = 0;
    // Blocks written by the dropped transaction may have overwritten those of
    // the state before the last commit (invariants 6 and 7).
    if (wroteSinceCommit_) {
        canUndo_ = 0;
        discardedWrites_ = 1;
    }
    wroteSinceCommit_ = 0;
}

void DataFile::DropCache() {
    if (rootEntry_) ReleaseBlock(rootEntry_);
    rootEntry_ = nullptr;
    rootBuffer_ = nullptr;
    InvalidateCache();
}

ResultCode DataFile::UndoLastCommit() {
    if ((!canUndo_ && !canRedo_) || IsModified()) return kNothingToUndo;
    DropCache();
    std::memcpy(workingHeader_, undoHeader_, kHeaderSize);
    std::memcpy(undoHeader_, savedHeader_, kHeaderSize);
    canUndo_ = canUndo_ ? 0 : 1;
    canRedo_ = canRedo_ ? 0 : 1;
    const ResultCode r = WriteHeader();
    if (r != 0) {
        // As in Commit: a torn header would make the file unopenable.
        if (r == kWriteFailed) PutBackCommittedHeader();
        std::memcpy(workingHeader_, savedHeader_, kHeaderSize);
        canUndo_ = 0;
        canRedo_ = 0;
        return r;
    }
    if (file_->Flush() != win32::kSuccess) return kFlushFailed;
    seenCommitCount_ = Load32(workingHeader_ + header::kCommitCount);
    if (std::uint8_t* view = SharedView()) Store32(view + shared::kCommitCount, seenCommitCount_);
    return 0;
}

ResultCode DataFile::UndoLastCommitLocked() {
    if (accessDepth_ != 0) return kNothingToUndo;
    if (!file_) return kFileNotOpen;
    ResultCode r = AcquireAccessLock();
    if (r != 0) return r;
    accessDepth_ = 1;
    r = RefreshHeader();
    if (r == 0) r = headerReloaded_ ? kChangedElsewhere : UndoLastCommit();
    accessDepth_ = 0;
    ReleaseAccessLock();
    if (r == 0) NotifyWindows();
    return r;
}

AccessScope::AccessScope(DataFile& file, bool writeWanted)
    : file_(file), begun_(file.BeginAccess(writeWanted)) {}

AccessScope::~AccessScope() {
    // A file closed meanwhile (Close sets the depth to 0) holds no access
    // that could still be ended.
    if (Active() && file_.AccessDepth() > 0) file_.EndAccess(kDiscardAccess);
}

ResultCode AccessScope::End(ResultCode work) {
    if (begun_ != 0) return begun_;
    if (!ended_) {
        ended_ = true;
        endResult_ = file_.EndAccess(work);
    }
    return endResult_;
}

bool DataFile::IsModified() {
    return headerDirty_ != 0;
}

void DataFile::NotifyWindows() {
    std::uint8_t* view = SharedView();
    if (view == nullptr) return;
    // The count is written by other processes: read it again for every entry,
    // and never look past the end of the 512-byte block.
    for (std::uint32_t i = 0; i < shared::kMaxEntries; ++i) {
        if (i >= Load32(view + shared::kWindowCount)) break;
        std::uint8_t* entry = view + shared::kWindowTable + i * shared::kEntrySize;
        const std::uint32_t handle = Load32(entry);
        if (handle == 0) continue;
        if (platform_.IsWindow(handle)) {
            platform_.PostWindowMessage(handle, Load32(entry + 4));
        } else {
            Store32(entry, 0);
        }
    }
}

ResultCode DataFile::GetAppSignature(std::uint8_t* out16) {
    std::memcpy(out16, workingHeader_ + header::kAppSignature, header::kAppSignatureSize);
    return 0;
}

ResultCode DataFile::SetAppSignature(const std::uint8_t* in16) {
    if (!writable_) return kNotWritable;
    std::memcpy(workingHeader_ + header::kAppSignature, in16, header::kAppSignatureSize);
    headerDirty_ = 1;
    return 0;
}

ResultCode DataFile::GetAppHeader(void* out, std::uint32_t length) {
    const std::size_t n = std::min<std::size_t>(length, header::kAppAreaSize);
    if (n > 0) std::memcpy(out, workingHeader_ + header::kAppArea, n);
    return 0;
}

ResultCode DataFile::SetAppHeader(const void* in, std::uint32_t length) {
    if (!writable_) return kNotWritable;
    if (length > header::kAppAreaSize) return kAppHeaderTooLong;
    if (length > 0) std::memcpy(workingHeader_ + header::kAppArea, in, length);
    headerDirty_ = 1;
    return 0;
}

}  // namespace quillet

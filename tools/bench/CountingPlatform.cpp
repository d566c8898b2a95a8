/*
 * Counts file-system activity for benchmarks. CountingPlatform tallies each open, and every file
 * it wraps is a CountingFile that bumps a per-kind call counter and adds bytes moved before or
 * after forwarding to the inner file. All counters live in the platform's single CallCounts, so
 * snapshots can be subtracted to measure one interval and printed with Describe.
 */
#include "tools/bench/CountingPlatform.h"

#include <cstdio>

namespace quillet::bench {

namespace {

// Holds only a reference to the shared counts, so that CallCounts must outlive every wrapped file.
class CountingFile : public File {
  public:
    CountingFile(std::unique_ptr<File> inner, CallCounts& counts)
        : inner_(std::move(inner)), counts_(counts) {}

    Win32Error Seek(std::uint64_t offset, std::uint64_t* reached) override {
        Count(CallKind::kSeek);
        return inner_->Seek(offset, reached);
    }
    Win32Error Read(void* buffer, std::uint32_t count, std::uint32_t* got) override {
        Count(CallKind::kRead);
        const Win32Error e = inner_->Read(buffer, count, got);
        // Adds whatever the inner file stored in got, whether or not the read failed.
        counts_.bytesRead += *got;
        return e;
    }
    Win32Error Write(const void* buffer, std::uint32_t count, std::uint32_t* written) override {
        Count(CallKind::kWrite);
        const Win32Error e = inner_->Write(buffer, count, written);
        counts_.bytesWritten += *written;
        return e;
    }
    Win32Error ReadAt(std::uint64_t offset, void* buffer, std::uint32_t count,
                      std::uint32_t* got) override {
        const Win32Error e = inner_->ReadAt(offset, buffer, count, got);
        // Counting only after a supported positional read keeps the fallback Seek and Read from
        // being tallied on top of it as a second read.
        if (e == win32::kNotSupported) return e;  // the caller seeks and reads instead
        Count(CallKind::kRead);
        counts_.bytesRead += *got;
        return e;
    }
    Win32Error WriteAt(std::uint64_t offset, const void* buffer, std::uint32_t count,
                       std::uint32_t* written) override {
        const Win32Error e = inner_->WriteAt(offset, buffer, count, written);
        // Same rule as ReadAt: an unsupported positional write is left to the caller's Seek and
        // Write, which do the counting.
        if (e == win32::kNotSupported) return e;
        Count(CallKind::kWrite);
        counts_.bytesWritten += *written;
        return e;
    }
    Win32Error SetEndOfFile() override {
        Count(CallKind::kSetEnd);
        return inner_->SetEndOfFile();
    }
    Win32Error Flush() override {
        Count(CallKind::kFlush);
        return inner_->Flush();
    }
    Win32Error StartWriteBack(std::uint64_t offset, std::uint64_t length) override {
        Count(CallKind::kWriteBack);
        return inner_->StartWriteBack(offset, length);
    }
    Win32Error SetLastWriteTime(const FileTime& time) override {
        // Timestamp, lock and unlock calls all share the kOther bucket.
        Count(CallKind::kOther);
        return inner_->SetLastWriteTime(time);
    }
    Win32Error LockRange(std::uint64_t offset, std::uint64_t length) override {
        Count(CallKind::kOther);
        return inner_->LockRange(offset, length);
    }
    Win32Error UnlockRange(std::uint64_t offset, std::uint64_t length) override {
        Count(CallKind::kOther);
        return inner_->UnlockRange(offset, length);
    }

  private:
    // Uses the enum's value as the array index, so every CallKind must be below kCallKinds.
    void Count(CallKind kind) { ++counts_.calls[static_cast<std::size_t>(kind)]; }

    std::unique_ptr<File> inner_;
    CallCounts& counts_;
};

}  // namespace

// Sums call counts only; byte totals are not part of it.
std::uint64_t CallCounts::Total() const {
    std::uint64_t total = 0;
    for (std::uint64_t n : calls) total += n;
    return total;
}

// Gives the activity between two snapshots. For example, 10 reads earlier and 25 now gives 15. The
// argument must be the older snapshot, since the fields are unsigned.
CallCounts CallCounts::operator-(const CallCounts& earlier) const {
    CallCounts d;
    for (std::size_t i = 0; i < kCallKinds; ++i) d.calls[i] = calls[i] - earlier.calls[i];
    d.bytesRead = bytesRead - earlier.bytesRead;
    d.bytesWritten = bytesWritten - earlier.bytesWritten;
    return d;
}

std::string CallCounts::Describe() const {
    auto n = [&](CallKind k) {
        return static_cast<unsigned long long>(calls[static_cast<std::size_t>(k)]);
    };
    // snprintf cuts off anything beyond 256 bytes. Byte totals print in MiB, so 3145728 bytes
    // shows as 3.0.
    char text[256];
    std::snprintf(text, sizeof text,
                  "%llu calls: %llu seek, %llu read (%.1f MiB), %llu write (%.1f MiB), "
                  "%llu flush, %llu write-back, %llu open, %llu set-end, %llu other",
                  static_cast<unsigned long long>(Total()), n(CallKind::kSeek), n(CallKind::kRead),
                  bytesRead / 1048576.0, n(CallKind::kWrite), bytesWritten / 1048576.0,
                  n(CallKind::kFlush), n(CallKind::kWriteBack), n(CallKind::kOpen),
                  n(CallKind::kSetEnd), n(CallKind::kOther));
    return text;
}

Win32Error CountingPlatform::OpenFile(const char* path, FileAccess access, FileShare share,
                                      FileDisposition disposition, std::unique_ptr<File>* file) {
    // Counted before delegating, so failed opens are tallied too.
    ++counts_.calls[static_cast<std::size_t>(CallKind::kOpen)];
    return WrappingPlatform::OpenFile(path, access, share, disposition, file);
}

// Each wrapped file writes into this platform's counts_.
std::unique_ptr<File> CountingPlatform::WrapFile(std::unique_ptr<File> file) {
    return std::make_unique<CountingFile>(std::move(file), counts_);
}

}  // namespace quillet::bench

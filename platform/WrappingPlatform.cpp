// Forwarding of every Platform, File and NamedMutex call.

#include "platform/WrappingPlatform.h"

namespace quillet {

// The wrapper owns its inner file through a unique_ptr, so destroying the wrapper destroys the
// inner file with it; every method hands the inner result back untouched.
Win32Error WrappingFile::Seek(std::uint64_t offset, std::uint64_t* reached) {
    return inner_->Seek(offset, reached);
}
Win32Error WrappingFile::Read(void* buffer, std::uint32_t count, std::uint32_t* got) {
    return inner_->Read(buffer, count, got);
}
Win32Error WrappingFile::Write(const void* buffer, std::uint32_t count, std::uint32_t* written) {
    return inner_->Write(buffer, count, written);
}
Win32Error WrappingFile::SetEndOfFile() {
    return inner_->SetEndOfFile();
}
Win32Error WrappingFile::Flush() {
    return inner_->Flush();
}
Win32Error WrappingFile::StartWriteBack(std::uint64_t offset, std::uint64_t length) {
    return inner_->StartWriteBack(offset, length);
}
Win32Error WrappingFile::SetLastWriteTime(const FileTime& time) {
    return inner_->SetLastWriteTime(time);
}

Win32Error WrappingFile::GetLastWriteTime(FileTime* time) {
    return inner_->GetLastWriteTime(time);
}
// Range locks live in the inner file, so its overlap bookkeeping belongs to that object; they last
// as long as the wrapper that owns it.
Win32Error WrappingFile::LockRange(std::uint64_t offset, std::uint64_t length) {
    return inner_->LockRange(offset, length);
}
Win32Error WrappingFile::UnlockRange(std::uint64_t offset, std::uint64_t length) {
    return inner_->UnlockRange(offset, length);
}

// The wait outcome and timeout pass straight through; waiting is done entirely by the inner mutex.
WaitResult WrappingMutex::Wait(std::uint32_t timeoutMs) {
    return inner_->Wait(timeoutMs);
}
Win32Error WrappingMutex::Release() {
    return inner_->Release();
}

// Opens into a local pointer, so on failure the caller's *file is never assigned and the inner
// platform's error comes back unchanged; on success the virtual WrapFile decides what the caller
// receives.
Win32Error WrappingPlatform::OpenFile(const char* path, FileAccess access, FileShare share,
                                      FileDisposition disposition, std::unique_ptr<File>* file) {
    std::unique_ptr<File> opened;
    const Win32Error error = inner_.OpenFile(path, access, share, disposition, &opened);
    if (error != win32::kSuccess) return error;
    *file = WrapFile(std::move(opened));
    return win32::kSuccess;
}
Win32Error WrappingPlatform::GetFullPath(const char* path, char* out, std::size_t outSize) {
    return inner_.GetFullPath(path, out, outSize);
}
Win32Error WrappingPlatform::GetPathAttributes(const char* path, std::uint32_t* attributes) {
    return inner_.GetPathAttributes(path, attributes);
}
Win32Error WrappingPlatform::CopyFileTo(const char* source, const char* destination) {
    return inner_.CopyFileTo(source, destination);
}
Win32Error WrappingPlatform::CopyAccess(const char* source, const char* destination) {
    return inner_.CopyAccess(source, destination);
}
Win32Error WrappingPlatform::MoveFileTo(const char* from, const char* to) {
    return inner_.MoveFileTo(from, to);
}
Win32Error WrappingPlatform::RemoveFile(const char* path) {
    return inner_.RemoveFile(path);
}
Win32Error WrappingPlatform::MakeTempFile(const char* folder, const char* prefix, char* out) {
    return inner_.MakeTempFile(folder, prefix, out);
}
char WrappingPlatform::Separator() const {
    return inner_.Separator();
}

// Same shape as OpenFile: a failure leaves *mutex unassigned, and only a successful open reaches
// WrapMutex.
Win32Error WrappingPlatform::OpenNamedMutex(const char* name, std::unique_ptr<NamedMutex>* mutex) {
    std::unique_ptr<NamedMutex> opened;
    const Win32Error error = inner_.OpenNamedMutex(name, &opened);
    if (error != win32::kSuccess) return error;
    *mutex = WrapMutex(std::move(opened));
    return win32::kSuccess;
}
// No wrapper hook exists here: the caller gets the inner platform's block object as produced, as
// also for CreateWindowListener below.
Win32Error WrappingPlatform::OpenSharedBlock(const char* name, bool* existed,
                                             std::unique_ptr<SharedBlock>* block) {
    return inner_.OpenSharedBlock(name, existed, block);
}
void WrappingPlatform::SleepMs(std::uint32_t milliseconds) {
    inner_.SleepMs(milliseconds);
}

bool WrappingPlatform::IsWindow(std::uint32_t handle) {
    return inner_.IsWindow(handle);
}
Win32Error WrappingPlatform::PostWindowMessage(std::uint32_t handle, std::uint32_t message) {
    return inner_.PostWindowMessage(handle, message);
}
Win32Error WrappingPlatform::CreateWindowListener(std::unique_ptr<WindowListener>* listener) {
    return inner_.CreateWindowListener(listener);
}

// Blocks come from the inner platform, and LocalReAllocZeroed and LocalFreeBlock here reach the
// same inner platform, so a block may be handed back through either.
void* WrappingPlatform::LocalAllocZeroed(std::size_t bytes) {
    return inner_.LocalAllocZeroed(bytes);
}
void* WrappingPlatform::LocalReAllocZeroed(void* block, std::size_t bytes) {
    return inner_.LocalReAllocZeroed(block, bytes);
}
void WrappingPlatform::LocalFreeBlock(void* block) {
    inner_.LocalFreeBlock(block);
}
void WrappingPlatform::PrepareMemory(void* block, std::size_t bytes) {
    inner_.PrepareMemory(block, bytes);
}

// Conversion is whatever the inner platform does; nothing here calls Utf8ToWide or WideToUtf8
// directly.
int WrappingPlatform::AnsiToWide(const char* text, int length, char16_t* out, int outCount) {
    return inner_.AnsiToWide(text, length, out, outCount);
}
int WrappingPlatform::WideToAnsi(const char16_t* text, int length, char* out, int outSize) {
    return inner_.WideToAnsi(text, length, out, outSize);
}
const char* WrappingPlatform::FindLastChar(const char* text, char c) {
    return inner_.FindLastChar(text, c);
}

// Overriding a clock call here changes only what this platform's callers see; calls the inner
// platform makes on itself do not pass through this wrapper.
FileTime WrappingPlatform::SystemTimeAsFileTime() {
    return inner_.SystemTimeAsFileTime();
}
SystemTime WrappingPlatform::LocalTime() {
    return inner_.LocalTime();
}
std::uint32_t WrappingPlatform::TickCount() {
    return inner_.TickCount();
}

bool WrappingPlatform::ShowOpenFileDialog(const OpenFileDialog& dialog, char* path) {
    return inner_.ShowOpenFileDialog(dialog, path);
}
MessageAnswer WrappingPlatform::ShowMessageBox(const char* text, const char* caption,
                                               MessageButtons buttons, MessageIcon icon) {
    return inner_.ShowMessageBox(text, caption, buttons, icon);
}

// Even without an override the caller gets a new forwarding object rather than the inner
// platform's file; a subclass that returns `file` unchanged drops that layer.
std::unique_ptr<File> WrappingPlatform::WrapFile(std::unique_ptr<File> file) {
    return std::make_unique<WrappingFile>(std::move(file));
}
// As with WrapFile, the default adds one forwarding layer that owns the inner mutex.
std::unique_ptr<NamedMutex> WrappingPlatform::WrapMutex(std::unique_ptr<NamedMutex> mutex) {
    return std::make_unique<WrappingMutex>(std::move(mutex));
}

}  // namespace quillet

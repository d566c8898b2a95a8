/*
 * Implements the scripted platform's overrides. Each file-system call except CopyAccess is logged
 * in `calls` as a short "verb args" line, then offered to its hook; a hook result other than
 * kSuccess ends the call there, otherwise the call goes on to inner(). OpenFile lets inner() open
 * the file and, when the path matches failWritesTo, swaps in a wrapper whose writes report
 * failWritesWith. The dialog and message boxes never reach the inner platform: they record what
 * the flow asked for and answer from dialogAnswer, cancelDialog and the answers queue.
 */
#include "tests/app/ScriptedPlatform.h"

#include <cstring>

namespace quillet::testing {
namespace {

// Passes every call to the real file except writes, which fail.
class FailingWriteFile : public WrappingFile {
  public:
    FailingWriteFile(std::unique_ptr<File> inner, Win32Error error)
        : WrappingFile(std::move(inner)), error_(error) {}
    Win32Error Write(const void*, std::uint32_t, std::uint32_t* written) override {
        *written = 0;
        return error_;
    }

  private:
    Win32Error error_;
};

}  // namespace

Win32Error ScriptedPlatform::OpenFile(const char* path, FileAccess access, FileShare share,
                                      FileDisposition disposition, std::unique_ptr<File>* file) {
    Win32Error error = inner().OpenFile(path, access, share, disposition, file);
    // Only a successful open is wrapped. The empty check matters because every path contains the
    // empty string, so without it every file would fail its writes. The match ignores case, so
    // failWritesTo "list.qdx" catches "C:\Out\LIST.QDX".
    if (error == win32::kSuccess && !failWritesTo.empty() &&
        ContainsIgnoringCase(path, failWritesTo)) {
        *file = std::make_unique<FailingWriteFile>(std::move(*file), failWritesWith);
    }
    return error;
}

Win32Error ScriptedPlatform::GetPathAttributes(const char* path, std::uint32_t* attributes) {
    // Counted before the hook runs, so hooked queries are counted too.
    ++attributeQueries;
    if (attributesHook) {
        const Win32Error error = attributesHook(path);
        // A hook gives only an error code; on success the caller sees kFileAttributeNormal, and on
        // failure *attributes is left untouched.
        if (error == win32::kSuccess) *attributes = kFileAttributeNormal;
        return error;
    }
    return inner().GetPathAttributes(path, attributes);
}

Win32Error ScriptedPlatform::CopyFileTo(const char* source, const char* destination) {
    // Logged before the hook, so a copy the hook fails still appears in `calls`.
    calls.push_back(std::string("copy ") + source + " -> " + destination);
    if (copyHook) {
        const Win32Error error = copyHook(source, destination);
        if (error != win32::kSuccess) return error;
    }
    return inner().CopyFileTo(source, destination);
}

Win32Error ScriptedPlatform::CopyAccess(const char* source, const char* destination) {
    // Neither logged nor hooked: it always goes straight to the inner platform.
    return inner().CopyAccess(source, destination);
}

Win32Error ScriptedPlatform::MoveFileTo(const char* from, const char* to) {
    calls.push_back(std::string("move ") + from + " -> " + to);
    if (moveHook) {
        const Win32Error error = moveHook(from, to);
        if (error != win32::kSuccess) return error;
    }
    return inner().MoveFileTo(from, to);
}

Win32Error ScriptedPlatform::RemoveFile(const char* path) {
    calls.push_back(std::string("remove ") + path);
    if (removeHook) {
        const Win32Error error = removeHook(path);
        if (error != win32::kSuccess) return error;
    }
    return inner().RemoveFile(path);
}

Win32Error ScriptedPlatform::MakeTempFile(const char* folder, const char* prefix, char* out) {
    // The log line carries the prefix, but the hook receives only the folder.
    calls.push_back(std::string("temp ") + folder + " " + prefix);
    if (tempHook) {
        const Win32Error error = tempHook(folder);
        if (error != win32::kSuccess) return error;
    }
    return inner().MakeTempFile(folder, prefix, out);
}

bool ScriptedPlatform::ShowOpenFileDialog(const OpenFileDialog& dialog, char* path) {
    ++dialogCalls;
    // Taken before `path` is overwritten below, so the name offered on entry is kept.
    dialogOffered = path;
    dialogInstance = dialog.instance;
    dialogFlags = dialog.flags;
    dialogFilterIndex = dialog.filterIndex;
    auto text = [](const char* s) { return s != nullptr ? std::string(s) : std::string("<null>"); };
    dialogTitle = text(dialog.title);
    dialogFilterName = text(dialog.filterName);
    dialogFilterPattern = text(dialog.filterPattern);
    dialogInitialFolder = text(dialog.initialFolder);
    dialogDefaultExtension = text(dialog.defaultExtension);
    // memcpy below copies size()+1 bytes including the terminator, so an answer must be shorter
    // than kMaxPath to fit; a longer one is refused like Cancel and leaves `path` unchanged.
    if (cancelDialog || dialogAnswer.size() >= kMaxPath) return false;
    std::memcpy(path, dialogAnswer.c_str(), dialogAnswer.size() + 1);
    return true;
}

MessageAnswer ScriptedPlatform::ShowMessageBox(const char* text, const char* caption,
                                               MessageButtons buttons, MessageIcon icon) {
    messages.push_back({text != nullptr ? text : "<null>", caption != nullptr ? caption : "<none>",
                        buttons, icon});
    // Each scripted answer is used once, in order.
    if (answers.empty()) return MessageAnswer::kOk;
    const MessageAnswer answer = answers.front();
    answers.pop_front();
    return answer;
}

}  // namespace quillet::testing

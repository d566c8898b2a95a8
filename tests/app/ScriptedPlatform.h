#pragma once
// ScriptedPlatform: a Platform for tests of the converter flow. The user
// interface is scripted (the dialog's answer and the message-box answers are
// given in advance, and every box shown is recorded); file calls go to an
// inner platform unless a test hook takes them over to inject a failure, and
// every other call goes to the inner platform (WrappingPlatform).

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/WrappingPlatform.h"

namespace quillet::testing {

// True when `text` contains `part`, ASCII letters compared without case.
inline bool ContainsIgnoringCase(const std::string& text, const std::string& part) {
    auto lower = [](std::string s) {
        for (char& c : s) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return s;
    };
    return lower(text).find(lower(part)) != std::string::npos;
}

// A name the system's temporary-name call made: it ends in ".tmp" in either
// letter case (the system chooses).
inline bool IsTemporaryName(const std::string& name) {
    return name.size() >= 4 && ContainsIgnoringCase(name.substr(name.size() - 4), ".tmp");
}

// One message box as the flow showed it.
struct ShownMessage {
    std::string text;
    std::string caption;  // "<none>" when the flow gave no caption
    MessageButtons buttons = MessageButtons::kOk;
    MessageIcon icon = MessageIcon::kNone;
};

class ScriptedPlatform : public WrappingPlatform {
  public:
    explicit ScriptedPlatform(Platform& inner) : WrappingPlatform(inner) {}

    // ---- Script ----

    // The dialog returns this path; Cancel when `cancelDialog` is true.
    std::string dialogAnswer;
    bool cancelDialog = false;
    // Answers of the message boxes in order; OK once the list is used up.
    std::deque<MessageAnswer> answers;

    // Hooks: when set and returning a value other than kSuccess, the call fails
    // with that error instead of reaching the inner platform. A hook may also
    // do something itself (say, leave a partial file) before failing.
    std::function<Win32Error(const char* source, const char* destination)> copyHook;
    std::function<Win32Error(const char* from, const char* to)> moveHook;
    std::function<Win32Error(const char* path)> removeHook;
    std::function<Win32Error(const char* folder)> tempHook;
    // When set, answers every attribute query itself (kSuccess: the name exists).
    std::function<Win32Error(const char* path)> attributesHook;
    int attributeQueries = 0;
    // When not 0, the separator this platform reports instead of the inner one.
    char separator = 0;
    // Fails every write to a file whose path contains this text (empty: none).
    std::string failWritesTo;
    Win32Error failWritesWith = win32::kDiskFull;

    // ---- Record ----

    int dialogCalls = 0;
    void* dialogInstance = nullptr;
    std::uint32_t dialogFlags = 0;
    std::uint32_t dialogFilterIndex = 0;
    std::string dialogOffered;  // the file name offered on entry
    std::string dialogTitle, dialogFilterName, dialogFilterPattern, dialogInitialFolder,
        dialogDefaultExtension;
    std::vector<ShownMessage> messages;
    std::vector<std::string> calls;  // "copy a -> b", "move a -> b", "remove a", "temp f"

    // ---- Platform: the calls scripted, hooked or recorded ----
    Win32Error OpenFile(const char* path, FileAccess access, FileShare share,
                        FileDisposition disposition, std::unique_ptr<File>* file) override;
    Win32Error GetPathAttributes(const char* path, std::uint32_t* attributes) override;
    Win32Error CopyFileTo(const char* source, const char* destination) override;
    Win32Error CopyAccess(const char* source, const char* destination) override;
    Win32Error MoveFileTo(const char* from, const char* to) override;
    Win32Error RemoveFile(const char* path) override;
    Win32Error MakeTempFile(const char* folder, const char* prefix, char* out) override;
    char Separator() const override {
        return separator != 0 ? separator : WrappingPlatform::Separator();
    }
    bool ShowOpenFileDialog(const OpenFileDialog& dialog, char* path) override;
    MessageAnswer ShowMessageBox(const char* text, const char* caption, MessageButtons buttons,
                                 MessageIcon icon) override;
};

}  // namespace quillet::testing

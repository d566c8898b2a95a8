// ListFolder and IsTerminal on Windows: FindFirstFileA / FindNextFileA in the
// program's code page (UTF-8 under the manifest), and the console check of
// the C runtime.

#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/Folders.h"
#include "platform/win32/Win32Internal.h"

namespace quillet {

Win32Error ListFolder(const char* folder, std::vector<FolderEntry>* entries) {
    entries->clear();
    std::string pattern = folder;
    if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
    pattern += '*';
    WIN32_FIND_DATAA data;
    HANDLE find = ::FindFirstFileA(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        const Win32Error error = win32detail::LastErrorOr(win32::kPathNotFound);
        // An empty folder has no entry at all, not even "." (a drive's root).
        return error == win32::kFileNotFound ? win32::kSuccess : error;
    }
    Win32Error result = win32::kSuccess;
    for (;;) {
        const std::string name = data.cFileName;
        if (name != "." && name != "..") {
            FolderEntry found;
            found.name = name;
            // A reparse point (a link or junction) is never followed.
            if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
                found.kind = EntryKind::kOther;
            } else if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                found.kind = EntryKind::kFolder;
            } else {
                found.kind = EntryKind::kFile;
            }
            entries->push_back(std::move(found));
        }
        if (!::FindNextFileA(find, &data)) {
            const Win32Error error = win32detail::LastErrorOr(ERROR_NO_MORE_FILES);
            if (error != ERROR_NO_MORE_FILES) result = error;
            break;
        }
    }
    ::FindClose(find);
    if (result != win32::kSuccess) entries->clear();
    return result;
}

bool IsTerminal(StandardStream stream) {
    FILE* file = stream == StandardStream::kInput    ? stdin
                 : stream == StandardStream::kOutput ? stdout
                                                     : stderr;
    return ::_isatty(::_fileno(file)) != 0;
}

}  // namespace quillet

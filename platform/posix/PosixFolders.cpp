// ListFolder and IsTerminal on POSIX systems.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/Folders.h"
#include "platform/posix/PosixErrors.h"

namespace quillet {

// Collects every name in `folder` except "." and ".." in readdir order; if reading fails partway,
// *entries ends empty rather than partial. An entry whose lstat fails, or that is neither a
// regular file nor a folder, keeps the default kind of FolderEntry.
Win32Error ListFolder(const char* folder, std::vector<FolderEntry>* entries) {
    entries->clear();
    DIR* dir = ::opendir(folder);
    if (dir == nullptr) {
        // errno is saved at once, before anything else can change it.
        const int error = errno;
        return error == ENOENT ? win32::kPathNotFound : posix::Win32FromErrno(error);
    }
    std::string path = folder;
    if (!path.empty() && path.back() != '/') path += '/';
    // Each entry's name is cut back to this length before appending, so "docs" becomes "docs/" (5)
    // and then "docs/a.txt".
    const std::size_t folderLength = path.size();
    for (;;) {
        // readdir returns null both at the end and on error; only errno, reset here, tells them
        // apart.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) break;
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        FolderEntry found;
        found.name = entry->d_name;
        // lstat, so that a symbolic link is reported as what it is and never
        // followed into another folder.
        path.resize(folderLength);
        path += entry->d_name;
        struct stat status {};
        if (::lstat(path.c_str(), &status) == 0) {
            if (S_ISREG(status.st_mode)) found.kind = EntryKind::kFile;
            if (S_ISDIR(status.st_mode)) found.kind = EntryKind::kFolder;
        }
        entries->push_back(std::move(found));
    }
    // Read before closedir, which may set errno itself.
    const int readError = errno;
    ::closedir(dir);
    if (readError != 0) {
        entries->clear();
        return posix::Win32FromErrno(readError);
    }
    return win32::kSuccess;
}

bool IsTerminal(StandardStream stream) {
    const int fd = stream == StandardStream::kInput    ? STDIN_FILENO
                   : stream == StandardStream::kOutput ? STDOUT_FILENO
                                                       : STDERR_FILENO;
    return ::isatty(fd) == 1;
}

}  // namespace quillet

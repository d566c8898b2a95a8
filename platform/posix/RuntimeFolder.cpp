// The private per-user runtime folder.

#include "platform/posix/RuntimeFolder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/posix/PosixErrors.h"
#include "platform/posix/RuntimeSweep.h"

namespace quillet::posix {

// The descriptor is opened first and every check runs on it with fstat, so the folder that was
// checked is the one handed back, even if the name is swapped after the open.
Win32Error OpenPrivateFolder(const char* path, uid_t owner, int* dirfd) {
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // A symlink (ELOOP) or something that is not a directory is refused
        // as not ours; a missing folder is reported as such.
        if (errno == ELOOP || errno == ENOTDIR) return win32::kAccessDenied;
        return Win32FromPathErrno(errno, path);
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return Win32FromErrno(error);
    }
    // Any group or other bit refuses the folder: mode 0750 gives 0750 & 077 = 050, which is not
    // zero.
    if (!S_ISDIR(st.st_mode) || st.st_uid != owner || (st.st_mode & 077) != 0) {
        ::close(fd);
        return win32::kAccessDenied;
    }
    *dirfd = fd;
    return win32::kSuccess;
}

namespace {

Win32Error MakeAndOpen(const std::string& path, uid_t uid, int* dirfd) {
    // An existing entry is not an error here: it goes through the same owner and mode checks, so
    // this user's earlier folder is reused and anyone else's is refused.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return Win32FromErrno(errno);
    return OpenPrivateFolder(path.c_str(), uid, dirfd);
}

// The home folder of `uid` from the password database, or the empty text.
std::string HomeOf(uid_t uid) {
    // getpwuid_r reports ERANGE while the buffer is too small; doubling from 16384 stops once the
    // size reaches 1 MiB (1 << 20), after six doublings, and a lookup still failing leaves `found`
    // null.
    std::vector<char> buffer(16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    while (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    // No entry, a failed lookup or no home field all give the empty text, which
    // ProcessRuntimeFolder passes on as a null home.
    if (found == nullptr || found->pw_dir == nullptr) return std::string();
    return found->pw_dir;
}

}  // namespace

Win32Error ResolveRuntimeFolder(const char* home, const char* tmpBase, uid_t uid, std::string* path,
                                int* dirfd, std::string* why) {
    // With a null runBase, a user without a home folder goes straight to <tmpBase>/quillet-<uid>.
    return ResolveRuntimeFolder(home, nullptr, tmpBase, uid, path, dirfd, why);
}

Win32Error MakeProcessPrivateFolder(const char* tmpBase, uid_t uid, std::string* path, int* dirfd) {
    // mkdtemp needs a writable, NUL-ended buffer whose last six characters are XXXXXX; it replaces
    // them and creates the folder with mode 0700, for example /tmp/quillet-1000-XXXXXX for uid
    // 1000.
    std::string pattern = std::string(tmpBase) + "/quillet-" + std::to_string(uid) + "-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) return Win32FromErrno(errno);
    *path = name.data();
    return OpenPrivateFolder(name.data(), uid, dirfd);
}

Win32Error ResolveRuntimeFolder(const char* home, const char* runBase, const char* tmpBase,
                                uid_t uid, std::string* path, int* dirfd, std::string* why) {
    path->clear();
    why->clear();
    struct stat homeStat;
    // A home that is relative, missing or not a directory counts as none, and the fallback folder
    // is used.
    const bool hasHome = home != nullptr && home[0] == '/' && ::stat(home, &homeStat) == 0 &&
                         S_ISDIR(homeStat.st_mode);
    std::string chosen;
    if (hasHome) {
        std::string folder(home);
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        chosen = folder + (folder == "/" ? "" : "/") + ".quillet";
        *path = chosen;
        // Whoever may change the home folder could swap our folder in it.
        if ((homeStat.st_uid != uid && homeStat.st_uid != 0) || (homeStat.st_mode & 022) != 0) {
            *why = "the home folder " + folder + " may be changed by other users";
            return win32::kAccessDenied;
        }
    } else {
        chosen = std::string(tmpBase) + "/quillet-" + std::to_string(uid);
        if (runBase != nullptr) {
            // The system's per-user folder, made by root for this user alone.
            const std::string own = std::string(runBase) + "/" + std::to_string(uid);
            int ownFd = -1;
            // The check only decides whether that folder may be used; its descriptor is closed
            // because MakeAndOpen opens the chosen path again.
            if (OpenPrivateFolder(own.c_str(), uid, &ownFd) == win32::kSuccess) {
                ::close(ownFd);
                chosen = own + "/quillet";
            }
        }
        *path = chosen;
    }
    int fd = -1;
    const Win32Error error = MakeAndOpen(chosen, uid, &fd);
    // kAccessDenied means something that is not this user's private folder stands at the name, so
    // it gets its own reason text.
    if (error == win32::kAccessDenied) {
        *why =
            "it is not a folder of this user alone (it must be a real folder owned by this "
            "user that no one else may use; another user may have made it)";
        return error;
    }
    if (error != win32::kSuccess) {
        *why = "it cannot be created or opened (system error " + std::to_string(error) + ")";
        return error;
    }
    *dirfd = fd;
    return win32::kSuccess;
}

namespace {
// Atomic so that ProcessRuntimeFolderIsPrivate can read it without the guard of
// ProcessRuntimeFolder.
std::atomic<bool> processFolderPrivate{false};
}  // namespace

bool ProcessRuntimeFolderIsPrivate() {
    return processFolderPrivate.load();
}

Win32Error ProcessRuntimeFolder(int* dirfd, std::string* path) {
    // Resolved once; the descriptor stays open for the life of the process.
    static std::mutex guard;
    static int folderFd = -1;
    static std::string folderPath;
    static bool told = false;
    std::lock_guard<std::mutex> lock(guard);
    // folderFd stays negative after a failure, so the next call tries again, while `told` keeps
    // the notice to one print per process.
    if (folderFd < 0) {
        const uid_t uid = ::geteuid();
        const std::string home = HomeOf(uid);
        std::string resolved;
        std::string why;
        int fd = -1;
        Win32Error error = ResolveRuntimeFolder(home.empty() ? nullptr : home.c_str(), "/run/user",
                                                "/tmp", uid, &resolved, &fd, &why);
        // Only a user without a home folder falls back to a folder of the process's own; a refused
        // home folder stays an error.
        if (error == win32::kAccessDenied && home.empty()) {
            // Someone else took the shared name: this process works alone.
            std::string own;
            if (MakeProcessPrivateFolder("/tmp", uid, &own, &fd) == win32::kSuccess) {
                if (!told) {
                    told = true;
                    std::fprintf(stderr,
                                 "The folder for the locks of open files, %s, cannot be used: "
                                 "%s. This run uses %s instead.\n",
                                 resolved.c_str(), why.c_str(), own.c_str());
                }
                folderFd = fd;
                folderPath = own;
                processFolderPrivate.store(true);
                *dirfd = folderFd;
                if (path != nullptr) *path = folderPath;
                return win32::kSuccess;
            }
        }
        if (error != win32::kSuccess) {
            if (!told) {
                told = true;
                std::fprintf(stderr,
                             "The folder for the locks of open files, %s, cannot be used: %s.\n",
                             resolved.empty() ? "(none)" : resolved.c_str(), why.c_str());
            }
            return error;
        }
        // The sweep runs once, under the guard and before the descriptor is shared with other
        // threads; a process-private folder is never swept.
        SweepRuntimeFolder(fd);  // leftovers of processes that died
        folderFd = fd;
        folderPath = resolved;
    }
    *dirfd = folderFd;
    if (path != nullptr) *path = folderPath;
    return win32::kSuccess;
}

}  // namespace quillet::posix

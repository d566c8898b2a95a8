// Paths and whole-file operations: full path, attributes, copy, move, delete,
// temporary names. The separator is '/'.

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "platform/posix/LockFile.h"
#include "platform/posix/PosixErrors.h"
#include "platform/posix/PosixFile.h"
#include "platform/posix/PosixPlatform.h"
#include "platform/posix/RuntimeFolder.h"

namespace quillet {

namespace {

Win32Error CurrentFolder(std::string* folder) {
    std::vector<char> buffer(256);
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
            *folder = buffer.data();
            return win32::kSuccess;
        }
        if (errno != ERANGE || buffer.size() > (1u << 20)) return posix::Win32FromErrno(errno);
        buffer.resize(buffer.size() * 2);
    }
}

Win32Error CopyOut(const std::string& text, char* out, std::size_t outSize) {
    if (text.size() + 1 > outSize) return win32::kFilenameExcedRange;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return win32::kSuccess;
}

}  // namespace

Win32Error PosixPlatform::GetFullPath(const char* path, char* out, std::size_t outSize) {
    if (path == nullptr || out == nullptr) return win32::kInvalidParameter;
    if (path[0] == '\0') return win32::kInvalidName;
    std::string combined;
    if (path[0] != '/') {
        const Win32Error error = CurrentFolder(&combined);
        if (error != win32::kSuccess) return error;
        combined += '/';
    }
    combined += path;

    // Fold "." and ".." textually; ".." at the root stays at the root. The
    // file need not exist and symlinks are not resolved.
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at <= combined.size()) {
        std::size_t next = combined.find('/', at);
        if (next == std::string::npos) next = combined.size();
        const std::string part = combined.substr(at, next - at);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = next + 1;
    }
    std::string result;
    for (const auto& part : parts) result += "/" + part;
    if (result.empty()) result.push_back('/');  // the root itself
    const std::size_t length = std::strlen(path);
    if (path[length - 1] == '/' && result != "/") result += '/';
    return CopyOut(result, out, outSize);
}

Win32Error PosixPlatform::GetPathAttributes(const char* path, std::uint32_t* attributes) {
    if (path == nullptr || path[0] == '\0') return win32::kPathNotFound;
    // Whether anything stands at the name is decided without following a
    // symlink: a link that points nowhere still takes the name.
    struct stat st;
    if (::lstat(path, &st) != 0) return posix::Win32FromPathErrno(errno, path);
    const bool link = S_ISLNK(st.st_mode);
    if (link && ::stat(path, &st) != 0) {
        *attributes = kFileAttributeNormal | kFileAttributeReparsePoint;
        return win32::kSuccess;
    }
    if (S_ISDIR(st.st_mode)) {
        *attributes = kFileAttributeDirectory;
    } else {
        *attributes =
            posix::IsWritableByUs(path, st) ? kFileAttributeNormal : kFileAttributeReadOnly;
    }
    if (link) *attributes |= kFileAttributeReparsePoint;
    return win32::kSuccess;
}

namespace {

constexpr char kAccessAclName[] = "system.posix_acl_access";

// Gives the open file `fd` the permission bits of the open file `sourceFd`
// (whose status is `source`), its POSIX access ACL when it has one, and,
// where the system allows it, its group. Access never widens: when the group
// cannot be given, the group's bits are dropped (they would open the file to
// another group than the source's); when the source's ACL cannot be read or
// copied, the group's and others' bits are dropped; an ACL that the file took
// from its folder's default ACL is removed when the source has none, so that
// the permission bits do not open its named entries. Set-id and sticky bits
// are never copied.
Win32Error GiveAccessOf(const struct stat& source, int sourceFd, int fd) {
    struct stat own;
    if (::fstat(fd, &own) != 0) return posix::Win32FromErrno(errno);
    mode_t mode = source.st_mode & 0777;
    if (own.st_gid != source.st_gid && ::fchown(fd, static_cast<uid_t>(-1), source.st_gid) != 0) {
        mode &= ~static_cast<mode_t>(070);
    }
    std::vector<char> acl;
    bool aclKnown = true;  // whether `acl` is the source's ACL (empty: none)
    if (sourceFd < 0) {
        aclKnown = false;
    } else {
        for (int attempt = 0; attempt < 4; ++attempt) {
            const ssize_t size = ::fgetxattr(sourceFd, kAccessAclName, nullptr, 0);
            if (size < 0) {
                // No ACL, or none on this file system: the bits say it all.
                if (errno != ENODATA && errno != ENOTSUP) aclKnown = false;
                acl.clear();
                break;
            }
            acl.resize(static_cast<std::size_t>(size) + 1);
            const ssize_t got = ::fgetxattr(sourceFd, kAccessAclName, acl.data(), acl.size());
            if (got >= 0) {
                acl.resize(static_cast<std::size_t>(got));
                break;
            }
            if (errno != ERANGE) {
                aclKnown = false;
                acl.clear();
                break;
            }
            if (attempt == 3) aclKnown = false;  // changing under us all the time
        }
    }
    if (!aclKnown) mode &= ~static_cast<mode_t>(077);
    if (acl.empty()) {
        if (::fremovexattr(fd, kAccessAclName) != 0 && errno != ENODATA && errno != ENOTSUP) {
            mode &= ~static_cast<mode_t>(077);
        }
    }
    if (::fchmod(fd, mode) != 0) return posix::Win32FromErrno(errno);
    if (!acl.empty() && ::fsetxattr(fd, kAccessAclName, acl.data(), acl.size(), 0) != 0) {
        // Where the ACL cannot be given, nobody but the owner keeps access.
        if (::fchmod(fd, mode & ~static_cast<mode_t>(077)) != 0) {
            return posix::Win32FromErrno(errno);
        }
    }
    return win32::kSuccess;
}

// Removes `path` only while it still names the file open as `fd`: a failed
// copy takes back what it made and nothing that stands there instead.
void RemoveIfStill(const char* path, int fd) {
    struct stat opened;
    struct stat named;
    if (::fstat(fd, &opened) == 0 && ::lstat(path, &named) == 0 && opened.st_dev == named.st_dev &&
        opened.st_ino == named.st_ino) {
        ::unlink(path);
    }
}

}  // namespace

Win32Error PosixPlatform::CopyFileTo(const char* source, const char* destination) {
    if (source == nullptr || destination == nullptr) return win32::kInvalidParameter;
    // The source is read with others allowed to read only, the destination is
    // created new and written exclusively.
    posix::PinnedIdentity pin;
    const bool pinned = FindPin(source, &pin);
    std::unique_ptr<posix::PosixFile> from;
    Win32Error error =
        posix::OpenPosixFile(source, FileAccess::kRead, FileShare::kRead,
                             FileDisposition::kOpenExisting, &from, pinned ? &pin : nullptr);
    if (error == win32::kSuccess && FindPin(destination, &pin)) error = win32::kFileInvalid;
    if (error != win32::kSuccess) return error;
    struct stat sourceStat;
    if (::fstat(from->Descriptor(), &sourceStat) != 0) return posix::Win32FromErrno(errno);
    std::unique_ptr<posix::PosixFile> to;
    error = posix::OpenPosixFile(destination, FileAccess::kReadWrite, FileShare::kNone,
                                 FileDisposition::kCreateNew, &to);
    if (error != win32::kSuccess) return error;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        std::uint32_t got = 0;
        error = from->Read(buffer.data(), static_cast<std::uint32_t>(buffer.size()), &got);
        if (error != win32::kSuccess || got == 0) break;
        std::uint32_t written = 0;
        error = to->Write(buffer.data(), got, &written);
        if (error != win32::kSuccess) break;
    }
    if (error == win32::kSuccess) {
        error = GiveAccessOf(sourceStat, from->Descriptor(), to->Descriptor());
    }
    if (error == win32::kSuccess) {
        // The last-write time of the source, as CopyFileA keeps it.
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1] = sourceStat.st_mtim;
        if (::futimens(to->Descriptor(), times) != 0) error = posix::Win32FromErrno(errno);
    }
    if (error == win32::kSuccess) error = to->Flush();
    if (error != win32::kSuccess) RemoveIfStill(destination, to->Descriptor());
    return error;
}

Win32Error PosixPlatform::CopyAccess(const char* source, const char* destination) {
    if (source == nullptr || destination == nullptr) return win32::kInvalidParameter;
    posix::PinnedIdentity sourcePin;
    const bool sourcePinned = FindPin(source, &sourcePin);
    if (sourcePinned && !sourcePin.known) return win32::kFileInvalid;
    struct stat sourceStat;
    // The source is opened for its ACL; a source that cannot be opened (no
    // read permission) gives its bits only, without the group's and others'.
    const int sourceFd = ::open(
        source, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (sourcePinned ? O_NOFOLLOW : 0));
    if (sourceFd >= 0) {
        if (::fstat(sourceFd, &sourceStat) != 0) {
            const int statError = errno;
            ::close(sourceFd);
            return posix::Win32FromErrno(statError);
        }
    } else {
        if (sourcePinned)
            return errno == ELOOP ? win32::kFileInvalid : posix::Win32FromPathErrno(errno, source);
        if (::stat(source, &sourceStat) != 0) return posix::Win32FromPathErrno(errno, source);
    }
    if (sourcePinned &&
        (sourceStat.st_dev != sourcePin.device || sourceStat.st_ino != sourcePin.inode)) {
        if (sourceFd >= 0) ::close(sourceFd);
        return win32::kFileInvalid;
    }
    posix::PinnedIdentity pin;
    const bool pinned = FindPin(destination, &pin);
    const int fd = ::open(destination, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int openError = errno;
        if (sourceFd >= 0) ::close(sourceFd);
        if (openError == ELOOP) return pinned ? win32::kFileInvalid : win32::kAccessDenied;
        return posix::Win32FromPathErrno(openError, destination);
    }
    struct stat st;
    Win32Error error = win32::kSuccess;
    if (::fstat(fd, &st) != 0) {
        error = posix::Win32FromErrno(errno);
    } else if (pinned && (!pin.known || st.st_dev != pin.device || st.st_ino != pin.inode)) {
        error = win32::kFileInvalid;  // not the file this process made there
    } else if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        error = win32::kAccessDenied;  // not a file of ours
    } else {
        error = GiveAccessOf(sourceStat, sourceFd, fd);
    }
    ::close(fd);
    if (sourceFd >= 0) ::close(sourceFd);
    return error;
}

Win32Error PosixPlatform::MoveFileTo(const char* from, const char* to) {
    if (from == nullptr || to == nullptr) return win32::kInvalidParameter;
    posix::LockFile gate;
    Win32Error error = posix::GateUnusedFile(from, &gate);
    if (error == win32::kSuccess) error = CheckPin(from);
    if (error != win32::kSuccess) return error;
    // rename(2) would replace `to`; RENAME_NOREPLACE makes the check and the
    // rename one step.
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return win32::kSuccess;
    if (errno == EEXIST) return win32::kAlreadyExists;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        return posix::Win32FromPathErrno(errno, to);
    }
    // File systems without RENAME_NOREPLACE: link(2) never replaces either.
    if (::link(from, to) != 0) {
        if (errno == EEXIST) return win32::kAlreadyExists;
        return posix::Win32FromPathErrno(errno, to);
    }
    if (::unlink(from) != 0) {
        const int unlinkError = errno;
        ::unlink(to);
        return posix::Win32FromErrno(unlinkError);
    }
    return win32::kSuccess;
}

Win32Error PosixPlatform::RemoveFile(const char* path) {
    if (path == nullptr || path[0] == '\0') return win32::kPathNotFound;
    struct stat st;
    if (::lstat(path, &st) != 0) return posix::Win32FromPathErrno(errno, path);
    // DeleteFileA refuses folders and files with the read-only attribute.
    if (S_ISDIR(st.st_mode)) return win32::kAccessDenied;
    if (S_ISREG(st.st_mode) && !posix::IsWritableByUs(path, st)) return win32::kAccessDenied;
    posix::LockFile gate;
    Win32Error error = posix::GateUnusedFile(path, &gate);
    if (error == win32::kSuccess) error = CheckPin(path);
    if (error != win32::kSuccess) return error;
    if (::unlink(path) != 0) return posix::Win32FromPathErrno(errno, path);
    return win32::kSuccess;
}

namespace {

// The reservation of a temporary name: a named object in the runtime folder
// keyed by the name's absolute path with its folder resolved, so that runs
// that reach one folder through different paths (a symlinked folder) meet on
// one reservation. *existed is true when a live process (this one included,
// through another reservation) holds it.
Win32Error ReserveName(int runtimeFd, const std::string& name, posix::LockFile* reservation,
                       bool* existed) {
    const std::size_t slash = name.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : name.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    std::string key;
    if (char* real = ::realpath(folder.c_str(), nullptr)) {
        key = real;
        std::free(real);
        if (key != "/") key += '/';
        key += base;
    } else {
        char full[kMaxPath];
        PosixPlatform paths;
        const Win32Error error = paths.GetFullPath(name.c_str(), full, sizeof full);
        if (error != win32::kSuccess) return error;
        key = full;
    }
    return posix::OpenNamedObject(runtimeFd, posix::NamedObjectBaseName('r', key), key, 0,
                                  reservation, existed);
}

// Removes the file at `path` whose status was `st` only while it is open
// nowhere, by no process of any user: a write lease is granted only to the
// sole opener of a file. Where leases are not available the file stays.
void RemoveIfOpenNowhere(const std::string& path, const struct stat& st) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat opened;
    if (::fstat(fd, &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino &&
        opened.st_nlink == 1 && ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
        struct stat now;
        if (::lstat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev &&
            now.st_ino == st.st_ino) {
            ::unlink(path.c_str());
        }
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
    }
    ::close(fd);
}

// Whether `name` is "<prefix>XXXX.TMP" with four upper-case hexadecimal digits.
bool IsTempName(const std::string& name, const std::string& prefix) {
    if (name.size() != prefix.size() + 8 || name.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    for (std::size_t i = prefix.size(); i < prefix.size() + 4; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return name.compare(prefix.size() + 4, 4, ".TMP") == 0;
}

// Removes the temporary files of `prefix` in `folder` (with its separator, or
// empty for the current folder) that runs of this user left behind when they
// were killed: regular files of ours with one name, reserved by no live
// process and open in no process at all. Anything else stays, whoever made it.
void RemoveStaleTempFiles(int runtimeFd, const std::string& folder, const std::string& prefix) {
    DIR* listing = ::opendir(folder.empty() ? "." : folder.c_str());
    if (listing == nullptr) return;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        if (IsTempName(entry->d_name, prefix)) names.emplace_back(entry->d_name);
    }
    ::closedir(listing);
    for (const std::string& name : names) {
        const std::string path = folder + name;
        struct stat st;
        // A second name means someone else still reaches the file.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
            st.st_nlink != 1) {
            continue;
        }
        posix::LockFile reservation;
        bool existed = true;
        if (ReserveName(runtimeFd, path, &reservation, &existed) != win32::kSuccess || existed) {
            continue;
        }
        posix::LockFile gate;
        if (posix::GateUnusedFile(path.c_str(), &gate) != win32::kSuccess) continue;
        RemoveIfOpenNowhere(path, st);
    }
}

}  // namespace

Win32Error PosixPlatform::MakeTempFile(const char* folder, const char* prefix, char* out) {
    if (folder == nullptr || out == nullptr) return win32::kInvalidParameter;
    std::string base(folder);
    if (!base.empty() && base.back() != '/') base += '/';
    const std::string start3 = prefix != nullptr ? std::string(prefix, ::strnlen(prefix, 3)) : "";
    int runtimeFd = -1;
    Win32Error error = posix::ProcessRuntimeFolder(&runtimeFd, nullptr);
    if (error != win32::kSuccess) return error;
    // Reservations are only seen in the shared runtime folder: a process that
    // works in a private one cannot tell another run's file from a leftover.
    if (!start3.empty() && !posix::ProcessRuntimeFolderIsPrivate()) {
        RemoveStaleTempFiles(runtimeFd, base, start3);
    }
    base += start3;
    std::random_device random;
    const unsigned start = random() & 0xFFFF;
    for (unsigned i = 0; i < 0x10000; ++i) {
        const unsigned number = (start + i) & 0xFFFF;
        if (number == 0) continue;  // names use the numbers 1 to FFFF
        char tail[16];
        std::snprintf(tail, sizeof tail, "%04X.TMP", number);
        const std::string name = base + tail;
        if (name.size() + 1 > kMaxPath) return win32::kFilenameExcedRange;
        // Reserved before it exists, so that no sweep takes it for a leftover.
        posix::LockFile reservation;
        bool existed = false;
        error = ReserveName(runtimeFd, name, &reservation, &existed);
        if (error != win32::kSuccess) return error;
        if (existed) continue;
        const int fd = ::open(
            name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd >= 0) {
            ::close(fd);
            std::memcpy(out, name.c_str(), name.size() + 1);
            std::lock_guard<std::mutex> lock(reservationsGuard_);
            reservations_.push_back(std::move(reservation));
            return win32::kSuccess;
        }
        if (errno == EEXIST || errno == EINTR) continue;
        return posix::Win32FromPathErrno(errno, name.c_str());
    }
    return win32::kFileExists;
}

Win32Error PosixPlatform::OpenFile(const char* path, FileAccess access, FileShare share,
                                   FileDisposition disposition, std::unique_ptr<File>* file) {
    posix::PinnedIdentity pin;
    const bool pinned = FindPin(path, &pin);
    std::unique_ptr<posix::PosixFile> opened;
    const Win32Error error =
        posix::OpenPosixFile(path, access, share, disposition, &opened, pinned ? &pin : nullptr);
    if (error != win32::kSuccess) return error;
    if (pinned && !pin.known) {
        // The file made at a name pinned before it existed: the name is
        // pinned to it from now on.
        struct stat st;
        if (::fstat(opened->Descriptor(), &st) != 0) return posix::Win32FromErrno(errno);
        char full[kMaxPath];
        if (GetFullPath(path, full, sizeof full) == win32::kSuccess) {
            std::lock_guard<std::mutex> lock(pinsGuard_);
            for (Pin& p : pins_) {
                if (p.fullPath == full && !p.identity.known) {
                    p.identity.known = true;
                    p.identity.device = st.st_dev;
                    p.identity.inode = st.st_ino;
                }
            }
        }
    }
    *file = std::move(opened);
    return win32::kSuccess;
}

// ---- Pinned files ----

PosixPlatform::~PosixPlatform() {
    for (Pin& pin : pins_) {
        if (pin.lockFd >= 0) ::close(pin.lockFd);
    }
}

bool PosixPlatform::FindPin(const char* path, posix::PinnedIdentity* pin) {
    if (path == nullptr || path[0] == '\0') return false;
    std::lock_guard<std::mutex> lock(pinsGuard_);
    if (pins_.empty()) return false;
    char full[kMaxPath];
    if (GetFullPath(path, full, sizeof full) != win32::kSuccess) return false;
    for (const Pin& p : pins_) {
        if (p.fullPath == full) {
            *pin = p.identity;
            return true;
        }
    }
    return false;
}

Win32Error PosixPlatform::CheckPin(const char* path) {
    posix::PinnedIdentity pin;
    if (!FindPin(path, &pin)) return win32::kSuccess;
    struct stat st;
    if (!pin.known || ::lstat(path, &st) != 0 || st.st_dev != pin.device ||
        st.st_ino != pin.inode) {
        return win32::kFileInvalid;
    }
    return win32::kSuccess;
}

Win32Error PosixPlatform::PinFile(const char* path, char* resolved) {
    if (path == nullptr || resolved == nullptr) return win32::kInvalidParameter;
    if (path[0] == '\0') return win32::kPathNotFound;
    // The name is resolved once, here: from now on the file's own name is
    // used, and no symlink is followed at it.
    char* real = ::realpath(path, nullptr);
    if (real == nullptr) return posix::Win32FromPathErrno(errno, path);
    const std::string full(real);
    std::free(real);
    if (full.size() + 1 > kMaxPath) return win32::kFilenameExcedRange;
    const int fd = ::open(full.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP) return win32::kFileInvalid;  // swapped since realpath
        return posix::Win32FromPathErrno(errno, full.c_str());
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return win32::kAccessDenied;
    }
    // Two runs on one file, by one user or two, never overlap: the flock
    // belongs to this open file description and needs no write access.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        const int lockError = errno;
        ::close(fd);
        return lockError == EWOULDBLOCK ? win32::kSharingViolation
                                        : posix::Win32FromErrno(lockError);
    }
    UnpinFile(full.c_str());
    Pin pin;
    pin.fullPath = full;
    pin.identity.known = true;
    pin.identity.device = st.st_dev;
    pin.identity.inode = st.st_ino;
    pin.lockFd = fd;
    {
        std::lock_guard<std::mutex> lock(pinsGuard_);
        pins_.push_back(std::move(pin));
    }
    std::memcpy(resolved, full.c_str(), full.size() + 1);
    return win32::kSuccess;
}

Win32Error PosixPlatform::PinNewFile(const char* path) {
    if (path == nullptr) return win32::kInvalidParameter;
    char full[kMaxPath];
    const Win32Error error = GetFullPath(path, full, sizeof full);
    if (error != win32::kSuccess) return error;
    UnpinFile(full);
    Pin pin;
    pin.fullPath = full;
    std::lock_guard<std::mutex> lock(pinsGuard_);
    pins_.push_back(std::move(pin));
    return win32::kSuccess;
}

void PosixPlatform::UnpinFile(const char* path) {
    if (path == nullptr) return;
    char full[kMaxPath];
    if (GetFullPath(path, full, sizeof full) != win32::kSuccess) return;
    std::lock_guard<std::mutex> lock(pinsGuard_);
    for (auto it = pins_.begin(); it != pins_.end();) {
        if (it->fullPath == full) {
            if (it->lockFd >= 0) ::close(it->lockFd);
            it = pins_.erase(it);
        } else {
            ++it;
        }
    }
}

namespace {

bool NamesFile(const char* path, const struct stat& file) {
    struct stat st;
    return ::lstat(path, &st) == 0 && st.st_dev == file.st_dev && st.st_ino == file.st_ino;
}

}  // namespace

Win32Error PosixPlatform::ReplaceKeepingBackup(const char* target, const char* replacement,
                                               const char* backup, bool* originalAtBackup) {
    if (target == nullptr || replacement == nullptr || backup == nullptr ||
        originalAtBackup == nullptr) {
        return win32::kInvalidParameter;
    }
    *originalAtBackup = false;
    // Neither file may be open through this layer, and each must still be
    // the file its pin names: the replacement the one this run wrote, the
    // target the one it chose.
    posix::LockFile replacementGate;
    Win32Error error = posix::GateUnusedFile(replacement, &replacementGate);
    if (error == win32::kSuccess) error = CheckPin(replacement);
    if (error != win32::kSuccess) return error;
    posix::LockFile targetGate;
    error = posix::GateUnusedFile(target, &targetGate);
    if (error == win32::kSuccess) error = CheckPin(target);
    if (error != win32::kSuccess) return error;
    struct stat original;
    struct stat made;
    if (::lstat(target, &original) != 0) return posix::Win32FromPathErrno(errno, target);
    if (::lstat(replacement, &made) != 0) return posix::Win32FromPathErrno(errno, replacement);
    posix::PinnedIdentity pin;
    if (FindPin(target, &pin) && (pin.device != original.st_dev || pin.inode != original.st_ino)) {
        return win32::kFileInvalid;
    }

    // The backup becomes a second name of the original (link never replaces
    // anything), then the converted file replaces the target name in one step.
    if (::linkat(AT_FDCWD, target, AT_FDCWD, backup, 0) == 0) {
        if (!NamesFile(backup, original)) {
            // The target name was swapped between the check and the link:
            // the backup name holds someone else's file. Take the name back.
            ::unlink(backup);
            return win32::kFileInvalid;
        }
        if (::renameat(AT_FDCWD, replacement, AT_FDCWD, target) != 0) {
            error = posix::Win32FromPathErrno(errno, target);
            if (NamesFile(backup, original) && NamesFile(target, original)) ::unlink(backup);
            return error;
        }
        if (!NamesFile(target, made)) {
            // The temporary name was swapped after its check: whatever came
            // to the target name is not ours. The original goes back.
            if (NamesFile(backup, original) &&
                ::renameat(AT_FDCWD, backup, AT_FDCWD, target) != 0) {
                *originalAtBackup = true;
            }
            return win32::kFileInvalid;
        }
        return win32::kSuccess;
    }
    if (errno == EEXIST) return win32::kAlreadyExists;
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK &&
        errno != EACCES) {
        return posix::Win32FromPathErrno(errno, backup);
    }

    // No second link here (a file system without links, or a file we may not
    // link): exchange the two names in one step, then move the original from
    // the temporary name to the backup name without replacing anything.
    if (::renameat2(AT_FDCWD, replacement, AT_FDCWD, target, RENAME_EXCHANGE) == 0) {
        if (!NamesFile(replacement, original)) {
            // Someone put another file at the target name meanwhile: swap back.
            ::renameat2(AT_FDCWD, replacement, AT_FDCWD, target, RENAME_EXCHANGE);
            return win32::kFileInvalid;
        }
        if (::renameat2(AT_FDCWD, replacement, AT_FDCWD, backup, RENAME_NOREPLACE) != 0) {
            error =
                errno == EEXIST ? win32::kAlreadyExists : posix::Win32FromPathErrno(errno, backup);
            if (NamesFile(target, made) && NamesFile(replacement, original)) {
                ::renameat2(AT_FDCWD, replacement, AT_FDCWD, target, RENAME_EXCHANGE);
            }
            return error;
        }
        return win32::kSuccess;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        return posix::Win32FromPathErrno(errno, target);
    }
    // Neither: two renames, each refusing to replace, with the target name
    // free for the moment between them.
    targetGate.Close();
    replacementGate.Close();
    return Platform::ReplaceKeepingBackup(target, replacement, backup, originalAtBackup);
}

}  // namespace quillet

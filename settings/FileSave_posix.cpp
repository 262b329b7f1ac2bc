// The save's steps on POSIX (FileSaveSteps.h): flock() for the turn, O_TMPFILE and renameat()
// for the replace, owner, mode, extended attributes and ACL carried over.

#include "FileSave.h"
#include "FileSaveSteps.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using namespace fileSave;

namespace {

// flock() waits without a time limit or not at all: a turn is waited for by trying again.
constexpr std::chrono::milliseconds LockRetry{1};

fs::path directoryOf(const fs::path &path)
{
    return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The names of a file's extended attributes that this process may see (user.*, the POSIX ACL
// system.posix_acl_access, security labels; trusted.* only for root), or nothing if they
// cannot be listed. A file system without extended attributes has none.
std::optional<std::vector<std::string>> attributeNames(int fd)
{
    for (;;) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0) {
            return errno == ENOTSUP ? std::optional(std::vector<std::string>()) : std::nullopt;
        }
        std::string list(static_cast<std::size_t>(size), '\0');
        const ssize_t got = ::flistxattr(fd, list.data(), list.size());
        if (got < 0 && errno == ERANGE) {
            continue; // the list grew in between
        }
        if (got < 0) {
            return std::nullopt;
        }
        std::vector<std::string> names;
        for (std::size_t from = 0; from < static_cast<std::size_t>(got);) {
            const std::size_t end = list.find('\0', from);
            names.push_back(list.substr(from, end - from));
            from = end + 1;
        }
        return names;
    }
}

std::optional<std::string> attributeValue(int fd, const std::string &name)
{
    for (;;) {
        const ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
        if (size < 0) {
            return std::nullopt;
        }
        std::string value(static_cast<std::size_t>(size), '\0');
        const ssize_t got = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
        if (got < 0 && errno == ERANGE) {
            continue;
        }
        if (got < 0) {
            return std::nullopt;
        }
        value.resize(static_cast<std::size_t>(got));
        return value;
    }
}

// Gives the new file exactly the old file's extended attributes, its POSIX ACL among them: each
// of the old file's copied, and any the new file got from the directory (an inherited default
// ACL) that the old one lacks removed. False if one of them cannot be set or removed (the
// file system or the user's rights do not allow it), and the save then writes in place.
bool copyAttributes(int from, int to)
{
    const auto oldNames = attributeNames(from);
    const auto newNames = attributeNames(to);
    if (!oldNames || !newNames) {
        return false;
    }
    for (const std::string &name : *newNames) {
        if (std::find(oldNames->begin(), oldNames->end(), name) == oldNames->end() &&
            ::fremovexattr(to, name.c_str()) != 0) {
            return false;
        }
    }
    for (const std::string &name : *oldNames) {
        const std::optional<std::string> value = attributeValue(from, name);
        if (!value) {
            return false;
        }
        if (attributeValue(to, name) != value &&
            ::fsetxattr(to, name.c_str(), value->data(), value->size(), 0) != 0) {
            return false;
        }
    }
    return true;
}

} // namespace

namespace fileSave {

void closeFile(NativeFile file)
{
    ::close(file);
}

void setSystemError(int error)
{
    errno = error;
}

bool nameTakenError()
{
    return errno == EEXIST;
}

std::optional<std::uint64_t> regularFileSize(NativeFile file)
{
    struct stat info = {};
    if (::fstat(file, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(info.st_size);
}

std::optional<std::size_t> readAt(NativeFile file, char *buffer, std::size_t size,
                                  std::uint64_t offset)
{
    for (;;) {
        const ssize_t got = ::pread(file, buffer, size, static_cast<off_t>(offset));
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            return std::nullopt;
        }
    }
}

std::optional<std::size_t> writeAt(NativeFile file, std::string_view bytes, std::uint64_t offset)
{
    for (;;) {
        const ssize_t done =
            ::pwrite(file, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (done > 0) {
            return static_cast<std::size_t>(done);
        }
        if (done == 0 || errno != EINTR) {
            return std::nullopt;
        }
    }
}

bool cutTo(NativeFile file, std::uint64_t size)
{
    return ::ftruncate(file, static_cast<off_t>(size)) == 0;
}

bool syncFile(NativeFile file)
{
    return ::fsync(file) == 0;
}

// FALLOC_FL_KEEP_SIZE: the file keeps its size, so that a write that fails leaves no padding.
bool reserveSpace([[maybe_unused]] NativeFile file, [[maybe_unused]] std::uint64_t size)
{
#ifdef __linux__
    return ::fallocate(file, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0 ||
           errno == EOPNOTSUPP;
#else
    return true;
#endif
}

NativeFile openForReading(const fs::path &path)
{
    // Non-blocking, so that a FIFO in the file's place neither blocks the open nor the read; it
    // is turned away as not a regular file.
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

NativeFile openForWriting(const fs::path &path)
{
    return ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
}

// The file itself, open for the save; its flock() is the save's turn. Opened for writing where
// the user may write, for reading only where it cannot be (why: docs/SETTINGS.md, "Two saves at
// once"). Nothing is ever written through this descriptor.
class SaveFile
{
public:
    SaveFile(fs::path path, int fd, const struct stat &info, bool made)
        : path(std::move(path)), fd(fd), info(info), made(made)
    {
    }
    SaveFile(const SaveFile &) = delete;
    SaveFile &operator=(const SaveFile &) = delete;
    // Removes the file this save made, while the lock is still held, unless a replace has put a
    // new file in its place; whatever became of the lock, so that a failed save leaves no empty
    // file behind.
    ~SaveFile()
    {
        struct stat current = {};
        if (made && ::lstat(path.c_str(), &current) == 0 && sameFile(current, info) &&
            current.st_size == 0) {
            ::unlink(path.c_str());
        }
        ::close(fd);
    }

    const fs::path path;
    const int fd;
    // What the file was when it was opened.
    const struct stat info;
    // Made by this save: there was no file before it.
    const bool made;
};

void SaveFileClose::operator()(SaveFile *file) const
{
    delete file;
}

std::optional<LinkStep> followLink(const fs::path &path)
{
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (status.type() == fs::file_type::not_found) {
        return LinkStep{false, path};
    }
    if (error) {
        return std::nullopt;
    }
    if (status.type() != fs::file_type::symlink) {
        return LinkStep{false, path};
    }
    const fs::path target = fs::read_symlink(path, error);
    if (error || target.empty()) {
        return std::nullopt;
    }
    return LinkStep{true, target.is_absolute() ? target : directoryOf(path) / target};
}

Found openTurn(const fs::path &path, const SaveFault &fault, OpenedFile &file)
{
    // Non-blocking, so that a FIFO in the file's place blocks neither the open nor a read; it is
    // turned away as not a regular file.
    constexpr int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
    int fd = failsAs(fault, SaveStep::Open) ? -1 : ::open(path.c_str(), O_RDWR | flags);
    bool made = false;
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | flags, 0666);
        made = fd >= 0;
        if (fd < 0 && errno == EEXIST) {
            return Found::Raced; // made by another save in between
        }
    } else if (fd < 0) {
        fd = ::open(path.c_str(), O_RDONLY | flags);
        if (fd < 0 && errno == ENOENT) {
            return Found::Raced;
        }
    }
    if (fd < 0) {
        return Found::Failed;
    }
    OwnedFile opened(fd);
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return Found::Failed;
    }
    file.reset(new SaveFile(path, opened.release(), info, made));
    return Found::Opened;
}

Lock tryLock(SaveFile &file, std::chrono::steady_clock::time_point deadline,
             const SaveFault &fault)
{
    const auto once = [&] {
        if (!failsAs(fault, SaveStep::Lock) && ::flock(file.fd, LOCK_EX | LOCK_NB) == 0) {
            return Lock::Held;
        }
        return errno == EWOULDBLOCK || errno == EINTR ? Lock::Busy : Lock::Unavailable;
    };
    Lock lock = once();
    while (lock == Lock::Busy && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(LockRetry);
        lock = once();
    }
    return lock;
}

bool lockCovers(const SaveFile &file, const fs::path &path)
{
    struct stat current = {};
    return ::lstat(path.c_str(), &current) == 0 && sameFile(current, file.info);
}

bool cleanUpAfterKill(const fs::path &, const SaveNames &fixedNames)
{
    ::unlink(fixedNames.temporary.c_str());
    return true;
}

Found openOld(SaveFile &file, const fs::path &path, const SaveFault &, OldFile &old)
{
    old.existed = !file.made;
    // Root passes every access check, so the owner's write bit decides; the access check covers
    // everyone else.
    old.writable = (file.info.st_mode & S_IWUSR) != 0 &&
                   ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
    old.oneName = file.info.st_nlink == 1;
    old.handle = file.fd;
    return Found::Opened;
}

} // namespace fileSave

namespace {

// Whether name in the directory is the file open at fd.
bool named(int directory, const std::string &name, int fd)
{
    struct stat atName = {};
    struct stat opened = {};
    return ::fstatat(directory, name.c_str(), &atName, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstat(fd, &opened) == 0 && sameFile(atName, opened);
}

// Writes text into a new file in the directory and renames it over name.
// On Linux the new file has no name while it is written (O_TMPFILE), so a kill then leaves
// nothing behind; it gets the temporary name only for the moment between linkat and rename, and
// linkat, like O_EXCL, takes no name that is already there.
// oldFd is the file being replaced, open; old, if given, is its status, and the new file then
// takes its owner, group, mode and extended attributes (its ACL among them).
// NotHere: the directory cannot take a new file, or the owner or an attribute cannot be kept.
Replace replaceAtomically(int directory, const std::string &name, TemporaryNames &names,
                          std::string_view text, int oldFd, const struct stat *old, bool unnamed,
                          const SaveFault &fault)
{
    int fd = -1;
    std::string temporary;
    const auto openNamed = [&](const SaveNames &as) {
        temporary = as.temporary.filename().native();
        fd = ::openat(directory, temporary.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        return fd >= 0;
    };
#ifndef O_TMPFILE
    unnamed = false;
#else
    if (unnamed) {
        fd = failsAs(fault, SaveStep::Temporary)
                 ? -1
                 : ::openat(directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EACCES && errno != EPERM && errno != EROFS) {
            // The file system has no unnamed files: a named temporary it is.
            return replaceAtomically(directory, name, names, text, oldFd, old, false, fault);
        }
    }
#endif
    if (fd < 0 && !unnamed && !failsAs(fault, SaveStep::Temporary)) {
        names.take(openNamed);
    }
    if (fd < 0) {
        return errno == EACCES || errno == EPERM ? Replace::NotHere : Replace::Failed;
    }
    const OwnedFile file(fd);
    // Removes the new file's name, if it has one and it is still the new file's.
    const auto discard = [&](Replace result) {
        if (!temporary.empty() && named(directory, temporary, fd)) {
            ::unlinkat(directory, temporary.c_str(), 0);
        }
        return result;
    };
    if (old) {
        if (failsAs(fault, SaveStep::Attributes)) {
            return discard(Replace::NotHere);
        }
        // Only root may give a file away; anyone else's save of a file that is not wholly
        // theirs keeps the owner by writing in place.
        if (::fchown(fd, old->st_uid, old->st_gid) != 0) {
            return discard(Replace::NotHere);
        }
        // Before the mode, while the new file is still writable by its owner: setting user.*
        // attributes needs that. The ACL's mask and the mode's group bits agree in the old file,
        // so the fchmod after it leaves the copied ACL as it was.
        if (!copyAttributes(oldFd, fd)) {
            return discard(Replace::NotHere);
        }
        if (::fchmod(fd, old->st_mode & 07777) != 0) {
            return discard(Replace::Failed);
        }
    }
    if (!writeWhole(fd, text)) {
        return discard(Replace::Failed);
    }
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const auto link = [&](const SaveNames &as) {
        temporary = as.temporary.filename().native();
        return ::linkat(AT_FDCWD, self.c_str(), directory, temporary.c_str(), AT_SYMLINK_FOLLOW) ==
               0;
    };
    if (unnamed && !names.take(link)) {
        // Without /proc the unnamed file cannot be given a name: write it again, named.
        return replaceAtomically(directory, name, names, text, oldFd, old, false, fault);
    }
    if (failsAs(fault, SaveStep::Replace)) {
        return discard(Replace::Failed);
    }
    if (!named(directory, temporary, fd)) {
        // Another save's clean-up took the name away, and with it the new file, which cannot
        // be named again once it has had a name.
        return Replace::NameLost;
    }
    if (::renameat(directory, temporary.c_str(), directory, name.c_str()) != 0) {
        return discard(Replace::Failed);
    }
    // The rename itself on the disk too; a failure here changes nothing of what the file holds.
    // The directory was opened for its path only, so it is opened again to be synced; one the
    // user may not read is left to the system.
    const OwnedFile listed(::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (listed.valid()) {
        ::fsync(listed.get());
    }
    return Replace::Done;
}

} // namespace

namespace fileSave {

Replace replace(SaveFile &file, const fs::path &path, TemporaryNames &names, std::string_view text,
                const SaveFault &fault)
{
    // O_PATH: a directory the user may search but not list (mode 0711) still takes the new file.
    const OwnedFile directory(::open(directoryOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!directory.valid()) {
        // A directory we may not search may still hold a file we may write.
        return errno == EACCES ? Replace::NotHere : Replace::Failed;
    }
    return replaceAtomically(directory.get(), path.filename().native(), names, text, file.fd,
                             file.made ? nullptr : &file.info, true, fault);
}

} // namespace fileSave

// The save's steps on POSIX: flock() for the turn, O_TMPFILE and renameat() for the replace,
// owner, mode, extended attributes and ACL carried over.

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
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using fileSave::Replace;

namespace {

// Closes a file descriptor on every way out.
class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// The whole regular file open at fd, read from its start; nothing if it holds more than limit
// bytes. Its size is a hint only: the file may grow or shrink while it is read, so the buffer
// grows as needed, but never past limit + 1 bytes, the one byte that shows the file too large.
// A larger file (a sparse one of any size included) costs one fstat().
std::optional<std::string> readAll(int fd, std::size_t limit)
{
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    if (info.st_size < 0 || static_cast<std::uintmax_t>(info.st_size) > limit) {
        return std::nullopt;
    }
    const std::size_t most = limit + 1;
    std::string bytes;
    std::size_t used = 0;
    bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
    for (;;) {
        if (used == bytes.size()) {
            if (used == most) {
                return std::nullopt;
            }
            bytes.resize(std::min(most, bytes.size() * 2));
        }
        const ssize_t got =
            ::pread(fd, bytes.data() + used, bytes.size() - used, static_cast<off_t>(used));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        used += static_cast<std::size_t>(got);
    }
    if (used > limit) {
        return std::nullopt;
    }
    bytes.resize(used);
    return bytes;
}

bool writeAll(int fd, std::string_view text, off_t offset)
{
    while (!text.empty()) {
        const ssize_t done = ::pwrite(fd, text.data(), text.size(), offset);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(done));
        offset += done;
    }
    return true;
}

// Every byte of text is in the file fd, on the disk, and nothing after it. Written without a
// buffer of our own, a full disk shows as a failing write; the size check makes sure of it once
// more before the file takes the old one's place.
bool writeAndSync(int fd, std::string_view text)
{
    struct stat info = {};
    return writeAll(fd, text, 0) && ::ftruncate(fd, static_cast<off_t>(text.size())) == 0 &&
           ::fsync(fd) == 0 && ::fstat(fd, &info) == 0 &&
           info.st_size == static_cast<off_t>(text.size());
}

fs::path directoryOf(const fs::path &path)
{
    return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Fails as a test asked, with errno set as the system would.
bool injected(const SaveFault &fault, SaveStep step)
{
    const int error = fileSave::injectedError(fault, step);
    if (error != 0) {
        errno = error;
    }
    return error != 0;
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

// The file itself, open for the save. Its flock() is the save's turn (see FileSave.cpp): on the
// file, not on a lock file beside it, which would be a stray file of its own; the kernel drops
// a flock when its holder dies, so a kill never leaves the file locked.
//
// Opened for writing where the user may write: on NFS, Linux turns flock() into a byte-range
// lock, and an exclusive one needs a descriptor open for writing (flock fails with EBADF on a
// read-only one). Opened for reading only where it cannot be opened for writing, where a local
// file system still gives the lock. Nothing is ever written through this descriptor.
//
// A missing file is made, empty, so that there is something to lock (a load reads an empty file
// as a missing one). Closing removes it again, while the lock is still held, unless a replace
// has put a new file in its place; whatever became of the lock, so that a failed save leaves no
// empty file behind.
class SaveFile
{
public:
    SaveFile(fs::path path, int fd, const struct stat &info, bool made)
        : path(std::move(path)), fd(fd), info(info), made(made)
    {
    }
    SaveFile(const SaveFile &) = delete;
    SaveFile &operator=(const SaveFile &) = delete;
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
    // This save holds the file's lock: its turn.
    bool locked = false;
};

void SaveFileClose::operator()(SaveFile *file) const
{
    delete file;
}

std::optional<fs::path> resolveLinks(const fs::path &given)
{
    // Through the chain by hand: weakly_canonical would stop at a link to a missing file and take
    // the link for the file.
    fs::path path = given;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code error;
        const fs::file_status status = fs::symlink_status(path, error);
        if (status.type() == fs::file_type::not_found) {
            return path;
        }
        if (error) {
            return std::nullopt;
        }
        if (status.type() != fs::file_type::symlink) {
            return path;
        }
        const fs::path target = fs::read_symlink(path, error);
        if (error || target.empty()) {
            return std::nullopt;
        }
        path = target.is_absolute() ? target : directoryOf(path) / target;
    }
    return std::nullopt;
}

OpenedFile openFile(const fs::path &path, const SaveFault &fault)
{
    // Non-blocking, so that a FIFO in the file's place blocks neither the open nor a read; it is
    // turned away as not a regular file.
    constexpr int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
    // A file that vanishes or appears between two of these calls is looked at again, a few times.
    for (int attempt = 0; attempt < 8; ++attempt) {
        int fd = injected(fault, SaveStep::Open) ? -1 : ::open(path.c_str(), O_RDWR | flags);
        bool made = false;
        if (fd < 0 && errno == ENOENT) {
            fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | flags, 0666);
            made = fd >= 0;
            if (fd < 0 && errno == EEXIST) {
                continue; // made by another save in between: open that one
            }
        } else if (fd < 0) {
            fd = ::open(path.c_str(), O_RDONLY | flags);
            if (fd < 0 && errno == ENOENT) {
                continue;
            }
        }
        if (fd < 0) {
            return nullptr;
        }
        Descriptor file(fd);
        struct stat info = {};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            return nullptr;
        }
        return OpenedFile(new SaveFile(path, file.release(), info, made));
    }
    return nullptr;
}

// flock() waits without a time limit or not at all, so this tries once.
Lock tryLock(SaveFile &file, std::chrono::milliseconds, const SaveFault &fault)
{
    if (!injected(fault, SaveStep::Lock) && ::flock(file.fd, LOCK_EX | LOCK_NB) == 0) {
        file.locked = true;
        return Lock::Held;
    }
    return errno == EWOULDBLOCK || errno == EINTR ? Lock::Busy : Lock::Unavailable;
}

bool stillThere(const SaveFile &file, const fs::path &path)
{
    struct stat current = {};
    return ::lstat(path.c_str(), &current) == 0 && sameFile(current, file.info);
}

std::optional<std::string> readOld(SaveFile &file, const fs::path &path, std::size_t limit,
                                   const SaveFault &fault)
{
    if (file.made) {
        return std::string();
    }
    // A read-only file stays as it is for everyone. Root passes every access check, so the
    // owner's write bit decides; the access check covers everyone else.
    if ((file.info.st_mode & S_IWUSR) == 0 ||
        ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
        return std::nullopt;
    }
    if (injected(fault, SaveStep::Read)) {
        return std::nullopt;
    }
    return readAll(file.fd, limit);
}

bool existed(const SaveFile &file)
{
    return !file.made;
}

bool hasOneName(const SaveFile &file)
{
    return file.info.st_nlink == 1;
}

} // namespace fileSave

namespace {

// The names a save's new file is given before it is renamed into place. The save's own one is
// the fixed name in its turn (FileSave.cpp), but a turn is a lock on the file that was in place
// when it began: once a save without a turn has put a new file there, another save may take a
// turn on that one and use the fixed name at the same moment. So the fixed name is taken only
// while the locked file is still in place, and a name that is taken or was taken away by the
// other save's clean-up gives way to a name of the save's own, which no other save takes.
class TemporaryNames
{
public:
    TemporaryNames(const fileSave::SaveFile &file, const fs::path &path, const fs::path &temporary)
        : m_file(file), m_path(path), m_given(temporary.filename().native())
    {
    }

    // The name to give the new file now.
    std::string now() const
    {
        return m_givenUp || (m_file.locked && !fileSave::stillThere(m_file, m_path))
                   ? ofItsOwn()
                   : m_given;
    }

    std::string ofItsOwn() const { return fileSave::uniqueTemporary(m_path).filename().native(); }

    // From now on only names of the save's own; false if it was so already.
    bool giveUpGiven() { return !std::exchange(m_givenUp, true); }

private:
    const fileSave::SaveFile &m_file;
    const fs::path &m_path;
    const std::string m_given;
    bool m_givenUp = false;
};

// Whether name in the directory is the file open at fd.
bool named(int directory, const std::string &name, int fd)
{
    struct stat atName = {};
    struct stat opened = {};
    return ::fstatat(directory, name.c_str(), &atName, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstat(fd, &opened) == 0 && sameFile(atName, opened);
}

// Writes text into a new file in the directory and renames it over name: a crash, a kill or a
// full disk leaves either the old file or the new one.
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
#ifndef O_TMPFILE
    unnamed = false;
#else
    if (unnamed) {
        fd = injected(fault, SaveStep::Temporary)
                 ? -1
                 : ::openat(directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EACCES && errno != EPERM && errno != EROFS) {
            // The file system has no unnamed files: a named temporary it is.
            return replaceAtomically(directory, name, names, text, oldFd, old, false, fault);
        }
    }
#endif
    if (fd < 0 && !unnamed && !injected(fault, SaveStep::Temporary)) {
        constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
        temporary = names.now();
        fd = ::openat(directory, temporary.c_str(), flags, 0666);
        if (fd < 0 && errno == EEXIST) {
            temporary = names.ofItsOwn();
            fd = ::openat(directory, temporary.c_str(), flags, 0666);
        }
    }
    if (fd < 0) {
        return errno == EACCES || errno == EPERM ? Replace::NotHere : Replace::Failed;
    }
    const Descriptor file(fd);
    // Removes the new file's name, if it has one and it is still the new file's.
    const auto discard = [&](Replace result) {
        if (!temporary.empty() && named(directory, temporary, fd)) {
            ::unlinkat(directory, temporary.c_str(), 0);
        }
        return result;
    };
    if (old) {
        if (injected(fault, SaveStep::Attributes)) {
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
    if (!writeAndSync(fd, text)) {
        return discard(Replace::Failed);
    }
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const auto link = [&](const std::string &as) {
        temporary = as;
        return ::linkat(AT_FDCWD, self.c_str(), directory, as.c_str(), AT_SYMLINK_FOLLOW) == 0;
    };
    if (unnamed && !link(names.now()) && !(errno == EEXIST && link(names.ofItsOwn()))) {
        // Without /proc the unnamed file cannot be given a name: write it again, named.
        return replaceAtomically(directory, name, names, text, oldFd, old, false, fault);
    }
    if (injected(fault, SaveStep::Replace)) {
        return discard(Replace::Failed);
    }
    if (!named(directory, temporary, fd)) {
        // Another save's clean-up took the name away, and with it the new file, which cannot
        // be named again once it has had a name: written once more, under a name of its own.
        return names.giveUpGiven()
                   ? replaceAtomically(directory, name, names, text, oldFd, old, unnamed, fault)
                   : Replace::Failed;
    }
    if (::renameat(directory, temporary.c_str(), directory, name.c_str()) != 0) {
        return discard(Replace::Failed);
    }
    // The rename itself on the disk too; a failure here changes nothing of what the file holds.
    // The directory was opened for its path only, so it is opened again to be synced; one the
    // user may not read is left to the system.
    const Descriptor listed(::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (listed.get() >= 0) {
        ::fsync(listed.get());
    }
    return Replace::Done;
}

} // namespace

namespace fileSave {

Replace replace(SaveFile &file, const fs::path &path, const fs::path &temporary,
                std::string_view text, const SaveFault &fault)
{
    // O_PATH: a directory the user may search but not list (mode 0711) still takes the new file.
    const Descriptor directory(
        ::open(directoryOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0) {
        // A directory we may not search may still hold a file we may write.
        return errno == EACCES ? Replace::NotHere : Replace::Failed;
    }
    TemporaryNames names(file, path, temporary);
    return replaceAtomically(directory.get(), path.filename().native(), names, text, file.fd,
                             file.made ? nullptr : &file.info, true, fault);
}

// Overwrites the file itself. This is for where a rename would change what the file is: a
// hard-linked file (the other names would keep the old text), a directory the user may not
// write to (no room for a temporary, though the file itself is writable) and a file the user
// may write but does not wholly own (a new file cannot be given another owner). The whole text
// goes in with one write from the start of the file, then the file is cut to its length: a
// crash in between can leave a mix, which is why this is not the usual way. Space is reserved
// first without changing the file's size, so a full disk fails before a byte of the file
// changes (without FALLOC_FL_KEEP_SIZE the file would grow at once, padded with NUL bytes, and
// a failed or killed write after it would leave that padding behind).
bool writeInPlace(const fs::path &path, std::string_view text, const SaveFault &fault)
{
    if (injected(fault, SaveStep::WriteInPlace)) {
        return false;
    }
    const Descriptor file(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat info = {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
#ifdef __linux__
    if (static_cast<off_t>(text.size()) > info.st_size &&
        ::fallocate(file.get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(text.size())) != 0 &&
        errno != EOPNOTSUPP) {
        return false;
    }
#endif
    return writeAndSync(file.get(), text);
}

void removeLeftTemporary(const fs::path &temporary)
{
    ::unlink(temporary.c_str());
}

} // namespace fileSave

std::optional<std::string> readWholeFile(const fs::path &path, std::size_t limit)
{
    // Non-blocking, so that a FIFO in the file's place neither blocks the open nor the read; it
    // is turned away as not a regular file.
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    return file.get() < 0 ? std::nullopt : readAll(file.get(), limit);
}

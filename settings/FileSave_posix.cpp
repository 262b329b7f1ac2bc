#include "FileSave.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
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

// The whole regular file open at fd, read from its start.
std::optional<std::string> readAll(int fd)
{
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    std::string bytes;
    std::size_t used = 0;
    // The size is a hint only: the file may grow or shrink while it is read.
    bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
    for (;;) {
        if (used == bytes.size()) {
            bytes.resize(bytes.size() * 2);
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

// The file a symbolic link leads to, through any chain of links; the link itself stays, and a
// link to a missing file leads to where the file will be made. (weakly_canonical would stop at
// such a link and take the link for the file.)
std::optional<fs::path> linkTarget(fs::path path)
{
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

// Saves of one file take their turn, across processes: each holds an exclusive flock() on the
// settings file itself from before it reads the file until after its rename.
//
// Why turns, and not a temporary of each save's own: a save killed between naming its temporary
// and the rename leaves that file behind, and a later save may remove such a file only when it
// can prove the save that made it dead. A unique name cannot prove that (a process id is reused,
// and a folder on a network share is saved from other machines too). With one save at a time
// the temporary's fixed name belongs to whoever holds the lock, so a file of that name found by
// the holder was left by a killed save and is removed. Two saves at once never remove, link
// over or rename each other's temporary, so each reports what became of its own values.
//
// The lock is on the file, not on a lock file beside it, which would be a stray file of its
// own; the kernel drops a flock when its holder dies, so a kill never leaves the file locked.
// A save's rename puts a new file in the place of the locked one, so a save that was waiting
// for the old one finds the path leading elsewhere once it has the lock, and tries again.
//
// A missing file is made, empty, so that there is something to lock (a load reads an empty file
// as a missing one); the save that made it removes it again if it fails.
class SaveLock
{
public:
    // Gives up after this long: a save never hangs the window on someone else's lock.
    static constexpr std::chrono::seconds Patience{10};

    // Opens and locks the regular file at path; valid() tells whether it did.
    explicit SaveLock(const fs::path &path) : m_path(path)
    {
        const auto deadline = std::chrono::steady_clock::now() + Patience;
        for (;;) {
            // Non-blocking, so that a FIFO in the file's place blocks neither the open nor
            // the read; it is turned away as not a regular file.
            constexpr int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
            int fd = ::open(path.c_str(), flags);
            bool made = false;
            if (fd < 0 && errno == ENOENT) {
                fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
                made = fd >= 0;
                if (fd < 0 && errno == EEXIST) {
                    continue; // made by another save in between: lock that one
                }
            }
            if (fd < 0) {
                return;
            }
            Descriptor file(fd);
            if (::fstat(fd, &m_info) != 0 || !S_ISREG(m_info.st_mode) || !lock(fd, deadline)) {
                return;
            }
            struct stat current = {};
            if (::lstat(path.c_str(), &current) == 0 && current.st_dev == m_info.st_dev &&
                current.st_ino == m_info.st_ino) {
                m_fd = file.release();
                m_made = made;
                return;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                return;
            }
        }
    }
    SaveLock(const SaveLock &) = delete;
    SaveLock &operator=(const SaveLock &) = delete;
    ~SaveLock()
    {
        if (m_fd < 0) {
            return;
        }
        // A file this save made and did not fill goes again, while the lock is still held (and
        // only if nobody else has put a file there in the meantime).
        struct stat current = {};
        if (m_made && !m_filled && ::lstat(m_path.c_str(), &current) == 0 &&
            current.st_dev == m_info.st_dev && current.st_ino == m_info.st_ino) {
            ::unlink(m_path.c_str());
        }
        ::close(m_fd);
    }

    bool valid() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    // What the file was when it was locked.
    const struct stat &info() const { return m_info; }
    // Made by this save: there was no file before it.
    bool made() const { return m_made; }
    void filled() { m_filled = true; }

private:
    static bool lock(int fd, std::chrono::steady_clock::time_point deadline)
    {
        while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) ||
                std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        return true;
    }

    fs::path m_path;
    int m_fd = -1;
    struct stat m_info = {};
    bool m_made = false;
    bool m_filled = false;
};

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

enum class Replace
{
    Done,
    Failed,
    NotHere
};

// The temporary's name beside the file: fixed, so that a save killed between naming it and
// renaming it leaves at most this one file, and the next save (which holds the lock, see
// SaveLock) removes it.
std::string temporaryName(const std::string &name)
{
    return name + ".saving";
}

// Writes text into a new file in the directory and renames it over name: a crash, a kill or a
// full disk leaves either the old file or the new one.
// On Linux the new file has no name while it is written (O_TMPFILE), so a kill then leaves
// nothing behind; it gets the temporary name only for the moment between linkat and rename.
// oldFd is the file being replaced, open; old, if given, is its status, and the new file then
// takes its owner, group, mode and extended attributes (its ACL among them).
// NotHere: the directory cannot take a new file, or the owner or an attribute cannot be kept.
Replace replaceAtomically(int directory, const std::string &name, std::string_view text, int oldFd,
                          const struct stat *old, bool unnamed)
{
    const std::string temporary = temporaryName(name);
    int fd = -1;
#ifndef O_TMPFILE
    unnamed = false;
#else
    if (unnamed) {
        fd = ::openat(directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EACCES && errno != EPERM && errno != EROFS) {
            // The file system has no unnamed files: a named temporary it is.
            return replaceAtomically(directory, name, text, oldFd, old, false);
        }
    }
#endif
    if (fd < 0 && !unnamed) {
        fd = ::openat(directory, temporary.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    }
    if (fd < 0) {
        return errno == EACCES || errno == EPERM ? Replace::NotHere : Replace::Failed;
    }
    const Descriptor file(fd);
    const auto discard = [&](Replace result) {
        if (!unnamed) {
            ::unlinkat(directory, temporary.c_str(), 0);
        }
        return result;
    };
    if (old) {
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
    if (unnamed) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        if (::linkat(AT_FDCWD, self.c_str(), directory, temporary.c_str(), AT_SYMLINK_FOLLOW) !=
            0) {
            // Without /proc the unnamed file cannot be given a name: write it again, named.
            return replaceAtomically(directory, name, text, oldFd, old, false);
        }
    }
    if (::renameat(directory, temporary.c_str(), directory, name.c_str()) != 0) {
        ::unlinkat(directory, temporary.c_str(), 0);
        return Replace::Failed;
    }
    // The rename itself on the disk too; a failure here no longer changes what the file holds.
    // The directory was opened for its path only, so it is opened again to be synced; one the
    // user may not read is left to the system.
    const Descriptor listed(::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (listed.get() >= 0) {
        ::fsync(listed.get());
    }
    return Replace::Done;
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
bool writeInPlace(const fs::path &path, std::string_view text)
{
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

} // namespace

std::optional<std::string> readWholeFile(const fs::path &path)
{
    // Non-blocking, so that a FIFO in the file's place neither blocks the open nor the read; it
    // is turned away as not a regular file.
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    return file.get() < 0 ? std::nullopt : readAll(file.get());
}

bool saveFile(const fs::path &givenPath, const FileEdit &edit)
{
    // A symbolic link stays a link: the file it leads to is the one saved.
    const std::optional<fs::path> path = linkTarget(givenPath);
    if (!path) {
        return false;
    }
    SaveLock lock(*path);
    if (!lock.valid()) {
        return false;
    }
    const bool exists = !lock.made();
    const struct stat &old = lock.info();
    std::string oldBytes;
    if (exists) {
        // A read-only file stays as it is for everyone. Root passes every access check, so the
        // owner's write bit decides; the access check covers everyone else.
        if ((old.st_mode & S_IWUSR) == 0 ||
            ::faccessat(AT_FDCWD, path->c_str(), W_OK, AT_EACCESS) != 0) {
            return false;
        }
        // The rest of the file is kept, so it must be read in full before anything is written.
        std::optional<std::string> bytes = readAll(lock.fd());
        if (!bytes) {
            return false;
        }
        oldBytes = std::move(*bytes);
    }
    const std::string text = edit(oldBytes);

    const std::string name = path->filename().native();
    // O_PATH: a directory the user may search but not list (mode 0711) still takes the new file.
    const Descriptor directory(
        ::open(directoryOf(*path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0) {
        // A directory we may not search may still hold a file we may write.
        return exists && errno == EACCES && writeInPlace(*path, text);
    }
    // Left by a save that was killed between naming its temporary and the rename: only the
    // holder of the lock makes a file of that name.
    ::unlinkat(directory.get(), temporaryName(name).c_str(), 0);

    if (old.st_nlink == 1) {
        const Replace replaced = replaceAtomically(directory.get(), name, text, lock.fd(),
                                                   exists ? &old : nullptr, true);
        if (replaced == Replace::Done) {
            lock.filled();
        }
        if (replaced != Replace::NotHere) {
            return replaced == Replace::Done;
        }
    }
    return exists && writeInPlace(*path, text);
}

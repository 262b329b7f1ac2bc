#include "FileSave.h"

#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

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

private:
    int m_fd;
};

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

enum class Replace
{
    Done,
    Failed,
    NotHere
};

// The temporary's name beside the file: fixed, so that a save killed between naming it and
// renaming it leaves at most this one file, and the next save removes it.
std::string temporaryName(const std::string &name)
{
    return name + ".saving";
}

// Writes text into a new file in the directory and renames it over name: a crash, a kill or a
// full disk leaves either the old file or the new one.
// On Linux the new file has no name while it is written (O_TMPFILE), so a kill then leaves
// nothing behind; it gets the temporary name only for the moment between linkat and rename.
// old, if given, is the file being replaced, whose owner, group and mode the new file takes.
// NotHere: the directory cannot take a new file or the owner cannot be kept.
Replace replaceAtomically(int directory, const std::string &name, std::string_view text,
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
            return replaceAtomically(directory, name, text, old, false);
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
            return replaceAtomically(directory, name, text, old, false);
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
    struct stat info = {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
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
        const ssize_t got = ::read(file.get(), bytes.data() + used, bytes.size() - used);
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

bool saveFile(const fs::path &givenPath, const FileEdit &edit)
{
    // A symbolic link stays a link: the file it leads to is the one saved.
    const std::optional<fs::path> path = linkTarget(givenPath);
    if (!path) {
        return false;
    }
    struct stat old = {};
    const bool exists = ::stat(path->c_str(), &old) == 0;
    if (!exists && errno != ENOENT) {
        return false;
    }
    std::string oldBytes;
    if (exists) {
        // A read-only file stays as it is for everyone. Root passes every access check, so the
        // owner's write bit decides; the access check covers everyone else.
        if (!S_ISREG(old.st_mode) || (old.st_mode & S_IWUSR) == 0 ||
            ::faccessat(AT_FDCWD, path->c_str(), W_OK, AT_EACCESS) != 0) {
            return false;
        }
        // The rest of the file is kept, so it must be read in full before anything is written.
        std::optional<std::string> bytes = readWholeFile(*path);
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
    // Left by a save that was killed between naming its temporary and the rename.
    ::unlinkat(directory.get(), temporaryName(name).c_str(), 0);

    if (!exists || old.st_nlink == 1) {
        const Replace replaced =
            replaceAtomically(directory.get(), name, text, exists ? &old : nullptr, true);
        if (replaced != Replace::NotHere) {
            return replaced == Replace::Done;
        }
    }
    return exists && writeInPlace(*path, text);
}

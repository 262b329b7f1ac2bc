#include "Settings.h"

#include "IniText.h"
#include "IntegerText.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <QSaveFile>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstddef>
#include <filesystem>
#include <system_error>

namespace {

constexpr std::string_view Section = "main";
constexpr std::string_view CountdownKey = "countdown";
constexpr std::string_view ClickEveryKey = "clickevery";

std::int32_t readInteger(std::string_view fileText, std::string_view key, std::int32_t fallback)
{
    if (const auto value = iniValue(fileText, Section, key)) {
        if (const auto number = parseInteger(*value)) {
            return *number;
        }
    }
    return fallback;
}

std::string_view bytesView(const QByteArray &bytes)
{
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

// UTF-16 text, as Windows editors save it, is edited as bytes that the INI editor reads: each
// 16-bit unit becomes one UTF-8-style sequence of its own (a lone surrogate included, since a
// file need not be valid), so ASCII units are ASCII bytes, no other unit holds an ASCII byte,
// and turning the bytes back gives exactly the units they came from.
enum class Encoding
{
    Bytes,
    Utf16LittleEndian,
    Utf16BigEndian
};

Encoding encodingOf(std::string_view text)
{
    if (text.starts_with("\xFF\xFE")) {
        return Encoding::Utf16LittleEndian;
    }
    if (text.starts_with("\xFE\xFF")) {
        return Encoding::Utf16BigEndian;
    }
    return Encoding::Bytes;
}

// The units of utf16 (an even number of bytes, no byte-order mark) as bytes.
std::string unitsToBytes(std::string_view utf16, bool bigEndian)
{
    std::string text;
    text.reserve(utf16.size());
    for (std::size_t i = 0; i + 1 < utf16.size(); i += 2) {
        const auto first = static_cast<unsigned char>(utf16[i]);
        const auto second = static_cast<unsigned char>(utf16[i + 1]);
        const unsigned unit = bigEndian ? (first << 8U) | second : (second << 8U) | first;
        if (unit < 0x80) {
            text.push_back(static_cast<char>(unit));
        } else if (unit < 0x800) {
            text.push_back(static_cast<char>(0xC0 | (unit >> 6U)));
            text.push_back(static_cast<char>(0x80 | (unit & 0x3FU)));
        } else {
            text.push_back(static_cast<char>(0xE0 | (unit >> 12U)));
            text.push_back(static_cast<char>(0x80 | ((unit >> 6U) & 0x3FU)));
            text.push_back(static_cast<char>(0x80 | (unit & 0x3FU)));
        }
    }
    return text;
}

// The reverse of unitsToBytes(); the editor adds only ASCII, so every sequence is one of ours.
std::string bytesToUnits(std::string_view text, bool bigEndian)
{
    std::string utf16;
    utf16.reserve(text.size() * 2);
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : (lead < 0xE0 ? 2 : 3);
        unsigned unit = length == 1 ? lead : (length == 2 ? lead & 0x1FU : lead & 0x0FU);
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
            unit = (unit << 6U) | (static_cast<unsigned char>(text[i + k]) & 0x3FU);
        }
        i += length;
        const char high = static_cast<char>(unit >> 8U);
        const char low = static_cast<char>(unit & 0xFFU);
        utf16.push_back(bigEndian ? high : low);
        utf16.push_back(bigEndian ? low : high);
    }
    return utf16;
}

Settings parseText(std::string_view text)
{
    const Settings defaults;
    return Settings{readInteger(text, CountdownKey, defaults.countdown),
                    readInteger(text, ClickEveryKey, defaults.clickEvery)};
}

std::string editText(std::string_view text, const Settings &values, std::string_view newLine)
{
    const std::string withCountdown =
        iniWithValue(text, Section, CountdownKey, integerText(values.countdown), newLine);
    return iniWithValue(withCountdown, Section, ClickEveryKey, integerText(values.clickEvery),
                        newLine);
}

#ifndef Q_OS_WIN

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

std::optional<QByteArray> readWholeFileAt(const char *path)
{
    // Non-blocking, so that a FIFO in the file's place neither blocks the open nor the read; it
    // is turned away as not a regular file.
    const Descriptor file(::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat info = {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    QByteArray bytes;
    qsizetype used = 0;
    // The size is a hint only: the file may grow or shrink while it is read.
    bytes.resize(static_cast<qsizetype>(info.st_size) + 1);
    for (;;) {
        if (used == bytes.size()) {
            bytes.resize(bytes.size() * 2);
        }
        const ssize_t got =
            ::read(file.get(), bytes.data() + used, static_cast<std::size_t>(bytes.size() - used));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        used += got;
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
// buffer of our own, a full disk shows as a failing write; the size check before the rename is
// there so that no later change can bring back the loss of a final flush's error (Qt 6.4's
// QSaveFile has it: on a full disk it renamed an empty file over the user's).
bool writeAndSync(int fd, std::string_view text)
{
    struct stat info = {};
    return writeAll(fd, text, 0) && ::ftruncate(fd, static_cast<off_t>(text.size())) == 0 &&
           ::fsync(fd) == 0 && ::fstat(fd, &info) == 0 &&
           info.st_size == static_cast<off_t>(text.size());
}

QByteArray directoryOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0) {
        return ".";
    }
    return slash == 0 ? QByteArray("/") : path.left(slash);
}

// The file a symbolic link leads to, through any chain of links; the link itself stays, and a
// link to a missing file leads to where the file will be made.
std::optional<QByteArray> linkTarget(QByteArray path)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info = {};
        if (::lstat(path.constData(), &info) != 0) {
            return errno == ENOENT ? std::optional(path) : std::nullopt;
        }
        if (!S_ISLNK(info.st_mode)) {
            return path;
        }
        QByteArray target(static_cast<qsizetype>(info.st_size) + 256, '\0');
        const ssize_t length =
            ::readlink(path.constData(), target.data(), static_cast<std::size_t>(target.size()));
        if (length <= 0 || length == target.size()) {
            return std::nullopt;
        }
        target.resize(length);
        path = target.startsWith('/') ? target : directoryOf(path) + '/' + target;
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
QByteArray temporaryName(const QByteArray &name)
{
    return name + ".saving";
}

// Writes text into a new file in the directory and renames it over name: a crash, a kill or a
// full disk leaves either the old file or the new one, and both keys are saved or neither.
// On Linux the new file has no name while it is written (O_TMPFILE), so a kill then leaves
// nothing behind; it gets the temporary name only for the moment between linkat and rename.
// old, if given, is the file being replaced, whose owner, group and mode the new file takes.
// NotHere: the directory cannot take a new file or the owner cannot be kept.
Replace replaceAtomically(int directory, const QByteArray &name, std::string_view text,
                          const struct stat *old, bool unnamed)
{
    const QByteArray temporary = temporaryName(name);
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
        fd = ::openat(directory, temporary.constData(),
                      O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    }
    if (fd < 0) {
        return errno == EACCES || errno == EPERM ? Replace::NotHere : Replace::Failed;
    }
    const Descriptor file(fd);
    const auto discard = [&](Replace result) {
        if (!unnamed) {
            ::unlinkat(directory, temporary.constData(), 0);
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
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
        if (::linkat(AT_FDCWD, self.constData(), directory, temporary.constData(),
                     AT_SYMLINK_FOLLOW) != 0) {
            // Without /proc the unnamed file cannot be given a name: write it again, named.
            return replaceAtomically(directory, name, text, old, false);
        }
    }
    if (::renameat(directory, temporary.constData(), directory, name.constData()) != 0) {
        ::unlinkat(directory, temporary.constData(), 0);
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
bool writeInPlace(const QByteArray &path, std::string_view text)
{
    const Descriptor file(::open(path.constData(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat info = {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
#ifdef Q_OS_LINUX
    if (static_cast<off_t>(text.size()) > info.st_size &&
        ::fallocate(file.get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(text.size())) != 0 &&
        errno != EOPNOTSUPP) {
        return false;
    }
#endif
    return writeAndSync(file.get(), text);
}

bool saveText(const QByteArray &givenPath, const Settings &values)
{
    // A symbolic link stays a link: the file it leads to is the one saved.
    const std::optional<QByteArray> path = linkTarget(givenPath);
    if (!path) {
        return false;
    }
    struct stat old = {};
    const bool exists = ::stat(path->constData(), &old) == 0;
    if (!exists && errno != ENOENT) {
        return false;
    }
    QByteArray oldBytes;
    if (exists) {
        // A read-only file stays as it is for everyone. Root passes every access check, so the
        // owner's write bit decides; the access check covers everyone else.
        if (!S_ISREG(old.st_mode) || (old.st_mode & S_IWUSR) == 0 ||
            ::faccessat(AT_FDCWD, path->constData(), W_OK, AT_EACCESS) != 0) {
            return false;
        }
        // The rest of the file is kept, so it must be read in full before anything is written.
        const std::optional<QByteArray> bytes = readWholeFileAt(path->constData());
        if (!bytes) {
            return false;
        }
        oldBytes = *bytes;
    }
    const std::string text = settingsText(bytesView(oldBytes), values, nativeNewLine());

    const QByteArray directoryPath = directoryOf(*path);
    const QByteArray name = path->mid(path->lastIndexOf('/') + 1);
    // O_PATH: a directory the user may search but not list (mode 0711) still takes the new file.
    const Descriptor directory(
        ::open(directoryPath.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0) {
        // A directory we may not search may still hold a file we may write.
        return exists && errno == EACCES && writeInPlace(*path, text);
    }
    // Left by a save that was killed between naming its temporary and the rename.
    ::unlinkat(directory.get(), temporaryName(name).constData(), 0);

    if (!exists || old.st_nlink == 1) {
        const Replace replaced =
            replaceAtomically(directory.get(), name, text, exists ? &old : nullptr, true);
        if (replaced != Replace::NotHere) {
            return replaced == Replace::Done;
        }
    }
    return exists && writeInPlace(*path, text);
}

#else

bool saveText(const QString &path, const Settings &values)
{
    QByteArray oldBytes;
    const QFileInfo info(path);
    if (info.exists()) {
        // A read-only file stays as it is, whoever saves.
        if (!info.isFile() || !info.isWritable() ||
            !info.permissions().testFlag(QFileDevice::WriteOwner)) {
            return false;
        }
        // The rest of the file is kept, so it must be read in full before anything is written.
        const std::optional<QByteArray> bytes = readWholeFile(path);
        if (!bytes) {
            return false;
        }
        oldBytes = *bytes;
    }
    const std::string text = settingsText(bytesView(oldBytes), values, nativeNewLine());

    // One write of the whole file into a temporary beside it, renamed over the old one.
    // Unbuffered, because Qt 6.4's QSaveFile loses an error of its final buffer flush: on a full
    // disk commit() reports success and renames an empty file over the old one. Written without
    // a buffer, the failing write() shows the error, and the size check makes sure before the
    // rename that every byte is in the temporary file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        return false;
    }
    const auto size = static_cast<qint64>(text.size());
    if (file.write(text.data(), size) != size || !file.flush() ||
        file.error() != QFileDevice::NoError || file.size() != size) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

#endif

QString executableDirectory()
{
#ifdef Q_OS_LINUX
    // The kernel's own link to the running image: neither argv[0] nor the current directory
    // plays a part, the path has no length limit and its bytes are taken as they are. An
    // executable replaced while it runs shows as "name (deleted)", which still names the
    // right directory.
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error && exe.is_absolute()) {
        return pathFromBytes(QByteArray::fromStdString(exe.parent_path().native()));
    }
#endif
    return QCoreApplication::applicationDirPath();
}

#ifndef Q_OS_WIN
// One valid UTF-8 sequence at text[pos], or 0 if none starts there.
qsizetype utf8Length(const QByteArray &text, qsizetype pos)
{
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(text[pos + i]); };
    const unsigned char lead = byte(0);
    qsizetype length = 0;
    unsigned low = 0x80;
    unsigned high = 0xBF;
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // No overlong forms, no surrogates.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (pos + length > text.size() || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (qsizetype i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) {
            return 0;
        }
    }
    return length;
}
#endif

} // namespace

std::string_view nativeNewLine()
{
#ifdef Q_OS_WIN
    return "\r\n";
#else
    return "\n";
#endif
}

QByteArray pathBytes(const QString &path)
{
#ifdef Q_OS_WIN
    return path.toUtf8();
#else
    QByteArray bytes;
    qsizetype from = 0;
    for (qsizetype i = 0; i < path.size(); ++i) {
        const char16_t unit = path[i].unicode();
        const bool afterHigh = i > 0 && path[i - 1].isHighSurrogate();
        if (unit >= 0xDC80 && unit <= 0xDCFF && !afterHigh) {
            bytes += path.mid(from, i - from).toUtf8();
            bytes += static_cast<char>(unit - 0xDC00);
            from = i + 1;
        }
    }
    return bytes + path.mid(from).toUtf8();
#endif
}

QString pathFromBytes(const QByteArray &bytes)
{
#ifdef Q_OS_WIN
    return QString::fromUtf8(bytes);
#else
    QString path;
    qsizetype from = 0;
    for (qsizetype i = 0; i < bytes.size();) {
        const qsizetype length = utf8Length(bytes, i);
        if (length > 0) {
            i += length;
            continue;
        }
        path += QString::fromUtf8(bytes.mid(from, i - from));
        path += QChar(static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(bytes[i])));
        from = ++i;
    }
    return path + QString::fromUtf8(bytes.mid(from));
#endif
}

QString settingsFilePath()
{
    return executableDirectory() + QStringLiteral("/tiklor.ini");
}

Settings parseSettings(std::string_view fileText)
{
    const Encoding encoding = encodingOf(fileText);
    if (encoding == Encoding::Bytes) {
        return parseText(fileText);
    }
    return parseText(unitsToBytes(fileText.substr(2), encoding == Encoding::Utf16BigEndian));
}

std::string settingsText(std::string_view fileText, const Settings &values,
                         std::string_view newLine)
{
    const Encoding encoding = encodingOf(fileText);
    if (encoding == Encoding::Bytes) {
        return editText(fileText, values, newLine);
    }
    const bool bigEndian = encoding == Encoding::Utf16BigEndian;
    const std::string_view units = fileText.substr(2, (fileText.size() - 2) / 2 * 2);
    // An odd last byte belongs to no unit; it stays where it was, at the end.
    const std::string_view oddByte = fileText.substr(2 + units.size());
    return std::string(fileText.substr(0, 2)) +
           bytesToUnits(editText(unitsToBytes(units, bigEndian), values, newLine), bigEndian) +
           std::string(oddByte);
}

std::optional<QByteArray> readWholeFile(const QString &path)
{
#ifdef Q_OS_WIN
    // Only a regular file is read: a directory or a device in the file's place gives nothing
    // instead of an error or a read that never ends.
    if (!QFileInfo(path).isFile()) {
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        return std::nullopt;
    }
    return bytes;
#else
    return readWholeFileAt(pathBytes(path).constData());
#endif
}

Settings loadSettings(const QString &path)
{
    const std::optional<QByteArray> bytes = readWholeFile(path);
    return bytes ? parseSettings(bytesView(*bytes)) : Settings{};
}

SaveResult saveSettings(const QString &path, std::string_view countdownText,
                        std::string_view clickEveryText)
{
    const auto countdown = parseInteger(countdownText);
    const auto clickEvery = parseInteger(clickEveryText);
    if (!countdown || !clickEvery) {
        return SaveResult::IncorrectNumbers;
    }
#ifdef Q_OS_WIN
    const bool saved = saveText(path, Settings{*countdown, *clickEvery});
#else
    const bool saved = saveText(pathBytes(path), Settings{*countdown, *clickEvery});
#endif
    return saved ? SaveResult::Saved : SaveResult::WriteFailed;
}

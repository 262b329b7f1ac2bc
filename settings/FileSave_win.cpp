#include "FileSave.h"

#include "FileReplace_win.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <windows.h>

#include <aclapi.h>

#include <algorithm>
#include <cstddef>
#include <utility>

namespace {

QString qtPath(const std::filesystem::path &path)
{
    return QString::fromStdWString(path.native());
}

// Closes a handle on every way out.
class Handle
{
public:
    explicit Handle(HANDLE handle) : m_handle(handle) {}
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    ~Handle()
    {
        if (valid()) {
            ::CloseHandle(m_handle);
        }
    }
    bool valid() const { return m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return m_handle; }

private:
    HANDLE m_handle;
};

// Saves of one file take their turn, across processes, as on Linux and for the same reason: the
// temporary keeps one fixed name, and a file of that name found by the save whose turn it is
// was left by a killed save. The turn is a named mutex, one per file (its name is a hash of the
// file's full path, case folded as NTFS compares names). Not a lock on the file: byte-range
// locks on Windows are mandatory, and the file itself is replaced. Not a lock file: that would
// be a stray file. The system hands an abandoned mutex to the next waiter when its holder dies,
// so a killed save never leaves the file locked. The name lives in the session's namespace
// (Local\), so two users' sessions saving the same file at the same moment are not serialised.
class SaveLock
{
public:
    explicit SaveLock(const std::filesystem::path &path)
    {
        const QByteArray key = QCryptographicHash::hash(
            QDir::toNativeSeparators(qtPath(path)).toLower().toUtf8(), QCryptographicHash::Sha256);
        const std::wstring name =
            L"Local\\Tiklor.save." + QString::fromLatin1(key.toHex()).toStdWString();
        m_mutex = ::CreateMutexW(nullptr, FALSE, name.c_str());
        if (m_mutex == nullptr) {
            return;
        }
        // Gives up after this long: a save never hangs the window on someone else's turn.
        const DWORD waited = ::WaitForSingleObject(m_mutex, 10000);
        m_held = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    }
    SaveLock(const SaveLock &) = delete;
    SaveLock &operator=(const SaveLock &) = delete;
    ~SaveLock()
    {
        if (m_held) {
            ::ReleaseMutex(m_mutex);
        }
        if (m_mutex != nullptr) {
            ::CloseHandle(m_mutex);
        }
    }
    bool valid() const { return m_held; }

private:
    HANDLE m_mutex = nullptr;
    bool m_held = false;
};

// The file a symbolic link leads to, through any chain of links; the link itself stays, and a
// link to a missing file leads to where the file will be made.
std::optional<std::filesystem::path> linkTarget(const std::filesystem::path &givenPath)
{
    QString path = qtPath(givenPath);
    for (int hops = 0; hops < 40; ++hops) {
        const QFileInfo info(path);
        if (!info.isSymbolicLink()) {
            return std::filesystem::path(
                QDir::toNativeSeparators(info.absoluteFilePath()).toStdWString());
        }
        path = info.symLinkTarget();
    }
    return std::nullopt;
}

bool writeAll(HANDLE file, std::string_view text)
{
    while (!text.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1U << 30U));
        DWORD written = 0;
        if (!::WriteFile(file, text.data(), chunk, &written, nullptr) || written == 0) {
            return false;
        }
        text.remove_prefix(written);
    }
    return true;
}

// Every byte of text is in the open file, on the disk, and nothing after it. The size is checked
// at the end, so that no error of a write can go unseen before the file replaces the user's.
bool writeAndFlush(HANDLE file, std::string_view text)
{
    LARGE_INTEGER start = {};
    LARGE_INTEGER size = {};
    return ::SetFilePointerEx(file, start, nullptr, FILE_BEGIN) && writeAll(file, text) &&
           ::SetEndOfFile(file) && ::FlushFileBuffers(file) && ::GetFileSizeEx(file, &size) &&
           size.QuadPart == static_cast<LONGLONG>(text.size());
}

std::optional<std::string> readAll(HANDLE file)
{
    std::string bytes;
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
            return std::nullopt;
        }
        if (got == 0) {
            return bytes;
        }
        bytes.append(buffer, got);
    }
}

enum class Replace
{
    Done,
    Failed,
    NotHere
};

// The attributes a user sets that a new file would not have; read-only is refused before this.
constexpr DWORD KeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                 FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Whether the volume holding path keeps ACLs at all (FAT on a USB stick does not).
bool keepsAcls(const std::wstring &path)
{
    wchar_t volume[MAX_PATH + 1] = {};
    DWORD flags = 0;
    return ::GetVolumePathNameW(path.c_str(), volume, MAX_PATH) &&
           ::GetVolumeInformationW(volume, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
           (flags & FILE_PERSISTENT_ACLS) != 0;
}

// Gives the temporary the old file's DACL, inherited or not as it was. ReplaceFileW carries the
// DACL over on Windows; Wine's does not, and there the DACL stands for the Unix mode bits, which
// would otherwise become those of a new file. Nothing to do on a volume without ACLs, or for a
// file without a DACL (no restrictions, as a new file there has none either).
bool copyDacl(const std::wstring &from, const std::wstring &to)
{
    if (!keepsAcls(from)) {
        return true;
    }
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(from.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    if (dacl == nullptr) {
        ::LocalFree(descriptor);
        return true;
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ::GetSecurityDescriptorControl(descriptor, &control, &revision);
    const SECURITY_INFORMATION which =
        DACL_SECURITY_INFORMATION |
        ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                            : UNPROTECTED_DACL_SECURITY_INFORMATION);
    std::wstring name = to;
    const bool copied = ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, which, nullptr,
                                                nullptr, dacl, nullptr) == ERROR_SUCCESS;
    ::LocalFree(descriptor);
    return copied;
}

void removeTemporary(const std::wstring &temporary)
{
    ::SetFileAttributesW(temporary.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileW(temporary.c_str());
}

// Writes text into the temporary beside the file and puts it in the file's place: a crash, a
// kill or a full disk leaves the old file or the new one. An existing file is replaced with
// ReplaceFileW, which gives the new file the old one's ACL, attributes and alternate data
// streams; its attributes and DACL are given to the temporary beforehand too, so that they stay
// where ReplaceFileW leaves them out (Wine's keeps neither). attributes: the old file's, or
// INVALID_FILE_ATTRIBUTES for none. NotHere: the directory takes no new file, or the old one may
// not be replaced.
Replace replaceAtomically(const std::wstring &target, const std::wstring &temporary,
                          const std::wstring &backup, std::string_view text, DWORD attributes)
{
    {
        const Handle file(::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid()) {
            return ::GetLastError() == ERROR_ACCESS_DENIED ? Replace::NotHere : Replace::Failed;
        }
        if (!writeAndFlush(file.get(), text)) {
            removeTemporary(temporary);
            return Replace::Failed;
        }
    }
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return replaceFile(target, temporary, backup) == ReplaceOutcome::Replaced
                   ? Replace::Done
                   : Replace::Failed;
    }
    // The DACL before the attributes: a system file's temporary is harder to change.
    if (!copyDacl(target, temporary)) {
        removeTemporary(temporary);
        return Replace::NotHere;
    }
    if ((attributes & KeptAttributes) != 0 &&
        !::SetFileAttributesW(temporary.c_str(), attributes & KeptAttributes)) {
        removeTemporary(temporary);
        return Replace::Failed;
    }
    switch (replaceFile(target, temporary, backup)) {
    case ReplaceOutcome::Replaced:
        return Replace::Done;
    case ReplaceOutcome::Refused:
        return Replace::NotHere;
    case ReplaceOutcome::Failed:
        break;
    }
    return Replace::Failed;
}

// Overwrites the file itself: for a hard-linked file (a replace would leave the other names
// with the old text) and a file that may be written but not replaced. Space is reserved first
// without changing the file's size, so a full disk fails before a byte changes; a crash during
// the write can leave a mix, which is why this is not the usual way.
bool writeInPlace(const std::wstring &target, std::string_view text)
{
    const Handle file(::CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        return false;
    }
    FILE_ALLOCATION_INFO allocation = {};
    allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(text.size());
    LARGE_INTEGER size = {};
    if (::GetFileSizeEx(file.get(), &size) && allocation.AllocationSize.QuadPart > size.QuadPart &&
        !::SetFileInformationByHandle(file.get(), FileAllocationInfo, &allocation,
                                      sizeof allocation) &&
        ::GetLastError() == ERROR_DISK_FULL) {
        return false;
    }
    return writeAndFlush(file.get(), text);
}

} // namespace

std::optional<std::string> readWholeFile(const std::filesystem::path &path)
{
    // Only a regular file is read: a directory or a device in the file's place gives nothing
    // instead of an error or a read that never ends.
    if (!QFileInfo(qtPath(path)).isFile()) {
        return std::nullopt;
    }
    QFile file(qtPath(path));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        return std::nullopt;
    }
    return bytes.toStdString();
}

bool saveFile(const std::filesystem::path &givenPath, const FileEdit &edit)
{
    // A symbolic link stays a link: the file it leads to is the one saved.
    const std::optional<std::filesystem::path> path = linkTarget(givenPath);
    if (!path) {
        return false;
    }
    const SaveLock lock(*path);
    if (!lock.valid()) {
        return false;
    }
    const std::wstring target = path->native();
    const std::wstring temporary = target + L".saving";
    const std::wstring backup = target + L".replaced";
    // Left by a save that was killed before or inside its replace: only the save whose turn it
    // is makes files of these names. An old file waiting under the backup name goes back
    // before the file is read.
    if (!finishInterruptedReplace(target, temporary, backup)) {
        return false;
    }
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (!exists && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
        return false;
    }
    std::string oldBytes;
    DWORD links = 1;
    if (exists) {
        // A read-only file stays as it is, whoever saves.
        if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
            return false;
        }
        // Opened for writing too, so that a file the ACL lets us read but not write is refused
        // before anything is made. The rest of the file is kept, so it is read in full first.
        const Handle file(::CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        BY_HANDLE_FILE_INFORMATION info = {};
        if (!file.valid() || ::GetFileType(file.get()) != FILE_TYPE_DISK ||
            !::GetFileInformationByHandle(file.get(), &info)) {
            return false;
        }
        links = info.nNumberOfLinks;
        std::optional<std::string> bytes = readAll(file.get());
        if (!bytes) {
            return false;
        }
        oldBytes = std::move(*bytes);
    }
    const std::string text = edit(oldBytes);

    if (links == 1) {
        const Replace replaced = replaceAtomically(target, temporary, backup, text, attributes);
        if (replaced != Replace::NotHere) {
            return replaced == Replace::Done;
        }
    }
    return exists && writeInPlace(target, text);
}

// The save's steps on Windows: a named mutex for the turn, ReplaceFileW for the replace,
// attributes and DACL carried over.

#include "FileSave.h"
#include "FileSaveSteps.h"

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

using fileSave::Replace;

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

// The whole file from where it is open, or nothing if it holds more than limit bytes: at most
// limit + 1 bytes are read, however large the file is or grows meanwhile.
std::optional<std::string> readAll(HANDLE file, std::size_t limit)
{
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const DWORD wanted =
            static_cast<DWORD>(std::min<std::size_t>(sizeof buffer, limit + 1 - bytes.size()));
        DWORD got = 0;
        if (!::ReadFile(file, buffer, wanted, &got, nullptr)) {
            return std::nullopt;
        }
        if (got == 0) {
            return bytes;
        }
        bytes.append(buffer, got);
        if (bytes.size() > limit) {
            return std::nullopt;
        }
    }
}

// Fails as a test asked, with the error GetLastError() would give.
bool injected(const SaveFault &fault, SaveStep step)
{
    const int error = fileSave::injectedError(fault, step);
    if (error != 0) {
        ::SetLastError(static_cast<DWORD>(error));
    }
    return error != 0;
}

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

// Wine's ReplaceFileW moves the old file out of the way (to an "rf*.tmp" name of its own),
// deletes it, and only then moves the new file in: a kill in between leaves no file at all and
// that stray one, and a reader meanwhile finds no file. Under Wine the save renames with
// MoveFileExW instead, which is one rename(2); the temporary has the attributes and DACL by
// then, and Wine has no alternate data streams to keep.
bool underWine()
{
    static const bool wine = [] {
        const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
        return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }();
    return wine;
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
                          std::string_view text, DWORD attributes, const SaveFault &fault)
{
    {
        const Handle file(injected(fault, SaveStep::Temporary)
                              ? INVALID_HANDLE_VALUE
                              : ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr,
                                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid()) {
            return ::GetLastError() == ERROR_ACCESS_DENIED ? Replace::NotHere : Replace::Failed;
        }
        if (!writeAndFlush(file.get(), text)) {
            removeTemporary(temporary);
            return Replace::Failed;
        }
    }
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (injected(fault, SaveStep::Replace) ||
            !::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
            removeTemporary(temporary);
            return Replace::Failed;
        }
        return Replace::Done;
    }
    // The DACL before the attributes: a system file's temporary is harder to change.
    if (injected(fault, SaveStep::Attributes) || !copyDacl(target, temporary)) {
        removeTemporary(temporary);
        return Replace::NotHere;
    }
    if ((attributes & KeptAttributes) != 0 &&
        !::SetFileAttributesW(temporary.c_str(), attributes & KeptAttributes)) {
        removeTemporary(temporary);
        return Replace::Failed;
    }
    if (underWine()) {
        if (injected(fault, SaveStep::Replace) ||
            !::MoveFileExW(temporary.c_str(), target.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            removeTemporary(temporary);
            return Replace::Failed;
        }
        return Replace::Done;
    }
    if (!injected(fault, SaveStep::Replace) &&
        ::ReplaceFileW(target.c_str(), temporary.c_str(), nullptr, 0, nullptr, nullptr)) {
        return Replace::Done;
    }
    const DWORD error = ::GetLastError();
    // Without a backup name, this error means the old file is gone and the new one still has
    // the temporary's name: finish the move.
    if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT &&
        ::GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES &&
        ::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
        return Replace::Done;
    }
    removeTemporary(temporary);
    // The file or its folder lets us write the file but not replace it, or the ACL and the rest
    // could not be carried over: the file is as it was, and is written in place.
    return error == ERROR_ACCESS_DENIED || error == ERROR_UNABLE_TO_REMOVE_REPLACED
               ? Replace::NotHere
               : Replace::Failed;
}

// Overwrites the file itself: for a hard-linked file (a replace would leave the other names
// with the old text) and a file that may be written but not replaced. Space is reserved first
// without changing the file's size, so a full disk fails before a byte changes; a crash during
// the write can leave a mix, which is why this is not the usual way.
bool overwrite(const std::wstring &target, std::string_view text)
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

namespace fileSave {

// Saves of one file take their turn, across processes, as on Linux and for the same reason (see
// FileSave.cpp). The turn is a named mutex, one per file (its name is a hash of the file's full
// path, case folded as NTFS compares names). Not a lock on the file: byte-range locks on Windows
// are mandatory, and the file itself is replaced. Not a lock file: that would be a stray file.
// The system hands an abandoned mutex to the next waiter when its holder dies, so a killed save
// never leaves the file locked. The name lives in the session's namespace (Local\), so two
// users' sessions saving the same file at the same moment do not take turns.
class SaveFile
{
public:
    explicit SaveFile(const std::filesystem::path &path) : target(path.native())
    {
        const QByteArray key = QCryptographicHash::hash(
            QDir::toNativeSeparators(qtPath(path)).toLower().toUtf8(), QCryptographicHash::Sha256);
        const std::wstring name =
            L"Local\\Tiklor.save." + QString::fromLatin1(key.toHex()).toStdWString();
        mutex = ::CreateMutexW(nullptr, FALSE, name.c_str());
    }
    SaveFile(const SaveFile &) = delete;
    SaveFile &operator=(const SaveFile &) = delete;
    ~SaveFile()
    {
        if (held) {
            ::ReleaseMutex(mutex);
        }
        if (mutex != nullptr) {
            ::CloseHandle(mutex);
        }
    }

    const std::wstring target;
    HANDLE mutex = nullptr;
    bool held = false;
    // What the file was when it was read: INVALID_FILE_ATTRIBUTES for no file.
    DWORD attributes = INVALID_FILE_ATTRIBUTES;
    DWORD links = 1;
};

void SaveFileClose::operator()(SaveFile *file) const
{
    delete file;
}

std::optional<std::filesystem::path> resolveLinks(const std::filesystem::path &givenPath)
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

// The file itself is opened when it is read, after the turn: a mutex needs no file.
OpenedFile openFile(const std::filesystem::path &path, const SaveFault &)
{
    return OpenedFile(new SaveFile(path));
}

Lock tryLock(SaveFile &file, const SaveFault &fault)
{
    if (injected(fault, SaveStep::Lock)) {
        return ::GetLastError() == WAIT_TIMEOUT ? Lock::Busy : Lock::Unavailable;
    }
    if (file.mutex == nullptr) {
        return Lock::Unavailable;
    }
    const DWORD waited = ::WaitForSingleObject(file.mutex, 0);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
        file.held = true;
        return Lock::Held;
    }
    return waited == WAIT_TIMEOUT ? Lock::Busy : Lock::Unavailable;
}

bool stillThere(const SaveFile &, const std::filesystem::path &)
{
    return true;
}

std::optional<std::string> readOld(SaveFile &file, const std::filesystem::path &,
                                   std::size_t limit, const SaveFault &fault)
{
    file.attributes = ::GetFileAttributesW(file.target.c_str());
    if (file.attributes == INVALID_FILE_ATTRIBUTES) {
        return ::GetLastError() == ERROR_FILE_NOT_FOUND ? std::optional(std::string())
                                                        : std::nullopt;
    }
    // A read-only file stays as it is, whoever saves.
    if ((file.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
        return std::nullopt;
    }
    // Opened for writing too, so that a file the ACL lets us read but not write is refused
    // before anything is made.
    const Handle handle(injected(fault, SaveStep::Open)
                            ? INVALID_HANDLE_VALUE
                            : ::CreateFileW(file.target.c_str(), GENERIC_READ | GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                            nullptr));
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!handle.valid() || ::GetFileType(handle.get()) != FILE_TYPE_DISK ||
        !::GetFileInformationByHandle(handle.get(), &info)) {
        return std::nullopt;
    }
    file.links = info.nNumberOfLinks;
    if (injected(fault, SaveStep::Read)) {
        return std::nullopt;
    }
    return readAll(handle.get(), limit);
}

bool existed(const SaveFile &file)
{
    return file.attributes != INVALID_FILE_ATTRIBUTES;
}

bool hasOneName(const SaveFile &file)
{
    return file.links == 1;
}

Replace replace(SaveFile &file, const std::filesystem::path &,
                const std::filesystem::path &temporary, std::string_view text,
                const SaveFault &fault)
{
    return replaceAtomically(file.target, temporary.native(), text, file.attributes, fault);
}

bool writeInPlace(const std::filesystem::path &path, std::string_view text, const SaveFault &fault)
{
    return !injected(fault, SaveStep::WriteInPlace) && overwrite(path.native(), text);
}

void removeLeftTemporary(const std::filesystem::path &temporary)
{
    removeTemporary(temporary.native());
}

} // namespace fileSave

std::optional<std::string> readWholeFile(const std::filesystem::path &path, std::size_t limit)
{
    // Only a regular file is read: a directory or a device in the file's place gives nothing
    // instead of an error or a read that never ends.
    if (!QFileInfo(qtPath(path)).isFile()) {
        return std::nullopt;
    }
    QFile file(qtPath(path));
    if (!file.open(QIODevice::ReadOnly) || file.size() > static_cast<qint64>(limit)) {
        return std::nullopt;
    }
    // One byte past the limit shows a file that grew meanwhile.
    const QByteArray bytes = file.read(static_cast<qint64>(limit) + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > static_cast<qsizetype>(limit)) {
        return std::nullopt;
    }
    return bytes.toStdString();
}

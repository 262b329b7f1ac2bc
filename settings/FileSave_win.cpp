// The save's steps on Windows: a named mutex for the turn, ReplaceFileW for the replace,
// attributes and DACL carried over.

#include "FileSave.h"
#include "FileSaveSteps.h"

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
#include <memory>
#include <optional>
#include <string>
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

// Where ReplaceFileW moves the old file.
constexpr const wchar_t *BackupSuffix = L".replaced";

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

struct LocalFreer
{
    void operator()(void *memory) const { ::LocalFree(memory); }
};

// The old file's DACL, read from the handle the save read the file through: by the time the
// temporary is written another save's replace may have taken the file from its name for a
// moment.
struct OldDacl
{
    bool read = false;                            // false: the DACL could not be read
    std::unique_ptr<void, LocalFreer> descriptor; // none on a volume without ACLs
};

OldDacl readDacl(HANDLE file, const std::wstring &path)
{
    OldDacl old;
    if (!keepsAcls(path)) {
        old.read = true;
        return old;
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                          nullptr, nullptr, &descriptor) == ERROR_SUCCESS) {
        old.descriptor.reset(descriptor);
        old.read = true;
    }
    return old;
}

// Gives the temporary the old file's DACL, inherited or not as it was. ReplaceFileW carries the
// DACL over on Windows; Wine's does not, and there the DACL stands for the Unix mode bits, which
// would otherwise become those of a new file. Nothing to do on a volume without ACLs, or for a
// file without a DACL (no restrictions, as a new file there has none either).
bool copyDacl(const OldDacl &old, const std::wstring &to)
{
    if (!old.read) {
        return false;
    }
    if (!old.descriptor) {
        return true;
    }
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    if (!::GetSecurityDescriptorDacl(old.descriptor.get(), &present, &dacl, &defaulted)) {
        return false;
    }
    if (!present || dacl == nullptr) {
        return true;
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ::GetSecurityDescriptorControl(old.descriptor.get(), &control, &revision);
    const SECURITY_INFORMATION which =
        DACL_SECURITY_INFORMATION |
        ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                            : UNPROTECTED_DACL_SECURITY_INFORMATION);
    std::wstring name = to;
    return ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, which, nullptr, nullptr, dacl,
                                   nullptr) == ERROR_SUCCESS;
}

// Whether a replace's backup of the file at path is beside it, of the fixed name or another.
bool anyBackup(const std::wstring &path)
{
    WIN32_FIND_DATAW found = {};
    const HANDLE search = ::FindFirstFileW((path + BackupSuffix + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return false;
    }
    ::FindClose(search);
    return true;
}

void removeTemporary(const std::wstring &temporary)
{
    ::SetFileAttributesW(temporary.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileW(temporary.c_str());
}

// The replace step's system calls, failing as a test asked: the files keep their names.
std::optional<ScopedReplaceCalls> injectedReplaceFailure(const SaveFault &fault)
{
    const int error = fileSave::injectedError(fault, SaveStep::Replace);
    if (error == 0) {
        return std::nullopt;
    }
    const auto fail = [error] {
        ::SetLastError(static_cast<DWORD>(error));
        return FALSE;
    };
    return std::optional<ScopedReplaceCalls>(
        std::in_place,
        ReplaceCalls{[fail](const wchar_t *, const wchar_t *, const wchar_t *) { return fail(); },
                     [fail](const wchar_t *, const wchar_t *) { return fail(); },
                     [fail](const wchar_t *, const wchar_t *) { return fail(); }});
}

// Writes text into the temporary beside the file and puts it in the file's place with
// replaceFile() (FileReplace_win.h): a crash, a kill or a full disk leaves the old file or the
// new one. ReplaceFileW gives the new file the old one's ACL, attributes and alternate data
// streams; its attributes and DACL are given to the temporary beforehand too, so that they stay
// where ReplaceFileW leaves them out (Wine's keeps neither). attributes: the old file's, or
// INVALID_FILE_ATTRIBUTES for none. NotHere: the directory takes no new file, or the old one may
// not be replaced.
Replace replaceAtomically(const std::wstring &target, const std::wstring &temporary,
                          const std::wstring &backup, std::string_view text, DWORD attributes,
                          const OldDacl &dacl, bool turnHeld, const SaveFault &fault)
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
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        // The DACL before the attributes: a system file's temporary is harder to change.
        if (injected(fault, SaveStep::Attributes) || !copyDacl(dacl, temporary)) {
            removeTemporary(temporary);
            return Replace::NotHere;
        }
        if ((attributes & KeptAttributes) != 0 &&
            !::SetFileAttributesW(temporary.c_str(), attributes & KeptAttributes)) {
            removeTemporary(temporary);
            return Replace::Failed;
        }
    }
    const std::optional<ScopedReplaceCalls> failing = injectedReplaceFailure(fault);
    switch (replaceFile(target, temporary, backup)) {
    case ReplaceOutcome::Replaced:
        return Replace::Done;
    case ReplaceOutcome::Refused:
        // Written in place only in the save's turn: a save without one may run beside another
        // save that reads the file, and would hand it a mix.
        return attributes != INVALID_FILE_ATTRIBUTES && turnHeld ? Replace::NotHere
                                                                 : Replace::Failed;
    case ReplaceOutcome::Failed:
        break;
    }
    return Replace::Failed;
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
    OldDacl dacl;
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

Lock tryLock(SaveFile &file, std::chrono::milliseconds wait, const SaveFault &fault)
{
    if (injected(fault, SaveStep::Lock)) {
        return ::GetLastError() == WAIT_TIMEOUT ? Lock::Busy : Lock::Unavailable;
    }
    if (file.mutex == nullptr) {
        return Lock::Unavailable;
    }
    // Waits on the mutex itself rather than polling: the system gives it to a waiter the
    // moment the holder releases it, so a save that keeps saving cannot take every turn.
    const DWORD waited = ::WaitForSingleObject(
        file.mutex, static_cast<DWORD>(std::max<long long>(wait.count(), 0)));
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
    // A save killed inside its replace may have left the old file under the backup name: it
    // goes back before the file is read, or the save would find no file and lose its bytes.
    // Only the save whose turn it is touches these names.
    if (file.held && !finishInterruptedReplace(file.target, turnTemporary(file.target).native(),
                                               file.target + BackupSuffix)) {
        return std::nullopt;
    }
    // ReplaceFileW is two renames: between them another save's replace leaves no file under the
    // name for a moment, and the old one under its backup name. A missing file is looked for
    // again a few times (37 ms in all, 77 ms while a backup is there) before it counts as none,
    // or this save would write a file without the rest of the old one. One still missing with a
    // backup beside it is not taken for none: a save that takes turns puts a backup of the fixed
    // name back first (above), and one of another name belongs to a save without a turn whose
    // replace is still under way, or was killed there.
    constexpr DWORD Pauses[] = {2, 5, 10, 20, 40};
    for (int round = 0;; ++round) {
        bool missing = false;
        bool backupThere = false;
        for (std::size_t attempt = 0;; ++attempt) {
            file.attributes = ::GetFileAttributesW(file.target.c_str());
            missing = file.attributes == INVALID_FILE_ATTRIBUTES &&
                      ::GetLastError() == ERROR_FILE_NOT_FOUND;
            if (!missing) {
                break;
            }
            backupThere = anyBackup(file.target);
            if (attempt == std::size(Pauses) || (attempt == 4 && !backupThere)) {
                break;
            }
            ::Sleep(Pauses[attempt]);
        }
        if (file.attributes == INVALID_FILE_ATTRIBUTES) {
            return missing && !backupThere ? std::optional(std::string()) : std::nullopt;
        }
        // A read-only file stays as it is, whoever saves.
        if ((file.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
            return std::nullopt;
        }
        // Opened for writing too, so that a file the ACL lets us read but not write is refused
        // before anything is made.
        const Handle handle(
            injected(fault, SaveStep::Open)
                ? INVALID_HANDLE_VALUE
                : ::CreateFileW(file.target.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        // There a moment ago and gone now: another save's replace began in between.
        if (!handle.valid() && ::GetLastError() == ERROR_FILE_NOT_FOUND && round < 2) {
            continue;
        }
        BY_HANDLE_FILE_INFORMATION info = {};
        if (!handle.valid() || ::GetFileType(handle.get()) != FILE_TYPE_DISK ||
            !::GetFileInformationByHandle(handle.get(), &info)) {
            return std::nullopt;
        }
        file.links = info.nNumberOfLinks;
        file.dacl = readDacl(handle.get(), file.target);
        if (injected(fault, SaveStep::Read)) {
            return std::nullopt;
        }
        return readAll(handle.get(), limit);
    }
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
    // The backup is named as the temporary is: the fixed name in the save's turn, where a later
    // save finds it, or one of this save's own ("tiklor.ini.replaced-<random>" beside
    // "tiklor.ini.saving-<random>").
    const std::wstring &name = temporary.native();
    const std::wstring prefix = turnTemporary(file.target).native();
    const std::wstring backup =
        file.target + BackupSuffix +
        (name.starts_with(prefix) ? name.substr(prefix.size()) : std::wstring(L"-other"));
    return replaceAtomically(file.target, name, backup, text, file.attributes, file.dacl,
                             file.held, fault);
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

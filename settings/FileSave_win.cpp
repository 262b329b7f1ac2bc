// The save's steps on Windows (FileSaveSteps.h): a named mutex for the turn, ReplaceFileW for the
// replace (FileReplace_win.cpp), attributes and DACL carried over.

#include "FileSave.h"
#include "FileSaveSteps.h"

#include "FileReplace_win.h"

#include <QCryptographicHash>
#include <QDir>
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

namespace fs = std::filesystem;
using namespace fileSave;

namespace {

QString qtPath(const fs::path &path)
{
    return QString::fromStdWString(path.native());
}

// Where the file pointer of an open file is to stand.
bool seek(NativeFile file, std::uint64_t offset)
{
    LARGE_INTEGER to = {};
    to.QuadPart = static_cast<LONGLONG>(offset);
    return ::SetFilePointerEx(file, to, nullptr, FILE_BEGIN);
}

// The most one ReadFile or WriteFile call is given.
DWORD chunk(std::size_t size)
{
    return static_cast<DWORD>(std::min<std::size_t>(size, 1U << 30U));
}

// The path as the system takes it at any length: whole, with "\\?\" before it, as Qt opens
// files, so that a folder whose path is longer than MAX_PATH still loads.
std::wstring anyLength(const fs::path &path)
{
    const auto isDevicePath = [](const std::wstring &name) {
        return name.starts_with(L"\\\\?\\") || name.starts_with(L"\\\\.\\");
    };
    const std::wstring given = path.native();
    if (isDevicePath(given)) {
        return given;
    }
    const DWORD size = ::GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    std::wstring whole(size, L'\0');
    const DWORD length = ::GetFullPathNameW(given.c_str(), size, whole.data(), nullptr);
    if (size == 0 || length == 0 || length >= size) {
        return given;
    }
    whole.resize(length);
    if (isDevicePath(whole)) {
        return whole;
    }
    if (whole.starts_with(L"\\\\")) {
        return L"\\\\?\\UNC\\" + whole.substr(2);
    }
    return L"\\\\?\\" + whole;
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

// Whether a replace's backup of a file is beside it: a name that begins with the turn's backup
// name, the fixed one or another save's own.
bool anyBackup(const std::wstring &turnBackup)
{
    WIN32_FIND_DATAW found = {};
    const HANDLE search = ::FindFirstFileW((turnBackup + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return false;
    }
    ::FindClose(search);
    return true;
}

// The replace step's system calls, failing as a test asked: the files keep their names.
std::optional<ScopedReplaceCalls> injectedReplaceFailure(const SaveFault &fault)
{
    const int error = injectedError(fault, SaveStep::Replace);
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

} // namespace

namespace fileSave {

void closeFile(NativeFile file)
{
    ::CloseHandle(file);
}

void setSystemError(int error)
{
    ::SetLastError(static_cast<DWORD>(error));
}

bool nameTakenError()
{
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
}

// A file opened without FILE_FLAG_BACKUP_SEMANTICS is no directory; a device is no disk file.
std::optional<std::uint64_t> regularFileSize(NativeFile file)
{
    LARGE_INTEGER size = {};
    if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileSizeEx(file, &size) ||
        size.QuadPart < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(size.QuadPart);
}

std::optional<std::size_t> readAt(NativeFile file, char *buffer, std::size_t size,
                                  std::uint64_t offset)
{
    DWORD got = 0;
    if (!seek(file, offset) || !::ReadFile(file, buffer, chunk(size), &got, nullptr)) {
        return std::nullopt;
    }
    return got;
}

std::optional<std::size_t> writeAt(NativeFile file, std::string_view bytes, std::uint64_t offset)
{
    DWORD written = 0;
    if (!seek(file, offset) ||
        !::WriteFile(file, bytes.data(), chunk(bytes.size()), &written, nullptr) || written == 0) {
        return std::nullopt;
    }
    return written;
}

bool cutTo(NativeFile file, std::uint64_t size)
{
    return seek(file, size) && ::SetEndOfFile(file);
}

bool syncFile(NativeFile file)
{
    return ::FlushFileBuffers(file);
}

// FileAllocationInfo reserves room without changing the file's size.
bool reserveSpace(NativeFile file, std::uint64_t size)
{
    FILE_ALLOCATION_INFO allocation = {};
    allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
    return ::SetFileInformationByHandle(file, FileAllocationInfo, &allocation,
                                        sizeof allocation) ||
           ::GetLastError() != ERROR_DISK_FULL;
}

// Shared for reading and writing, not for deletion, as Qt opens a file.
NativeFile openForReading(const fs::path &path)
{
    return ::CreateFileW(anyLength(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

NativeFile openForWriting(const fs::path &path)
{
    return ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The turn is a named mutex, one per file: its name is a hash of the file's full path, case
// folded as NTFS compares names, in the session's namespace (Local\). Why a mutex and not a lock
// on the file or a lock file: docs/SETTINGS.md, "Two saves at once".
class SaveFile
{
public:
    explicit SaveFile(const fs::path &path)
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

    HANDLE mutex = nullptr;
    bool held = false;
    // What the file was when it was read: INVALID_FILE_ATTRIBUTES for no file.
    DWORD attributes = INVALID_FILE_ATTRIBUTES;
    OldDacl dacl;
};

void SaveFileClose::operator()(SaveFile *file) const
{
    delete file;
}

std::optional<LinkStep> followLink(const fs::path &path)
{
    const QFileInfo info(qtPath(path));
    if (!info.isSymbolicLink()) {
        return LinkStep{
            false, fs::path(QDir::toNativeSeparators(info.absoluteFilePath()).toStdWString())};
    }
    return LinkStep{true, fs::path(info.symLinkTarget().toStdWString())};
}

// A mutex needs no file: the file itself is opened after the turn (openOld).
Found openTurn(const fs::path &path, const SaveFault &, OpenedFile &file)
{
    file.reset(new SaveFile(path));
    return Found::Opened;
}

Lock tryLock(SaveFile &file, std::chrono::steady_clock::time_point deadline,
             const SaveFault &fault)
{
    if (failsAs(fault, SaveStep::Lock)) {
        return ::GetLastError() == WAIT_TIMEOUT ? Lock::Busy : Lock::Unavailable;
    }
    if (file.mutex == nullptr) {
        return Lock::Unavailable;
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const DWORD waited = ::WaitForSingleObject(
        file.mutex, static_cast<DWORD>(std::max<long long>(left.count(), 0)));
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
        file.held = true;
        return Lock::Held;
    }
    return waited == WAIT_TIMEOUT ? Lock::Busy : Lock::Unavailable;
}

// The mutex is the name's, which no rename ends.
bool lockCovers(const SaveFile &, const fs::path &)
{
    return true;
}

// A save killed inside its replace may have left the old file under the backup name: it goes
// back before the file is read, or the save would find no file and lose its bytes.
bool cleanUpAfterKill(const fs::path &path, const SaveNames &fixedNames)
{
    return finishInterruptedReplace(path.native(), fixedNames.temporary.native(),
                                    fixedNames.backup.native());
}

Found openOld(SaveFile &file, const fs::path &path, const SaveFault &fault, OldFile &old)
{
    const std::wstring &target = path.native();
    // ReplaceFileW is two renames: between them another save's replace leaves no file under the
    // name for a moment, and the old one under its backup name. A missing file is looked for
    // again after the replace's pauses (37 ms in all, 77 ms while a backup is there) before it
    // counts as none, or this save would write a file without the rest of the old one. One still
    // missing with a backup beside it is not taken for none: a save that takes turns puts a
    // backup of the fixed name back first (cleanUpAfterKill), and one of another name belongs to
    // a save without a turn whose replace is still under way, or was killed there.
    bool missing = false;
    bool backupThere = false;
    for (std::size_t attempt = 0;; ++attempt) {
        file.attributes = ::GetFileAttributesW(target.c_str());
        missing =
            file.attributes == INVALID_FILE_ATTRIBUTES && ::GetLastError() == ERROR_FILE_NOT_FOUND;
        if (!missing) {
            break;
        }
        backupThere = anyBackup(turnNames(path).backup.native());
        if (attempt == RetryPauses.size() || (attempt + 1 == RetryPauses.size() && !backupThere)) {
            break;
        }
        ::Sleep(RetryPauses[attempt]);
    }
    if (file.attributes == INVALID_FILE_ATTRIBUTES) {
        old.existed = false;
        return missing && !backupThere ? Found::Opened : Found::Failed;
    }
    if ((file.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return Found::Failed;
    }
    old.existed = true;
    old.writable = (file.attributes & FILE_ATTRIBUTE_READONLY) == 0;
    if (!old.writable) {
        return Found::Opened;
    }
    // Opened for writing too, so that a file the ACL lets us read but not write is refused
    // before anything is made.
    old.owned =
        OwnedFile(failsAs(fault, SaveStep::Open)
                      ? INVALID_HANDLE_VALUE
                      : ::CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // There a moment ago and gone now: another save's replace began in between.
    if (!old.owned.valid()) {
        return ::GetLastError() == ERROR_FILE_NOT_FOUND ? Found::Raced : Found::Failed;
    }
    BY_HANDLE_FILE_INFORMATION info = {};
    if (::GetFileType(old.owned.get()) != FILE_TYPE_DISK ||
        !::GetFileInformationByHandle(old.owned.get(), &info)) {
        return Found::Failed;
    }
    old.oneName = info.nNumberOfLinks == 1;
    old.handle = old.owned.get();
    file.dacl = readDacl(old.handle, target);
    return Found::Opened;
}

// Writes text into the temporary and puts it in the file's place with replaceFile()
// (FileReplace_win.h). ReplaceFileW gives the new file the old one's ACL, attributes and
// alternate data streams; its attributes and DACL are given to the temporary beforehand too, so
// that they stay where ReplaceFileW leaves them out (Wine's keeps neither). NotHere: the
// directory takes no new file, or the old one's DACL cannot be given to it.
Replace replace(SaveFile &file, const fs::path &path, TemporaryNames &names, std::string_view text,
                const SaveFault &fault)
{
    OwnedFile created;
    if (!failsAs(fault, SaveStep::Temporary)) {
        names.take([&created](const SaveNames &as) {
            created = OwnedFile(::CreateFileW(as.temporary.c_str(), GENERIC_WRITE, 0, nullptr,
                                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
            return created.valid();
        });
    }
    if (!created.valid()) {
        return ::GetLastError() == ERROR_ACCESS_DENIED ? Replace::NotHere : Replace::Failed;
    }
    const std::wstring temporary = names.taken().temporary.native();
    const bool written = writeWhole(created.get(), text);
    created = OwnedFile();
    if (!written) {
        removeFile(temporary);
        return Replace::Failed;
    }
    if (file.attributes != INVALID_FILE_ATTRIBUTES) {
        // The DACL before the attributes: a system file's temporary is harder to change.
        if (failsAs(fault, SaveStep::Attributes) || !copyDacl(file.dacl, temporary)) {
            removeFile(temporary);
            return Replace::NotHere;
        }
        if ((file.attributes & KeptAttributes) != 0 &&
            !::SetFileAttributesW(temporary.c_str(), file.attributes & KeptAttributes)) {
            removeFile(temporary);
            return Replace::Failed;
        }
    }
    const std::optional<ScopedReplaceCalls> failing = injectedReplaceFailure(fault);
    switch (replaceFile(path.native(), temporary, names.taken().backup.native())) {
    case ReplaceOutcome::Replaced:
        return Replace::Done;
    case ReplaceOutcome::Refused:
        return Replace::Refused;
    case ReplaceOutcome::Failed:
        break;
    }
    return Replace::Failed;
}

} // namespace fileSave

#include "FileReplace_win.h"

#include <cstddef>
#include <optional>
#include <random>
#include <utility>

namespace {

ReplaceCalls &currentCalls()
{
    static ReplaceCalls calls = systemReplaceCalls();
    return calls;
}

// A virus scanner or an indexer that opens the file for a moment makes a replace fail with one
// of these; it is tried again after RetryPauses before the save gives up or writes in place.
// ERROR_UNABLE_TO_MOVE_REPLACEMENT is one too when the old file kept its name.
bool isTransient(DWORD error)
{
    switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_UNABLE_TO_REMOVE_REPLACED:
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
        return true;
    default:
        return false;
    }
}

// Errors after which the file itself may still be written: the folder or another program keeps
// it from being replaced, not from being written.
bool mayWriteInPlace(DWORD error)
{
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
           error == ERROR_UNABLE_TO_REMOVE_REPLACED;
}

// Which file a name holds. ReplaceFileW gives the replaced name the replacement's identity, so
// after a failure each of the three names is known to hold the old file, the new one or none,
// whatever the error said.
struct FileIdentity
{
    DWORD volume = 0;
    DWORD indexHigh = 0;
    DWORD indexLow = 0;

    friend bool operator==(const FileIdentity &, const FileIdentity &) = default;
};

enum class Holds
{
    Nothing,
    OldFile,
    NewFile,
    Other // a file that is neither, or one that could not be opened to tell
};

std::optional<FileIdentity> identityOf(const std::wstring &path, bool *missing = nullptr)
{
    const HANDLE file = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        if (missing != nullptr) {
            const DWORD error = ::GetLastError();
            *missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        }
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info = {};
    const bool known = ::GetFileInformationByHandle(file, &info);
    ::CloseHandle(file);
    if (missing != nullptr) {
        *missing = false;
    }
    if (!known) {
        return std::nullopt;
    }
    return FileIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

Holds holds(const std::wstring &path, const std::optional<FileIdentity> &oldFile,
            const std::optional<FileIdentity> &newFile)
{
    bool missing = false;
    const std::optional<FileIdentity> identity = identityOf(path, &missing);
    if (missing) {
        return Holds::Nothing;
    }
    if (identity && identity == oldFile) {
        return Holds::OldFile;
    }
    if (identity && identity == newFile) {
        return Holds::NewFile;
    }
    return Holds::Other;
}

bool exists(const std::wstring &path)
{
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool moveWithRetries(const std::wstring &from, const std::wstring &to)
{
    for (std::size_t attempt = 0;; ++attempt) {
        if (currentCalls().moveFile(from.c_str(), to.c_str())) {
            return true;
        }
        if (!isTransient(::GetLastError()) || attempt == RetryPauses.size()) {
            return false;
        }
        ::Sleep(RetryPauses[attempt]);
    }
}

// A file that is neither the old one nor the new one took the file's name while the replace
// ran: the new file of another save without a turn, whose replace, too, is two renames.
bool tookByAnother(DWORD error)
{
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
}

enum class Finish
{
    Done,  // ReplaceOutcome::Replaced or Failed, as finished
    Again, // another save's file took the name; the new file still waits under the temporary's
};

// ReplaceFileW failed and the file's own name does not hold the old file: the old file was
// moved to the backup name (ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) or removed
// (ERROR_UNABLE_TO_MOVE_REPLACEMENT as it is without a backup name), the new file did take the
// name, or another save's file did. Whatever holds the old or the new bytes is put under the
// file's name; nothing that is the only copy of either is removed. Where another save's whole
// file took the name, the old file is not needed any more, and the replace is to be made again
// over the other save's file (Again).
std::pair<Finish, ReplaceOutcome> finishReplace(const std::wstring &target,
                                                const std::wstring &temporary,
                                                const std::wstring &backup, Holds atTarget,
                                                Holds atTemporary, Holds atBackup)
{
    constexpr auto done = [](ReplaceOutcome outcome) { return std::pair(Finish::Done, outcome); };
    constexpr auto again = std::pair(Finish::Again, ReplaceOutcome::Failed);
    if (atTarget == Holds::NewFile) {
        removeFile(backup);
        return done(ReplaceOutcome::Replaced);
    }
    if (atTarget != Holds::Nothing) {
        if (atBackup == Holds::OldFile) {
            removeFile(backup);
        }
        if (atTemporary == Holds::NewFile) {
            return again;
        }
        // Someone else's file took the name, and ours are not the only copy of anything kept.
        removeFile(temporary);
        return done(ReplaceOutcome::Failed);
    }
    if (atTemporary == Holds::NewFile) {
        if (moveWithRetries(temporary, target)) {
            removeFile(backup);
            return done(ReplaceOutcome::Replaced);
        }
        if (tookByAnother(::GetLastError())) {
            if (atBackup == Holds::OldFile) {
                removeFile(backup);
            }
            return again;
        }
    }
    if (atBackup != Holds::Nothing && moveWithRetries(backup, target)) {
        removeFile(temporary);
        return done(ReplaceOutcome::Failed);
    }
    if (exists(target)) {
        // Another save without a turn put its file there meanwhile: that one stands.
        removeFile(temporary);
        if (atBackup == Holds::OldFile) {
            removeFile(backup);
        }
        return done(ReplaceOutcome::Failed);
    }
    // No rename can be made here now: the bytes stay under the names they have, for the next
    // save to put back (finishInterruptedReplace).
    return done(ReplaceOutcome::Failed);
}

} // namespace

void removeFile(const std::wstring &path)
{
    ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileW(path.c_str());
}

ReplaceCalls systemReplaceCalls()
{
    return {
        [](const wchar_t *replaced, const wchar_t *replacement, const wchar_t *backup) {
            return ::ReplaceFileW(replaced, replacement, backup, 0, nullptr, nullptr);
        },
        [](const wchar_t *from, const wchar_t *to) {
            return ::MoveFileExW(from, to, MOVEFILE_WRITE_THROUGH);
        },
        [](const wchar_t *from, const wchar_t *to) {
            return ::MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
        },
    };
}

ScopedReplaceCalls::ScopedReplaceCalls(ReplaceCalls calls)
    : m_previous(std::exchange(currentCalls(), std::move(calls)))
{
}

ScopedReplaceCalls::~ScopedReplaceCalls()
{
    currentCalls() = std::move(m_previous);
}

ReplaceOutcome replaceFile(const std::wstring &target, const std::wstring &temporary,
                           const std::wstring &backup)
{
    // Two saves without a turn may replace the file at the same moment, and the other one's
    // file may take the name between this replace's steps. The replace is then made again over
    // that file, so that the save that ends last is the one in the file, as with turns, and
    // each reports truly. It is made again by a single rename over the other save's file where
    // it can be: nothing of the old file is left to carry over (the temporary has its DACL and
    // attributes already), and a rename, unlike ReplaceFileW's several steps, cannot be cut in
    // two by the other save, which keeps saving as fast as this one. ReplaceFileW again, after
    // a pause, where the rename is refused, as often as there are pauses.
    std::size_t attempt = 0;
    const auto pauseBeforeAgain = [&attempt] {
        if (attempt == RetryPauses.size()) {
            return false;
        }
        // Half the pause to all of it, at random: two saves that collided and paused alike
        // would meet again at the same step.
        static thread_local std::minstd_rand random(::GetCurrentProcessId() ^
                                                    ::GetCurrentThreadId() ^ ::GetTickCount());
        const DWORD pause = RetryPauses[attempt++];
        ::Sleep(std::uniform_int_distribution<DWORD>(pause / 2, pause)(random));
        return true;
    };
    bool overAnother = false;
    for (;;) {
        if (overAnother) {
            overAnother = false;
            if (currentCalls().moveOver(temporary.c_str(), target.c_str())) {
                removeFile(backup);
                return ReplaceOutcome::Replaced;
            }
            // A file that is open cannot be renamed over, even where its handles share
            // deletion, as a reader's do; ReplaceFileW moves it aside instead, and is made again.
            if (!isTransient(::GetLastError()) || !pauseBeforeAgain()) {
                // The other save's file stands; what this replace moved aside is not needed.
                removeFile(temporary);
                if (exists(target)) {
                    removeFile(backup);
                }
                return ReplaceOutcome::Failed;
            }
        }
        bool missing = false;
        const std::optional<FileIdentity> oldFile = identityOf(target, &missing);
        if (missing) {
            // No file to replace: the temporary only needs the name.
            if (moveWithRetries(temporary, target)) {
                return ReplaceOutcome::Replaced;
            }
            if (tookByAnother(::GetLastError())) {
                overAnother = true;
                continue;
            }
            removeFile(temporary);
            return ReplaceOutcome::Failed;
        }
        const std::optional<FileIdentity> newFile = identityOf(temporary);
        bool replaceAgain = false;
        while (!replaceAgain) {
            if (currentCalls().replaceFile(target.c_str(), temporary.c_str(), backup.c_str())) {
                removeFile(backup);
                return ReplaceOutcome::Replaced;
            }
            const DWORD error = ::GetLastError();
            const Holds atTarget = holds(target, oldFile, newFile);
            const Holds atTemporary = holds(temporary, oldFile, newFile);
            const Holds atBackup = holds(backup, oldFile, newFile);
            if (error == ERROR_FILE_NOT_FOUND && atTarget == Holds::Nothing &&
                atTemporary == Holds::NewFile && atBackup == Holds::Nothing &&
                pauseBeforeAgain()) {
                // Not this replace's doing: another save's replace is between its two renames.
                // Its file takes the name in a moment, and this one replaces that, rather than
                // take the name from under it and make that save's replace fail.
                replaceAgain = true;
                continue;
            }
            if (atTemporary == Holds::NewFile && atTarget != Holds::Nothing &&
                atBackup != Holds::Nothing) {
                // The name holds a file again, so what this replace moved aside under its own
                // backup name is not needed: another save's file took the name meanwhile, or
                // the old file was moved aside from under another save's replace and put back.
                removeFile(backup);
                overAnother = atTarget == Holds::Other;
                if (!overAnother && !pauseBeforeAgain()) {
                    removeFile(temporary);
                    return ReplaceOutcome::Failed;
                }
                replaceAgain = true;
                continue;
            }
            if (atTarget != Holds::OldFile || atTemporary != Holds::NewFile) {
                const auto [finish, outcome] =
                    finishReplace(target, temporary, backup, atTarget, atTemporary, atBackup);
                if (finish == Finish::Done) {
                    return outcome;
                }
                overAnother = true;
                replaceAgain = true;
                continue;
            }
            // Both files kept their names, as ReplaceFileW documents for every error but
            // ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 when it is given a backup name.
            if (isTransient(error) && pauseBeforeAgain()) {
                continue;
            }
            removeFile(temporary);
            removeFile(backup);
            return mayWriteInPlace(error) ? ReplaceOutcome::Refused : ReplaceOutcome::Failed;
        }
    }
}

bool finishInterruptedReplace(const std::wstring &target, const std::wstring &temporary,
                              const std::wstring &backup)
{
    if (exists(backup)) {
        if (exists(target)) {
            // The replace was done, or never began: the file holds the newer bytes.
            removeFile(backup);
        } else if (!moveWithRetries(backup, target)) {
            // The old bytes stay where they are, and so do the new ones.
            return false;
        }
    }
    removeFile(temporary);
    // A backup that another program still has open keeps its name until that program closes
    // it; beside the file it does no harm, and the replace waits for it like for a scanner.
    return exists(target) || !exists(backup);
}

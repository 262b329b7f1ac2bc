#pragma once

// The Windows replace step of a save: a fully written temporary takes the place of an existing
// file through ReplaceFileW, which gives it the old file's ACL, attributes, streams, creation
// time and short name. ReplaceFileW is several steps, and each documented way it fails leaves
// the two files in a different place; this finishes or undoes what it left, so that the file
// afterwards holds its old bytes or the new ones under its own name, and nothing else is left.
//
// The old file is moved to a backup name of the caller's choosing during the replace: without
// one, ReplaceFileW may leave it under a name of its own (ERROR_UNABLE_TO_MOVE_REPLACEMENT_2).

#include <windows.h>

#include <array>
#include <functional>
#include <string>

// The pauses, in milliseconds, before a step of a save on Windows is tried again: a replace that
// a virus scanner or an indexer holding the file for a moment refused, a rename, a look for a
// file that another save's replace has between its two renames. 77 ms in all: the save runs on
// the window's thread, which may stand still for a quarter of a second at most, and the wait
// for the save's turn (FileSave.cpp) takes part of that.
inline constexpr std::array<DWORD, 5> RetryPauses = {2, 5, 10, 20, 40};

// Removes the file at path, read-only or not; nothing if it is not there.
void removeFile(const std::wstring &path);

enum class ReplaceOutcome
{
    Replaced, // the file holds the new bytes; the temporary and the backup are gone
    Refused,  // the file is as it was and the temporary is gone; the folder or another program
              // does not let it be replaced, so it may still be written in place
    Failed,   // the file is as it was and the temporary is gone, or, where no rename at all
              // could be made, the old bytes wait under the backup name and the new ones under
              // the temporary's for finishInterruptedReplace()
};

ReplaceOutcome replaceFile(const std::wstring &target, const std::wstring &temporary,
                           const std::wstring &backup);

// Run before a save, in its turn: what a save killed inside its replace left. An old file that
// was moved to the backup name while the file's own name is free goes back to its name; a
// backup beside the file and a temporary are removed. False if the old file still waits under
// the backup name: the save must not go on, or it would read no file and lose the old bytes.
bool finishInterruptedReplace(const std::wstring &target, const std::wstring &temporary,
                              const std::wstring &backup);

// The system calls the replace step makes, so that a test can make each fail as Windows does,
// leaving the files where Windows would. Each returns FALSE and sets the last error on failure.
struct ReplaceCalls
{
    // ReplaceFileW(replaced, replacement, backup, 0, nullptr, nullptr)
    std::function<BOOL(const wchar_t *replaced, const wchar_t *replacement,
                       const wchar_t *backup)>
        replaceFile;
    // MoveFileExW(from, to, MOVEFILE_WRITE_THROUGH): to must not exist
    std::function<BOOL(const wchar_t *from, const wchar_t *to)> moveFile;
    // MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
    std::function<BOOL(const wchar_t *from, const wchar_t *to)> moveOver;
};

// The calls Windows makes.
ReplaceCalls systemReplaceCalls();

// Puts calls in place of the system's until the object is destroyed; for tests.
class ScopedReplaceCalls
{
public:
    explicit ScopedReplaceCalls(ReplaceCalls calls);
    ScopedReplaceCalls(const ScopedReplaceCalls &) = delete;
    ScopedReplaceCalls &operator=(const ScopedReplaceCalls &) = delete;
    ~ScopedReplaceCalls();

private:
    ReplaceCalls m_previous;
};

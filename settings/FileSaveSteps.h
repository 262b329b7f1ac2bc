#pragma once

// The platform's part of a save, for the one flow in FileSave.cpp: FileSave_posix.cpp and
// FileSave_win.cpp each define these steps, and nothing else of the save. Each step that can fail
// asks the fault first (see SaveFault), so that a test can make it fail with the error of its
// choice.

#include "FileSave.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace fileSave {

// The file being saved, as this save opened it; what it holds is the platform's. Closing it
// ends the save's turn, and removes the file again if this save made it and it is still empty
// and in its place.
class SaveFile;
struct SaveFileClose
{
    void operator()(SaveFile *file) const;
};
using OpenedFile = std::unique_ptr<SaveFile, SaveFileClose>;

enum class Lock
{
    Held,        // this save's turn
    Busy,        // another save's turn: try again
    Unavailable, // the file system gives no turns here
};

enum class Replace
{
    Done,
    Failed,
    NotHere, // a replace would change what the file is: write in place instead
};

inline int injectedError(const SaveFault &fault, SaveStep step)
{
    return fault ? fault(step) : 0;
}

// The file a symbolic link leads to, through any chain of links; a link to a missing file leads
// to where the file will be made. Nothing for a loop or a link that cannot be read.
std::optional<std::filesystem::path> resolveLinks(const std::filesystem::path &path);

// Opens the file at path for a save; nothing if it cannot be, or is not a regular file.
OpenedFile openFile(const std::filesystem::path &path, const SaveFault &fault);

// One attempt at the save's turn. Where the platform can wait for a turn to end (Windows: the
// system hands the mutex over the moment its holder lets go) it waits up to wait for it; POSIX
// tries once without waiting, and the flow tries again after a pause.
Lock tryLock(SaveFile &file, std::chrono::milliseconds wait, const SaveFault &fault);

// Whether path still leads to the file that was opened: a save that held the turn before this
// one may have put a new file in its place.
bool stillThere(const SaveFile &file, const std::filesystem::path &path);

// The file's bytes (none for a file that is not there yet); nothing if the file is read-only,
// cannot be read in full or holds more than limit bytes.
std::optional<std::string> readOld(SaveFile &file, const std::filesystem::path &path,
                                   std::size_t limit, const SaveFault &fault);

// Whether there was a file before this save.
bool existed(const SaveFile &file);

// Whether the file has one name only, so that a replace leaves no other name with the old bytes.
bool hasOneName(const SaveFile &file);

// Writes text into a new file named temporary (made only if no file has that name) and puts it
// in the place of the file at path, with what the old file carries.
Replace replace(SaveFile &file, const std::filesystem::path &path,
                const std::filesystem::path &temporary, std::string_view text,
                const SaveFault &fault);

// Overwrites the file at path with text, for where a replace would change what the file is.
bool writeInPlace(const std::filesystem::path &path, std::string_view text,
                  const SaveFault &fault);

// The temporary beside the file at path of the save whose turn it is: one fixed name, so that a
// file of that name found in the turn was left by a killed save.
std::filesystem::path turnTemporary(const std::filesystem::path &path);

// A temporary beside the file at path of a random name, so that no other save takes it for its
// own: the temporary of a save without a turn.
std::filesystem::path uniqueTemporary(const std::filesystem::path &path);

// Removes a temporary that a killed save left.
void removeLeftTemporary(const std::filesystem::path &temporary);

} // namespace fileSave

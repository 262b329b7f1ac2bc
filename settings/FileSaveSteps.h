#pragma once

// The platform's part of a save, for the one flow in FileSave.cpp, which makes every decision:
// FileSave_posix.cpp and FileSave_win.cpp define these steps and the few system calls below,
// and nothing else of the save. Each step keeps the contract written here on both platforms,
// after the same call. Each step that can fail asks the fault first (failsAs), so that a test can
// make it fail with the error of its choice.

#include "FileSave.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace fileSave {

// An open file as the system names it: a descriptor on POSIX, a HANDLE on Windows.
#ifdef _WIN32
using NativeFile = void *;
inline NativeFile noFile()
{
    return reinterpret_cast<NativeFile>(static_cast<std::intptr_t>(-1)); // INVALID_HANDLE_VALUE
}
#else
using NativeFile = int;
inline NativeFile noFile()
{
    return -1;
}
#endif

void closeFile(NativeFile file);

// Closes a file on every way out.
class OwnedFile
{
public:
    explicit OwnedFile(NativeFile file = noFile()) : m_file(file) {}
    OwnedFile(OwnedFile &&other) noexcept : m_file(other.release()) {}
    OwnedFile &operator=(OwnedFile &&other) noexcept
    {
        std::swap(m_file, other.m_file);
        return *this;
    }
    OwnedFile(const OwnedFile &) = delete;
    OwnedFile &operator=(const OwnedFile &) = delete;
    ~OwnedFile()
    {
        if (valid()) {
            closeFile(m_file);
        }
    }
    bool valid() const { return m_file != noFile(); }
    NativeFile get() const { return m_file; }
    NativeFile release() { return std::exchange(m_file, noFile()); }

private:
    NativeFile m_file;
};

// --- System calls on an open file, for the reads and writes that FileSave.cpp writes once ---

// Sets the error the system's last call reports (errno, or GetLastError() on Windows).
void setSystemError(int error);

// Whether the system's last call failed because the name it was to make is taken.
bool nameTakenError();

// The size of the open file, or nothing if it is not a regular file or its size is unknown.
std::optional<std::uint64_t> regularFileSize(NativeFile file);

// Reads up to size bytes at offset: how many came (0 at the end), nothing on an error.
std::optional<std::size_t> readAt(NativeFile file, char *buffer, std::size_t size,
                                  std::uint64_t offset);

// Writes some of bytes at offset: how many went (at least one), nothing on an error.
std::optional<std::size_t> writeAt(NativeFile file, std::string_view bytes, std::uint64_t offset);

// Cuts the file to size bytes, and puts what it holds on the disk.
bool cutTo(NativeFile file, std::uint64_t size);
bool syncFile(NativeFile file);

// Reserves room for size bytes without changing the file's size, where the file system can; false
// only where it says the disk has no room.
bool reserveSpace(NativeFile file, std::uint64_t size);

// The file at path opened for reading only, for a load; noFile() if it cannot be.
NativeFile openForReading(const std::filesystem::path &path);

// The file at path (a regular file, not followed if it is a link) opened for writing in place;
// noFile() if it cannot be.
NativeFile openForWriting(const std::filesystem::path &path);

// --- The save's steps ---

// The names a save writes under: the temporary beside the file, and the name a replace may move
// the old file to for a moment (ReplaceFileW's backup; POSIX's rename needs none). Chosen in
// FileSave.cpp only (TemporaryNames).
struct SaveNames
{
    std::filesystem::path temporary;
    std::filesystem::path backup;
};

// The fixed names of the save whose turn it is.
SaveNames turnNames(const std::filesystem::path &path);

// The file being saved, as this save holds it: what its turn is taken on, and the old file's
// state for the replace (what it carries). Closing it ends the save's turn.
class SaveFile;
struct SaveFileClose
{
    void operator()(SaveFile *file) const;
};
using OpenedFile = std::unique_ptr<SaveFile, SaveFileClose>;

// What a step that opens a file found.
enum class Found
{
    Opened,
    Raced, // a file appeared or vanished between two of the step's calls: the flow looks again
    Failed,
};

enum class Lock
{
    Held,        // this save's turn
    Busy,        // another save's turn, until the deadline
    Unavailable, // the file system gives no turns here
};

enum class Replace
{
    Done,
    Failed,
    NotHere,  // a replace would change what the file is, or the folder takes no new file
    Refused,  // another program keeps the file from being replaced, not from being written
    NameLost, // the temporary's name was taken from it before the replace: nothing is done
};

// Where a symbolic link leads, one link of a chain.
struct LinkStep
{
    bool isLink = false;
    // The link's target (relative to the link's folder made whole), or, for anything that is not
    // a link (a missing file included), the name to save it under.
    std::filesystem::path path;
};

// Nothing if path is a link that cannot be read.
std::optional<LinkStep> followLink(const std::filesystem::path &path);

// Opens what the save's turn is taken on, for the file at path. Where a turn belongs to the file
// (POSIX: flock) that is the file itself, and a missing file is made, empty, so that there is
// something to lock (closing the SaveFile removes it again while it is empty and in its place);
// where a turn belongs to the name (Windows: a named mutex) that is the name's mutex.
Found openTurn(const std::filesystem::path &path, const SaveFault &fault, OpenedFile &file);

// The save's turn, waited for until deadline at most: how is the platform's (POSIX tries the
// lock every millisecond; Windows waits on the mutex, which the system hands to a waiter the
// moment its holder lets go).
Lock tryLock(SaveFile &file, std::chrono::steady_clock::time_point deadline,
             const SaveFault &fault);

// Whether the turn this save holds covers the file that path leads to now: a save without a turn
// may have put a new file in the place of the one a turn on the file was taken on. A turn on the
// name covers whatever file has it.
bool lockCovers(const SaveFile &file, const std::filesystem::path &path);

// In the save's turn, before the file is read: puts right what a save killed in its turn left
// under the turn's names. The old file goes back to its name where a replace was cut between its
// steps, and the temporary is removed. False if the old file cannot be put back: the save stops.
bool cleanUpAfterKill(const std::filesystem::path &path, const SaveNames &fixedNames);

// The old file, as the save finds it once it has taken or given up its turn.
struct OldFile
{
    bool existed = false;         // a file was there before this save
    bool writable = false;        // nobody's save may change it if not (read-only)
    bool oneName = true;          // a replace leaves no other name with the old bytes
    NativeFile handle = noFile(); // open for reading while the OldFile lives, if it existed
    OwnedFile owned;              // what closes handle, where the step opened it
};

// Finds the file at path once the save has taken its turn or gone without one, and opens it for
// its old bytes: existed, writable and oneName hold after this call on every platform, and handle
// while the file existed and is writable. Where the turn is taken on the file, that open file is
// the old file. Where another save's replace can leave no file under the name for a moment
// (ReplaceFileW's two renames), a missing file is looked for again before it counts as none.
// Raced: the file was there and went before it was opened.
Found openOld(SaveFile &file, const std::filesystem::path &path, const SaveFault &fault,
              OldFile &old);

// Makes a new file beside the file at path with text and what the old file carries (owner, mode,
// attributes, ACL), named through names.take(), and puts it in the file's place: a crash, a kill
// or a full disk leaves the old file or the new one, and a replace that does not happen leaves
// no file of its own. A missing file is made so. Done, Failed; NotHere, Refused: nothing is
// done, and the flow may write in place; NameLost: nothing is done, the flow may try again.
class TemporaryNames;
Replace replace(SaveFile &file, const std::filesystem::path &path, TemporaryNames &names,
                std::string_view text, const SaveFault &fault);

// --- What the platform steps use of the flow (FileSave.cpp) ---

inline int injectedError(const SaveFault &fault, SaveStep step)
{
    return fault ? fault(step) : 0;
}

// Whether the fault has step fail; it then sets the system's error as the system would.
bool failsAs(const SaveFault &fault, SaveStep step);

// Every byte of text is in the open file from its start, on the disk, and nothing after it.
// Written without a buffer of its own, a full disk shows as a failing write; the size is checked
// at the end, so that no error of a write goes unseen before the file replaces the user's.
bool writeWhole(NativeFile file, std::string_view text);

// The names a save's new file is given. The fixed names in the save's turn, so that a file of
// those names found in the turn was left by a killed save; names of the save's own without one
// (a random suffix), so that no other save takes them for its own. A turn on the file ends when
// a save without a turn puts a new file in its place, and a later save may then take a turn on
// the new file: the fixed names are taken only while the turn covers the file, and a name that
// is taken or was taken away gives way to one of the save's own.
class TemporaryNames
{
public:
    TemporaryNames(const SaveFile &file, const std::filesystem::path &path, bool turn);

    // Tries nameFile with the names to give the new file now, and where that fails because the
    // name is taken, with names of the save's own. True once nameFile succeeded.
    bool take(const std::function<bool(const SaveNames &)> &nameFile);

    // The names last tried by take().
    const SaveNames &taken() const { return m_taken; }

    // From now on only names of the save's own; false if it was so already.
    bool giveUpFixed() { return !std::exchange(m_givenUp, true); }

private:
    const SaveFile &m_file;
    const std::filesystem::path &m_path;
    const bool m_turn;
    bool m_givenUp = false;
    SaveNames m_taken;
};

} // namespace fileSave

#pragma once

// Whole files: read at once, and saved so that a crash, a kill or a full disk leaves either the
// old bytes or the new ones. This knows files, not what is in them.
//
// Paths are std::filesystem::path: on Linux a name is bytes, UTF-8 or not, and goes to the
// system calls as it is; on Windows it is UTF-16.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The whole content of the regular file at path, or nothing if it is missing, not a regular
// file, cannot be read to its end or holds more than limit bytes. At most limit + 1 bytes are
// ever read or held, however large the file is or grows while it is read.
std::optional<std::string> readWholeFile(const std::filesystem::path &path, std::size_t limit);

// The new bytes of a file, made from its old bytes (empty for a file that is not there yet).
using FileEdit = std::function<std::string(std::string_view oldBytes)>;

// The steps of a save that the platform takes, each of which a test can make fail.
enum class SaveStep
{
    Open,         // opening the file for writing (POSIX then opens it for reading only and
                  // goes on; Windows refuses a file it cannot write)
    Lock,         // one attempt at the save's turn
    Read,         // reading the old bytes
    Temporary,    // making and writing the temporary beside the file
    Attributes,   // giving the temporary what the old file carries (owner, attributes, ACL)
    Replace,      // putting the temporary in the file's place
    WriteInPlace, // writing the file itself
};

// For tests: the error a step is to fail with (an errno value on POSIX, a Win32 error code on
// Windows) instead of being taken, or 0 to take it.
using SaveFault = std::function<int(SaveStep)>;

// Reads the file at path in full, then writes edit(old bytes) over it at once; a symbolic link
// stays a link and its target is written. The file keeps what it is besides its bytes: its hard
// links, and on POSIX its owner, group, mode, extended attributes and ACL, on Windows its
// attributes, ACL and alternate data streams. A read-only file, one that cannot be read in full
// and one of more than limit bytes is left as it is, and so is the file when edit throws or
// gives more than limit bytes.
//
// Saves of one file take turns across processes where the file system can lock (edit is then
// called with the bytes the previous save left). A save waits a moment for its turn at most,
// and saves without one where it cannot have it in time or at all. True once the new bytes are
// on the disk, false only if they never reached the file; either way no file of the save's own
// is left beside it.
bool saveFile(const std::filesystem::path &path, std::size_t limit, const FileEdit &edit,
              const SaveFault &fault = {});

#pragma once

// Whole files: read at once, and saved so that a crash, a kill or a full disk leaves either the
// old bytes or the new ones. This knows files, not what is in them.
//
// Paths are std::filesystem::path: on Linux a name is bytes, UTF-8 or not, and goes to the
// system calls as it is; on Windows it is UTF-16.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The whole content of the regular file at path, or nothing if it is missing, not a regular
// file or cannot be read to its end.
std::optional<std::string> readWholeFile(const std::filesystem::path &path);

// The new bytes of a file, made from its old bytes (empty for a file that is not there yet).
using FileEdit = std::function<std::string(std::string_view oldBytes)>;

// Reads the file at path in full, then writes edit(old bytes) over it at once; a symbolic link
// stays a link and its target is written. The file keeps what it is besides its bytes: its hard
// links, and on POSIX its owner, group, mode, extended attributes and ACL, on Windows its
// attributes, ACL and alternate data streams. A read-only file, or one that cannot be read in
// full, is left as it is. Saves of one file take turns across processes (edit is called during
// this save's turn, with the bytes the previous save left). True once the new bytes are on the
// disk, false only if they never reached the file.
bool saveFile(const std::filesystem::path &path, const FileEdit &edit);

// The save, once for every platform, and every decision in it: resolve links, take a turn,
// clean up after a killed save, read, edit, name the temporary, replace atomically or write in
// place, try again. The platform's steps only make the system calls (FileSaveSteps.h).
//
// The whole text is written once into a new file beside the old one, which then takes the old
// one's place: a crash, a kill or a full disk leaves the old file or the new one, never a mix
// (a file rewritten where it stands, key by key or at once, can be left half old and half new).
// Only where a replace would change what the file is (a hard link's other names would keep the
// old bytes; a folder that takes no new file; an owner or attribute the new file cannot be
// given) is the file written in place, in one write of the whole text.
//
// Why saves take turns, why a save waits 0.15 s at most for one, and what a save without one
// does: docs/SETTINGS.md, "Two saves at once, and saves that cannot wait".

#include "FileSave.h"

#include "FileSaveSteps.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <utility>

namespace fs = std::filesystem;
using namespace fileSave;

namespace {

constexpr std::chrono::milliseconds TurnWait{150};

// A chain of symbolic links longer than this is taken for a loop, as the system does.
constexpr int MostLinks = 40;

// A file that appears or vanishes between two calls of one attempt to open it is looked at
// again, this many times in all: the turn's file at once; the old file after the turn three
// times, as each look may wait up to 77 ms for another save's replace (FileSave_win.cpp).
constexpr int TurnOpenAttempts = 8;
constexpr int OldOpenAttempts = 3;

template <class Attempt> Found retryRaced(int attempts, const Attempt &attempt)
{
    Found found = Found::Raced;
    for (int tried = 0; tried < attempts && found == Found::Raced; ++tried) {
        found = attempt();
    }
    return found == Found::Raced ? Found::Failed : found;
}

fs::path withSuffix(const fs::path &path, const std::string &suffix)
{
    fs::path named = path;
    named += suffix;
    return named;
}

// Both names of a save from the suffix that makes them its own.
SaveNames savingNames(const fs::path &path, const std::string &own)
{
    return {withSuffix(path, ".saving" + own), withSuffix(path, ".replaced" + own)};
}

// "-" and 16 random hexadecimal digits.
SaveNames ownNames(const fs::path &path)
{
    std::random_device device;
    const std::uint64_t number = (std::uint64_t{device()} << 32U) ^ device();
    constexpr char Digits[] = "0123456789abcdef";
    std::string suffix = "-";
    for (int shift = 60; shift >= 0; shift -= 4) {
        suffix += Digits[(number >> static_cast<unsigned>(shift)) & 0xFU];
    }
    return savingNames(path, suffix);
}

std::optional<fs::path> resolveLinks(const fs::path &given)
{
    // Through the chain by hand: std::filesystem::weakly_canonical would stop at a link to a
    // missing file and take the link for the file.
    fs::path path = given;
    for (int hops = 0; hops < MostLinks; ++hops) {
        const std::optional<LinkStep> step = followLink(path);
        if (!step || !step->isLink) {
            return step ? std::optional(step->path) : std::nullopt;
        }
        path = step->path;
    }
    return std::nullopt;
}

struct Turn
{
    OpenedFile file;
    bool held = false;
};

Found openForTurn(const fs::path &path, const SaveFault &fault, OpenedFile &file)
{
    return retryRaced(TurnOpenAttempts, [&] { return openTurn(path, fault, file); });
}

Turn takeTurn(const fs::path &path, const SaveFault &fault)
{
    const auto deadline = std::chrono::steady_clock::now() + TurnWait;
    for (;;) {
        OpenedFile file;
        if (openForTurn(path, fault, file) != Found::Opened) {
            return {};
        }
        if (tryLock(*file, deadline, fault) != Lock::Held) {
            return {std::move(file), false};
        }
        if (lockCovers(*file, path)) {
            return {std::move(file), true};
        }
        // The previous turn's save put a new file in the place of the locked one: lock that one,
        // or, with no time left, save into what is there now without a turn.
        if (std::chrono::steady_clock::now() >= deadline) {
            file.reset();
            if (openForTurn(path, fault, file) != Found::Opened) {
                return {};
            }
            return {std::move(file), false};
        }
    }
}

struct OldBytes
{
    std::string bytes;
    bool existed = false;
    bool oneName = true;
};

// At most limit + 1 bytes are ever held, however large the file is or grows while it is read:
// its size is a hint only, and the one byte past the limit shows a file too large. A larger file
// (a sparse one of any size included) costs one look at its size.
std::optional<std::string> readBounded(NativeFile file, std::size_t limit)
{
    const std::optional<std::uint64_t> size = regularFileSize(file);
    if (!size || *size > limit) {
        return std::nullopt;
    }
    const std::size_t most = limit + 1;
    std::string bytes;
    std::size_t used = 0;
    bytes.resize(static_cast<std::size_t>(*size) + 1);
    for (;;) {
        if (used == bytes.size()) {
            if (used == most) {
                return std::nullopt;
            }
            bytes.resize(std::min(most, bytes.size() * 2));
        }
        const std::optional<std::size_t> got =
            readAt(file, bytes.data() + used, bytes.size() - used, used);
        if (!got) {
            return std::nullopt;
        }
        if (*got == 0) {
            break;
        }
        used += *got;
    }
    if (used > limit) {
        return std::nullopt;
    }
    bytes.resize(used);
    return bytes;
}

// The old file, read in full before anything is written, as the rest of it is kept; nothing if
// it cannot be read, is read-only for everyone, or holds more than limit bytes.
std::optional<OldBytes> readOld(SaveFile &file, const fs::path &path, std::size_t limit,
                                const SaveFault &fault)
{
    OldFile old;
    if (retryRaced(OldOpenAttempts, [&] { return openOld(file, path, fault, old); }) !=
        Found::Opened) {
        return std::nullopt;
    }
    if (!old.existed) {
        return OldBytes{};
    }
    if (!old.writable || failsAs(fault, SaveStep::Read)) {
        return std::nullopt;
    }
    std::optional<std::string> bytes = readBounded(old.handle, limit);
    if (!bytes) {
        return std::nullopt;
    }
    return OldBytes{std::move(*bytes), true, old.oneName};
}

// Overwrites the file itself, for where a replace would change what the file is. The whole text
// goes in with one write from the start of the file, then the file is cut to its length: a crash
// in between can leave a mix, which is why this is not the usual way. Space is reserved first
// without changing the file's size, so a full disk fails before a byte of the file changes
// (growing the file at once would pad it, and a failed or killed write would leave the padding).
bool writeInPlace(const fs::path &path, std::string_view text, const SaveFault &fault)
{
    if (failsAs(fault, SaveStep::WriteInPlace)) {
        return false;
    }
    const OwnedFile file(openForWriting(path));
    const std::optional<std::uint64_t> size =
        file.valid() ? regularFileSize(file.get()) : std::nullopt;
    if (!size || (text.size() > *size && !reserveSpace(file.get(), text.size()))) {
        return false;
    }
    return writeWhole(file.get(), text);
}

// Replaces the file, naming the temporary again and writing it once more if its name was taken
// from it (by the clean-up of a save that took a turn on a new file).
Replace replaceOnce(SaveFile &file, const fs::path &path, bool turn, std::string_view text,
                    const SaveFault &fault)
{
    TemporaryNames names(file, path, turn);
    Replace replaced = replace(file, path, names, text, fault);
    while (replaced == Replace::NameLost && names.giveUpFixed()) {
        replaced = replace(file, path, names, text, fault);
    }
    return replaced;
}

} // namespace

namespace fileSave {

SaveNames turnNames(const fs::path &path)
{
    return savingNames(path, "");
}

bool failsAs(const SaveFault &fault, SaveStep step)
{
    const int error = injectedError(fault, step);
    if (error != 0) {
        setSystemError(error);
    }
    return error != 0;
}

bool writeWhole(NativeFile file, std::string_view text)
{
    std::uint64_t offset = 0;
    for (std::string_view rest = text; !rest.empty();) {
        const std::optional<std::size_t> done = writeAt(file, rest, offset);
        if (!done || *done == 0) {
            return false;
        }
        rest.remove_prefix(*done);
        offset += *done;
    }
    return cutTo(file, text.size()) && syncFile(file) && regularFileSize(file) == text.size();
}

TemporaryNames::TemporaryNames(const SaveFile &file, const fs::path &path, bool turn)
    : m_file(file), m_path(path), m_turn(turn)
{
}

bool TemporaryNames::take(const std::function<bool(const SaveNames &)> &nameFile)
{
    m_taken =
        m_turn && !m_givenUp && lockCovers(m_file, m_path) ? turnNames(m_path) : ownNames(m_path);
    if (nameFile(m_taken)) {
        return true;
    }
    if (!nameTakenError()) {
        return false;
    }
    m_taken = ownNames(m_path);
    return nameFile(m_taken);
}

} // namespace fileSave

std::optional<std::string> readWholeFile(const fs::path &path, std::size_t limit)
{
    const OwnedFile file(openForReading(path));
    return file.valid() ? readBounded(file.get(), limit) : std::nullopt;
}

bool saveFile(const fs::path &givenPath, std::size_t limit, const FileEdit &edit,
              const SaveFault &fault)
{
    // A symbolic link stays a link: the file it leads to is the one saved.
    const std::optional<fs::path> path = resolveLinks(givenPath);
    if (!path) {
        return false;
    }
    const Turn turn = takeTurn(*path, fault);
    if (!turn.file) {
        return false;
    }
    // Only the save whose turn it is uses the fixed names, so what it finds under them was left
    // by a save killed in its turn.
    if (turn.held && !cleanUpAfterKill(*path, turnNames(*path))) {
        return false;
    }
    const std::optional<OldBytes> old = readOld(*turn.file, *path, limit, fault);
    if (!old) {
        return false;
    }
    std::string text;
    try {
        text = edit(old->bytes);
    } catch (...) {
        // Out of memory, or anything else: nothing has been written yet.
        return false;
    }
    // Nor does a save make a file that the next read would refuse.
    if (text.size() > limit) {
        return false;
    }

    if (old->oneName) {
        switch (replaceOnce(*turn.file, *path, turn.held, text, fault)) {
        case Replace::Done:
            return true;
        case Replace::Failed:
        case Replace::NameLost:
            return false;
        case Replace::Refused:
            // Written in place only in the save's turn: a save without one may run beside
            // another save that reads the file, and would hand it a mix.
            if (!turn.held) {
                return false;
            }
            break;
        case Replace::NotHere:
            break;
        }
    }
    // In place needs a file to write into.
    return old->existed && writeInPlace(*path, text, fault);
}

// The save, once for every platform: resolve links, take a turn, read, edit, replace atomically
// (or write in place where a replace would lose something), clean up. The steps themselves are
// the platform's (FileSaveSteps.h).

#include "FileSave.h"

#include "FileSaveSteps.h"

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <utility>

namespace fs = std::filesystem;
using namespace fileSave;

namespace {

// Saves of one file take turns, across processes: on POSIX each holds an exclusive flock() on
// the settings file itself from before it reads the file until after its rename, on Windows a
// named mutex per file. The turn serves two Tiklor saves of one file, not the correctness of
// one save: with it, the second save reads what the first one wrote, and the temporary can keep
// one fixed name, so that a file of that name found by the save whose turn it is was left by a
// killed save and is removed (a unique name could be removed only by proving its maker dead,
// which a process id cannot: ids are reused, and a network share is saved from other machines).
//
// The save runs on the window's thread and its result is shown at once, in the order the user
// expects (the error box after the writes), so it must never wait long: the window and its
// timers may not stop for more than a quarter of a second, whatever another process does with
// the file. So the turn is waited for briefly (a save takes milliseconds, tens of them under Wine
// on a busy machine, so another Tiklor's turn ends well within the wait, and the save's own
// writes have the rest of the quarter second), and then the save goes ahead without a turn. On
// Windows the wait is on the mutex itself, which the system hands to the waiter the moment its
// holder releases it; polling instead lets a process that saves again at once take the turn
// back before the waiter looks, turn after turn, until the waiter's time is up. On POSIX the
// lock is tried again every millisecond without blocking. A process that holds the lock for
// longer is not a Tiklor save, and a file system that gives no locks at all (EBADF, ENOLCK,
// EOPNOTSUPP on some network file systems) gives no turns to anyone. Without a turn the fixed
// name may belong to a save that has one, so the save writes a temporary of a name of its own,
// made only if no file has that name; the replace is atomic either way, and a save without a
// turn only risks that a save at the same moment replaces its values (each reports truly that
// its own landed).
//
// Not done on a thread of its own with the result shown later: the window would have to refuse
// or queue a second save meanwhile, and the error box would come after other events.
constexpr std::chrono::milliseconds TurnWait{150};
constexpr std::chrono::milliseconds TurnRetry{1};

struct Turn
{
    OpenedFile file;
    bool held = false;
};

Turn takeTurn(const fs::path &path, const SaveFault &fault)
{
    const auto deadline = std::chrono::steady_clock::now() + TurnWait;
    for (;;) {
        OpenedFile file = openFile(path, fault);
        if (!file) {
            return {};
        }
        const auto left = [&deadline] {
            return std::chrono::ceil<std::chrono::milliseconds>(deadline -
                                                                std::chrono::steady_clock::now());
        };
        Lock lock = tryLock(*file, left(), fault);
        while (lock == Lock::Busy && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(TurnRetry);
            lock = tryLock(*file, left(), fault);
        }
        if (lock != Lock::Held) {
            return {std::move(file), false};
        }
        if (stillThere(*file, path)) {
            return {std::move(file), true};
        }
        // The previous turn's save put a new file in the place of the locked one: lock that one,
        // or, with no time left, save into what is there now without a turn.
        if (std::chrono::steady_clock::now() >= deadline) {
            file.reset();
            return {openFile(path, fault), false};
        }
    }
}

fs::path withSuffix(const fs::path &path, const std::string &suffix)
{
    fs::path named = path;
    named += suffix;
    return named;
}

} // namespace

namespace fileSave {

fs::path turnTemporary(const fs::path &path)
{
    return withSuffix(path, ".saving");
}

fs::path uniqueTemporary(const fs::path &path)
{
    std::random_device device;
    const std::uint64_t number = (std::uint64_t{device()} << 32U) ^ device();
    constexpr char Digits[] = "0123456789abcdef";
    std::string suffix = ".saving-";
    for (int shift = 60; shift >= 0; shift -= 4) {
        suffix += Digits[(number >> static_cast<unsigned>(shift)) & 0xFU];
    }
    return withSuffix(path, suffix);
}

} // namespace fileSave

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
    // The rest of the file is kept, so it must be read in full before anything is written.
    const std::optional<std::string> oldBytes = readOld(*turn.file, *path, limit, fault);
    if (!oldBytes) {
        return false;
    }
    std::string text;
    try {
        text = edit(*oldBytes);
    } catch (...) {
        // Out of memory, or anything else: nothing has been written yet.
        return false;
    }
    // Nor does a save make a file that the next read would refuse.
    if (text.size() > limit) {
        return false;
    }

    fs::path temporary;
    if (turn.held) {
        temporary = turnTemporary(*path);
        // Left by a save that was killed between naming its temporary and the replace: only
        // the save whose turn it is makes a file of that name.
        removeLeftTemporary(temporary);
    } else {
        temporary = uniqueTemporary(*path);
    }
    if (hasOneName(*turn.file)) {
        const Replace replaced = replace(*turn.file, *path, temporary, text, fault);
        if (replaced != Replace::NotHere) {
            return replaced == Replace::Done;
        }
    }
    return existed(*turn.file) && writeInPlace(*path, text, fault);
}

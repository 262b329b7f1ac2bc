// Two processes save the same tiklor.ini thousands of times each while a third reads it without
// pause: two Tiklor windows started from one folder do this, less often.
//
// Writer w (1 or 2) makes its save k with countdown w * 1000000 + k and clickevery its negative,
// so every state of the file names the save that wrote it. The file has padding lines after the
// keys, so that each write takes a while. The processes share one anonymous mapping: what each
// save reported, which saves have begun and ended, and every state anyone found in the file.
//
// Checked:
// - nothing in the way, so no save fails; on Windows without turns, a few may (see below);
// - a save that reported Saved is in the file when it returns, unless the other writer's save
//   that was still running then replaced it: finding the first state, or a save of the other
//   writer that had already returned when ours began, means ours was lost;
// - a save that reported a failure is never found in the file, by the reader, by a writer or at
//   the end;
// - the reader always finds the whole file of one save, never a missing, cut or mixed one, and
//   never an older save of a writer after a newer one;
// - at the end the file is the last save of one of the writers, and nothing else is beside it.
//
// Rows: a tmpfs directory (/dev/shm) and one on a disk file system (the working directory,
// /var/tmp or /tmp, whichever is not in memory); a row is skipped where there is none. On
// Windows, the temporary folder; the writers and the reader are this program started again with
// a role, sharing a named file mapping. One more row has every save go without a turn, as on a
// file system that gives no locks, or where a save waited for its turn in vain: two saves at
// once then race through their replaces.
// TIKLOR_STRESS_SAVES sets the saves per writer (default 3000; 300 on Windows, where Wine runs
// a save about ten times slower).

#include "FileSave.h"
#include "Settings.h"
#include "SettingsText.h"

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_WIN
#include <QCoreApplication>
#include <QProcess>

#include <windows.h>
#else
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

namespace {

constexpr int MaxSaves = 100000;
constexpr std::int32_t WriterStride = 1000000;

enum Outcome : std::uint8_t
{
    Pending,
    Saved,
    Failed
};

// The kinds of fault, counted rather than stopped at, so that a run shows how often each came.
enum Fault
{
    SaveFailed,
    SavedButLost,
    FailedButLanded,
    FileMissing,
    FileNotWhole,
    OlderStateBack,
    FaultKinds
};

const char *const FaultNames[FaultKinds] = {
    "saves reported as failed",
    "saves reported as saved but not in the file",
    "saves reported as failed whose values were in the file",
    "reads that found no file",
    "reads that found a file not written whole by one save",
    "reads that found an older save of a writer after a newer one",
};

// Lives in a shared anonymous mapping; lock-free atomics work across processes there.
struct Shared
{
    std::atomic<int> begun[2];
    std::atomic<int> finished[2];
    std::atomic<std::uint8_t> outcome[2][MaxSaves + 1];
    std::atomic<std::uint8_t> seen[2][MaxSaves + 1];
    std::atomic<bool> writersDone;
    std::atomic<long> reads;
    std::atomic<long> readsBetweenRenames;
    std::atomic<long> faults[FaultKinds];
    std::atomic<bool> messageTaken;
    char message[512];
};

static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<std::uint8_t>::is_always_lock_free);
static_assert(std::atomic<long>::is_always_lock_free);

void fault(Shared &shared, Fault kind, const std::string &what)
{
    ++shared.faults[kind];
    if (!shared.messageTaken.exchange(true)) {
        std::snprintf(shared.message, sizeof shared.message, "%s", what.c_str());
    }
}

#ifdef Q_OS_WIN
constexpr int DefaultSaves = 300;
#else
constexpr int DefaultSaves = 3000;
#endif

// The whole file as save `countdown` writes it (countdown 0: the file before any save).
std::string fileText(std::int32_t countdown)
{
    std::string text =
        "; two writers, one reader\n[main]\ncountdown=" + std::to_string(countdown) +
        "\nclickevery=" + std::to_string(-countdown) + "\n[log]\n";
    for (int i = 0; i < 300; ++i) {
        text += "entry" + std::to_string(i) + "=padding, so that a write takes a while\n";
    }
    return text;
}

struct State
{
    int writer = -1; // 0 or 1; -1 for the file before any save
    int save = 0;
};

// Which save wrote these bytes, or nothing if they are not one save's whole file.
std::optional<State> stateOf(const std::string &bytes, int saves)
{
    const Settings values = parseSettings(bytes);
    if (bytes != fileText(values.countdown)) {
        return std::nullopt;
    }
    if (values.countdown == 0) {
        return State{};
    }
    const int writer = values.countdown / WriterStride - 1;
    const int save = values.countdown % WriterStride;
    if (writer < 0 || writer > 1 || save < 1 || save > saves) {
        return std::nullopt;
    }
    return State{writer, save};
}

// The file's bytes read with plain system calls, or nothing if there is no file.
#ifdef Q_OS_WIN
// The reader shares everything, as a reader that means no harm does: it never keeps a save from
// replacing the file.
std::optional<std::string> readFile(const std::string &path)
{
    const HANDLE file = ::CreateFileW(QString::fromStdString(path).toStdWString().c_str(),
                                      GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    std::string bytes;
    char buffer[65536];
    DWORD got = 0;
    while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        bytes.append(buffer, got);
    }
    ::CloseHandle(file);
    return bytes;
}
#else
std::optional<std::string> readFile(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return bytes;
}
#endif

// A save as saveSettings makes it, but never in a turn: the lock step fails as where the file
// system gives no locks.
bool saveWithoutTurn(const std::filesystem::path &file, std::int32_t countdown)
{
#ifdef Q_OS_WIN
    constexpr int NoLocks = ERROR_NOT_SUPPORTED;
#else
    constexpr int NoLocks = ENOLCK;
#endif
    const Settings values{countdown, -countdown};
    return saveFile(
        file, std::size_t{1} << 20U,
        [&](std::string_view oldBytes) { return settingsText(oldBytes, values); },
        [](SaveStep step) { return step == SaveStep::Lock ? NoLocks : 0; });
}

void writer(Shared &shared, const std::string &path, int self, int saves, bool turns)
{
    const int other = 1 - self;
    const std::filesystem::path file(path);
    for (int k = 1; k <= saves; ++k) {
        // A save of the other writer that returned before ours began must not be in the file
        // after ours.
        const int otherReturned = shared.finished[other];
        shared.begun[self] = k;
        const std::int32_t countdown = (self + 1) * WriterStride + k;
        const bool saved = turns ? saveSettings(file, std::to_string(countdown),
                                                std::to_string(-countdown)) == SaveResult::Saved
                                 : saveWithoutTurn(file, countdown);
        shared.outcome[self][k] = saved ? Saved : Failed;
        shared.finished[self] = k;
        if (!saved) {
            fault(shared, SaveFailed,
                  "writer " + std::to_string(self + 1) + ": save " + std::to_string(k) +
                      " reported a failure");
            continue;
        }
        const std::optional<std::string> bytes = readFile(path);
#ifdef Q_OS_WIN
        if (!bytes) {
            // The other writer's replace is between its two renames.
            ++shared.readsBetweenRenames;
            continue;
        }
#endif
        const std::optional<State> state = bytes ? stateOf(*bytes, saves) : std::nullopt;
        if (!state) {
            fault(shared, bytes ? FileNotWhole : FileMissing,
                  "writer " + std::to_string(self + 1) + " after save " + std::to_string(k) +
                      ": no whole file");
            continue;
        }
        if (state->writer >= 0) {
            shared.seen[state->writer][state->save] = 1;
        }
        const bool stillOurs = state->writer == self && state->save == k;
        const bool replacedByOther = state->writer == other && state->save > otherReturned;
        if (!stillOurs && !replacedByOther) {
            fault(shared, SavedButLost,
                  "writer " + std::to_string(self + 1) + ": save " + std::to_string(k) +
                      " reported saved, the file then held writer " +
                      std::to_string(state->writer + 1) + "'s save " +
                      std::to_string(state->save));
        }
    }
}

void reader(Shared &shared, const std::string &path, int saves)
{
    int newest[2] = {0, 0};
    while (!shared.writersDone) {
        ++shared.reads;
        const std::optional<std::string> bytes = readFile(path);
        if (!bytes) {
#ifdef Q_OS_WIN
            // ReplaceFileW moves the old file to the backup name and then the new one to the
            // file's name: a reader between the two finds no file. Counted, not a fault.
            ++shared.readsBetweenRenames;
#else
            fault(shared, FileMissing, "the reader found no file");
#endif
            continue;
        }
        const std::optional<State> state = stateOf(*bytes, saves);
        if (!state) {
            fault(shared, FileNotWhole,
                  "the reader found " + std::to_string(bytes->size()) +
                      " bytes that are not one save's whole file");
            continue;
        }
        if (state->writer < 0) {
            continue;
        }
        shared.seen[state->writer][state->save] = 1;
        int &last = newest[state->writer];
        if (state->save < last) {
            fault(shared, OlderStateBack,
                  "the reader found writer " + std::to_string(state->writer + 1) + "'s save " +
                      std::to_string(state->save) + " after its save " + std::to_string(last));
        }
        last = std::max(last, state->save);
    }
}

#ifdef Q_OS_WIN
// The shared state lives in a named file mapping; each role is this program started again.
const wchar_t *const MappingPrefix = L"Local\\tiklor-stress-";

Shared *mapShared(const std::wstring &name, bool create, HANDLE *mapping)
{
    *mapping = create ? ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                             sizeof(Shared), name.c_str())
                      : ::OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name.c_str());
    if (*mapping == nullptr) {
        return nullptr;
    }
    return static_cast<Shared *>(::MapViewOfFile(*mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
}

// Runs one role in this process: "writer1", "writer2" or "reader".
int runRole(const QStringList &arguments)
{
    if (arguments.size() != 7) {
        return 2;
    }
    HANDLE mapping = nullptr;
    Shared *shared = mapShared(arguments[3].toStdWString(), false, &mapping);
    if (shared == nullptr) {
        return 3;
    }
    const std::string path = arguments[4].toStdString();
    const int saves = arguments[5].toInt();
    if (arguments[2] == "reader") {
        reader(*shared, path, saves);
    } else {
        writer(*shared, path, arguments[2] == "writer1" ? 0 : 1, saves, arguments[6] == "turns");
    }
    ::UnmapViewOfFile(shared);
    ::CloseHandle(mapping);
    return 0;
}
#else
bool inMemory(const QString &directory)
{
    struct statfs info = {};
    return ::statfs(QFile::encodeName(directory).constData(), &info) == 0 &&
           (info.f_type == TMPFS_MAGIC || info.f_type == RAMFS_MAGIC);
}

std::string fileSystemName(const QString &directory)
{
    struct statfs info = {};
    if (::statfs(QFile::encodeName(directory).constData(), &info) != 0) {
        return "?";
    }
    switch (info.f_type) {
    case TMPFS_MAGIC:
        return "tmpfs";
    case EXT4_SUPER_MAGIC:
        return "ext4";
    case BTRFS_SUPER_MAGIC:
        return "btrfs";
    case XFS_SUPER_MAGIC:
        return "xfs";
    case OVERLAYFS_SUPER_MAGIC:
        return "overlayfs";
    default: {
        char hex[32];
        std::snprintf(hex, sizeof hex, "0x%lx", static_cast<unsigned long>(info.f_type));
        return hex;
    }
    }
}

pid_t spawn(const auto &body)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        body();
        ::_exit(0);
    }
    return pid;
}

bool exitedCleanly(pid_t pid)
{
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

#endif
} // namespace

class TestConcurrentSave : public QObject
{
    Q_OBJECT

private slots:
    void twoWritersOneReader_data();
    void twoWritersOneReader();
};

void TestConcurrentSave::twoWritersOneReader_data()
{
    QTest::addColumn<QString>("parent");
    QTest::addColumn<bool>("turns");
    QTest::addColumn<QString>("skipReason");

#ifdef Q_OS_WIN
    QTest::newRow("temporary folder") << QDir::tempPath() << true << QString();
    QTest::newRow("temporary folder, without turns") << QDir::tempPath() << false << QString();
#else
    const bool shmInMemory = QDir("/dev/shm").exists() && inMemory("/dev/shm");
    const QString noTmpfs = shmInMemory ? QString() : QStringLiteral("/dev/shm is no tmpfs");
    QTest::newRow("tmpfs") << QStringLiteral("/dev/shm") << true << noTmpfs;
    QTest::newRow("tmpfs, without turns") << QStringLiteral("/dev/shm") << false << noTmpfs;
    QString disk;
    for (const QString &candidate :
         {QDir::currentPath(), QStringLiteral("/var/tmp"), QStringLiteral("/tmp")}) {
        if (QDir(candidate).exists() && !inMemory(candidate)) {
            disk = candidate;
            break;
        }
    }
    QTest::newRow("disk") << disk << true
                          << (disk.isEmpty() ? QStringLiteral("no directory on a disk file "
                                                              "system: the working directory, "
                                                              "/var/tmp and /tmp are in memory")
                                             : QString());
#endif
}

void TestConcurrentSave::twoWritersOneReader()
{
    QFETCH(QString, parent);
    QFETCH(bool, turns);
    QFETCH(QString, skipReason);
    if (!skipReason.isEmpty()) {
        QSKIP(qPrintable(skipReason));
    }
    const int saves =
        qEnvironmentVariableIsSet("TIKLOR_STRESS_SAVES")
            ? std::clamp(qEnvironmentVariableIntValue("TIKLOR_STRESS_SAVES"), 1, MaxSaves)
            : DefaultSaves;
    QTemporaryDir dir(parent + "/tiklor-stress-XXXXXX");
    QVERIFY(dir.isValid());
    const std::string path = QFile::encodeName(dir.filePath("tiklor.ini")).toStdString();
    {
        QFile file(QString::fromStdString(path));
        const std::string initial = fileText(0);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(initial.data(), static_cast<qint64>(initial.size())),
                 static_cast<qint64>(initial.size()));
    }

#ifdef Q_OS_WIN
    const std::wstring name = MappingPrefix + std::to_wstring(::GetCurrentProcessId());
    HANDLE mapping = nullptr;
    Shared *const mapped = mapShared(name, true, &mapping);
    QVERIFY(mapped != nullptr);
    // A new mapping is zero: every count and flag starts at 0, every outcome at Pending.
    auto &shared = *mapped;
    const auto unmap = qScopeGuard([&] {
        ::UnmapViewOfFile(mapped);
        ::CloseHandle(mapping);
    });

    QElapsedTimer timer;
    timer.start();
    const auto start = [&](QProcess &process, const QString &role) {
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(QCoreApplication::applicationFilePath(),
                      {"--role", role, QString::fromStdWString(name), QString::fromStdString(path),
                       QString::number(saves),
                       turns ? QStringLiteral("turns") : QStringLiteral("no turns")});
        return process.waitForStarted(60000);
    };
    QProcess readerProcess;
    QProcess writerProcesses[2];
    QVERIFY(start(readerProcess, "reader"));
    QVERIFY(start(writerProcesses[0], "writer1"));
    QVERIFY(start(writerProcesses[1], "writer2"));
    const auto exitedCleanly = [](QProcess &process) {
        return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    };
    const bool writersExited =
        exitedCleanly(writerProcesses[0]) & exitedCleanly(writerProcesses[1]);
    shared.writersDone = true;
    QVERIFY(exitedCleanly(readerProcess));
    QVERIFY(writersExited);
    const qint64 elapsed = timer.elapsed();
#else
    void *mapping =
        ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    QVERIFY(mapping != MAP_FAILED);
    // Anonymous memory is zero: every count and flag starts at 0, every outcome at Pending.
    auto &shared = *static_cast<Shared *>(mapping);
    const auto unmap = qScopeGuard([&] { ::munmap(mapping, sizeof(Shared)); });

    QElapsedTimer timer;
    timer.start();
    const pid_t readerPid = spawn([&] { reader(shared, path, saves); });
    QVERIFY(readerPid > 0);
    const pid_t writerPids[2] = {spawn([&] { writer(shared, path, 0, saves, turns); }),
                                 spawn([&] { writer(shared, path, 1, saves, turns); })};
    const bool writersExited = exitedCleanly(writerPids[0]) & exitedCleanly(writerPids[1]);
    shared.writersDone = true;
    QVERIFY(exitedCleanly(readerPid));
    QVERIFY(writersExited);
    const qint64 elapsed = timer.elapsed();

#endif

    // The final file is one writer's last save, which reported Saved.
    const std::optional<std::string> bytes = readFile(path);
    const std::optional<State> final = bytes ? stateOf(*bytes, saves) : std::nullopt;
    if (!final || final->writer < 0) {
        fault(shared, FileNotWhole, "the final file is not a save's whole file");
    } else {
        shared.seen[final->writer][final->save] = 1;
        if (final->save != saves) {
            fault(shared, SavedButLost,
                  "the final file is writer " + std::to_string(final->writer + 1) + "'s save " +
                      std::to_string(final->save) + ", not its last");
        }
    }
    int statesSeen = 0;
    for (int w = 0; w < 2; ++w) {
        for (int k = 1; k <= saves; ++k) {
            if (!shared.seen[w][k]) {
                continue;
            }
            ++statesSeen;
            if (shared.outcome[w][k] != Saved) {
                fault(shared, FailedButLanded,
                      "writer " + std::to_string(w + 1) + "'s save " + std::to_string(k) +
                          " reported a failure, and its values were in the file");
            }
        }
    }
    const QStringList left =
        QDir(dir.path())
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                       QDir::Name);

    std::string figures;
    long faults = 0;
    for (int kind = 0; kind < FaultKinds; ++kind) {
        faults += shared.faults[kind];
        figures += "\n  " + std::to_string(shared.faults[kind].load()) + " " + FaultNames[kind];
    }
#ifdef Q_OS_WIN
    const std::string where = QDir::toNativeSeparators(parent).toStdString();
    figures += "\n  " + std::to_string(shared.readsBetweenRenames.load()) +
               " reads that found no file between the replace's two renames";
#else
    const std::string where = fileSystemName(parent);
#endif
    qInfo("%s (%s): 2 x %d saves and %ld reads in %lld ms, %d states seen; stray files: %lld%s",
          QTest::currentDataTag(), where.c_str(), saves, shared.reads.load(),
          static_cast<long long>(elapsed), statesSeen, static_cast<long long>(left.size() - 1),
          figures.c_str());
#ifdef Q_OS_WIN
    // Without turns, Windows renames over no file that the reader holds open, so a save that
    // keeps meeting the other writer's replace runs out of its pauses and reports the
    // failure, as docs/SETTINGS.md says; its values never land (FailedButLanded above). Under
    // load that came to 1 save of 600 in some runs. More than 1 in 100 means the replace's
    // retries are broken; every other kind of fault stays none.
    const long allowedFailures = turns ? 0 : saves / 100;
    faults -= std::min(shared.faults[SaveFailed].load(), allowedFailures);
#endif
    QVERIFY2(faults == 0, shared.message);
    QCOMPARE(left, QStringList{"tiklor.ini"});
}

#ifdef Q_OS_WIN
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--role") == 0) {
        return runRole(QCoreApplication::arguments());
    }
    TestConcurrentSave test;
    return QTest::qExec(&test, argc, argv);
}
#else
QTEST_GUILESS_MAIN(TestConcurrentSave)
#endif
#include "concurrent_save.moc"

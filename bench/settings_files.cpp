// What a load and a save cost in the situations that can stall the window: a lock held by
// another process, a file system that gives no locks, and big files. Each load or save runs in
// a child process of its own, so that its peak resident memory is its own (wait4's ru_maxrss).
//
//   settings_files [directory [situation]]
//
// directory: where the files are made (default: the current directory, which should be on a
// disk); situation: only the situations whose name holds this text. Prints one line per
// situation: what the load gave or what the save reported, the time, the peak memory of the
// child, and what the directory holds afterwards.
// "no locks" makes flock() fail with EBADF, as Linux does on NFS for an exclusive lock on a
// descriptor open for reading only: this program's own flock() stands in for the C library's.
// Build it in Release (without the sanitizers, whose own memory would be counted).

#include "Settings.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

namespace {

bool g_noLocks = false;

} // namespace

extern "C" int flock(int fd, int operation)
{
    if (g_noLocks) {
        errno = EBADF;
        return -1;
    }
    using Flock = int (*)(int, int);
    static const auto real = reinterpret_cast<Flock>(::dlsym(RTLD_NEXT, "flock"));
    return real(fd, operation);
}

namespace {

struct Run
{
    std::string said;
    double seconds = 0;
    long peakKiB = 0;
};

// Runs what in a child process; what prints a short result into the pipe.
Run inChild(const std::function<std::string()> &what)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        return {"pipe failed"};
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        const std::string result = what();
        [[maybe_unused]] const ssize_t written = ::write(pipeFds[1], result.data(), result.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string said;
    char buffer[256];
    ssize_t got = 0;
    while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) {
        said.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipeFds[0]);
    int status = 0;
    rusage usage = {};
    ::wait4(child, &status, 0, &usage);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!WIFEXITED(status)) {
        said += " (killed by signal " + std::to_string(WTERMSIG(status)) + ")";
    }
    return {said, took.count(), usage.ru_maxrss};
}

std::string load(const QString &path)
{
    const Settings settings = loadSettings(QFile::encodeName(path).toStdString());
    return "loaded " + std::to_string(settings.countdown) + " " +
           std::to_string(settings.clickEvery);
}

std::string save(const QString &path)
{
    return saveResultText(saveSettings(QFile::encodeName(path).toStdString(), "3", "4"));
}

QString namesIn(const QString &directory)
{
    const QStringList names = QDir(directory).entryList(QDir::AllEntries | QDir::NoDotAndDotDot |
                                                        QDir::Hidden | QDir::System);
    return names.isEmpty() ? QStringLiteral("-") : names.join(' ');
}

QString g_only;

bool chosen(const char *situation)
{
    return QString::fromUtf8(situation).contains(g_only);
}

void report(const char *situation, const char *operation, const Run &run, const QString &dir)
{
    std::printf("%-40s %-5s %-22s %8.3f s %8ld KiB  files: %s\n", situation, operation,
                run.said.c_str(), run.seconds, run.peakKiB, qPrintable(namesIn(dir)));
    std::fflush(stdout);
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file of size bytes: filler without a line end, then tail.
bool writeBig(const QString &path, qint64 size, const QByteArray &tail)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    const QByteArray chunk(1 << 20, 'x');
    for (qint64 left = size - tail.size(); left > 0; left -= chunk.size()) {
        if (file.write(chunk.constData(), std::min<qint64>(left, chunk.size())) < 0) {
            return false;
        }
    }
    return file.write(tail) == tail.size();
}

} // namespace

int main(int argc, char **argv)
{
    const QString parent = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    g_only = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    const QByteArray seeded = "; mine\n[main]\ncountdown=1\nclickevery=2\n";

    const char *heldLock = "lock held by another process for 12 s";
    if (chosen(heldLock)) {
        QTemporaryDir dir(parent + "/settings_files-XXXXXX");
        const QString path = dir.filePath("tiklor.ini");
        writeFile(path, seeded);
        // Another process holds the lock for 12 s.
        const pid_t holder = ::fork();
        if (holder == 0) {
            const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
            ::flock(fd, LOCK_EX);
            ::sleep(12);
            ::_exit(0);
        }
        ::usleep(300000);
        report("lock held by another process for 12 s", "save",
               inChild([&] { return save(path); }), dir.path());
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
    }
    for (const bool withFile : {true, false}) {
        const char *situation =
            withFile ? "no locks (flock: EBADF), seeded file" : "no locks (flock: EBADF), no file";
        if (!chosen(situation)) {
            continue;
        }
        QTemporaryDir dir(parent + "/settings_files-XXXXXX");
        const QString path = dir.filePath("tiklor.ini");
        if (withFile) {
            writeFile(path, seeded);
        }
        g_noLocks = true;
        report(situation, "save", inChild([&] { return save(path); }), dir.path());
        g_noLocks = false;
    }

    const struct
    {
        const char *name;
        qint64 size;
        QByteArray tail;
        bool sparse;
    } bigFiles[] = {
        {"1 GiB of text, no line end", qint64(1) << 30, "", false},
        {"200 MiB, [main] at the end", qint64(200) << 20, "\n[main]\ncountdown=7\n", false},
        {"sparse 100 GiB", qint64(100) << 30, "", true},
    };
    for (const auto &big : bigFiles) {
        if (!chosen(big.name)) {
            continue;
        }
        QTemporaryDir dir(parent + "/settings_files-XXXXXX");
        const QString path = dir.filePath("tiklor.ini");
        const bool made = big.sparse ? writeFile(path, seeded) && QFile::resize(path, big.size)
                                     : writeBig(path, big.size, big.tail);
        if (!made) {
            std::printf("%s: cannot make the file\n", big.name);
            continue;
        }
        report(big.name, "load", inChild([&] { return load(path); }), dir.path());
        report(big.name, "save", inChild([&] { return save(path); }), dir.path());
        std::printf("%-40s size after the save: %lld\n", big.name,
                    static_cast<long long>(QFileInfo(path).size()));
    }
    return 0;
}

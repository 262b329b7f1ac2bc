// CPU time and wake-ups of a process that beeps once a second, driven by a 1000 ms precise
// QTimer, as the click phase does with a click interval of 1.
//
//   beep_cpu [--seconds N] [--server-pid PID]            runs every mode below in turn
//   beep_cpu --mode M [--seconds N] [--server-pid PID]   runs one mode, prints one line
//
// Modes:
//   tick      the timer alone: the baseline every other mode is compared with
//   playbeep  PlayBeep() on each tick
//   nocache   the naive beep: ca_context_play() on the event-loop thread without a cache hint,
//             so every beep looks the sound up in the theme, decodes the Ogg file and streams it
//   cached    the same direct call with CA_PROP_CANBERRA_CACHE_CONTROL "permanent"
//   once      PlayBeep() on the first tick only: what an open sound connection costs between
//             beeps
//
// CPU time is user + system time of every thread of the process (getrusage), taken from the
// first tick to the last; wake-ups are the times each thread was put on a CPU over the same span
// (the third field of /proc/self/task/*/schedstat), summed over threads. With --server-pid the
// sound server's CPU time over the span is shown too, since the mixing happens there.

#include "PlayBeep.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

#include <canberra.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <map>
#include <string>

namespace {

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Per thread of this process: nanoseconds on a CPU and times put on one (schedstat), by name.
struct ThreadUse
{
    long long runNs = 0;
    long long slices = 0;
};

std::map<std::string, ThreadUse> useByThread()
{
    std::map<std::string, ThreadUse> use;
    DIR *tasks = opendir("/proc/self/task");
    if (!tasks) {
        return use;
    }
    while (dirent *entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        const std::string dir = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream stat(dir + "/schedstat");
        ThreadUse u;
        long long waitNs = 0;
        stat >> u.runNs >> waitNs >> u.slices;
        std::string name;
        std::getline(std::ifstream(dir + "/comm"), name);
        use[name + "/" + entry->d_name] = u;
    }
    closedir(tasks);
    return use;
}

double serverCpuSeconds(long pid)
{
    if (pid <= 0) {
        return 0;
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string field;
    // Fields 14 and 15 are utime and stime in clock ticks; the name in field 2 has no spaces
    // for a sound server.
    for (int i = 1; i < 14 && stat >> field; ++i) {
    }
    long long utime = 0;
    long long stime = 0;
    stat >> utime >> stime;
    return double(utime + stime) / sysconf(_SC_CLK_TCK);
}

int runOne(const QString &mode, int seconds, long serverPid)
{
    ca_context *context = nullptr;
    std::function<void()> beep = [] {};
    if (mode == "playbeep") {
        beep = [] { PlayBeep(); };
    } else if (mode == "once") {
        beep = [done = false]() mutable {
            if (!done) {
                done = true;
                PlayBeep();
            }
        };
    } else if (mode == "nocache" || mode == "cached") {
        ca_context_create(&context);
        const char *cache = mode == "cached" ? "permanent" : "never";
        beep = [context, cache] {
            ca_context_play(context, 0, CA_PROP_EVENT_ID, "bell-window-system",
                            CA_PROP_CANBERRA_CACHE_CONTROL, cache, nullptr);
        };
    } else if (mode != "tick") {
        std::fprintf(stderr, "unknown mode %s\n", qPrintable(mode));
        return 2;
    }

    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(1000);
    // The first beeps also load the sound backend, connect and fill the server's cache; the
    // figures after them show what each further second costs.
    const int warmUp = std::min(5, seconds - 1);
    int ticks = 0;
    double cpuStart = 0;
    double cpuWarm = 0;
    double serverStart = 0;
    std::map<std::string, ThreadUse> useStart;
    std::map<std::string, ThreadUse> useWarm;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (ticks == 0) {
            cpuStart = processCpuSeconds();
            serverStart = serverCpuSeconds(serverPid);
            useStart = useByThread();
        }
        if (ticks == warmUp) {
            cpuWarm = processCpuSeconds();
            useWarm = useByThread();
        }
        beep();
        if (++ticks <= seconds) {
            return;
        }
        // The span runs from the first tick to this one, which beeps no more than the baseline.
        const double cpu = processCpuSeconds() - cpuStart;
        const double warmCpu = processCpuSeconds() - cpuWarm;
        const double server = serverCpuSeconds(serverPid) - serverStart;
        long long wakeUps = 0;
        long long warmWakeUps = 0;
        std::string perThread;
        for (const auto &[thread, use] : useByThread()) {
            const ThreadUse start = useStart.count(thread) ? useStart[thread] : ThreadUse{};
            const ThreadUse warm = useWarm.count(thread) ? useWarm[thread] : ThreadUse{};
            wakeUps += use.slices - start.slices;
            warmWakeUps += use.slices - warm.slices;
            char text[160];
            std::snprintf(text, sizeof text, "  %s %.1f ms, %.2f wake-ups/s;",
                          thread.substr(0, thread.find('/')).c_str(),
                          (use.runNs - start.runNs) / 1e6,
                          double(use.slices - start.slices) / seconds);
            perThread += text;
        }
        const int warmSpan = seconds - warmUp;
        std::printf("%-9s cpu %6.3f%% of a core, %6.2f wake-ups/s; after %d beeps %6.3f%%, "
                    "%6.2f/s; server cpu %6.3f%%\n         %s\n",
                    qPrintable(mode), 100.0 * cpu / seconds, double(wakeUps) / seconds, warmUp,
                    100.0 * warmCpu / warmSpan, double(warmWakeUps) / warmSpan,
                    100.0 * server / seconds, perThread.c_str());
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    timer.start();
    const int rc = QCoreApplication::exec();
    if (context) {
        ca_context_destroy(context);
    }
    return rc;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString mode;
    int seconds = 60;
    long serverPid = 0;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--mode") {
            mode = args[i + 1];
        } else if (args[i] == "--seconds") {
            seconds = std::max(1, args[i + 1].toInt());
        } else if (args[i] == "--server-pid") {
            serverPid = args[i + 1].toLong();
        }
    }
    if (!mode.isEmpty()) {
        return runOne(mode, seconds, serverPid);
    }

    std::printf("%d s of one beep a second per mode, each in a fresh process\n", seconds);
    std::fflush(stdout);
    double baseline = 0;
    for (const char *each : {"tick", "playbeep", "nocache", "cached", "once"}) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--mode", each, "--seconds", QString::number(seconds), "--server-pid",
                     QString::number(serverPid)});
        child.waitForFinished(-1);
        const QString line = QString::fromLocal8Bit(child.readAllStandardOutput()).trimmed();
        const double cpu = line.section(" cpu ", 1, 1).section('%', 0, 0).toDouble();
        if (baseline == 0) {
            baseline = cpu;
        }
        std::printf("%s\n          whole span = %.1f x the tick alone\n", qPrintable(line),
                    baseline > 0 ? cpu / baseline : 0.0);
        std::fflush(stdout);
    }
    return 0;
}

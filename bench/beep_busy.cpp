// How long PlayBeep() keeps its caller busy, against calling libcanberra directly on the calling
// thread (what a beep without the sound thread would cost the event loop).
//
//   beep_busy [--beeps N] [--gap-ms G] [--server real|none|hung] [--sound-thread normal|batch]
//
// --server none points libpulse at a socket that does not exist; --server hung at one that
// takes the connection and never answers, as a hung sound server does. "real" uses whatever
// server the environment names. Each call is timed with the steady clock; the first call (which
// also starts the sound thread, or creates and connects the direct context) is shown apart.
// --sound-thread starts the sound thread with one beep first, then gives it that scheduling
// policy, so that the cost of the thread's wake-up to the caller can be compared: SCHED_BATCH
// takes away the preference the scheduler gives a thread that wakes after a long sleep.

#include "PlayBeep.h"

#include <canberra.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Figures
{
    double first = 0;
    double median = 0;
    double p99 = 0;
    double max = 0;
};

template <typename F> Figures timeCalls(int count, std::chrono::milliseconds gap, F &&call)
{
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        call();
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        std::this_thread::sleep_for(gap);
    }
    Figures f;
    f.first = times.front();
    std::vector<double> rest(times.begin() + 1, times.end());
    std::sort(rest.begin(), rest.end());
    if (!rest.empty()) {
        f.median = rest[rest.size() / 2];
        f.p99 = rest[std::min(rest.size() - 1, rest.size() * 99 / 100)];
        f.max = rest.back();
    }
    return f;
}

void print(const char *what, const Figures &f, int count)
{
    if (count < 2) {
        std::printf("%-34s first %10.1f us\n", what, f.first);
        return;
    }
    std::printf("%-34s first %10.1f us   then median %8.1f us  p99 %8.1f us  max %8.1f us\n", what,
                f.first, f.median, f.p99, f.max);
}

// A listening socket that nobody ever accepts: connect() succeeds, the handshake never ends.
std::string makeHungServer()
{
    const std::string path = "/tmp/beep_busy_hung." + std::to_string(getpid());
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    unlink(path.c_str());
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(fd, 64) != 0) {
        std::perror("hung server socket");
        std::exit(1);
    }
    return path;
}

// Gives the thread named `name` in this process the policy; false if there is no such thread.
bool setThreadPolicy(const std::string &name, int policy)
{
    DIR *tasks = opendir("/proc/self/task");
    if (!tasks) {
        return false;
    }
    bool found = false;
    while (const dirent *entry = readdir(tasks)) {
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string seen;
        if (std::getline(comm, seen) && seen == name) {
            const sched_param param{};
            found = sched_setscheduler(std::atoi(entry->d_name), policy, &param) == 0;
        }
    }
    closedir(tasks);
    return found;
}

} // namespace

int main(int argc, char **argv)
{
    int beeps = 200;
    int gapMs = 50;
    std::string server = "real";
    std::string soundThread;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--beeps") {
            beeps = std::max(2, std::atoi(argv[i + 1]));
        } else if (option == "--gap-ms") {
            gapMs = std::max(0, std::atoi(argv[i + 1]));
        } else if (option == "--server") {
            server = argv[i + 1];
        } else if (option == "--sound-thread") {
            soundThread = argv[i + 1];
        }
    }
    std::string hungPath;
    if (server == "none") {
        setenv("PULSE_SERVER", "unix:/nonexistent/beep_busy", 1);
    } else if (server == "hung") {
        hungPath = makeHungServer();
        setenv("PULSE_SERVER", ("unix:" + hungPath).c_str(), 1);
    }
    const auto gap = std::chrono::milliseconds(gapMs);
    std::printf("sound server: %s; %d calls, %d ms apart\n", server.c_str(), beeps, gapMs);

    if (!soundThread.empty()) {
        PlayBeep();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const int policy = soundThread == "batch" ? SCHED_BATCH : SCHED_OTHER;
        if (!setThreadPolicy("tiklor-beep", policy)) {
            std::fprintf(stderr, "no sound thread to give the policy %s\n", soundThread.c_str());
            return 1;
        }
        std::printf("sound thread started, policy %s\n", soundThread.c_str());
    }
    print("PlayBeep()", timeCalls(beeps, gap, [] { PlayBeep(); }), beeps);

    // The baseline: one context, the same event and cache hint, played on the calling thread.
    // Against a hung server one call is enough to make the point.
    ca_context *context = nullptr;
    ca_context_create(&context);
    const int directCalls = server == "hung" ? 1 : beeps;
    const auto direct = [&] {
        ca_context_play(context, 0, CA_PROP_EVENT_ID, "bell-window-system",
                        CA_PROP_CANBERRA_CACHE_CONTROL, "permanent", nullptr);
    };
    print("ca_context_play() on the caller", timeCalls(directCalls, gap, direct), directCalls);
    ca_context_destroy(context);
    if (!hungPath.empty()) {
        unlink(hungPath.c_str());
    }
    return 0;
}

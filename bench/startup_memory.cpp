// Start-up time to the first paint and resident memory after start, of a program against a
// baseline program, measured from outside on a running X server (an Xvfb is enough).
//
//   startup_memory [runs] PROGRAM BASELINE
//
// PROGRAM and BASELINE are commands: a path and arguments separated by spaces.
// Each run starts PROGRAM and BASELINE once, alternating which goes first. The clock starts just
// before the process is spawned and stops at the first X Damage event on its top-level window,
// that is when its first frame has been drawn there; the CPU time the process has used by then
// is taken too, as the wall clock swings with the load of a shared machine. One second later VmRSS
// and the proportional set size (Pss, which shares libraries fairly) are read from /proc, then the
// process is ended. Medians and their ratio PROGRAM / BASELINE are printed. The first run of
// each is a warm-up and is not counted.

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Sample
{
    double startupMs = -1;
    double cpuMs = -1;
    long rssKiB = -1;
    long pssKiB = -1;
};

long procField(const std::string &path, const std::string &field)
{
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::atol(line.c_str() + field.size());
        }
    }
    return -1;
}

// CPU time all threads of pid have run so far, from the scheduler's nanosecond accounting:
// unlike the wall clock it hardly depends on what else the machine is doing.
double cpuMilliseconds(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    double total = 0;
    for (const auto &task : std::filesystem::directory_iterator(tasks)) {
        std::ifstream in(task.path() / "schedstat");
        double runNs = 0;
        if (in >> runNs) {
            total += runNs / 1e6;
        }
    }
    return total;
}

double median(std::vector<double> values)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

class Measurer
{
public:
    bool open()
    {
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection)) {
            std::fprintf(stderr, "cannot connect to the X server (DISPLAY)\n");
            return false;
        }
        const xcb_query_extension_reply_t *damage =
            xcb_get_extension_data(m_connection, &xcb_damage_id);
        if (!damage || !damage->present) {
            std::fprintf(stderr, "the X server has no DAMAGE extension\n");
            return false;
        }
        m_damageEvent = damage->first_event + XCB_DAMAGE_NOTIFY;
        free(xcb_damage_query_version_reply(
            m_connection, xcb_damage_query_version(m_connection, 1, 1), nullptr));
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_connection);
        return true;
    }

    Sample measure(const char *program)
    {
        drain();
        Sample sample;
        const auto started = Clock::now();
        // A command is a program and its arguments, separated by spaces.
        std::vector<std::string> words;
        std::istringstream split(program);
        for (std::string word; split >> word;) {
            words.push_back(word);
        }
        std::vector<char *> argv;
        for (std::string &word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (words.empty() ||
            posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            std::perror(program);
            return sample;
        }
        std::map<xcb_window_t, xcb_damage_damage_t> watched;
        const auto deadline = started + std::chrono::seconds(20);
        while (sample.startupMs < 0 && Clock::now() < deadline) {
            xcb_generic_event_t *event = next(deadline);
            if (!event) {
                continue;
            }
            const uint8_t type = event->response_type & 0x7f;
            if (type == XCB_CREATE_NOTIFY) {
                auto *create = reinterpret_cast<xcb_create_notify_event_t *>(event);
                // Qt's helper windows are a few pixels wide and never drawn.
                if (create->parent == m_root && create->width > 50 && create->height > 50) {
                    const xcb_damage_damage_t damage = xcb_generate_id(m_connection);
                    xcb_damage_create(m_connection, damage, create->window,
                                      XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
                    xcb_flush(m_connection);
                    watched[create->window] = damage;
                }
            } else if (type == m_damageEvent) {
                auto *notify = reinterpret_cast<xcb_damage_notify_event_t *>(event);
                if (watched.count(notify->drawable)) {
                    sample.startupMs =
                        std::chrono::duration<double, std::milli>(Clock::now() - started).count();
                    sample.cpuMs = cpuMilliseconds(pid);
                }
            }
            free(event);
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const std::string proc = "/proc/" + std::to_string(pid);
        sample.rssKiB = procField(proc + "/status", "VmRSS:");
        sample.pssKiB = procField(proc + "/smaps_rollup", "Pss:");
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        for (const auto &[window, damage] : watched) {
            xcb_damage_destroy(m_connection, damage);
        }
        xcb_flush(m_connection);
        return sample;
    }

private:
    void drain()
    {
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
            free(event);
        }
    }

    xcb_generic_event_t *next(Clock::time_point deadline)
    {
        if (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
            return event;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd fd{xcb_get_file_descriptor(m_connection), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(std::max<long>(0, left.count())));
        return xcb_poll_for_event(m_connection);
    }

    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = 0;
    uint8_t m_damageEvent = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s [runs] PROGRAM BASELINE\n", argv[0]);
        return 2;
    }
    const int runs = argc > 3 ? std::max(2, std::atoi(argv[1])) : 15;
    const char *program = argv[argc - 2];
    const char *baseline = argv[argc - 1];

    Measurer measurer;
    if (!measurer.open()) {
        return 1;
    }
    std::vector<double> startup[2], cpu[2], rss[2], pss[2];
    for (int run = 0; run < runs + 1; ++run) {
        for (int turn = 0; turn < 2; ++turn) {
            const int which = (run + turn) % 2;
            const Sample sample = measurer.measure(which == 0 ? program : baseline);
            if (sample.startupMs < 0) {
                std::fprintf(stderr, "%s: no paint seen\n", which == 0 ? program : baseline);
                return 1;
            }
            if (run == 0) {
                continue;
            }
            startup[which].push_back(sample.startupMs);
            cpu[which].push_back(sample.cpuMs);
            rss[which].push_back(static_cast<double>(sample.rssKiB));
            pss[which].push_back(static_cast<double>(sample.pssKiB));
        }
    }
    const double s0 = median(startup[0]), s1 = median(startup[1]);
    const double c0 = median(cpu[0]), c1 = median(cpu[1]);
    const double r0 = median(rss[0]), r1 = median(rss[1]);
    const double p0 = median(pss[0]), p1 = median(pss[1]);
    std::printf("runs: %d each, alternating (after one warm-up run each)\n", runs);
    std::printf("%-28s %12s %12s %12s\n", "", "program", "baseline", "ratio");
    std::printf("%-28s %12.1f %12.1f %12.3f\n", "start-up to first paint, ms", s0, s1, s0 / s1);
    std::printf("%-28s %12.1f %12.1f %12.3f\n", "CPU time to first paint, ms", c0, c1, c0 / c1);
    std::printf("%-28s %12.0f %12.0f %12.3f\n", "VmRSS after 1 s, KiB", r0, r1, r0 / r1);
    std::printf("%-28s %12.0f %12.0f %12.3f\n", "Pss after 1 s, KiB", p0, p1, p0 / p1);
    std::printf("start-up min/max, ms: program %.1f/%.1f, baseline %.1f/%.1f\n",
                *std::min_element(startup[0].begin(), startup[0].end()),
                *std::max_element(startup[0].begin(), startup[0].end()),
                *std::min_element(startup[1].begin(), startup[1].end()),
                *std::max_element(startup[1].begin(), startup[1].end()));
    return 0;
}

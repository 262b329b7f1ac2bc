// Tick accuracy of the main window's real timers. Start is pressed with a countdown of
// COUNTDOWN seconds and a click every 5 seconds, and the time of every tick of Timer1 and then
// Timer2 is taken as it arrives, for TICKS ticks in all. Each tick's offset is its time minus
// (Start + k seconds). A default coarse QTimer of 1000 ms started at the same moment runs
// alongside as the baseline.
//
//   bench_tick_accuracy [TICKS [COUNTDOWN]]      (defaults 130 and 60)

#include "Unit1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Tick
{
    qint64 ns; // since Start
    int k;     // the k-th second after Start
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Offsets of the ticks from Start + k s, their spread, and the drift: the least-squares slope
// of the offsets, per 100 ticks. Intervals are the gaps between consecutive ticks minus 1 s.
void report(const char *name, const std::vector<Tick> &ticks)
{
    if (ticks.size() < 2) {
        return;
    }
    std::vector<double> offsets;
    std::vector<double> intervals;
    for (size_t i = 0; i < ticks.size(); ++i) {
        offsets.push_back((ticks[i].ns - qint64(ticks[i].k) * 1'000'000'000) / 1e6);
        if (i > 0) {
            intervals.push_back(std::abs((ticks[i].ns - ticks[i - 1].ns) / 1e6 - 1000.0));
        }
    }
    std::vector<double> sorted = offsets;
    std::sort(sorted.begin(), sorted.end());
    const auto p99 = sorted[std::min(sorted.size() - 1, size_t(0.99 * sorted.size()))];
    const double n = double(offsets.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 0; i < offsets.size(); ++i) {
        const double x = ticks[i].k;
        sx += x;
        sy += offsets[i];
        sxx += x * x;
        sxy += x * offsets[i];
    }
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    std::printf("%-24s %4zu ticks  offset median %8.3f  p99 %8.3f  max %8.3f  min %8.3f ms;"
                "  |interval-1s| median %6.3f  max %7.3f ms;  drift %+7.3f ms/100 ticks\n",
                name, offsets.size(), median(offsets), p99, sorted.back(), sorted.front(),
                median(intervals), *std::max_element(intervals.begin(), intervals.end()),
                slope * 100);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    const size_t ticks = argc > 1 ? std::max(2, std::atoi(argv[1])) : 130;
    const int countdown = argc > 2 ? std::atoi(argv[2]) : 60;

    QTemporaryDir dir;
    TFormMain window(nullptr, dir.filePath(QStringLiteral("tiklor.ini")));
    window.show();
    window.Edit1->setText(QString::number(countdown));
    window.Edit2->setText(QStringLiteral("5"));

    QElapsedTimer clock;
    std::vector<Tick> countdown1;
    std::vector<Tick> clicks2;
    std::vector<Tick> precise;
    std::vector<Tick> coarse;
    const auto record = [&](std::vector<Tick> &into, std::vector<Tick> *also) {
        const Tick tick{clock.nsecsElapsed(), int(into.size()) + 1};
        into.push_back(tick);
        if (also) {
            also->push_back({tick.ns, int(also->size()) + 1});
        }
        if (precise.size() >= ticks && coarse.size() >= ticks) {
            QApplication::quit();
        }
    };
    // Connected after the window's own handlers, so each time is taken once the handler ran.
    QObject::connect(window.Timer1, &QTimer::timeout, [&] { record(countdown1, &precise); });
    QObject::connect(window.Timer2, &QTimer::timeout, [&] { record(clicks2, &precise); });
    QTimer baseline;
    baseline.setInterval(1000);
    QObject::connect(&baseline, &QTimer::timeout, [&] { record(coarse, nullptr); });

    QTimer::singleShot(200, [&] {
        clock.start();
        window.BitBtn1->click();
        baseline.start();
    });
    application.exec();

    precise.resize(ticks);
    coarse.resize(ticks);
    // Timer2's seconds count from the countdown's last tick, which enabled it.
    const qint64 switchNs = countdown1.empty() ? 0 : countdown1.back().ns;
    for (Tick &tick : clicks2) {
        tick.ns -= switchNs;
    }
    std::printf("offset of tick k from Start + k s (countdown %d s, then clicks every 5 s):\n",
                countdown);
    report("Timer1 then Timer2", precise);
    report("  Timer1 alone", countdown1);
    report("  Timer2 from its start", clicks2);
    report("baseline coarse QTimer", coarse);
    return 0;
}

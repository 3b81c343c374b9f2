// A cable pulled and plugged back 20 times during a 115200-baud stream: the pseudo-
// terminal behind COM7 is replaced each time. Reported per pull: how long the serial link
// took to open again after the new device appeared (manual time), the CPU it used while
// the device was gone, and whether every line sent while connected arrived.
#include <benchmark/benchmark.h>

#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "BackupStream.h"
#include "links/SerialLink.h"
#include "links/SerialReconnect.h"
#include "platform/PortNames.h"

namespace {

struct Pty {
    int master = -1;
    QString slave;
    Pty() {
        int fd = -1;
        char name[256] = {};
        if (openpty(&master, &fd, name, nullptr, nullptr) == 0) {
            termios tio{};
            tcgetattr(fd, &tio);
            cfmakeraw(&tio);
            tcsetattr(fd, TCSANOW, &tio);
            ::close(fd);
            slave = QString::fromLocal8Bit(name);
        }
    }
    ~Pty() {
        if (master >= 0)
            ::close(master);
    }
};

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop for `ms`, asleep while nothing happens.
void Pump(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void BM_PullAndReplug(benchmark::State& state) {
    QTemporaryDir root;
    const QString ports = root.path() + QStringLiteral("/ports");
    QDir().mkpath(ports);
    auto names = std::make_shared<harvel::PortNames>(ports, root.path() + QStringLiteral("/dev"),
                                                     root.path() + QStringLiteral("/sys"));
    harvel::SerialLink link;
    link.SetPortNames(names);
    link.SetPort(7);
    harvel::SerialReconnect reconnect(link, names);
    link.OnConnectionLost = [&](harvel::SerialLink&, const QString&) { reconnect.Start(); };
    long long received = 0;
    long long sent = 0;
    link.SetOnVoraBackupReceived([&](harvel::SerialLink&, const harvel::Impulse&) { ++received; });

    auto device = std::make_unique<Pty>();
    QFile::link(device->slave, ports + QStringLiteral("/com7"));
    link.OpenPort();
    double waitingCpu = 0;
    double waitingWall = 0;
    for (auto _ : state) {
        // 0.5 s of lines at the line rate of 115200 baud (384 a second).
        const std::string lines = harvel::bench::BackupStream(192, static_cast<int>(sent));
        for (std::size_t at = 0; at < lines.size(); at += 30 * 8) {
            const std::size_t n = std::min<std::size_t>(30 * 8, lines.size() - at);
            if (::write(device->master, lines.data() + at, n) < 0)
                break;
            Pump(20);
        }
        sent += 192;
        QElapsedTimer drain;
        drain.start();
        while (received < sent && drain.elapsed() < 3000) {
            Pump(5);
        }
        // The cable is pulled; the device is away for a second.
        device.reset();
        QFile::remove(ports + QStringLiteral("/com7"));
        const double cpuBefore = CpuSeconds();
        Pump(1000);
        waitingCpu += CpuSeconds() - cpuBefore;
        waitingWall += 1.0;
        // Plugged back as a new device under the same COM number.
        device = std::make_unique<Pty>();
        QFile::link(device->slave, ports + QStringLiteral("/com7"));
        const auto back = std::chrono::steady_clock::now();
        while (!link.ok()) {
            Pump(5);
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - back).count());
    }
    if (received != sent) {
        state.SkipWithError("lines sent while connected were lost");
    }
    state.counters["lines_sent"] = static_cast<double>(sent);
    state.counters["lines_lost"] = static_cast<double>(sent - received);
    state.counters["cpu_percent_while_away"] = 100.0 * waitingCpu / waitingWall;
}
BENCHMARK(BM_PullAndReplug)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(20)
    ->ComputeStatistics("max",
                        [](const std::vector<double>& v) {
                            return *std::max_element(v.begin(), v.end());
                        })
    ->ReportAggregatesOnly(true);

}  // namespace

// vora-sim: plays the timing device for people and tests. It sends a race's backup lines
// over a serial line (a new pseudo-terminal, optionally linked as a COM port of the
// program, or a real device), or plays the USB driver on the bridge's socket. At the end
// it says how many lines it sent.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTime>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <optional>
#include <thread>

#include <unistd.h>

#include "device/UsbLineParser.h"
#include "platform/BridgeText.h"
#include "sim/RaceImpulses.h"
#include "sim/SerialDevice.h"
#include "sim/UsbDriver.h"
#include "sim/WrongRate.h"
#include "tools/ConfigFolder.h"
#include "tools/SystemInfo.h"

namespace {

using harvel::sim::SimImpulse;

// Set by the SIGINT and SIGTERM handler. The serial loop, its sleeps and writes, and the USB watch
// timer all check it.
std::atomic<bool> g_stop{false};

void Stop(int) {
    g_stop = true;
}

// The lines to send: a race, or a file replayed; some malformed among them on request.
class LineSource {
public:
    // The malformed picks draw from their own generator, seeded one above the race's seed.
    LineSource(std::uint32_t seed, int firstTime, int malformedPercent, QStringList replay,
               const QString& manifest, std::optional<double> clockOffset)
        : m_race(seed, firstTime),
          m_clockOffset(clockOffset),
          m_random(seed + 1),
          m_malformed(malformedPercent),
          m_replay(std::move(replay)) {
        // A manifest that cannot be opened is reported but does not stop the run. isOpen then
        // stays false and nothing is written to it.
        if (!manifest.isEmpty()) {
            m_manifest.setFileName(manifest);
            if (!m_manifest.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                std::fprintf(stderr, "vora-sim: cannot write %s\n", qPrintable(manifest));
            }
        }
    }
    [[nodiscard]] bool Replaying() const { return !m_replay.isEmpty(); }
    // A race never runs out; a replay does once every line has been taken.
    [[nodiscard]] bool Exhausted() const { return Replaying() && m_next >= m_replay.size(); }

    // Returns the next line without its CR and sets valid to whether the program's parser accepts
    // it.
    std::string Next(bool& valid) {
        if (Replaying()) {
            // value() gives an empty string past the end, so the caller must check Exhausted
            // before calling Next.
            const std::string line = m_replay.value(m_next++).toStdString();
            valid = harvel::ParseUsbText(line).has_value();
            return line;
        }
        // About m_malformed percent of the lines are damaged ones; 5 means about one in twenty. A
        // damaged line takes no impulse from the race, so the race's sequence stays the same with
        // or without them.
        if (static_cast<int>(m_random() % 100) < m_malformed) {
            const std::string line = harvel::sim::MalformedLine(m_random);
            valid = harvel::ParseUsbText(line).has_value();
            return line;
        }
        SimImpulse impulse = m_race.Next();
        if (m_clockOffset) {
            // A device clock: this computer's time of day, off by the given seconds.
            const long long now = QTime::currentTime().msecsSinceStartOfDay() * 10LL +
                                  std::llround(*m_clockOffset * 10000);
            // The double modulo brings a negative sum into range: -15000 becomes kTicksPerDay -
            // 15000.
            impulse.time =
                static_cast<int>(((now % harvel::sim::kTicksPerDay) + harvel::sim::kTicksPerDay) %
                                 harvel::sim::kTicksPerDay);
        }
        // What counts as valid is what the program's own parser takes.
        valid = harvel::ParseUsbText(harvel::sim::BackupLineOf(impulse)).has_value();
        // Only valid impulses go in the manifest, one "number channel HH:MM:SS.dddd" line each.
        // Each line is flushed so a reader sees it at once.
        if (valid && m_manifest.isOpen()) {
            m_manifest.write(QByteArray::number(impulse.number) + ' ' +
                             QByteArray::number(impulse.channel) + ' ' +
                             QByteArray::fromStdString(harvel::sim::TimeText(impulse.time)) + '\n');
            m_manifest.flush();
        }
        return harvel::sim::BackupLineOf(impulse);
    }

private:
    harvel::sim::Race m_race;
    std::optional<double> m_clockOffset;
    std::mt19937 m_random;
    int m_malformed;
    QStringList m_replay;
    qsizetype m_next = 0;
    QFile m_manifest;
};

// The malformed count is every line not counted valid, including lines distorted by --port-baud.
void Summary(int sent, int valid) {
    std::printf("vora-sim: sent %d lines (%d valid, %d malformed)\n", sent, valid, sent - valid);
    std::fflush(stdout);
}

// Sleeps in steps of at most 50 ms, so a stop signal ends the wait within that time.
void SleepUntil(std::chrono::steady_clock::time_point due) {
    while (!g_stop && std::chrono::steady_clock::now() < due) {
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            due - std::chrono::steady_clock::now(), std::chrono::milliseconds(50)));
    }
}

// Without --ports, the ports folder under the user's config folder is used.
QString PortsFolder(const QString& given) {
    return given.isEmpty() ? harvel::UserConfigFolder() + QStringLiteral("/ports") : given;
}

// Returns the exit code: 0 when sending ends or never starts, 2 when the line cannot be opened or
// linked.
int RunSerial(const QCommandLineParser& options, LineSource& source, int count) {
    try {
        // With --device, writes to that line at --baud; otherwise to a new pseudo-terminal. Either
        // may throw, and the catch below handles it.
        harvel::sim::SerialDevice device =
            options.isSet(QStringLiteral("device"))
                ? harvel::sim::SerialDevice::OpenPath(
                      options.value(QStringLiteral("device")).toStdString(),
                      options.value(QStringLiteral("baud")).toInt())
                : harvel::sim::SerialDevice::NewPty();
        QString linked;
        if (options.isSet(QStringLiteral("link"))) {
            // The link is named comN in the ports folder; --link 3 gives com3.
            const QString link = PortsFolder(options.value(QStringLiteral("ports"))) +
                                 QStringLiteral("/com") + options.value(QStringLiteral("link"));
            if (!device.LinkAs(link.toStdString())) {
                std::fprintf(stderr, "vora-sim: cannot link %s\n", qPrintable(link));
                return 2;
            }
            linked = QStringLiteral(" linked as COM") + options.value(QStringLiteral("link"));
        }
        std::printf("vora-sim: serial line %s%s\n", device.Name().c_str(), qPrintable(linked));
        std::fflush(stdout);
        // Unless --no-wait is given, a pty waits for the program to open it. A stop before then
        // ends the run with an empty summary.
        if (!options.isSet(QStringLiteral("no-wait")) && !device.WaitForReader(g_stop)) {
            Summary(0, 0);
            return 0;
        }
        if (options.isSet(QStringLiteral("go-on-stdin"))) {
            char go[64];
            // If input ends before a line comes, nothing is sent.
            if (std::fgets(go, sizeof go, stdin) == nullptr) {
                Summary(0, 0);
                return 0;
            }
        }
        const double rate = options.value(QStringLiteral("rate")).toDouble();
        // 8N1: ten bits on the line per byte.
        const int deviceBaud = options.value(QStringLiteral("baud")).toInt();
        const int portBaud = options.value(QStringLiteral("port-baud")).toInt();
        // For example, 115200 baud is 11520 bytes per second, so a 27-byte line takes about 2.3
        // ms.
        const double bytesPerSecond = deviceBaud / 10.0;
        const auto start = std::chrono::steady_clock::now();
        // Send times are summed from the start instead of slept line by line, so the pace does not
        // drift with the time each write takes.
        double seconds = 0;
        int sent = 0;
        int valid = 0;
        // Ends on a stop signal, after --count lines (0 means no limit), or when a replay runs
        // out.
        while (!g_stop && (count == 0 || sent < count) && !source.Exhausted()) {
            // Made when it is sent: a device clock's time is the moment of sending.
            SleepUntil(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(seconds)));
            bool ok = false;
            // The source's lines lack the device's CR, which is added here.
            std::string line = source.Next(ok) + "\r";
            // A port rate different from the device rate turns the line into what that port would
            // read. Such a line counts as malformed whatever it was before.
            if (portBaud > 0 && portBaud != deviceBaud) {
                // What the program's port, set to another rate, makes of the line.
                line = harvel::sim::ReadAtRate(line, deviceBaud, portBaud);
                ok = false;
            }
            // Write is false on a write error or a stop signal, and either one ends sending.
            if (!device.Write(line, g_stop)) {
                std::fprintf(stderr, "vora-sim: the line is gone\n");
                break;
            }
            // With --rate, one line every 1/rate seconds; otherwise as fast as the line rate
            // carries this line's bytes.
            seconds += rate > 0 ? 1.0 / rate : static_cast<double>(line.size()) / bytesPerSecond;
            ++sent;
            valid += ok ? 1 : 0;
        }
        Summary(sent, valid);
        const double hold = options.value(QStringLiteral("hold")).toDouble();
        // --hold keeps the line open after sending. -1, the default, holds until a stop signal;
        // 2.5 holds for 2500 ms.
        SleepUntil(hold < 0 ? std::chrono::steady_clock::time_point::max()
                            : std::chrono::steady_clock::now() +
                                  std::chrono::milliseconds(static_cast<long>(hold * 1000)));
        // The device is destroyed on return, closing the line and removing any link.
        return 0;
    } catch (const std::exception& error) {
        // Errors from opening the line end the run with code 2.
        std::fprintf(stderr, "vora-sim: %s\n", error.what());
        return 2;
    }
}

// Returns 2 if the socket cannot be listened on, and 0 once the event loop quits.
int RunUsb(QCoreApplication& app, const QCommandLineParser& options, LineSource& source,
           int count) {
    harvel::sim::UsbDriver::Options driver;
    driver.socket = options.value(QStringLiteral("socket"));
    // An empty --socket means the bridge's default socket path.
    if (driver.socket.isEmpty()) {
        driver.socket = harvel::BridgeSocketPath();
    }
    driver.devices = options.value(QStringLiteral("devices")).toInt();
    const double rate = options.value(QStringLiteral("rate")).toDouble();
    // The USB pace is whole lines per second. --rate 0 gives 50 and 2.7 gives 2; 0.5 gives 0,
    // which the driver treats as one per second.
    driver.perSecond = rate > 0 ? static_cast<int>(rate) : 50;
    harvel::sim::UsbDriver usb(
        driver, [&source](bool& valid) { return QByteArray::fromStdString(source.Next(valid)); });
    QString error;
    if (!usb.Listen(error)) {
        std::fprintf(stderr, "vora-sim: cannot listen on %s: %s\n", qPrintable(driver.socket),
                     qPrintable(error));
        return 2;
    }
    std::printf("vora-sim: USB driver on %s with %d device(s)\n", qPrintable(driver.socket),
                driver.devices);
    std::fflush(stdout);
    // A count of 0 owes 2^30 texts.
    usb.Send(count == 0 ? 1 << 30 : count);

    // Commands, one per line: plug, unplug, send N, message TEXT, error CODE TEXT,
    // messages N, flap N PERIOD_MS, mute, unmute, quit.
    QSocketNotifier input(0, QSocketNotifier::Read);
    // Bytes not yet ended by a newline wait here for the rest of their line.
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[4096];
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        // At end of input or on a read error the notifier is turned off. The driver then runs on
        // until quit by a signal.
        if (n <= 0) {
            input.setEnabled(false);  // no more commands
            return;
        }
        pending.append(buffer, n);
        qsizetype end = 0;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending.left(end)).trimmed();
            pending.remove(0, end + 1);
            if (line == QLatin1String("quit")) {
                app.quit();
            } else if (!line.isEmpty() && !usb.Command(line)) {
                std::fprintf(stderr, "vora-sim: unknown command %s\n", qPrintable(line));
            }
        }
    });
    QTimer watch;
    // Checks the stop flag every 100 ms, since the signal handler only sets it and does not quit
    // the event loop itself.
    QObject::connect(&watch, &QTimer::timeout, &app, [&] {
        if (g_stop) {
            app.quit();
        }
    });
    watch.start(100);
    QCoreApplication::exec();
    // The summary counts the texts the driver actually sent, not the count it was given.
    Summary(usb.SentTexts(), usb.SentValid());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vora-sim"));
    // Ctrl-C and SIGTERM only set the flag, so each mode ends through its own loop and still
    // prints its summary.
    std::signal(SIGINT, Stop);
    std::signal(SIGTERM, Stop);
    // With SIGPIPE ignored, a write to a closed pipe or socket returns an error instead of ending
    // the process.
    std::signal(SIGPIPE, SIG_IGN);

    QCommandLineParser options;
    options.setApplicationDescription(QStringLiteral(
        "Plays the timing device: 'serial' sends backup lines over a new pseudo-terminal (or\n"
        "--device), 'usb' plays the USB driver; in USB mode stdin takes the commands\n"
        "plug, unplug, send N, message TEXT, error CODE TEXT, messages N, flap N PERIOD_MS,\n"
        "mute, unmute and quit."));
    options.addHelpOption();
    options.addPositionalArgument(QStringLiteral("mode"), QStringLiteral("serial or usb"));
    options.addOptions({
        {QStringLiteral("count"), QStringLiteral("Lines to send; 0 sends without end."),
         QStringLiteral("n"), QStringLiteral("0")},
        {QStringLiteral("rate"), QStringLiteral("Lines per second (default: the line rate)."),
         QStringLiteral("per-second"), QStringLiteral("0")},
        {QStringLiteral("baud"), QStringLiteral("Line rate to keep to."), QStringLiteral("baud"),
         QStringLiteral("115200")},
        {QStringLiteral("malformed"), QStringLiteral("Share of malformed lines in percent."),
         QStringLiteral("percent"), QStringLiteral("0")},
        {QStringLiteral("seed"), QStringLiteral("Seed of the race."), QStringLiteral("n"),
         QStringLiteral("1")},
        {QStringLiteral("first-time"), QStringLiteral("Time of day of the first start."),
         QStringLiteral("hh:mm:ss"), QStringLiteral("10:00:00")},
        {QStringLiteral("replay"), QStringLiteral("Send the lines of this file instead."),
         QStringLiteral("file")},
        {QStringLiteral("manifest"), QStringLiteral("Write each valid impulse sent here."),
         QStringLiteral("file")},
        {QStringLiteral("device"), QStringLiteral("Serial: write to this device instead."),
         QStringLiteral("path")},
        {QStringLiteral("link"), QStringLiteral("Serial: link the line as COM<n>."),
         QStringLiteral("n")},
        {QStringLiteral("ports"), QStringLiteral("Serial: the program's ports folder."),
         QStringLiteral("folder")},
        {QStringLiteral("port-baud"),
         QStringLiteral("Serial: send what a port set to this rate reads of lines sent at --baud."),
         QStringLiteral("baud"), QStringLiteral("0")},
        {QStringLiteral("clock-offset"),
         QStringLiteral("Times of day from this computer's clock plus these seconds (a device "
                        "clock set off)."),
         QStringLiteral("seconds")},
        {QStringLiteral("no-wait"), QStringLiteral("Serial: do not wait for a reader.")},
        {QStringLiteral("go-on-stdin"),
         QStringLiteral("Serial: start sending when a line comes on stdin.")},
        {QStringLiteral("hold"),
         QStringLiteral("Serial: seconds to keep the line after sending; -1 until stopped."),
         QStringLiteral("seconds"), QStringLiteral("-1")},
        {QStringLiteral("socket"), QStringLiteral("USB: the bridge socket."),
         QStringLiteral("path")},
        {QStringLiteral("devices"), QStringLiteral("USB: devices present at start."),
         QStringLiteral("n"), QStringLiteral("1")},
    });
    options.process(app);
    const QString mode = options.positionalArguments().value(0);
    if (mode != QLatin1String("serial") && mode != QLatin1String("usb")) {
        // showHelp exits with code 1 when the mode is missing or unknown.
        options.showHelp(1);
    }

    QStringList replay;
    if (options.isSet(QStringLiteral("replay"))) {
        QFile file(options.value(QStringLiteral("replay")));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "vora-sim: cannot read %s\n", qPrintable(file.fileName()));
            return 2;
        }
        // Lines are split on LF with a trailing CR dropped, so both LF and CRLF files replay;
        // empty lines are skipped.
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QByteArray text = line.endsWith('\r') ? line.chopped(1) : line;
            if (!text.isEmpty()) {
                replay << QString::fromLatin1(text);
            }
        }
    }
    const QStringList first = options.value(QStringLiteral("first-time")).split(u':');
    // Converts hh:mm:ss to ticks; 10:00:00 is 36000 s, or 360000000 ticks. Missing parts count as
    // 0.
    const int firstTime =
        ((first.value(0).toInt() * 60 + first.value(1).toInt()) * 60 + first.value(2).toInt()) *
        10000;
    // An empty --manifest leaves the manifest unopened.
    LineSource source(
        options.value(QStringLiteral("seed")).toUInt(), firstTime,
        options.value(QStringLiteral("malformed")).toInt(), replay,
        options.value(QStringLiteral("manifest")),
        options.isSet(QStringLiteral("clock-offset"))
            ? std::optional<double>(options.value(QStringLiteral("clock-offset")).toDouble())
            : std::nullopt);
    // A count that does not parse gives 0, which sends without end.
    const int count = options.value(QStringLiteral("count")).toInt();
    return mode == QLatin1String("serial") ? RunSerial(options, source, count)
                                           : RunUsb(app, options, source, count);
}

/*
 * Drives a serial device through a non-blocking descriptor. Open picks a path (pinned path, else
 * the COM number through PortNames, else the by-id fallback), locks it exclusively and applies the
 * stored termios settings. A read notifier, paced by a batch timer, gathers bytes into m_input and
 * hands them to OnRxChar, which takes them with ReadAnsiString. Writes are buffered and flushed
 * through a write notifier, and one poll timer reports both the end of a transmission and modem
 * line changes. Every failure goes through RaiseError, where OnError may turn it into a silent
 * abort.
 */
#include "platform/ComPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>

#include "platform/Errors.h"
#include "platform/Interaction.h"
#include "platform/PortNames.h"

#ifdef __linux__
#include <asm/ioctls.h>
// The kernel's termios2, for rates without a B-constant (declared here: the kernel's own
// header clashes with the C library's termios.h).
struct termios2 {
    tcflag_t c_iflag;
    tcflag_t c_oflag;
    tcflag_t c_cflag;
    tcflag_t c_lflag;
    cc_t c_line;
    // The field order and the 19 control characters must match the kernel's struct, because
    // TCGETS2 and TCSETS2 copy it as raw bytes.
    cc_t c_cc[19];
    speed_t c_ispeed;
    speed_t c_ospeed;
};
#ifndef BOTHER
// Set in c_cflag in place of a speed constant, this flag makes the kernel take c_ispeed and
// c_ospeed as plain numbers.
#define BOTHER 0010000
#endif
#endif

namespace harvel {
namespace {

struct RateEntry {
    TBaudRate rate;
    int bps;
    speed_t constant;  // 0: no B-constant, set through termios2
};

// Searched linearly by both enum and bps. br134_5 is stored as 134, so RateOf(br134_5) is 134 and
// BaudRateOf(134) gives br134_5. Entries with constant 0, such as 14400, are set through termios2
// in ApplyLineSettings.
const RateEntry kRates[] = {
    {TBaudRate::br50, 50, B50},          {TBaudRate::br75, 75, B75},
    {TBaudRate::br110, 110, B110},       {TBaudRate::br134_5, 134, B134},
    {TBaudRate::br150, 150, B150},       {TBaudRate::br300, 300, B300},
    {TBaudRate::br600, 600, B600},       {TBaudRate::br1200, 1200, B1200},
    {TBaudRate::br1800, 1800, B1800},    {TBaudRate::br2000, 2000, 0},
    {TBaudRate::br2400, 2400, B2400},    {TBaudRate::br3600, 3600, 0},
    {TBaudRate::br4800, 4800, B4800},    {TBaudRate::br7200, 7200, 0},
    {TBaudRate::br9600, 9600, B9600},    {TBaudRate::br10400, 10400, 0},
    {TBaudRate::br14400, 14400, 0},      {TBaudRate::br15625, 15625, 0},
    {TBaudRate::br19200, 19200, B19200}, {TBaudRate::br28800, 28800, 0},
    {TBaudRate::br38400, 38400, B38400}, {TBaudRate::br56000, 56000, 0},
    {TBaudRate::br57600, 57600, B57600}, {TBaudRate::br115200, 115200, B115200},
    {TBaudRate::br128000, 128000, 0},    {TBaudRate::br256000, 256000, 0},
};

// Reads errno when called, so it must run right after the failing call, before anything else can
// change errno.
QString SystemError(const QString& what) {
    return what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

}  // namespace

// Returns an empty string when stat fails, when /proc/locks cannot be read, or when no FLOCK line
// names this file. Only the first matching line is used.
QString LockHolderOf(const QString& path) {
    struct stat info {};
    if (::stat(path.toLocal8Bit().constData(), &info) != 0) {
        return {};
    }
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly)) {
        return {};
    }
    // "1: FLOCK  ADVISORY  WRITE 1234 00:19:5 0 EOF": the device as major:minor:inode.
    const QString inode = QStringLiteral("%1:%2:%3")
                              .arg(major(info.st_dev), 2, 16, QChar(u'0'))
                              .arg(minor(info.st_dev), 2, 16, QChar(u'0'))
                              .arg(info.st_ino);
    for (const QByteArray& line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // Field 1 is the lock type, field 4 the holder's pid and field 5 the file's device and
        // inode. They are compared as text, with major and minor written as two hex digits.
        if (fields.size() >= 6 && fields[1] == "FLOCK" && QString::fromLatin1(fields[5]) == inode) {
            const QByteArray pid = fields[4];
            QFile comm(QStringLiteral("/proc/%1/comm").arg(QString::fromLatin1(pid)));
            const QString name = comm.open(QIODevice::ReadOnly)
                                     ? QString::fromLocal8Bit(comm.readAll()).trimmed()
                                     : QString();
            // Gives "name, process pid" when /proc/<pid>/comm can be read, else only "process
            // pid", for instance when that process has already gone.
            return name.isEmpty()
                       ? QStringLiteral("process %1").arg(QString::fromLatin1(pid))
                       : QStringLiteral("%1, process %2").arg(name, QString::fromLatin1(pid));
        }
    }
    return {};
}

// Returns 0 for brDefault, brCustom and any enum value not in the table.
int RateOf(TBaudRate rate) {
    for (const RateEntry& entry : kRates) {
        if (entry.rate == rate) {
            return entry.bps;
        }
    }
    return 0;
}

// 0 stands for the default rate. An unknown rate gives nullopt, which SerialLink::SetBaud turns
// into brCustom.
std::optional<TBaudRate> BaudRateOf(int bps) {
    if (bps == 0) {
        return TBaudRate::brDefault;
    }
    for (const RateEntry& entry : kRates) {
        if (entry.bps == bps) {
            return entry.rate;
        }
    }
    return std::nullopt;
}

// A default PortNames lets DevicePath work before SetPortNames is called.
TComPort::TComPort(QObject* parent)
    : QObject(parent),
      m_names(std::make_shared<PortNames>()),
      m_pollTimer(new QTimer(this)),
      m_readLater(new QTimer(this)) {
    m_clock.start();
    m_pollTimer->setInterval(kTxPollMs);
    m_readLater->setSingleShot(true);
    connect(m_readLater, &QTimer::timeout, this, [this] {
        if (m_fd < 0) {
            return;
        }
        // While the device keeps sending fast, the next batch is read by this timer again:
        // the notifier would only wake the loop to be switched off. Once the port stays
        // empty for a batch, or the device slows down, a byte wakes us at once.
        if (ReadAvailable() && m_fd >= 0 && m_pacing.KeepBatching(m_clock.elapsed())) {
            m_readLater->start(kReadBatchMs);
        } else if (m_fd >= 0 && m_readNotifier != nullptr) {
            m_readNotifier->setEnabled(true);
        }
    });
    connect(m_pollTimer, &QTimer::timeout, this, &TComPort::PollModemAndOutput);
}

TComPort::~TComPort() {
    Close();
}

void TComPort::SetPortNames(std::shared_ptr<const PortNames> names) {
    m_names = std::move(names);
}

// An absolute name is used as it is. Any other name goes through its COM number, so "COM3"
// resolves through m_names->DevicePath(3).
QString TComPort::DevicePath() const {
    if (m_deviceName.startsWith(u'/')) {
        return m_deviceName;
    }
    return m_names->DevicePath(PortNames::ComNumberOf(m_deviceName));
}

void TComPort::EnumComDevices(QStringList& names) const {
    names << m_names->Enumerate();
}

// Never returns. OnError may set caAbort, which throws the silent EAbort; otherwise EComError
// carries the message.
void TComPort::RaiseError(const QString& message) {
    TErrorAction action = TErrorAction::caFail;
    if (OnError) {
        OnError(*this, message, action);
    }
    if (action == TErrorAction::caAbort) {
        throw EAbort();
    }
    throw EComError(message.toStdString());
}

void TComPort::CheckOpen() {
    if (m_fd < 0) {
        RaiseError(QStringLiteral("Can't perform this operation on a closed port"));
    }
}

// Setting the same name is allowed even while the port is open; a different name is refused then.
void TComPort::SetDeviceName(const QString& name) {
    if (name == m_deviceName) {
        return;
    }
    if (GetActive()) {
        RaiseError(QStringLiteral("Can't change the device name while the port is open"));
    }
    m_deviceName = name;
}

void TComPort::SetActive(bool active) {
    if (active && !GetActive()) {
        Open();
    } else if (!active && GetActive()) {
        Close();
    }
}

// The kind and the text are stored before the throw, so OpenFailure and OpenFailureText still tell
// why after the exception has been caught.
void TComPort::FailOpen(TOpenFailure kind, const QString& text) {
    m_openFailure = kind;
    m_openFailureText = text;
    RaiseError(text);
}

// The fallback is taken only when the primary path is empty or missing and the fallback exists.
// For example, if COM3's path vanished when the adapter came back under another number, its by-id
// path is opened instead.
void TComPort::Open() {
    m_openFailure = TOpenFailure::None;
    m_openFailureText.clear();
    QString path = m_pinnedPath.isEmpty() ? DevicePath() : m_pinnedPath;
    if (!m_fallbackPath.isEmpty() && (path.isEmpty() || !QFileInfo::exists(path)) &&
        QFileInfo::exists(m_fallbackPath)) {
        path = m_fallbackPath;
    }
    if (path.isEmpty()) {
        FailOpen(TOpenFailure::Missing,
                 QStringLiteral("%1 is not a port of this system").arg(m_deviceName));
    }
    const QByteArray native = path.toLocal8Bit();
    // O_NONBLOCK makes an empty port answer EAGAIN in ReadAvailable instead of blocking, and
    // O_NOCTTY keeps the device from becoming the program's controlling terminal.
    const int fd = ::open(native.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        // Each FailOpen throws, so at most one of these branches runs. An errno not listed ends in
        // the generic message with the system's text.
        if (error == ENOENT || error == ENXIO || error == ENODEV) {
            FailOpen(TOpenFailure::Missing,
                     QStringLiteral("%1 (%2) is missing: is the device plugged in?")
                         .arg(m_deviceName, path));
        }
        if (error == EACCES || error == EPERM) {
            FailOpen(TOpenFailure::NoPermission,
                     QStringLiteral("%1 (%2): no permission; add yourself to the dialout group "
                                    "and log in again")
                         .arg(m_deviceName, path));
        }
        if (error == EBUSY) {
            FailOpen(
                TOpenFailure::Busy,
                QStringLiteral("%1 (%2) is in use by another program").arg(m_deviceName, path));
        }
        errno = error;
        FailOpen(TOpenFailure::Other,
                 SystemError(QStringLiteral("Could not open %1 (%2)").arg(m_deviceName, path)));
    }
    // Rejects a path that is not a terminal, such as a regular file reached through a pinned path.
    if (!isatty(fd)) {
        ::close(fd);
        FailOpen(TOpenFailure::Other,
                 QStringLiteral("%1 (%2) is not a serial device").arg(m_deviceName, path));
    }
    // A second opener is refused, whether it locks (flock) or not (TIOCEXCL).
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        // The descriptor is closed before the holder is looked up. The holder is appended in
        // parentheses only when one was found.
        const QString holder = LockHolderOf(path);
        FailOpen(TOpenFailure::Busy,
                 QStringLiteral("%1 (%2) is in use by another program%3")
                     .arg(m_deviceName, path,
                          holder.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(holder)));
    }
    ioctl(fd, TIOCEXCL);
    // m_fd is set before ApplyLineSettings because that method does nothing while m_fd is
    // negative. If the settings fail, Close undoes the open.
    m_fd = fd;
    m_openedPath = path;
    try {
        ApplyLineSettings();
    } catch (...) {
        Close();
        throw;
    }
    // Buffers from an earlier session are dropped, so the first delivery holds only bytes from
    // this open.
    m_input.clear();
    m_output.clear();
    int lines = 0;
    // Pseudo-terminals refuse TIOCMGET. In that case the poll timer is not started for modem
    // lines, and PollModemAndOutput stops it once no transmission is pending.
    m_modemLinesReadable = ioctl(m_fd, TIOCMGET, &lines) == 0;
    m_lastModem = GetModemStatus();
    ApplyModemLines();

    m_readNotifier = new QSocketNotifier(static_cast<qintptr>(m_fd), QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &TComPort::OnReadable);
    m_writeNotifier = new QSocketNotifier(static_cast<qintptr>(m_fd), QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &TComPort::OnWritable);
    if (m_modemLinesReadable) {
        m_pollTimer->start(kModemPollMs);
    }
}

// Does nothing while closed. Resetting m_txPending and m_output keeps a write from the old session
// from raising OnTxEmpty later.
void TComPort::Close() {
    if (m_fd < 0) {
        return;
    }
    m_pollTimer->stop();
    m_readLater->stop();
    for (QSocketNotifier* notifier : {m_readNotifier, m_writeNotifier}) {
        if (notifier != nullptr) {
            notifier->setEnabled(false);
            notifier->deleteLater();  // we may be inside its signal
        }
    }
    m_readNotifier = nullptr;
    m_writeNotifier = nullptr;
    ::close(m_fd);  // releases the lock
    m_fd = -1;
    m_txPending = false;
    m_output.clear();
}

// Does nothing while the port is closed. The setters only store their values then, and Open
// applies them all at once.
void TComPort::ApplyLineSettings() {
    if (m_fd < 0) {
        return;
    }
    termios tio{};
    if (tcgetattr(m_fd, &tio) != 0) {
        RaiseError(
            SystemError(QStringLiteral("Could not read the settings of %1").arg(m_deviceName)));
    }
    // Raw mode turns off echo, line editing and CR/LF translation, so each byte arrives as sent;
    // ReadAvailable counts the CRs as they came.
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;

    switch (m_dataBits) {
        // The default values leave the device's current setting untouched.
        case TDataBits::dbDefault:
            break;
        case TDataBits::db4:
            RaiseError(QStringLiteral("4 data bits are not supported by %1").arg(m_deviceName));
        case TDataBits::db5:
            tio.c_cflag = (tio.c_cflag & ~CSIZE) | CS5;
            break;
        case TDataBits::db6:
            tio.c_cflag = (tio.c_cflag & ~CSIZE) | CS6;
            break;
        case TDataBits::db7:
            tio.c_cflag = (tio.c_cflag & ~CSIZE) | CS7;
            break;
        case TDataBits::db8:
            tio.c_cflag = (tio.c_cflag & ~CSIZE) | CS8;
            break;
    }
    switch (m_parity) {
        case TParity::paDefault:
            break;
        case TParity::paNone:
            tio.c_cflag &= ~(PARENB | PARODD | CMSPAR);
            break;
        case TParity::paOdd:
            tio.c_cflag = (tio.c_cflag & ~CMSPAR) | PARENB | PARODD;
            break;
        case TParity::paEven:
            tio.c_cflag = (tio.c_cflag & ~(CMSPAR | PARODD)) | PARENB;
            break;
        case TParity::paMark:
            tio.c_cflag |= PARENB | PARODD | CMSPAR;
            break;
        case TParity::paSpace:
            tio.c_cflag = (tio.c_cflag & ~PARODD) | PARENB | CMSPAR;
            break;
    }
    switch (m_stopBits) {
        case TStopBits::sbDefault:
            break;
        case TStopBits::sb1:
            tio.c_cflag &= ~CSTOPB;
            break;
        // termios has only one or two stop bits, so 1.5 is set as two.
        case TStopBits::sb1_5:
        case TStopBits::sb2:
            tio.c_cflag |= CSTOPB;
            break;
    }
    const bool ctsFlow =
        (m_options & opOutputCTSFlow) != 0 || m_rtsControl == TRTSControl::rcHandshake;
    if (ctsFlow) {
        tio.c_cflag |= CRTSCTS;
    } else {
        tio.c_cflag &= ~CRTSCTS;
    }

    // brCustom takes m_customBaudRate, and a table entry without a B-constant takes its bps. For
    // example, br14400 leaves the B-speed alone here and is set to 14400 through termios2 below.
    int customRate = 0;
    if (m_baudRate == TBaudRate::brCustom) {
        customRate = m_customBaudRate;
    } else if (m_baudRate != TBaudRate::brDefault) {
        for (const RateEntry& entry : kRates) {
            if (entry.rate == m_baudRate) {
                if (entry.constant != 0) {
                    cfsetispeed(&tio, entry.constant);
                    cfsetospeed(&tio, entry.constant);
                } else {
                    customRate = entry.bps;
                }
            }
        }
    }
    // The termios2 speed is set after tcsetattr, so it is not overwritten by it.
    if (tcsetattr(m_fd, TCSANOW, &tio) != 0) {
        RaiseError(
            SystemError(QStringLiteral("Could not apply the settings of %1").arg(m_deviceName)));
    }
    if (customRate > 0) {
#ifdef __linux__
        termios2 tio2{};
        // If TCGETS2 itself fails, the speed stays as tcsetattr left it and no error is raised.
        if (ioctl(m_fd, TCGETS2, &tio2) == 0) {
            tio2.c_cflag = (tio2.c_cflag & ~CBAUD) | BOTHER;
            tio2.c_ispeed = static_cast<speed_t>(customRate);
            tio2.c_ospeed = static_cast<speed_t>(customRate);
            if (ioctl(m_fd, TCSETS2, &tio2) != 0) {
                RaiseError(SystemError(
                    QStringLiteral("%1 does not offer %2 baud").arg(m_deviceName).arg(customRate)));
            }
        }
#else
        RaiseError(QStringLiteral("%1 does not offer %2 baud").arg(m_deviceName).arg(customRate));
#endif
    }
}

// Results of these ioctls are ignored. RTS is driven here only for rcEnable and rcDisable; other
// modes leave the line as it is.
void TComPort::ApplyModemLines() {
    if (m_fd < 0) {
        return;
    }
    // Pseudo-terminals have no modem lines and refuse these calls: nothing to do then.
    int dtr = TIOCM_DTR;
    ioctl(m_fd, m_dtr ? TIOCMBIS : TIOCMBIC, &dtr);
    int rts = TIOCM_RTS;
    if (m_rtsControl == TRTSControl::rcEnable) {
        ioctl(m_fd, TIOCMBIS, &rts);
    } else if (m_rtsControl == TRTSControl::rcDisable) {
        ioctl(m_fd, TIOCMBIC, &rts);
    }
}

// Each setter takes effect at once while the port is open and raises as ApplyLineSettings does.
void TComPort::SetBaudRate(TBaudRate rate) {
    m_baudRate = rate;
    ApplyLineSettings();
}

void TComPort::SetDataBits(TDataBits bits) {
    m_dataBits = bits;
    ApplyLineSettings();
}

void TComPort::SetParity(TParity parity) {
    m_parity = parity;
    ApplyLineSettings();
}

void TComPort::SetStopBits(TStopBits bits) {
    m_stopBits = bits;
    ApplyLineSettings();
}

void TComPort::SetOptions(TComOptions options) {
    m_options = options;
    ApplyLineSettings();
}

// RTS control changes both the CRTSCTS flag and the RTS line, so both apply steps run.
void TComPort::SetRTSControl(TRTSControl control) {
    m_rtsControl = control;
    ApplyLineSettings();
    ApplyModemLines();
}

void TComPort::SetDTR(bool on) {
    m_dtr = on;
    ApplyModemLines();
}

// While a delay is due, the notifier is switched off; a level-triggered notifier would otherwise
// fire again and again for the bytes waiting in the port. The m_readLater timer then reads them.
void TComPort::OnReadable() {
    if (m_fd < 0) {
        return;
    }
    // Lines that come fast are read together, at most once each kReadBatchMs: a device at
    // 10 lines a second or at line rate wakes the program four times a second. The
    // bytes wait in the port's buffer meanwhile; a device under two lines a batch is read
    // at once.
    if (const auto delay = m_pacing.DelayAt(m_clock.elapsed()); delay > 0) {
        m_readNotifier->setEnabled(false);
        m_readLater->start(static_cast<int>(delay));
        return;
    }
    ReadAvailable();
}

void TComPort::ReadWaiting() {
    if (m_fd >= 0) {
        ReadAvailable();
    }
}

// Reads 4096-byte pieces until a short read or EAGAIN, counting CRs as line ends for the pacing.
// For example, 5000 waiting bytes give a 4096-byte read, then a short 904-byte read that marks the
// port drained. Returns false when nothing came or the device hung up.
bool TComPort::ReadAvailable() {
    char buffer[4096];
    bool gotData = false;
    int lines = 0;
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n > 0) {
            m_input.append(buffer, n);
            gotData = true;
            lines += static_cast<int>(std::count(buffer, buffer + n, '\r'));
            if (static_cast<std::size_t>(n) < sizeof buffer) {
                // A terminal gives all it holds: a short read leaves it empty, and a read
                // more would only say so.
                m_drained = true;
                break;
            }
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            m_drained = true;
            break;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // End of file or an I/O error: the device is gone (adapter unplugged, the other
        // end of a pseudo-terminal closed). Deliver what came before it first.
        if (gotData) {
            DeliverInput();
        }
        HangUp(n == 0 ? QStringLiteral("%1 was disconnected").arg(m_deviceName)
                      : SystemError(QStringLiteral("%1 was disconnected").arg(m_deviceName)));
        return false;
    }
    // The pacing learns when this read happened, whether it found bytes and how many lines came,
    // and uses that to decide the next delay.
    m_pacing.Read(m_clock.elapsed(), gotData, lines);
    if (gotData) {
        DeliverInput();
    }
    // m_drained holds only during this delivery: it tells ReadAnsiString, called from OnRxChar,
    // that the port was just found empty.
    m_drained = false;
    return gotData;
}

// An EAbort from the handler is dropped silently and any other std::exception is shown to the
// user; other exceptions pass on. The count given to the handler is the buffered size, although
// ReadAnsiString may return more.
void TComPort::DeliverInput() {
    if (!OnRxChar) {
        return;
    }
    try {
        OnRxChar(*this, static_cast<int>(m_input.size()));
    } catch (const EAbort&) {
    } catch (const std::exception& error) {
        // As the application's handler does with an error that reached the event loop.
        Ui().ShowException(QString::fromLocal8Bit(error.what()));
    }
}

// Close comes first, so the handlers see a closed port. RaiseError is called only so that OnError
// runs and can record the reason; its exception is caught here before OnHangUp is told.
void TComPort::HangUp(const QString& reason) {
    Close();
    try {
        RaiseError(reason);
    } catch (const std::exception&) {
        // Nobody called us to catch it: the owner learns of it through OnError and OnHangUp.
    }
    if (OnHangUp) {
        OnHangUp(*this);
    }
}

// Takes the buffered input, leaving m_input empty, then reads on until the port is empty, unless
// it was found empty in this same delivery. Raises when the port is closed.
QByteArray TComPort::ReadAnsiString() {
    CheckOpen();
    QByteArray bytes;
    bytes.swap(m_input);
    // Whatever arrived since the notifier fired belongs to this read too (unless the
    // port was found empty a moment ago, in the same delivery).
    char buffer[4096];
    for (bool drained = std::exchange(m_drained, false); !drained;) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n > 0) {
            bytes.append(buffer, n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // no more now; an end of file is seen by the notifier
        }
    }
    return bytes;
}

// When more than m_outputSize bytes are still queued after a flush, the method waits up to
// m_writeConstant ms for room. If none comes it raises a write timeout; otherwise it flushes
// again.
void TComPort::WriteByte(char byte) {
    CheckOpen();
    m_output.append(byte);
    FlushOutput();
    if (m_output.size() > m_outputSize) {
        // The device takes nothing: wait up to the write time-out, then give up.
        pollfd pfd{m_fd, POLLOUT, 0};
        if (::poll(&pfd, 1, m_writeConstant) <= 0) {
            RaiseError(QStringLiteral("Write timeout on %1").arg(m_deviceName));
        }
        FlushOutput();
    }
}

// Writes as much as the kernel takes; the rest waits for the write notifier. m_txPending lets the
// poll timer tell OnTxEmpty once the kernel queue is empty too.
void TComPort::FlushOutput() {
    while (!m_output.isEmpty() && m_fd >= 0) {
        const ssize_t n = ::write(m_fd, m_output.constData(), static_cast<size_t>(m_output.size()));
        if (n > 0) {
            m_output.remove(0, n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    m_txPending = true;
    if (m_writeNotifier != nullptr) {
        m_writeNotifier->setEnabled(!m_output.isEmpty());
    }
    // Starts the short interval unless the timer already runs at kTxPollMs or a shorter one.
    if (m_output.isEmpty() && (!m_pollTimer->isActive() || m_pollTimer->interval() > kTxPollMs)) {
        m_pollTimer->start(kTxPollMs);  // the end of a transmission is told soon
    }
}

void TComPort::OnWritable() {
    FlushOutput();
}

// Drops both the program's buffer and the bytes the kernel has not yet sent.
void TComPort::PurgeOutput() {
    CheckOpen();
    m_output.clear();
    tcflush(m_fd, TCOFLUSH);
    if (m_writeNotifier != nullptr) {
        m_writeNotifier->setEnabled(false);
    }
}

// All lines read false when the port is closed or TIOCMGET fails.
TModemStatus TComPort::GetModemStatus() {
    TModemStatus status;
    int lines = 0;
    if (m_fd >= 0 && ioctl(m_fd, TIOCMGET, &lines) == 0) {
        status.cts = (lines & TIOCM_CTS) != 0;
        status.dsr = (lines & TIOCM_DSR) != 0;
        status.ring = (lines & TIOCM_RI) != 0;
        status.rlsd = (lines & TIOCM_CD) != 0;
    }
    return status;
}

// OnTxEmpty fires once, when both buffers are empty or TIOCOUTQ is refused. Each modem line raises
// its own handler when it differs from the previous poll.
void TComPort::PollModemAndOutput() {
    if (m_fd < 0) {
        m_pollTimer->stop();
        return;
    }
    if (m_txPending && m_output.isEmpty()) {
        int queued = 0;
        if (ioctl(m_fd, TIOCOUTQ, &queued) != 0 || queued == 0) {
            m_txPending = false;
            if (OnTxEmpty) {
                OnTxEmpty(*this);
            }
        }
    }
    // m_fd is checked again because the OnTxEmpty handler may have closed the port.
    if (m_fd >= 0 && m_modemLinesReadable) {
        const TModemStatus now = GetModemStatus();
        const TModemStatus before = m_lastModem;
        m_lastModem = now;
        if (now.cts != before.cts && OnCTSChange)
            OnCTSChange(*this);
        if (now.dsr != before.dsr && OnDSRChange)
            OnDSRChange(*this);
        if (now.ring != before.ring && OnRing)
            OnRing(*this);
        if (now.rlsd != before.rlsd && OnRLSDChange)
            OnRLSDChange(*this);
    }
    // With nothing left to send, the timer falls back to the modem interval, or stops when no
    // modem lines can be read.
    if (m_fd >= 0 && !m_txPending) {
        if (!m_modemLinesReadable) {
            m_pollTimer->stop();
        } else if (m_pollTimer->interval() != kModemPollMs) {
            m_pollTimer->start(kModemPollMs);
        }
    }
}

}  // namespace harvel

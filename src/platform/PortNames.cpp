/*
 * Turns COM numbers into device paths on a system that has device nodes instead of COM ports. A
 * link named comN in the ports folder comes first; otherwise fixed blocks of tty nodes are used.
 * DevicePath does this lookup, and Describe builds on it. ByIdPathOf matches resolved paths
 * against the serial/by-id folder. Enumerate collects port numbers from the links and from the
 * nodes present into one sorted set. The three folders are fixed at construction, and the default
 * constructor passes the user's and the system's folders.
 */
#include "platform/PortNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <set>

#include "tools/ConfigFolder.h"

namespace harvel {
namespace {

struct Range {
    int firstCom;
    const char* node;
};
// Each range covers kRangeSize numbers from firstCom. For example, COM35 lies in the ttyUSB block
// and maps to ttyUSB2 (35 - 33).
constexpr Range kRanges[] = {{1, "ttyS"}, {33, "ttyUSB"}, {65, "ttyACM"}};
constexpr int kRangeSize = 32;

}  // namespace

PortNames::PortNames()
    : PortNames(UserConfigFolder() + QStringLiteral("/ports"), QStringLiteral("/dev"),
                QStringLiteral("/sys")) {}

PortNames::PortNames(QString portsFolder, QString devFolder, QString sysFolder)
    : m_ports(std::move(portsFolder)), m_dev(std::move(devFolder)), m_sys(std::move(sysFolder)) {}

QString PortNames::DevicePath(int comNumber) const {
    if (comNumber < 1) {
        return {};
    }
    const QString link = m_ports + QStringLiteral("/com%1").arg(comNumber);
    // A link whose target is gone still names the port the user meant.
    if (QFileInfo(link).exists() || QFileInfo(link).isSymLink()) {
        return link;
    }
    for (const Range& range : kRanges) {
        // The upper bound is exclusive, so COM64 is ttyUSB31 and COM65 starts the ACM block; COM97
        // and above match no range and give "".
        if (comNumber >= range.firstCom && comNumber < range.firstCom + kRangeSize) {
            return m_dev + u'/' + QLatin1String(range.node) +
                   QString::number(comNumber - range.firstCom);
        }
    }
    return {};
}

QString PortNames::Describe(int comNumber) const {
    const QString path = DevicePath(comNumber);
    const QFileInfo info(path);
    // isSymLink tests the link itself, so a link whose target is gone still reports that target.
    if (info.isSymLink()) {
        const QString target = info.symLinkTarget();
        return target.isEmpty() ? path : target;
    }
    return path;
}

QString PortNames::ByIdPathOf(const QString& devicePath) const {
    // canonicalFilePath resolves every link and is empty for a path that does not exist, so a
    // missing device has no by-id name.
    const QString device = QFileInfo(devicePath).canonicalFilePath();
    if (device.isEmpty()) {
        return {};
    }
    const QDir byId(m_dev + QStringLiteral("/serial/by-id"));
    for (const QFileInfo& entry :
         byId.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        // An entry qualifies when it resolves to the same device but is not that device path
        // itself.
        if (entry.canonicalFilePath() == device && entry.absoluteFilePath() != device) {
            return entry.absoluteFilePath();
        }
    }
    return {};
}

int PortNames::ComNumberOf(const QString& deviceName) {
    static const QRegularExpression pattern(QStringLiteral("^(?:\\\\\\\\\\.\\\\)?COM(\\d+)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const auto match = pattern.match(deviceName);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

QStringList PortNames::Enumerate() const {
    // The set sorts and drops duplicates: a link com5 and the node ttyS4 both yield 5 only once.
    std::set<int> numbers;
    static const QRegularExpression linkName(QStringLiteral("^com(\\d+)$"),
                                             QRegularExpression::CaseInsensitiveOption);
    const QFileInfoList links =
        QDir(m_ports).entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& link : links) {
        const auto match = linkName.match(link.fileName());
        // A link named com0 is skipped, since port numbers start at 1.
        if (match.hasMatch() && match.captured(1).toInt() > 0) {
            numbers.insert(match.captured(1).toInt());
        }
    }
    for (const Range& range : kRanges) {
        const bool needsUart = QLatin1String(range.node) == QLatin1String("ttyS");
        for (int i = 0; i < kRangeSize; ++i) {
            const QString node = QLatin1String(range.node) + QString::number(i);
            if (!QFileInfo::exists(m_dev + u'/' + node)) {
                continue;
            }
            if (needsUart) {
                // Most ttyS nodes exist without hardware; the driver's type says which have one.
                QFile type(m_sys + QStringLiteral("/class/tty/") + node + QStringLiteral("/type"));
                // A type file that cannot be read, or that reads as 0, counts as no UART, and that
                // node is left out.
                if (!type.open(QIODevice::ReadOnly) || type.readAll().trimmed().toInt() == 0) {
                    continue;
                }
            }
            numbers.insert(range.firstCom + i);
        }
    }
    QStringList names;
    for (const int n : numbers) {
        names << QStringLiteral("COM%1").arg(n);
    }
    return names;
}

}  // namespace harvel

/*
 * Presents the device monitor's lines as a read-only table with three columns. The model keeps no
 * copy of the lines: it stores only the monitor's generation and a row count, and data() reads
 * each line from the monitor when asked. Refresh resets the whole model whenever the generation
 * has moved. Retranslate forces such a reset, so the verdict texts are built again in the new
 * language.
 */
#include "ui/DeviceMonitorModel.h"

#include <QBrush>
#include <QColor>
#include <QDateTime>
#include <QFontDatabase>

#include "device/DeviceMonitor.h"
#include "tools/TimeText.h"
#include "translation/Tr.h"

namespace harvel {
namespace {

// A left-out line shows its reason, translated; a taken line shows the start number, the channel
// and the impulse time as local time text.
QString VerdictOf(const MonitorLine& line) {
    if (line.verdict != LineVerdict::Taken) {
        return Tr("left out: %1").arg(Tr(VerdictText(line.verdict)));
    }
    return Tr("taken: %1, channel %2, %3")
        .arg(line.impulse.StartNumber)
        .arg(line.impulse.Channel)
        .arg(QString::fromStdString(TimeValueToLocalText(line.impulse.Time, 4, 0)));
}

}  // namespace

DeviceMonitorModel::DeviceMonitorModel(const DeviceMonitor& monitor, QObject* parent)
    : QAbstractTableModel(parent), m_monitor(monitor) {}

void DeviceMonitorModel::Retranslate() {
    // This is the value the member starts with, so the next Refresh compares against it as for a
    // model that has never looked.
    m_generation = ~quint64{0};  // every verdict's words again
    Refresh();
    emit headerDataChanged(Qt::Horizontal, 0, kColumns - 1);
}

bool DeviceMonitorModel::Refresh() {
    if (m_generation == m_monitor.Generation()) {
        return false;
    }
    // A full reset rather than row inserts, so a change anywhere in the lines is covered; views
    // lose their selection on each reset.
    beginResetModel();
    m_generation = m_monitor.Generation();
    m_rows = static_cast<int>(m_monitor.Lines().size());
    endResetModel();
    return true;
}

int DeviceMonitorModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_rows;
}

int DeviceMonitorModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

QVariant DeviceMonitorModel::data(const QModelIndex& index, int role) const {
    const auto row = static_cast<std::size_t>(index.row());
    // Checked against the monitor's live size rather than m_rows, because the lines may have
    // changed since the last Refresh.
    if (!index.isValid() || row >= m_monitor.Lines().size()) {
        return {};
    }
    const MonitorLine& line = m_monitor.Lines()[row];
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        switch (index.column()) {
            case kReceived:
                // Milliseconds since the epoch, shown in local time, for example 12:30:12.345.
                return QDateTime::fromMSecsSinceEpoch(line.atMs).toString(
                    QStringLiteral("HH:mm:ss.zzz"));
            case kLine:
                return QString::fromLatin1(EscapeBytes(line.bytes));
            case kVerdict:
                return VerdictOf(line);
            default:
                return {};
        }
    }
    if (role == Qt::FontRole && index.column() == kLine) {
        return QFontDatabase::systemFont(QFontDatabase::FixedFont);
    }
    if (role == Qt::ForegroundRole && index.column() == kVerdict) {
        // Green for taken lines and dark red for every other verdict.
        return QBrush(line.verdict == LineVerdict::Taken ? QColor(0x1a, 0x7c, 0x1a)
                                                         : QColor(0xa0, 0x00, 0x00));
    }
    return {};
}

QVariant DeviceMonitorModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal) {
        return {};
    }
    switch (section) {
        case kReceived:
            return Tr("Received");
        case kLine:
            return Tr("As received");
        case kVerdict:
            return Tr("What became of it");
        default:
            return {};
    }
}

}  // namespace harvel

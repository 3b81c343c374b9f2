/*
 * Shows the station's monitor lines in a table, with a summary line above it, and polls only while
 * visible. A timer started in showEvent and stopped in hideEvent calls Refresh. Refresh rebuilds
 * the summary from the station's hint or the line counts, then lets the model reset if the
 * monitor's generation has moved. Two flags on the vertical scroll bar keep the view pinned to the
 * newest line until the user scrolls away.
 */
#include "ui/DeviceMonitorWindow.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include "device/DeviceMonitor.h"
#include "station/Station.h"
#include "translation/Tr.h"
#include "ui/DeviceMonitorModel.h"
#include "widgets/WarningColour.h"

namespace harvel {
namespace {

// A few looks a second are plenty for people, and cost nothing while hidden.
constexpr int kRefreshMs = 250;

}  // namespace

DeviceMonitorWindow::DeviceMonitorWindow(const Station& station, QWidget* parent)
    : QWidget(parent, Qt::Window),
      m_station(station),
      m_model(new DeviceMonitorModel(station.Monitor(), this)),
      m_view(new QTableView(this)),
      m_summary(new QLabel(this)),
      m_refresh(new QTimer(this)) {
    setObjectName(QStringLiteral("DeviceMonitor"));
    resize(760, 420);
    m_summary->setObjectName(QStringLiteral("MonitorSummary"));
    m_summary->setTextFormat(Qt::PlainText);
    m_summary->setWordWrap(true);
    m_view->setObjectName(QStringLiteral("MonitorLines"));
    m_view->setModel(m_model);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->verticalHeader()->hide();
    m_view->verticalHeader()->setDefaultSectionSize(m_view->fontMetrics().height() + 4);
    m_view->horizontalHeader()->setStretchLastSection(true);
    m_view->setColumnWidth(DeviceMonitorModel::kReceived, 100);
    m_view->setColumnWidth(DeviceMonitorModel::kLine, 330);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_summary);
    layout->addWidget(m_view, 1);
    m_refresh->setInterval(kRefreshMs);
    connect(m_refresh, &QTimer::timeout, this, &DeviceMonitorWindow::Refresh);
    QScrollBar* bar = m_view->verticalScrollBar();
    // The user's own scrolling decides following: the view follows when left at the bottom and
    // stops following anywhere else; the window's own jumps are ignored.
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
        if (!m_scrolling) {
            m_follow = value == bar->maximum();
        }
    });
    // New lines move the end: a window that follows goes with it.
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        if (m_follow) {
            // The flag keeps the valueChanged handler from judging following again during this
            // move made by the window itself.
            m_scrolling = true;
            bar->setValue(maximum);
            m_scrolling = false;
        }
    });
    // Sets the title and clears the summary; Refresh runs here only when the window is already
    // visible, and otherwise showEvent runs it.
    Retranslate();
}

DeviceMonitorWindow::~DeviceMonitorWindow() = default;

void DeviceMonitorWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();  // as a dialog closes: the monitor is looked at, then put away
        return;
    }
    QWidget::keyPressEvent(event);
}

void DeviceMonitorWindow::Refresh() {
    // A non-empty hint from the station replaces the counts and is shown in the warning style.
    const QString hint = Tr(m_station.NoValidLineHint());
    const std::size_t lines = m_station.Monitor().Lines().size();
    std::size_t taken = 0;
    for (const MonitorLine& line : m_station.Monitor().Lines()) {
        taken += line.verdict == LineVerdict::Taken ? 1 : 0;
    }
    QString summary = hint;
    if (summary.isEmpty()) {
        // For example, 12 lines with 9 taken read "The latest 12 lines: 9 taken, 3 left out."
        summary = lines == 0 ? Tr("Nothing received since the link was opened.")
                             : Tr("The latest %1 lines: %2 taken, %3 left out.")
                                   .arg(lines)
                                   .arg(taken)
                                   .arg(lines - taken);
    }
    // The text and style sheet are set only when the text changes, so the label is not touched
    // four times a second.
    if (m_summary->text() != summary) {
        m_summary->setText(summary);
        m_summary->setStyleSheet(hint.isEmpty() ? QString() : WarningStyleSheet());
    }
    (void)m_model->Refresh();
}

void DeviceMonitorWindow::Retranslate() {
    setWindowTitle(Tr("Device monitor"));
    m_model->Retranslate();
    // Cleared so that the next Refresh always sets the text and style again, even when the
    // translated summary reads the same.
    m_summary->clear();
    if (isVisible()) {
        Refresh();
    }
}

int DeviceMonitorWindow::RowCount() const {
    return m_model->rowCount();
}

QString DeviceMonitorWindow::RowText(int row) const {
    QStringList columns;
    for (int column = 0; column < DeviceMonitorModel::kColumns; ++column) {
        // Reads through the model's DisplayRole, so each row gives the same text the table shows.
        columns << m_model->data(m_model->index(row, column), Qt::DisplayRole).toString();
    }
    return columns.join(u'\t');
}

void DeviceMonitorWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Each opening jumps to the newest line again, wherever the user had scrolled before.
    m_follow = true;  // opened at the newest line
    Refresh();
    m_refresh->start();
}

void DeviceMonitorWindow::hideEvent(QHideEvent* event) {
    m_refresh->stop();
    QWidget::hideEvent(event);
}

}  // namespace harvel

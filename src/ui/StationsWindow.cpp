#include "ui/StationsWindow.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "race/ImpulsePlacement.h"
#include "share/StationsWatch.h"
#include "tools/Separators.h"
#include "translation/Tr.h"
#include "widgets/WarningColour.h"

namespace harvel {
namespace {

enum Column { kStation, kLink, kLast, kCount, kSeen, kColumns };

QString Ago(double seconds) {
    const qint64 whole = std::max<qint64>(0, static_cast<qint64>(seconds));
    if (whole < 120) {
        return Tr("%1 s ago").arg(whole);
    }
    return whole < 7200 ? Tr("%1 min ago").arg(whole / 60) : Tr("%1 h ago").arg(whole / 3600);
}

}  // namespace

StationsWindow::StationsWindow(QWidget* parent)
    : QWidget(parent, Qt::Window), m_list(new QTreeWidget(this)), m_problem(new QLabel(this)) {
    setObjectName(QStringLiteral("Stations"));
    resize(760, 300);
    m_list->setObjectName(QStringLiteral("StationsList"));
    m_list->setRootIsDecorated(false);
    m_list->setColumnCount(kColumns);
    m_list->header()->setStretchLastSection(true);
    m_list->setColumnWidth(kStation, 140);
    m_list->setColumnWidth(kLink, 100);
    m_list->setColumnWidth(kLast, 240);
    m_list->setColumnWidth(kCount, 110);
    m_problem->setObjectName(QStringLiteral("StationsProblem"));
    m_problem->setTextFormat(Qt::PlainText);
    m_problem->setWordWrap(true);
    m_problem->setStyleSheet(WarningStyleSheet());
    m_problem->hide();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_problem);
    layout->addWidget(m_list, 1);
    Retranslate();
}

StationsWindow::~StationsWindow() = default;

void StationsWindow::Retranslate() {
    setWindowTitle(Tr("Stations of the shared race"));
    m_list->setHeaderLabels(
        {Tr("Station"), Tr("Link"), Tr("Last impulse"), Tr("Impulses"), Tr("Last seen")});
}

void StationsWindow::SetConnection(const QString& connection) {
    if (connection == m_connection && m_watch) {
        return;
    }
    m_connection = connection;
    m_watch.reset();
    if (isVisible()) {
        showEvent(nullptr);
    }
}

void StationsWindow::showEvent(QShowEvent* event) {
    if (event != nullptr) {
        QWidget::showEvent(event);
    }
    if (!m_watch) {
        m_watch = std::make_unique<StationsWatch>(m_connection);
        connect(m_watch.get(), &StationsWatch::stationsRead, this, &StationsWindow::Show);
        connect(m_watch.get(), &StationsWatch::problem, this, &StationsWindow::ShowProblem);
        m_watch->Start();
    }
}

void StationsWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_watch.reset();  // nothing is asked of the server while nobody looks
}

void StationsWindow::Show(const std::vector<StationRow>& rows) {
    m_list->clear();
    const Separators separators = SystemSeparators();
    for (const StationRow& row : rows) {
        auto* item = new QTreeWidgetItem(m_list);
        if (row.installations > 1) {
            // Two computers under one name: their impulses mix under it.
            item->setText(kStation, Tr("%1 (%2 computers!)").arg(row.station).arg(row.installations));
            item->setForeground(kStation, QColor(0xc0, 0, 0));
        } else {
            item->setText(kStation, row.station);
        }
        item->setText(kLink, row.link);
        if (row.lastReceivedAt.isValid()) {
            item->setText(
                kLast,
                Tr("No. %1, channel %2, %3 (at %4)")
                    .arg(row.lastNumber)
                    .arg(row.lastChannel)
                    .arg(TableTimeText(row.lastDeviceTime, 4, separators))
                    .arg(row.lastReceivedAt.toLocalTime().toString(QStringLiteral("HH:mm:ss"))));
        } else {
            item->setText(kLast, Tr("none yet"));
        }
        item->setText(kCount, QLocale().toString(row.rows));
        item->setText(kSeen, Ago(row.secondsSinceSeen));
        if (row.secondsSinceSeen > 10) {
            item->setForeground(kSeen, QColor(0xc0, 0, 0));
        }
    }
}

void StationsWindow::ShowProblem(const QString& why) {
    m_problem->setText(why.isEmpty() ? QString() : Tr("The database cannot be read: %1").arg(why));
    m_problem->setVisible(!why.isEmpty());
}

int StationsWindow::RowCount() const {
    return m_list->topLevelItemCount();
}

QString StationsWindow::RowText(int row) const {
    QStringList columns;
    const QTreeWidgetItem* item = m_list->topLevelItem(row);
    for (int col = 0; item != nullptr && col < kColumns; ++col) {
        columns << item->text(col);
    }
    return columns.join(u'\t');
}

QString StationsWindow::ProblemText() const {
    return m_problem->text();
}

}  // namespace harvel

/*
 * Lists the shared race's stations in six columns, with the board's notice above the list and the
 * spread of the device clocks below it. While the window is shown, it asks the board to watch and
 * redraws once a second and at each change of the board; once hidden, it stops both. Show rewrites
 * the existing rows in place, adding or removing rows only at the end.
 */
#include "ui/StationsWindow.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "station/StationsBoard.h"
#include "translation/Tr.h"
#include "widgets/WarningColour.h"

namespace harvel {
namespace {

// The column order of the list. kColumns is the count and sizes the per-row arrays in Show.
enum Column { kStation, kClock, kLink, kCount, kLast, kSeen, kColumns };

}  // namespace

// With Qt::Window the widget is its own window, though the main window owns it.
StationsWindow::StationsWindow(StationsBoard& board, QWidget* parent)
    : QWidget(parent, Qt::Window),
      m_board(board),
      m_list(new QTreeWidget(this)),
      m_problem(new QLabel(this)),
      m_spread(new QLabel(this)),
      m_ticker(new QTimer(this)) {
    setObjectName(QStringLiteral("Stations"));
    resize(1120, 300);
    m_list->setObjectName(QStringLiteral("StationsList"));
    m_list->setRootIsDecorated(false);
    m_list->setColumnCount(kColumns);
    // The last column, Last seen, takes the room that is left.
    m_list->header()->setStretchLastSection(true);
    m_list->setColumnWidth(kStation, 110);
    m_list->setColumnWidth(kClock, 150);
    m_list->setColumnWidth(kLink, 80);
    m_list->setColumnWidth(kCount, 70);
    m_list->setColumnWidth(kLast, 380);
    for (QLabel* label : {m_problem, m_spread}) {
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        // Both labels start hidden; Show shows each one only when it has text.
        label->hide();
    }
    m_problem->setObjectName(QStringLiteral("StationsProblem"));
    m_problem->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    m_spread->setObjectName(QStringLiteral("StationsSpread"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_problem);
    layout->addWidget(m_list, 1);
    layout->addWidget(m_spread);
    // The ticker runs only while the window is shown; the show and hide events start and stop it.
    m_ticker->setInterval(1000);
    connect(m_ticker, &QTimer::timeout, this, &StationsWindow::Show);
    // A change that comes while the window is hidden is dropped, because the next show redraws
    // anyway.
    connect(&m_board, &StationsBoard::changed, this, [this] {
        if (isVisible()) {
            Show();
        }
    });
    Retranslate();
}

// Watching is also turned off for a window destroyed while it is still shown.
StationsWindow::~StationsWindow() {
    m_board.Watch(false);
}

void StationsWindow::Retranslate() {
    setWindowTitle(Tr("Stations of the shared race"));
    m_list->setHeaderLabels({Tr("Station"), Tr("Device clock"), Tr("Link"), Tr("Impulses"),
                             Tr("Last impulse"), Tr("Last seen")});
    Show();
}

// The board watches before the first redraw, and that redraw comes at once rather than after a
// second.
void StationsWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_board.Watch(true);
    m_ticker->start();
    Show();
}

void StationsWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_ticker->stop();
    m_board.Watch(false);
}

// Escape alone closes the window. With a modifier, like every other key, it goes to QWidget.
void StationsWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

// The board is read once per call, with a single time for all lines and the spread, so every age
// counts from the same moment.
void StationsWindow::Show() {
    const auto now = std::chrono::steady_clock::now();
    const QString notice = m_board.Notice();
    m_problem->setText(notice);
    m_problem->setToolTip(m_board.Problem());
    // The notice takes the warning style only once the board is set up. Before that, it stands
    // plain over a hidden list.
    m_problem->setStyleSheet(m_board.SetUp() ? WarningStyleSheet() : QString());
    m_problem->setVisible(!notice.isEmpty());
    m_list->setVisible(m_board.SetUp());

    const std::vector<StationsBoard::Line> lines = m_board.Lines(now);
    // Rows are matched by position: extra rows are removed from the end, and missing ones are
    // added at the end.
    while (m_list->topLevelItemCount() > static_cast<int>(lines.size())) {
        delete m_list->takeTopLevelItem(m_list->topLevelItemCount() - 1);
    }
    while (m_list->topLevelItemCount() < static_cast<int>(lines.size())) {
        new QTreeWidgetItem(m_list);
    }
    // The same items worded again: a selection and the scroll stay where the user put them.
    for (int row = 0; row < static_cast<int>(lines.size()); ++row) {
        const StationsBoard::Line& line = lines[row];
        QTreeWidgetItem* item = m_list->topLevelItem(row);
        const QString texts[kColumns] = {line.station,  line.clock,  line.link,
                                         line.impulses, line.newest, line.seen};
        // Only the station, clock and seen columns can warn. The others get the default brush,
        // which also clears a warning left on a reused row.
        const bool warns[kColumns] = {line.stationWarns, line.clockWarns, false, false, false,
                                      line.seenWarns};
        for (int col = 0; col < kColumns; ++col) {
            item->setText(col, texts[col]);
            item->setForeground(col, warns[col] ? QBrush(WarningColour()) : QBrush());
        }
        item->setToolTip(kClock, line.clockDetail);
    }

    const StationsBoard::Spread spread = m_board.DeviceSpread(now);
    m_spread->setText(spread.text);
    m_spread->setStyleSheet(spread.warns ? WarningStyleSheet() : QString());
    m_spread->setVisible(!spread.text.isEmpty());
}

int StationsWindow::RowCount() const {
    return m_list->topLevelItemCount();
}

// A row out of range has no item and gives an empty string; otherwise the six texts are joined by
// tabs.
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

QString StationsWindow::SpreadText() const {
    return m_spread->text();
}

}  // namespace harvel

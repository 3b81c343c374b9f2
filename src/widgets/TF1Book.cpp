/*
 * Shows one sheet of a Workbook in a table view through a SheetModel, with an edit bar above and
 * sheet tabs below, and keeps all three in step through the workbook's signals. Selecting a sheet
 * only records it in m_sheet and queues SyncShownSheet for after the current event, so the model,
 * tabs, cursor and edit bar switch together once. Each sheet keeps its own 1-based cursor cell in
 * m_activeCells, while the view and model work 0-based. NoteNewest marks incoming cells, fades
 * them with one single-shot timer, and asks for a scroll that FollowNewest makes when the window's
 * next frame is about to paint.
 */
#include "widgets/TF1Book.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QTabBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

#include "widgets/GridDelegate.h"
#include "widgets/QuietScrollBar.h"
#include "widgets/SheetModel.h"
#include "workbook/Workbook.h"

namespace harvel {

// Passing nullptr makes the grid create its own Workbook, parented to this widget.
TF1Book::TF1Book(QWidget* parent) : TF1Book(nullptr, parent) {}

// m_book must be set before m_model, which takes it; members initialise in declaration order, and
// m_book is declared first.
TF1Book::TF1Book(Workbook* book, QWidget* parent)
    : QWidget(parent),
      m_book(book != nullptr ? book : new Workbook(this)),
      m_model(new SheetModel(m_book, this)),
      m_editBar(new QLineEdit(this)),
      m_view(new QTableView(this)),
      m_tabs(new QTabBar(this)),
      m_markTimer(new QTimer(this)),
      m_followLater(new QTimer(this)) {
    m_editBar->setObjectName(QStringLiteral("EditBar"));
    m_view->setObjectName(QStringLiteral("GridView"));
    m_tabs->setObjectName(QStringLiteral("SheetTabs"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_editBar);
    layout->addWidget(m_view, 1);
    layout->addWidget(m_tabs);
    // The bar starts hidden; ShowEditBar shows it. UpdateEditBar keeps its text current either
    // way.
    m_editBar->hide();

    m_view->setVerticalScrollBar(new QuietScrollBar(Qt::Vertical, m_view));
    m_view->setModel(m_model);
    new GridDelegate(m_view);  // the view's delegate, which also draws its grid lines
    // Fixed section sizes keep 65536 rows as cheap as 10.
    m_view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // By pixels: the newest row brought into view is shown whole, not cut at the bottom.
    m_view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Rows are the font height plus 4 pixels, e.g. a 16-pixel font gives 20-pixel rows.
    // FollowNewest divides the viewport height by this default size to count the rows in view.
    m_view->verticalHeader()->setDefaultSectionSize(m_view->fontMetrics().height() + 4);
    m_view->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // Contiguous selection is what SelectedBlock reduces to a single bounding rectangle for copy,
    // cut and paste.
    m_view->setSelectionMode(QAbstractItemView::ContiguousSelection);
    // AnyKeyPressed lets typing start an edit of the current cell.
    m_view->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                            QAbstractItemView::AnyKeyPressed);
    m_tabs->setShape(QTabBar::RoundedSouth);
    m_tabs->setExpanding(false);

    // A replaced set of sheets starts again at the first sheet.
    connect(m_book, &Workbook::sheetsReplaced, this, [this] { m_sheet = 1; });
    connect(m_book, &Workbook::sheetsChanged, this, [this] {
        // Clamps the selection when sheets were removed, e.g. sheet 5 of a workbook now holding 3
        // becomes sheet 3. The tabs are rebuilt at once, but the model switches only when the
        // queued sync runs.
        m_sheet = std::min(m_sheet, m_book->NumSheets());
        RebuildTabs();
        ScheduleSync();
        ApplyColumnWidths();
    });
    connect(m_book, &Workbook::widthChanged, this, [this](int sheet, int col) {
        // Width changes on other sheets need no work here: SyncShownSheet reapplies every width
        // when that sheet is shown.
        if (sheet == m_model->ShownSheet()) {
            ApplyColumnWidth(col);
        }
    });
    connect(m_book, &Workbook::cellChanged, this, [this](int sheet, int row, int col) {
        // ActiveCellOf returns (col, row), so the point is built column first.
        if (sheet == m_model->ShownSheet() && ActiveCellOf(sheet) == QPoint(col, row)) {
            UpdateEditBar();
        }
    });
    connect(m_tabs, &QTabBar::currentChanged, this, [this](int index) {
        // m_updatingTabs is set while this class moves the tab itself, so only a user's click
        // reaches SetSheet. Index -1 comes from an empty tab bar. A click syncs at once instead of
        // waiting for the next event.
        if (!m_updatingTabs && index >= 0) {
            SetSheet(index + 1);
            SyncShownSheet();
        }
    });
    connect(m_view->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                // Stored under the shown sheet, not m_sheet, because the two differ until a queued
                // sync has run. The view's 0-based index becomes a 1-based (col, row).
                if (current.isValid()) {
                    m_activeCells[m_model->ShownSheet()] =
                        QPoint(current.column() + 1, current.row() + 1);
                    UpdateEditBar();
                }
            });
    connect(m_editBar, &QLineEdit::returnPressed, this, &TF1Book::CommitEditBar);
    m_markTimer->setSingleShot(true);
    m_markTimer->setInterval(kMarkMs);
    // Fires once, kMarkMs after it is started; FadeMark decides whether the marks really go.
    connect(m_markTimer, &QTimer::timeout, this, &TF1Book::FadeMark);
    m_followLater->setSingleShot(true);
    connect(m_followLater, &QTimer::timeout, this, &TF1Book::RequestFollow);
    // A user who scrolls away stays where they are; back at the newest row, it follows.
    connect(m_view->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (!m_scrolling) {
            m_following = NewestRowVisible();
        }
    });
    // SubmitModelCache is the hint an editor closed by Enter gives; an editor closed with Escape
    // leaves the cursor where it is.
    connect(m_view->itemDelegate(), &QAbstractItemDelegate::closeEditor, this,
            [this](QWidget*, QAbstractItemDelegate::EndEditHint hint) {
                if (hint == QAbstractItemDelegate::SubmitModelCache) {
                    MoveDown();
                }
            });
    // The filter catches Enter when no editor is open, and key releases for KeyUp.
    m_view->installEventFilter(this);

    // Done once here for the initial workbook; later changes arrive through sheetsChanged.
    RebuildTabs();
    ApplyColumnWidths();
}

TF1Book::~TF1Book() = default;

// Watches two objects: the top-level window, for the follow request, and the view, for keys.
bool TF1Book::eventFilter(QObject* watched, QEvent* event) {
    // The UpdateRequest that RequestFollow posted, or any earlier one, runs the pending follow
    // once. The event is not consumed, so the frame still paints, now with the scroll in it.
    if (watched == m_framedWindow && event->type() == QEvent::UpdateRequest && m_followPending) {
        // The frame is about to be painted: the scroll goes into it.
        m_followPending = false;
        FollowNewest();
    }
    if (watched == m_view) {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            // An Enter that an open editor let through is the editor's: closing it moves on.
            if ((key == Qt::Key_Return || key == Qt::Key_Enter) &&
                QApplication::focusWidget() == m_view) {
                MoveDown();
                return true;
            }
        } else if (event->type() == QEvent::KeyRelease) {
            const auto* keyEvent = static_cast<QKeyEvent*>(event);
            // Auto-repeat releases are skipped, so a held key gives a single KeyUp.
            if (!keyEvent->isAutoRepeat()) {
                emit KeyUp(keyEvent->key(), keyEvent->modifiers());
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TF1Book::MoveDown() {
    const QModelIndex current = m_view->currentIndex();
    // On the last row the cursor stays put.
    if (current.isValid() && current.row() + 1 < m_model->rowCount()) {
        m_view->setCurrentIndex(m_model->index(current.row() + 1, current.column()));
    }
}

void TF1Book::ScheduleSync() {
    // Many SetSheet calls within one event queue a single sync; the zero-delay timer runs it after
    // the current event.
    if (m_syncPending) {
        return;
    }
    m_syncPending = true;
    QTimer::singleShot(0, this, &TF1Book::SyncShownSheet);
}

void TF1Book::SetSheet(int sheet) {
    // Sheets are 1-based; asking for one outside the workbook throws GridError.
    if (sheet < 1 || sheet > m_book->NumSheets()) {
        throw GridError("Sheet outside the workbook");
    }
    if (sheet != m_sheet) {
        m_sheet = sheet;
        ScheduleSync();
    }
}

void TF1Book::SyncShownSheet() {
    // A direct call clears the flag. A sync already queued still runs later, finds the state
    // matching and returns early.
    m_syncPending = false;
    const int selected = m_sheet;
    // For example, SetSheet(2) then SetSheet(1) within one event while sheet 1 is shown: the
    // queued sync finds sheet 1 shown and tab 0 current, and leaves the view alone.
    if (selected == m_model->ShownSheet() && m_tabs->currentIndex() == selected - 1) {
        return;  // selected and restored within one event: nothing to redraw
    }
    // Widths are reapplied only when the shown sheet really changes.
    if (selected != m_model->ShownSheet()) {
        m_model->SetShownSheet(selected);
        ApplyColumnWidths();
    }
    m_updatingTabs = true;
    m_tabs->setCurrentIndex(selected - 1);
    m_updatingTabs = false;
    const QPoint active = ActiveCellOf(selected);
    // Restores the cursor remembered for that sheet, (1, 1) if none, converted to 0-based.
    m_view->setCurrentIndex(m_model->index(active.y() - 1, active.x() - 1));
    UpdateEditBar();
}

void TF1Book::RebuildTabs() {
    // Removes surplus tabs from the end, then renames the existing tabs or appends missing ones.
    // The current tab is set to the shown sheet, not m_sheet, because the model switches only at
    // the sync.
    m_updatingTabs = true;
    while (m_tabs->count() > m_book->NumSheets()) {
        m_tabs->removeTab(m_tabs->count() - 1);
    }
    for (int sheet = 1; sheet <= m_book->NumSheets(); ++sheet) {
        if (sheet > m_tabs->count()) {
            m_tabs->addTab(m_book->SheetName(sheet));
        } else {
            m_tabs->setTabText(sheet - 1, m_book->SheetName(sheet));
        }
    }
    m_tabs->setCurrentIndex(m_model->ShownSheet() - 1);
    m_updatingTabs = false;
}

void TF1Book::ApplyColumnWidth(int col) {
    // Width unit: 1/256 of the width of a digit in the grid's font.
    const int digit = m_view->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    // Integer arithmetic. For example, width 2560 with a 7-pixel digit gives 2560 * 7 / 256 + 6 =
    // 76 pixels. The workbook's columns are 1-based, the view's 0-based.
    const int pixels = m_book->WidthAt(m_model->ShownSheet(), col) * digit / 256 + 6;
    m_view->setColumnWidth(col - 1, pixels);
}

void TF1Book::ApplyColumnWidths() {
    // After sheets are removed, the shown sheet can lie past the workbook until the queued sync
    // runs; no widths are applied then.
    if (m_model->ShownSheet() > m_book->NumSheets()) {
        return;
    }
    for (int col = 1; col <= Workbook::kMaxCol; ++col) {
        ApplyColumnWidth(col);
    }
}

void TF1Book::GetActiveCell(int& row, int& col) const {
    row = Row();
    col = Col();
}

QPoint TF1Book::ActiveCellOf(int sheet) const {
    // A lookup that inserts nothing, so reading a sheet's cursor never creates an entry.
    const auto it = m_activeCells.find(sheet);
    return it != m_activeCells.end() ? it->second : QPoint(1, 1);
}

int TF1Book::Row() const {
    // Row and Col report the selected sheet (m_sheet), which may not be shown yet.
    return ActiveCellOf(m_sheet).y();
}

int TF1Book::Col() const {
    return ActiveCellOf(m_sheet).x();
}

void TF1Book::SetActiveCell(int row, int col) {
    // Bounds are 1-based and inclusive; anything outside throws GridError before any state
    // changes.
    if (row < 1 || row > Workbook::kMaxRow || col < 1 || col > Workbook::kMaxCol) {
        throw GridError("Active cell outside the sheet");
    }
    m_activeCells[m_sheet] = QPoint(col, row);
    // The cursor of a sheet that is not shown yet is only stored; SyncShownSheet moves the view to
    // it later.
    if (m_sheet == m_model->ShownSheet()) {
        m_view->setCurrentIndex(m_model->index(row - 1, col - 1));
    }
    UpdateEditBar();
}

void TF1Book::ShowActiveCell() {
    // Scrolls only when the selected sheet is the one shown.
    if (m_sheet == m_model->ShownSheet()) {
        m_view->scrollTo(m_model->index(Row() - 1, Col() - 1));
    }
}

void TF1Book::ShowEditBar(bool show) {
    m_editBar->setVisible(show);
}

bool TF1Book::EditBarShown() const {
    // isHidden reports the bar's own setting, even while the window holding it is not shown, where
    // isVisible would be false.
    return !m_editBar->isHidden();
}

void TF1Book::UpdateEditBar() {
    const int sheet = m_model->ShownSheet();
    // Same guard as ApplyColumnWidths: the shown sheet may have gone until the sync.
    if (sheet > m_book->NumSheets()) {
        return;
    }
    const QPoint active = ActiveCellOf(sheet);
    m_editBar->setText(m_book->EntryAt(sheet, active.y(), active.x()));
}

void TF1Book::CommitEditBar() {
    const int sheet = m_model->ShownSheet();
    const QPoint active = ActiveCellOf(sheet);
    // Writes to the shown sheet's cursor cell; the workbook's cellChanged then refreshes the bar.
    // Focus returns to the grid.
    m_book->SetTextAt(sheet, active.y(), active.x(), m_editBar->text());
    m_view->setFocus();
}

TF1Book::Block TF1Book::SelectedBlock() const {
    // By its ranges: a whole sheet is one range, not 16 million indexes.
    const QItemSelection selected = m_view->selectionModel()->selection();
    const QModelIndex current = m_view->currentIndex();
    Block block;
    // With no selection, the block is the current cell, or (1, 1) when there is none.
    if (selected.isEmpty()) {
        block.top = block.bottom = current.isValid() ? current.row() + 1 : 1;
        block.left = block.right = current.isValid() ? current.column() + 1 : 1;
        return block;
    }
    // The block is the bounding box of all ranges, made 1-based. For example, ranges over rows 0-2
    // and 5-6 give top 1 and bottom 7.
    block.top = block.left = std::numeric_limits<int>::max();
    block.bottom = block.right = 0;
    for (const QItemSelectionRange& range : selected) {
        block.top = std::min(block.top, range.top() + 1);
        block.bottom = std::max(block.bottom, range.bottom() + 1);
        block.left = std::min(block.left, range.left() + 1);
        block.right = std::max(block.right, range.right() + 1);
    }
    return block;
}

void TF1Book::EditCopy() {
    const Block block = SelectedBlock();
    QApplication::clipboard()->setText(
        m_book->BlockText(m_model->ShownSheet(), block.top, block.left, block.bottom, block.right));
}

void TF1Book::EditCut() {
    // Copies first, so the clipboard holds the text before the cells are cleared.
    EditCopy();
    const Block block = SelectedBlock();
    // One clear of the block on its sheet: a whole sheet in one step, one repaint.
    m_book->ClearAt(m_model->ShownSheet(), block.top, block.left, block.bottom, block.right);
}

void TF1Book::NoteNewest(int sheet, int row, int col) {
    // Each impulse restarts m_lastMark, but the timer is started only when idle; FadeMark then
    // waits out the remainder.
    m_model->Mark(sheet, row, col);
    // The mark fades a few seconds after the last impulse; a timer started again at every
    // impulse would cost more than the impulse.
    m_lastMark.start();
    if (!m_markTimer->isActive()) {
        m_markTimer->start();
    }
    // The newest row is kept for every sheet, even one not shown, so following picks it up when
    // that sheet is shown.
    m_newestRow[sheet] = row;
    if (sheet == m_model->ShownSheet() && m_following) {
        RequestFollow();
    }
}

void TF1Book::FadeMark() {
    // For example, the timer fires 4000 ms after it was started, but the last impulse came 1500 ms
    // ago: 2500 ms remain, so it is started again for 2500 ms.
    const qint64 left = kMarkMs - m_lastMark.elapsed();
    if (left > 0) {
        m_markTimer->start(static_cast<int>(left));
        return;
    }
    // start(int) changed the interval, so it is set back for the next argument-less start().
    m_markTimer->setInterval(kMarkMs);
    m_model->ClearMarks();
}

void TF1Book::RequestFollow() {
    // A follow is already posted or postponed, or the newest row is wholly in view: nothing more
    // to ask for.
    if (m_followPending || m_followLater->isActive() ||
        RowWhollyInView(m_newestRow[m_model->ShownSheet()] - 1)) {
        return;  // one scroll a frame; none while the row is in sight
    }
    // While streaming, jumps come at most every kStreamFollowMs. A jump 200 ms ago postpones this
    // one by 300 ms, through m_followLater, which calls RequestFollow again.
    if (m_streaming && m_lastJump.isValid() && m_lastJump.elapsed() < kStreamFollowMs) {
        m_followLater->start(static_cast<int>(kStreamFollowMs - m_lastJump.elapsed()));
        return;
    }
    // The window can change if the grid is reparented, so the filter moves to the new window. The
    // QPointer clears itself if the old window is destroyed.
    QWidget* frame = window();
    if (frame != m_framedWindow) {
        if (m_framedWindow != nullptr) {
            m_framedWindow->removeEventFilter(this);
        }
        m_framedWindow = frame;
        frame->installEventFilter(this);
    }
    // Cleared by eventFilter when the frame arrives, so a frame runs at most one follow.
    m_followPending = true;
    // The row may be out of sight, where its own repaint asks for no frame.
    QCoreApplication::postEvent(frame, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
}

bool TF1Book::NewestRowVisible() const {
    // A sheet with no newest row counts as visible, so following stays on.
    const auto newest = m_newestRow.find(m_model->ShownSheet());
    if (newest == m_newestRow.end()) {
        return true;
    }
    // rowAt gives -1 past the rows, so when the viewport bottom lies below the last row, any row
    // from the first one shown on counts. A partly shown row counts here, unlike in
    // RowWhollyInView.
    const int first = m_view->rowAt(0);
    const int last = m_view->rowAt(m_view->viewport()->height() - 1);
    const int row = newest->second - 1;
    return first >= 0 && row >= first && (last < 0 || row <= last);
}

bool TF1Book::RowWhollyInView(int row) const {
    // A row above the top has a negative position and fails; one that runs past the bottom edge
    // fails too.
    const int y = m_view->rowViewportPosition(row);
    return y >= 0 && y + m_view->rowHeight(row) <= m_view->viewport()->height();
}

void TF1Book::FollowNewest() {
    const auto newest = m_newestRow.find(m_model->ShownSheet());
    // Not while a cell is edited, nor once the user has scrolled away from the newest row.
    const QWidget* focus = QApplication::focusWidget();
    // An open cell editor is a child of the viewport.
    const bool editing = focus != nullptr && m_view->viewport()->isAncestorOf(focus);
    if (newest == m_newestRow.end() || !m_following || editing) {
        return;
    }
    // A row already in view needs no scroll. One below it brings a jump that puts it two
    // fifths down the view, the rest free for the rows to come: a scroll (and the repaint
    // of the whole view) every so many rows, not one a row.
    const int row = newest->second - 1;
    if (RowWhollyInView(row)) {
        return;
    }
    // Keeps the column at the left edge, so following does not scroll sideways.
    const int column = std::max(0, m_view->columnAt(0));
    const int rowHeight = std::max(1, m_view->verticalHeader()->defaultSectionSize());
    // For example, a 400-pixel viewport with 20-pixel rows shows 20 rows; newest row 100 gives top
    // 100 - 8 = 92.
    const int shown = std::max(1, m_view->viewport()->height() / rowHeight);
    const int top = std::max(0, row - (shown * 2) / 5);
    // Streaming means this jump moved a whole page or more, e.g. from top 60 to 92 with 20 rows
    // shown. RequestFollow then spaces the next jumps.
    m_streaming = top - m_view->rowAt(0) >= shown;
    m_lastJump.start();
    // m_scrolling stops the scroll bar handler from treating these scrolls as the user's.
    m_scrolling = true;
    m_view->scrollTo(m_model->index(top, column), QAbstractItemView::PositionAtTop);
    // Scrolls again only if the row is still not in view after the top was placed.
    m_view->scrollTo(m_model->index(row, column), QAbstractItemView::EnsureVisible);
    m_scrolling = false;
}

void TF1Book::EditPaste() {
    // An empty clipboard pastes nothing.
    QString text = QApplication::clipboard()->text();
    if (text.isEmpty()) {
        return;
    }
    // CRLF line ends become LF, and a final newline is dropped so that no empty row is pasted. For
    // example, "a\tb\nc\n" puts a and b on the block's top row and c below a.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    if (text.endsWith(u'\n')) {
        text.chop(1);
    }
    // Pasting starts at the block's top-left cell, whatever size the block has.
    const Block block = SelectedBlock();
    const int sheet = m_model->ShownSheet();
    const QStringList lines = text.split(u'\n');
    // What would fall outside the sheet is left out rather than wrapped elsewhere.
    for (qsizetype r = 0; r < lines.size() && block.top + r <= Workbook::kMaxRow; ++r) {
        const QStringList cells = lines[r].split(u'\t');
        for (qsizetype c = 0; c < cells.size() && block.left + c <= Workbook::kMaxCol; ++c) {
            const int row = block.top + static_cast<int>(r);
            const int col = block.left + static_cast<int>(c);
            // Unchanged cells are not written, sparing the workbook the write and its signals.
            if (m_book->EntryAt(sheet, row, col) != cells[c]) {
                m_book->SetTextAt(sheet, row, col, cells[c]);
            }
        }
    }
}

void TF1Book::ClearClipboard() {
    QApplication::clipboard()->clear();
}

}  // namespace harvel

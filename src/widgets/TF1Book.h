#pragma once

#include <QElapsedTimer>
#include <QPoint>
#include <QPointer>
#include <QWidget>
#include <map>

class QLineEdit;
class QTabBar;
class QTableView;
class QTimer;

namespace harvel {

class SheetModel;
class Workbook;

// The grid widget: the edit bar, one table view over the selected sheet, and sheet tabs.
// The data live in the Workbook; which sheet is selected is the grid's own. The view
// follows the selected sheet after the current event has run, so work that selects a
// sheet and goes back does not redraw it.
class TF1Book : public QWidget {
    Q_OBJECT

public:
    // A grid over a workbook of its own.
    explicit TF1Book(QWidget* parent = nullptr);
    // A grid that shows `book`, which stays its owner's.
    explicit TF1Book(Workbook* book, QWidget* parent = nullptr);
    ~TF1Book() override;

    [[nodiscard]] Workbook& Book() { return *m_book; }
    [[nodiscard]] const Workbook& Book() const { return *m_book; }
    [[nodiscard]] QTableView* View() const { return m_view; }
    [[nodiscard]] SheetModel* Model() const { return m_model; }

    // The selected sheet (the one shown, and the one the cursor calls address).
    [[nodiscard]] int Sheet() const { return m_sheet; }
    void SetSheet(int sheet);

    // The cursor cell of the selected sheet.
    void GetActiveCell(int& row, int& col) const;
    [[nodiscard]] int Row() const;
    [[nodiscard]] int Col() const;
    void SetActiveCell(int row, int col);
    void ShowActiveCell();

    void ShowEditBar(bool show);
    [[nodiscard]] bool EditBarShown() const;

    // Clipboard work on the selection, as tab-separated lines.
    void EditCopy();
    void EditCut();
    void EditPaste();
    void ClearClipboard();

    // Character sets are a Windows font property; Qt fonts cover Unicode, so nothing to do.
    void DefaultFontCharSet(int /*charSet*/) {}

    // Makes the view show the selected sheet now instead of after the current event.
    void SyncShownSheet();

    // An impulse was just placed at (row, col) of `sheet`: the cell is marked for a few
    // seconds and the view keeps the newest row in sight, unless the user has scrolled
    // away from it (until they come back) or is editing a cell. The cursor stays.
    void NoteNewest(int sheet, int row, int col);
    [[nodiscard]] bool Following() const { return m_following; }
    static constexpr int kMarkMs = 4000;
    // While rows stream past faster than a page a frame, the view jumps at most this often:
    // every jump repaints the whole view, and rows that fly by are not read anyway.
    static constexpr int kStreamFollowMs = 500;

signals:
    // A key released in the grid, after the grid has acted on it.
    void KeyUp(int key, Qt::KeyboardModifiers modifiers);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Enter takes the cursor one row down, as in a spreadsheet.
    void MoveDown();
    struct Block {
        int top = 1, left = 1, bottom = 1, right = 1;
    };
    [[nodiscard]] Block SelectedBlock() const;
    // (col, row) of the sheet's cursor cell, (1, 1) until one is set.
    [[nodiscard]] QPoint ActiveCellOf(int sheet) const;
    void ApplyColumnWidths();
    void ApplyColumnWidth(int col);
    void UpdateEditBar();
    void CommitEditBar();
    void RebuildTabs();
    void ScheduleSync();
    void FollowNewest();
    [[nodiscard]] bool NewestRowVisible() const;
    [[nodiscard]] bool RowWhollyInView(int row) const;  // 0-based
    // Asks the window for a frame; the follow scrolls at its start, so it wakes nothing else.
    void RequestFollow();
    void FadeMark();

    Workbook* m_book;
    int m_sheet = 1;
    SheetModel* m_model;
    QLineEdit* m_editBar;
    QTableView* m_view;
    QTabBar* m_tabs;
    std::map<int, QPoint> m_activeCells;  // sheet -> (col, row), 1-based
    bool m_syncPending = false;
    bool m_updatingTabs = false;
    QTimer* m_markTimer;
    QTimer* m_followLater;  // the next follow while rows stream
    QElapsedTimer m_lastJump;
    bool m_streaming = false;  // the last jump went past a whole page
    QElapsedTimer m_lastMark;
    QPointer<QWidget> m_framedWindow;  // the window whose frames the follow waits for
    bool m_followPending = false;
    std::map<int, int> m_newestRow;  // sheet -> row
    bool m_following = true;
    bool m_scrolling = false;
};

}  // namespace harvel

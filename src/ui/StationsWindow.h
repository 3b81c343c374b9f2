#pragma once

#include <QWidget>

class QLabel;
class QTimer;
class QTreeWidget;

namespace harvel {

class StationsBoard;

// Options › Stations: the station's board of the shared race, shown while the window is
// open and worded again every second (the ages count on) and at a new language.
class StationsWindow : public QWidget {
    Q_OBJECT

public:
    explicit StationsWindow(StationsBoard& board, QWidget* parent = nullptr);
    ~StationsWindow() override;

    void Retranslate();
    [[nodiscard]] int RowCount() const;
    [[nodiscard]] QString RowText(int row) const;  // the columns, tab-separated
    [[nodiscard]] QString ProblemText() const;
    [[nodiscard]] QString SpreadText() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Show();

    StationsBoard& m_board;
    QTreeWidget* m_list;
    QLabel* m_problem;
    QLabel* m_spread;
    QTimer* m_ticker;
};

}  // namespace harvel

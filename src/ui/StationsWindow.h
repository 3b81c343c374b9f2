#pragma once

#include <QWidget>
#include <memory>
#include <vector>

#include "share/ShareDatabase.h"

class QLabel;
class QTreeWidget;

namespace harvel {

class StationsWatch;

// Options › Stations: every station of the shared race with its newest impulse, its
// count and how long ago it last spoke, live while the window is shown.
class StationsWindow : public QWidget {
    Q_OBJECT

public:
    explicit StationsWindow(QWidget* parent = nullptr);
    ~StationsWindow() override;

    // Where the watch connects (the station's own setting); a new one starts afresh.
    void SetConnection(const QString& connection);
    void Retranslate();
    [[nodiscard]] int RowCount() const;
    [[nodiscard]] QString RowText(int row) const;  // the columns, tab-separated
    [[nodiscard]] QString ProblemText() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void Show(const std::vector<StationRow>& rows);
    void ShowProblem(const QString& why);

    QString m_connection;
    std::unique_ptr<StationsWatch> m_watch;
    QTreeWidget* m_list;
    QLabel* m_problem;
};

}  // namespace harvel

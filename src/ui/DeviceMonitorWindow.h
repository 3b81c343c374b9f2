#pragma once

#include <QWidget>

class QLabel;
class QTableView;
class QTimer;

namespace harvel {

class DeviceMonitor;
class DeviceMonitorModel;
class Station;

// What the device sends, as received: the latest lines, each taken (start number,
// channel, time) or left out with the reason, and the hint when no line is valid. It
// looks at the links only while shown.
class DeviceMonitorWindow : public QWidget {
    Q_OBJECT

public:
    explicit DeviceMonitorWindow(const Station& station, QWidget* parent = nullptr);
    ~DeviceMonitorWindow() override;

    // Takes what came since the last look (the window's own timer does so while shown).
    void Refresh();
    // The window's words in the language now chosen.
    void Retranslate();
    [[nodiscard]] int RowCount() const;
    [[nodiscard]] QString RowText(int row) const;  // the row's three columns, tab-separated

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    const Station& m_station;
    DeviceMonitorModel* m_model;
    QTableView* m_view;
    QLabel* m_summary;
    QTimer* m_refresh;
    // Follows the newest line until the user scrolls up; again once scrolled to the end.
    bool m_follow = true;
    bool m_scrolling = false;  // the window's own scroll to the end
};

}  // namespace harvel

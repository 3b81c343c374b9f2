#pragma once

#include <QDialog>
#include <memory>

#include "station/RaceSharing.h"

class QCheckBox;
class QLabel;
class QScrollArea;
class QLineEdit;
class QPushButton;

namespace harvel {

// Options › Share…: whether this station sends its impulses to the shared race's
// database, where, and under which name; "Test connection" says what the server said,
// asked on a thread of its own. The dialog hands in and returns the settings as a value.
class ShareDialog : public QDialog {
    Q_OBJECT

public:
    explicit ShareDialog(QWidget* parent = nullptr);
    ~ShareDialog() override;

    void SetSettings(const ShareSettings& settings);
    [[nodiscard]] ShareSettings Settings() const;
    // The last test's answer ("" before one).
    [[nodiscard]] QString TestResult() const;
    void Retranslate();

    void done(int result) override;
    // An answer, shown in its own area of four lines below the fields (a longer one
    // scrolls there): the fields never move nor shrink for it.
    void ShowTestResult(const QString& text, bool good);

private:
    void TestConnection();

    QCheckBox* m_enable;
    QLineEdit* m_connection;
    QLineEdit* m_station;
    QPushButton* m_test;
    QLabel* m_result;
    QScrollArea* m_resultArea;
    QLabel* m_help;
    std::shared_ptr<int> m_tests;  // each test's number: an older answer is not shown
};

// What "Test connection" says: the server's own name and whether the schema is there,
// or what went wrong. Waits for the server: never on the window's thread.
[[nodiscard]] QString TestShareConnection(const QString& connection, bool* good);

}  // namespace harvel

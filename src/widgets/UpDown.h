#pragma once

#include <QWidget>

class QLineEdit;
class QToolButton;

namespace harvel {

// Up-down arrows bound to an edit field: the position stays within its range, the arrows
// and the Up/Down keys in the field step it, and the field shows it. Text typed into the
// field sets the position when it is a number (out of range: the nearest limit); any
// other text leaves the position as it was, and the field shows the position again when
// it loses the focus.
class UpDown : public QWidget {
    Q_OBJECT

public:
    explicit UpDown(QWidget* parent = nullptr);

    void SetAssociate(QLineEdit* edit);
    void SetRange(int minimum, int maximum);
    [[nodiscard]] int Min() const { return m_min; }
    [[nodiscard]] int Max() const { return m_max; }
    [[nodiscard]] int Position() const { return m_position; }
    // Clamped to the range; the field shows the new position.
    void SetPosition(int position);
    void StepBy(int steps);

    [[nodiscard]] QToolButton* UpButton() const { return m_up; }
    [[nodiscard]] QToolButton* DownButton() const { return m_down; }

signals:
    void PositionChanged(int position);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void FieldTextChanged(const QString& text);
    void ShowPosition();

    QToolButton* m_up;
    QToolButton* m_down;
    QLineEdit* m_edit = nullptr;
    int m_min = 0;
    int m_max = 100;
    int m_position = 0;
    bool m_showing = false;
};

}  // namespace harvel

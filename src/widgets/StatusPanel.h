#pragma once

#include <QFrame>
#include <QString>

namespace harvel {

// A status bar panel for a text that changes all the time ("12 impulses, last 3 s ago").
// A label asks its status bar for a new layout at every new text, and the bar answers that
// by repainting all its panels: once a second, all day. This panel repaints only itself and
// asks for room only when a text needs more (or far less), so a counter's digits change
// nothing else. Squeezed by a narrow window, it cuts the text short with an ellipsis.
class StatusPanel : public QFrame {
    Q_OBJECT

public:
    explicit StatusPanel(QWidget* parent = nullptr);

    [[nodiscard]] const QString& text() const { return m_text; }
    void setText(const QString& text);
    // A warning is written in red. A style sheet would do the same, but setting one parses
    // it and polishes the panel again: costly for a panel that changes once a second.
    void setWarning(bool warning);
    // A text that must be read whole (the last save): the panel is never narrower than it.
    void setWhole(bool whole);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    [[nodiscard]] int Indent() const;

    QString m_text;
    int m_textWidth = 0;  // the width the panel asked room for
    bool m_warning = false;
    bool m_whole = false;
};

}  // namespace harvel

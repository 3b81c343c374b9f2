#pragma once

#include <QRect>
#include <QScrollBar>

class QPaintEvent;

namespace harvel {

// A scroll bar that repaints only when what it shows changes. A grid of 65536 rows that
// follows the newest one moves its handle by a fraction of a pixel a frame, and a plain
// scroll bar repainted its whole groove at every frame of a race for that.
class QuietScrollBar : public QScrollBar {
    Q_OBJECT

public:
    explicit QuietScrollBar(Qt::Orientation orientation, QWidget* parent = nullptr);

protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Look {
        QRect handle;
        bool atMinimum = false;  // styles draw an arrow that can go no further as disabled
        bool atMaximum = false;
        bool operator==(const Look&) const = default;
    };
    [[nodiscard]] Look CurrentLook() const;

    Look m_painted;
};

}  // namespace harvel

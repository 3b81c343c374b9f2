// A grid that follows a race moves its scroll bar's handle by a fraction of a pixel a frame:
// the bar repaints only when the handle, or an arrow at an end, looks different.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPaintEvent>
#include <QScreen>
#include <QTest>

#include "widgets/QuietScrollBar.h"

namespace harvel {
namespace {

class PaintCounter : public QObject {
public:
    int paints = 0;
    QRect lastPainted;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
            lastPainted = static_cast<QPaintEvent*>(event)->rect();
        }
        return QObject::eventFilter(watched, event);
    }
};

class QuietScrollBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        // As the grid's bar: 65536 rows of 20 pixels, scrolled by pixels.
        bar.setRange(0, 65536 * 20 - 600);
        bar.setPageStep(600);
        bar.setValue(1000);
        bar.resize(16, 600);
        bar.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
        QTest::qWait(50);
        bar.installEventFilter(&counter);
    }
    template <typename Change>
    int paintsAfter(Change&& change) {
        const int before = counter.paints;
        change();
        QTest::qWait(30);
        return counter.paints - before;
    }

    QuietScrollBar bar{Qt::Vertical};
    PaintCounter counter;
};

TEST_F(QuietScrollBarTest, RepaintsOnlyWhenItsPixelsChange) {
    // A frame of a race: a few rows further on.
    EXPECT_EQ(paintsAfter([&] { bar.setValue(bar.value() + 5 * 20); }), 0);
    // A jump of a fifth of the table moves the handle.
    EXPECT_EQ(paintsAfter([&] { bar.setValue(bar.value() + 65536 * 4); }), 1);
    // A page step of another size changes the handle's length.
    EXPECT_EQ(paintsAfter([&] { bar.setPageStep(400000); }), 1);
    // The ends: the arrow that can go no further looks different, however near it was.
    EXPECT_EQ(paintsAfter([&] { bar.setValue(bar.maximum() - 1); }), 1);
    EXPECT_EQ(paintsAfter([&] { bar.setValue(bar.maximum()); }), 1);
    EXPECT_EQ(paintsAfter([&] { bar.setValue(bar.minimum() + 1); }), 1);
    EXPECT_EQ(paintsAfter([&] { bar.setValue(bar.minimum()); }), 1);
}

TEST_F(QuietScrollBarTest, AMovedHandleRepaintsItsStripAndLooksAsIfPaintedWhole) {
    for (const int rows : {1500, 2000, 5000, 9000, 1200}) {
        ASSERT_EQ(paintsAfter([&] { bar.setValue(bar.value() + rows * 20); }), 1);
        EXPECT_LT(counter.lastPainted.height(), bar.height() / 4)
            << "a strip, not the whole groove";
    }
    // What the screen shows after those strips is what a whole paint gives.
    const QImage shown = bar.screen()->grabWindow(bar.winId()).toImage();
    const QImage whole = bar.grab().toImage();
    ASSERT_EQ(shown.size(), whole.size());
    EXPECT_EQ(shown.convertToFormat(QImage::Format_RGB32),
              whole.convertToFormat(QImage::Format_RGB32));
}

}  // namespace
}  // namespace harvel

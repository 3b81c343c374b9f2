// While only the race changes the window, frames come a few a second, and a frame that is
// due goes into a wake the program has anyway instead of one of its own.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include "widgets/FrameLimiter.h"

namespace harvel {
namespace {

class CountedWindow : public QWidget {
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
};

TEST(FrameLimiter, AQuietFrameThatIsDueGoesIntoTheNextWake) {
    CountedWindow window;
    FrameLimiter limiter(&window);
    window.resize(200, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Past the showing (a window's resize counts as the user's work).
    QTest::qWait(FrameLimiter::kInputMs + 100);
    ASSERT_EQ(limiter.FrameMs(), FrameLimiter::kQuietFrameMs);

    const int before = window.paints;
    window.update();
    QTest::qWait(50);
    ASSERT_EQ(window.paints, before + 1) << "the first change is painted at once";

    // A change right after a frame waits; a timer of the program's own that fires once the
    // frame is due carries the paint.
    window.update();
    int paintsAtTheWake = -1;
    QElapsedTimer sinceFrame;
    sinceFrame.start();
    QTimer::singleShot(FrameLimiter::kQuietFrameMs + 40, &window,
                       [&] { paintsAtTheWake = window.paints; });
    QTest::qWait(FrameLimiter::kQuietFrameMs + FrameLimiter::kQuietSlackMs + 200);
    ASSERT_GE(paintsAtTheWake, 0);
    if (sinceFrame.elapsed() < 2 * (FrameLimiter::kQuietFrameMs + FrameLimiter::kQuietSlackMs)) {
        EXPECT_EQ(paintsAtTheWake, before + 2) << "painted in the timer's wake";
    }
    EXPECT_EQ(window.paints, before + 2) << "one frame for the change, none more";

    // Nothing changed: no frame, however many wakes.
    QTest::qWait(FrameLimiter::kQuietFrameMs + FrameLimiter::kQuietSlackMs + 100);
    EXPECT_EQ(window.paints, before + 2);
}

}  // namespace
}  // namespace harvel

// A status panel whose text changes every second must repaint itself only: a label there
// made the status bar lay out and repaint all its panels each time.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPaintEvent>
#include <QStatusBar>
#include <QTest>
#include <algorithm>
#include <map>

#include "widgets/StatusPanel.h"

namespace harvel {
namespace {

class PaintCounter : public QObject {
public:
    std::map<QObject*, int> paints;
    std::map<QObject*, QRect> painted;  // the bounding rectangle of all paints

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints[watched];
            painted[watched] |= static_cast<QPaintEvent*>(event)->rect();
        }
        return QObject::eventFilter(watched, event);
    }
};

class StatusBar : public ::testing::Test {
protected:
    void SetUp() override {
        QStatusBar* bar = window.statusBar();
        for (const char* text : {"Start:", "0:00.000", "Interface:", "Vora on"}) {
            auto* label = new QLabel(QString::fromLatin1(text), bar);
            label->setFrameShape(QFrame::Panel);
            bar->addWidget(label);
            labels.push_back(label);
        }
        panel = new StatusPanel(bar);
        panel->setText(QStringLiteral("No impulses yet"));
        bar->addPermanentWidget(panel);
        saved = new QLabel(QStringLiteral("Saved 10:00:00"), bar);
        bar->addPermanentWidget(saved);
        window.resize(900, 300);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        Settle();
        for (QWidget* widget : window.findChildren<QWidget*>()) {
            widget->installEventFilter(&counter);
        }
    }
    static void Settle() {
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents();
            QTest::qWait(20);
        }
    }
    // The panel shows `text`, and the paints so far are forgotten; returns its place.
    QRect ShowAndForgetPaints(const QString& text) {
        panel->setText(text);
        Settle();
        counter.paints.clear();
        counter.painted.clear();
        return panel->geometry();
    }
    // Paints of other panels, or of the bar outside the panel (the bar draws what lies
    // behind a panel).
    int PaintsBesideThePanel() {
        int others = 0;
        for (const auto& [widget, count] : counter.paints) {
            if (widget == window.statusBar() &&
                panel->geometry().contains(counter.painted[widget])) {
                continue;
            }
            if (widget != panel) {
                others += count;
            }
        }
        return others;
    }

    QMainWindow window;
    std::vector<QLabel*> labels;
    StatusPanel* panel = nullptr;
    QLabel* saved = nullptr;
    PaintCounter counter;
};

TEST_F(StatusBar, ANewTextOfTheSameWidthRepaintsThePanelAlone) {
    const QRect room = ShowAndForgetPaints(QStringLiteral("1234 impulses, last 0 s ago"));
    const QPoint savedAt = saved->pos();
    for (int second = 1; second <= 3; ++second) {
        panel->setText(QStringLiteral("%1 impulses, last %2 s ago").arg(1234 + second).arg(second));
        Settle();
    }
    EXPECT_EQ(panel->text(), QStringLiteral("1237 impulses, last 3 s ago"));
    EXPECT_GE(counter.paints[panel], 1) << "the new text is shown";
    EXPECT_EQ(PaintsBesideThePanel(), 0) << "the bar and its other panels stay as they are";
    EXPECT_EQ(panel->geometry(), room);
    EXPECT_EQ(saved->pos(), savedAt);
}

TEST_F(StatusBar, ALongerTextGetsRoomAndANarrowWindowCutsItShort) {
    const int before = panel->width();
    const QString sentence = QStringLiteral("Bytes arrive but make no line: check the baud rate");
    panel->setText(sentence);
    Settle();
    EXPECT_GE(panel->width(), panel->fontMetrics().horizontalAdvance(sentence)) << "read whole";
    EXPECT_GT(panel->width(), before);

    // Too narrow for all panels: they are squeezed side by side, none over another.
    window.resize(300, 300);
    Settle();
    const QRect panelRoom = panel->geometry();
    EXPECT_LT(panelRoom.width(), panel->fontMetrics().horizontalAdvance(sentence));
    EXPECT_FALSE(panelRoom.intersects(saved->geometry()));
    for (QLabel* label : labels) {
        EXPECT_FALSE(panelRoom.intersects(label->geometry())) << label->text().toStdString();
    }
}

int Reddest(QWidget* widget) {
    const QImage image = widget->grab().toImage();
    int best = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            best = std::max(best, c.red() - std::max(c.green(), c.blue()));
        }
    }
    return best;
}

// A panel that warns ("Clock 3.2 s behind (jumped)") is written in the style sheet's colour.
TEST_F(StatusBar, AWarningIsWrittenInTheStyleSheetsColour) {
    panel->setText(QStringLiteral("Clock 5.5 h behind (jumped)"));
    Settle();
    EXPECT_LT(Reddest(panel), 40) << "plain text";
    panel->setStyleSheet(QStringLiteral("color: #a00000"));
    Settle();
    EXPECT_GT(Reddest(panel), 100) << "the warning's colour";
}

// The panel's own warning: red on the screen at once, plain again when it ends, and the
// bar is neither laid out again nor repainted beyond the panel.
TEST_F(StatusBar, ItsOwnWarningTurnsTheTextRedAndBack) {
    const QRect room = ShowAndForgetPaints(QStringLiteral("Clock 5.5 h behind (jumped)"));
    for (const bool warning : {true, false, true}) {
        const int before = counter.paints[panel];
        panel->setWarning(warning);
        Settle();
        EXPECT_GT(counter.paints[panel], before) << "the change is shown on the screen";
        EXPECT_EQ(PaintsBesideThePanel(), 0) << "the bar and its other panels stay as they are";
        if (warning) {
            EXPECT_GT(Reddest(panel), 100) << "warning";
        } else {
            EXPECT_LT(Reddest(panel), 40) << "plain again";
        }
    }
    EXPECT_EQ(panel->geometry(), room);
}

}  // namespace
}  // namespace harvel

// Sending times: a start number entered in the bib column sends the row's times to a
// receiver on this machine (never anywhere else).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QNetworkDatagram>
#include <QTableView>
#include <QTest>
#include <QUdpSocket>

#include "widgets/TF1Book.h"
#include "settings/RegTools.h"
#include "support/ProgramWindows.h"
#include "support/ScratchEnvironment.h"
#include "support/ScriptedInteraction.h"
#include "race/RaceTable.h"
#include "ui/Unit1.h"
#include "workbook/Workbook.h"

namespace harvel {
namespace {

// This column is written into the settings as the bib column, where entering a number sends the
// row.
constexpr int kBibColumn = 12;

class UdpSend : public ::testing::Test {
protected:
    // The settings are written before ProgramWindows is made, and the receiver is bound first so
    // that its port can be written into them.
    void Start(bool send) {
        // The port field goes up to 32767, below the system's ephemeral ports.
        bool bound = false;
        // Starting from the process id spreads parallel test processes over different ports; a
        // taken port moves the search on by 7.
        for (quint16 port = 20000 + static_cast<quint16>(QCoreApplication::applicationPid() % 5000);
             !bound && port < 32767; port += 7) {
            bound = receiver.bind(QHostAddress::LocalHost, port);
        }
        ASSERT_TRUE(bound);
        TRegTools reg;
        reg.WriteInteger(SettingsKey, QStringLiteral("Auto Broadcast"), 0);
        // The test expects Destination to report this zero-padded text exactly as written.
        reg.WriteString(SettingsKey, QStringLiteral("Manual IP"),
                        QStringLiteral("127.000.000.001"));
        reg.WriteInteger(SettingsKey, QStringLiteral("UDP Port"), receiver.localPort());
        reg.WriteInteger(SettingsKey, QStringLiteral("Send via UDP"), send ? 1 : 0);
        reg.WriteInteger(SettingsKey, QStringLiteral("Column for bib"), kBibColumn);
        test::ProgramWindows::NoPortAtStart();
        windows = std::make_unique<test::ProgramWindows>(env.Root());
        windows->form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(windows->form.get()));
    }

    // The user types a start number into a cell of the pairing sheet and presses Enter.
    void EnterNumber(int row, int col, const QString& number) {
        TF1Book* grid = windows->form->Backup();
        grid->SetSheet(1);
        grid->SyncShownSheet();
        grid->SetActiveCell(row, col);
        QTableView* view = grid->View();
        view->setFocus();
        // The first key opens the cell's editor and is typed into it; the rest of the number goes
        // into that editor.
        QTest::keyClick(view, number.at(0).toLatin1());
        QLineEdit* editor = nullptr;  // the open one; closed ones wait for deletion
        for (QLineEdit* candidate : view->viewport()->findChildren<QLineEdit*>()) {
            if (candidate->isVisible()) {
                editor = candidate;
            }
        }
        ASSERT_NE(editor, nullptr);
        QTest::keyClicks(editor, number.mid(1));
        // Return is pressed in the editor to commit the number.
        QTest::keyPress(editor, Qt::Key_Return);
        QCoreApplication::processEvents();
        // The editor has closed: the key comes up in the grid.
        QTest::keyRelease(view, Qt::Key_Return);
    }
    // Waits up to 40 rounds of 50 ms for the expected count, then 100 ms more for any extra
    // datagram, so an unwanted datagram is reported instead of missed, even by Received(0).
    QStringList Received(int expected) {
        QStringList texts;
        for (int wait = 0; wait < 40 && texts.size() < expected; ++wait) {
            receiver.waitForReadyRead(50);
            while (receiver.hasPendingDatagrams()) {
                texts << QString::fromUtf8(receiver.receiveDatagram().data());
            }
        }
        receiver.waitForReadyRead(100);  // nothing more may come
        while (receiver.hasPendingDatagrams()) {
            texts << QString::fromUtf8(receiver.receiveDatagram().data());
        }
        return texts;
    }
    Workbook& Book() { return windows->form->Backup()->Book(); }

    test::ScratchEnvironment env;
    test::ScriptedInteraction ui;
    QUdpSocket receiver;
    std::unique_ptr<test::ProgramWindows> windows;
};

TEST_F(UdpSend, EnterOnAStartNumberSendsTheRowsTimes) {
    Start(true);
    EXPECT_EQ(windows->form->TheStation().Udp()->Destination(), QStringLiteral("127.000.000.001"));
    // Sheet 1, row 4: column 2 is channel 1, so a channel is its column minus one, and column 1 in
    // the next test gives C0.
    Book().SetTextAt(1, 4, 2, QStringLiteral("12:30:12.3456"));    // channel 1
    Book().SetTextAt(1, 4, 3, QStringLiteral("9:59:59.1234"));     // channel 2, before 10:00
    Book().SetTextAt(1, 4, 4, QStringLiteral("123:00:00.00001"));  // channel 3: not a time
    Book().SetTextAt(1, 4, 5, QStringLiteral("note"));             // channel 4: skipped quietly
    EnterNumber(4, kBibColumn, QStringLiteral("42"));
    // After Enter, the active row has moved on to row 5.
    EXPECT_EQ(windows->form->Backup()->Row(), 5);

    const QStringList received = Received(2);
    EXPECT_EQ(received, (QStringList{QStringLiteral(" 0042 C1  12:30:12.3456 00"),
                                     QStringLiteral(" 0042 C2  09:59:59.1234 00")}));
    for (const QString& datagram : received) {
        EXPECT_EQ(datagram.toUtf8().size(), 26);
    }
    // Only channel 3 makes a message box; the text of channel 4 is not taken for a time at all.
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, QStringLiteral("Wrong Time Format:123:00:00.00001"));
    EXPECT_EQ(ui.boxes[0].caption, QStringLiteral("Error"));
}

TEST_F(UdpSend, NothingIsSentUnlessEverythingFits) {
    Start(true);
    for (int row = 1; row <= 6; ++row) {
        Book().SetTextAt(1, row, 1, QStringLiteral("10:00:00.0000"));
    }
    const struct {
        const char* what;
        int row;
        int col;
        const char* number;
    } cases[] = {
        {"number 0", 2, kBibColumn, "0"},
        {"number 9999", 3, kBibColumn, "9999"},
        {"not a number", 4, kBibColumn, "abc"},
        {"another column", 5, kBibColumn + 1, "42"},
    };
    for (const auto& [what, row, col, number] : cases) {
        EnterNumber(row, col, QString::fromLatin1(number));
        // Neither 0, 9999 nor a text is sent, and neither is a number in any column but the bib
        // column.
        EXPECT_EQ(Received(0), QStringList()) << what;
    }

    // Unticking the box stops the sending at once.
    windows->tableSetup->SendValuesCB()->click();
    // With the box unticked by the click above, the same Enter sends nothing.
    EnterNumber(6, kBibColumn, QStringLiteral("7"));
    EXPECT_TRUE(Received(0).isEmpty());
    // The second click ticks the box again, and row 6's column 1 then goes out as channel 0.
    windows->tableSetup->SendValuesCB()->click();
    EnterNumber(6, kBibColumn, QStringLiteral("7"));
    EXPECT_EQ(Received(1), QStringList{QStringLiteral(" 0007 C0  10:00:00.0000 00")});
}

}  // namespace
}  // namespace harvel

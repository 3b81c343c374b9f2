// The time setup and column setup dialogs as the main window runs them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "race/RaceTable.h"
#include "settings/RegTools.h"
#include "station/Station.h"
#include "support/FileBytes.h"
#include "support/ProgramWindows.h"
#include "support/ScratchEnvironment.h"
#include "support/ScriptedInteraction.h"
#include "translation/ProgramLanguage.h"
#include "ui/ShareDialog.h"
#include "ui/Unit1.h"
#include "ui/Unit3.h"
#include "ui/Unit4.h"
#include "widgets/TF1Book.h"
#include "widgets/UpDown.h"
#include "workbook/Workbook.h"

namespace harvel {
namespace {

// A user's choice in a list (runs the change handler, unlike a choice made by the program).
void Choose(QComboBox* list, int index) {
    list->setCurrentIndex(index);
    // Qt emits activated only for a user's choice, so emitting it here after setting the index
    // runs the handlers that a program-made change would skip.
    emit list->activated(index);
}

// Replaces the whole text: the selection makes the first typed character overwrite the old value,
// and each later key goes through the edit's usual change handling.
void Type(QLineEdit* edit, const QString& text) {
    edit->selectAll();
    QTest::keyClicks(edit, text);
}

// Each test builds the program's windows afresh in a scratch environment, so stored settings and
// table values start from their defaults.
class SetupDialogs : public ::testing::Test {
protected:
    SetupDialogs() {
        // Called before the windows are built so that their start opens no port.
        test::ProgramWindows::NoPortAtStart();
        windows = std::make_unique<test::ProgramWindows>(env.Root());
    }
    // Plays the user in the next modal dialog; a dialog still open afterwards is closed
    // with the close box.
    void Play(std::function<void(QDialog&)> steps) {
        // The scripted interaction calls this instead of running a real modal loop; the value
        // returned stands for the dialog's exec result.
        ui.onModal = [steps = std::move(steps)](QDialog& dialog) {
            // Starting from Rejected makes any ending other than an explicit accept read as a
            // rejection.
            dialog.setResult(QDialog::Rejected);
            dialog.show();
            steps(dialog);
            // A dialog still shown when the steps end was closed by none of its own buttons or
            // keys, which counts as the close box.
            if (dialog.isVisible()) {
                dialog.hide();
                return static_cast<int>(QDialog::Rejected);
            }
            return dialog.result();
        };
    }
    // -99 is used as the fallback so that a value never written stays apart from the 0 and 1 the
    // tests expect.
    [[nodiscard]] int StoredInteger(const char* name, int fallback = -99) {
        return TRegTools().ReadInteger(SettingsKey, QLatin1String(name), fallback);
    }
    TForm1& Form() { return *windows->form; }
    TTimeSetup& Times() { return *windows->timeSetup; }
    TTableSetup& Columns() { return *windows->tableSetup; }

    test::ScratchEnvironment env;
    test::ScriptedInteraction ui;
    std::unique_ptr<test::ProgramWindows> windows;
};

TEST_F(SetupDialogs, TimeSetupOpensOnTheChannelsCorrespondingTimeAndWindow) {
    // Corresponding time index 2 is shown as "Corresponding Time 3": the list labels are
    // one-based, while channels are shown from 0.
    Form().TheStation().Race().Table().CorrespondingTimeWindow[2] = 2500;
    Form().TheStation().Race().Table().ChannelCorrespondingTime[0] = 2;
    QString shown;
    // The texts are read while the dialog is up, because only then do the lists hold the values
    // copied from the main window's table.
    Play([&](QDialog&) {
        shown = Times().ChannelCB()->currentText() + u'|' +
                Times().CorrespondingTimeCB()->currentText() + u'|' + Times().TimeEdit()->text();
    });
    Form().TimeSetup1Click();
    // Channel 0 is first in the channel list, and its corresponding time 2 brings up that time's
    // window of 2500.
    EXPECT_EQ(shown, QStringLiteral("Channel 0|Corresponding Time 3|2500"));
    EXPECT_EQ(ui.modals.size(), 1u);
}

TEST_F(SetupDialogs, ChoosingACorrespondingTimeMovesTheChannelIntoIt) {
    Play([&](QDialog& dialog) {
        Choose(Times().ChannelCB(), 3);
        Choose(Times().CorrespondingTimeCB(), 0);
        // Corresponding time 1 has never been set, so its window shows 1000.
        EXPECT_EQ(Times().TimeEdit()->text(), QStringLiteral("1000"));
        Type(Times().TimeEdit(), QStringLiteral("500"));
        // The last choice counts: channel 3 ends in corresponding time 4 (index 3).
        Choose(Times().CorrespondingTimeCB(), 4);
        Choose(Times().CorrespondingTimeCB(), 3);
        QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("Ok")), Qt::LeftButton);
    });
    Form().TimeSetup1Click();
    const TableState& table = Form().TheStation().Race().Table();
    // Channel 3 ends on corresponding time index 3, channel 0 keeps index 0, window 0 takes the
    // 500 typed while time 1 was shown, and window 3 stays at 1000 because nothing was typed for
    // it.
    EXPECT_EQ(table.ChannelCorrespondingTime[3], 3);
    EXPECT_EQ(table.ChannelCorrespondingTime[0], 0);
    EXPECT_EQ(table.CorrespondingTimeWindow[0], 500);  // typed while time 1 was chosen
    EXPECT_EQ(table.CorrespondingTimeWindow[3], 1000);

    // The next opening starts from the main window's values, on the channel last seen.
    QString shown;
    Play([&](QDialog&) {
        shown = Times().ChannelCB()->currentText() + u'|' +
                Times().CorrespondingTimeCB()->currentText();
    });
    Form().TimeSetup1Click();
    EXPECT_EQ(shown, QStringLiteral("Channel 3|Corresponding Time 4"));
}

TEST_F(SetupDialogs, OnlyOkAndEnterHandTheTimesBack) {
    // Each ending is paired with whether the dialog's values reach the table: only Ok and Enter
    // accept, while Cancel, Escape and the close box reject.
    const struct {
        const char* ending;
        std::function<void(QDialog&)> end;
        bool taken;
    } cases[] = {
        {"Ok",
         [](QDialog& d) { QTest::mouseClick(d.findChild<QPushButton*>("Ok"), Qt::LeftButton); },
         true},
        {"Enter in the field",
         [](QDialog& d) { QTest::keyClick(d.findChild<QLineEdit*>("TimeEdit"), Qt::Key_Return); },
         true},
        {"Enter in a list",
         [](QDialog& d) { QTest::keyClick(d.findChild<QComboBox*>("ChannelCB"), Qt::Key_Enter); },
         true},
        {"Cancel",
         [](QDialog& d) { QTest::mouseClick(d.findChild<QPushButton*>("Cancel"), Qt::LeftButton); },
         false},
        {"Escape in the field",
         [](QDialog& d) { QTest::keyClick(d.findChild<QLineEdit*>("TimeEdit"), Qt::Key_Escape); },
         false},
        {"close box", [](QDialog&) {}, false},
    };
    // The table values are set again on every pass, because a case that accepts changes them for
    // the next one.
    for (const auto& [ending, end, taken] : cases) {
        Form().TheStation().Race().Table().ChannelCorrespondingTime[5] = 5;
        Form().TheStation().Race().Table().CorrespondingTimeWindow[2] = 1000;
        // The handler is copied into the lambda because the structured binding cannot be captured
        // by reference.
        Play([&, end = end](QDialog& dialog) {
            Choose(Times().ChannelCB(), 5);
            Choose(Times().CorrespondingTimeCB(), 2);
            Type(Times().TimeEdit(), QStringLiteral("750"));
            end(dialog);
        });
        Form().TimeSetup1Click();
        // However the dialog ended, it must be hidden afterwards. A rejecting ending leaves
        // channel 5 on time 5 and window 2 at 1000.
        EXPECT_FALSE(Times().isVisible()) << ending;
        EXPECT_EQ(Form().TheStation().Race().Table().ChannelCorrespondingTime[5], taken ? 2 : 5)
            << ending;
        EXPECT_EQ(Form().TheStation().Race().Table().CorrespondingTimeWindow[2], taken ? 750 : 1000)
            << ending;
    }
}

TEST_F(SetupDialogs, UpDownsStayInTheirRanges) {
    // The limits checked are 10 to 32000 for the window, 1 to 32767 for the port and 1 to 255 for
    // the bib column.
    const struct {
        const char* name;
        UpDown* upDown;
        QLineEdit* edit;
        int min;
        int max;
    } cases[] = {
        {"window", Times().TimeEditUD(), Times().TimeEdit(), 10, 32000},
        {"port", Columns().UDPPortUD(), Columns().UDPPortE(), 1, 32767},
        {"bib column", Columns().ColUD(), Columns().ColE(), 1, 255},
    };
    for (const auto& [name, upDown, edit, min, max] : cases) {
        // The port and bib column controls start disabled until sending via UDP is checked, so
        // they are enabled here to take clicks and keys.
        upDown->setEnabled(true);
        edit->setEnabled(true);
        // Starting one step below the top, the second Up click must stop at the maximum instead of
        // passing it, and the edit must show that value.
        upDown->SetPosition(max - 1);
        QTest::mouseClick(upDown->UpButton(), Qt::LeftButton);
        QTest::mouseClick(upDown->UpButton(), Qt::LeftButton);
        EXPECT_EQ(upDown->Position(), max) << name;
        EXPECT_EQ(edit->text(), QString::number(max)) << name;
        upDown->SetPosition(min + 1);
        QTest::mouseClick(upDown->DownButton(), Qt::LeftButton);
        // The Down key in the edit steps the position just as the Down button does, so two steps
        // from min + 1 must end at min.
        QTest::keyClick(edit, Qt::Key_Down);
        EXPECT_EQ(upDown->Position(), min) << name;
        // Typed values out of range are clamped. For example, 33000 typed into the window field
        // gives 32000.
        Type(edit, QString::number(max + 1000));
        EXPECT_EQ(upDown->Position(), max) << name;
        // "-5" lies below every minimum here, so it clamps to the minimum.
        Type(edit, QStringLiteral("-5"));
        EXPECT_EQ(upDown->Position(), min) << name;
        Type(edit, QStringLiteral("abc"));
        EXPECT_EQ(upDown->Position(), min) << name;  // not a number: as it was
    }
}

TEST_F(SetupDialogs, ColumnsAreTakenOnlyOnOk) {
    Play([&](QDialog& dialog) {
        // Channel n starts in column n + 1, and each list shows columns with one-based labels.
        EXPECT_EQ(Columns().ColumnCB(0)->currentText(), QStringLiteral("Column 1"));
        EXPECT_EQ(Columns().ColumnCB(9)->currentText(), QStringLiteral("Column 10"));
        // Index 10 is column 11.
        Choose(Columns().ColumnCB(0), 10);
        Choose(Columns().ColumnCB(1), 10);  // two channels in one column are accepted
        QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("Ok")), Qt::LeftButton);
    });
    Form().ColumnSetup1Click();
    EXPECT_EQ(Form().TheStation().Race().Table().ChannelColumn[0], 11);
    EXPECT_EQ(Form().TheStation().Race().Table().ChannelColumn[1], 11);
    // Sheet 1's heading in column 11 is expected to name channel 1, the second of the two channels
    // placed there.
    EXPECT_EQ(Form().Backup()->Book().HeadingAt(1, 11), QStringLiteral("C1"));

    Play([&](QDialog& dialog) {
        // The choice made before Escape must not reach the table: channel 0 keeps column 11 from
        // the accepted run.
        Choose(Columns().ColumnCB(0), 20);
        QTest::keyClick(Columns().ColumnCB(0), Qt::Key_Escape);
        EXPECT_FALSE(dialog.isVisible());
    });
    Form().ColumnSetup1Click();
    EXPECT_EQ(Form().TheStation().Race().Table().ChannelColumn[0], 11);
}

TEST_F(SetupDialogs, AStoredColumnOutsideTheListsIsKeptOnOk) {
    Form().TheStation().Race().Table().ChannelColumn[2] = 40;  // only an edited store gives this
    Form().TheStation().Race().Table().ChannelColumn[3] = 0;
    int shownIndex = 0;
    Play([&](QDialog& dialog) {
        // A column that no list entry matches leaves that list with no current item.
        shownIndex = Columns().ColumnCB(2)->currentIndex();
        QTest::keyClick(&dialog, Qt::Key_Return);
    });
    Form().ColumnSetup1Click();
    // A current index of -1 shows that the list had no entry for the stored column 40.
    EXPECT_EQ(shownIndex, -1);
    EXPECT_EQ(Form().TheStation().Race().Table().ChannelColumn[2], 40);
    EXPECT_EQ(Form().TheStation().Race().Table().ChannelColumn[3], 0);
    // Channel 4, which was not touched, keeps its starting column 5.
    EXPECT_EQ(Form().TheStation().Race().Table().ChannelColumn[4], 5);
}

TEST_F(SetupDialogs, UdpOptionsAreStoredAtOnceWhateverEndsTheDialog) {
    // The defaults are sending off, the port field disabled, port 4459 and bib column 1.
    EXPECT_FALSE(Columns().SendValuesCB()->isChecked());
    EXPECT_FALSE(Columns().UDPPortE()->isEnabled());
    EXPECT_EQ(Columns().UDPPortE()->text(), QStringLiteral("4459"));
    EXPECT_EQ(Columns().ColE()->text(), QStringLiteral("1"));
    std::vector<int> ports;
    Play([&](QDialog& dialog) {
        // The store is read while the dialog is still up, which proves the value is written on the
        // click itself and not when the dialog ends.
        QTest::mouseClick(Columns().SendValuesCB(), Qt::LeftButton);
        EXPECT_EQ(StoredInteger("Send via UDP"), 1);
        EXPECT_TRUE(Columns().UDPPortE()->isEnabled());
        EXPECT_TRUE(Columns().ColUD()->isEnabled());
        // Each Up click stores the new port at once: 4459 becomes 4460 and then 4461.
        for (int i = 0; i < 2; ++i) {
            QTest::mouseClick(Columns().UDPPortUD()->UpButton(), Qt::LeftButton);
            ports.push_back(StoredInteger("UDP Port"));
        }
        Type(Columns().ColE(), QStringLiteral("12"));
        EXPECT_EQ(StoredInteger("Column for bib"), 12);
        // Cancel is clicked to show that values already stored are not taken back.
        QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("Cancel")), Qt::LeftButton);
    });
    Form().ColumnSetup1Click();
    // Even though the dialog was cancelled, the getters report the values that were stored during
    // the session.
    EXPECT_EQ(ports, (std::vector<int>{4460, 4461}));
    EXPECT_TRUE(Columns().SendValues());
    EXPECT_EQ(Columns().UdpPort(), 4461);
    EXPECT_EQ(Columns().BibColumn(), 12);

    Play([&](QDialog&) {
        // Here sending is turned off and Enter accepts the dialog. The port field becomes
        // disabled, and both the 0 and the new bib column 7 are stored.
        Type(Columns().ColE(), QStringLiteral("7"));
        QTest::mouseClick(Columns().SendValuesCB(), Qt::LeftButton);
        QTest::keyClick(Columns().ColE(), Qt::Key_Return);  // Enter in the field: OK
    });
    Form().ColumnSetup1Click();
    EXPECT_EQ(StoredInteger("Send via UDP"), 0);
    EXPECT_FALSE(Columns().UDPPortE()->isEnabled());
    EXPECT_EQ(StoredInteger("Column for bib"), 7);

    // A new set-up reads them back.
    Columns().FormCreate(&Form(), QString());
    // FormCreate reads the options back from the store, so the results reflect what the two
    // sessions stored and not the widgets' earlier state.
    EXPECT_FALSE(Columns().SendValuesCB()->isChecked());
    EXPECT_EQ(Columns().UdpPort(), 4461);
    EXPECT_EQ(Columns().BibColumn(), 7);
    for (int n = 0; n < 10; ++n) {
        // Each of the ten channel lists offers 26 columns.
        EXPECT_EQ(Columns().ColumnCB(n)->count(), 26);
    }
}

}  // namespace
}  // namespace harvel

namespace harvel {
namespace {

TEST_F(SetupDialogs, ShareSettingsAreTakenOnOkAndAPasswordIsNeverStored) {
    // Fields are looked up by object name in the dialog passed in.
    auto field = [](QDialog& dialog, const char* name) {
        return dialog.findChild<QLineEdit*>(QLatin1String(name));
    };
    // The OK button is found by its text, with or without a mnemonic ampersand. If no button
    // matches, the failure is reported instead of the click passing silently.
    auto ok = [](QDialog& dialog) {
        for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
            if (button->text() == QStringLiteral("OK") || button->text() == QStringLiteral("&OK")) {
                QTest::mouseClick(button, Qt::LeftButton);
                return;
            }
        }
        ADD_FAILURE() << "no OK button";
    };
    // A password: OK says why and keeps the dialog open; Test connection answers from its
    // own thread, the dialog going on meanwhile.
    QString refused;
    QString tested;
    // The password case comes first: OK must refuse it and leave the dialog up, so the later edits
    // still reach the same dialog.
    Play([&](QDialog& dialog) {
        QTest::mouseClick(dialog.findChild<QCheckBox*>(QStringLiteral("ShareEnable")),
                          Qt::LeftButton);
        Type(field(dialog, "ShareConnection"), QStringLiteral("host=office password=Secret-3"));
        ok(dialog);
        EXPECT_TRUE(dialog.isVisible());
        // The refusal is read from the result label before the connection test writes its own
        // answer to the same label.
        refused = dialog.findChild<QLabel*>(QStringLiteral("TestResult"))->text();
        Type(field(dialog, "ShareConnection"), QStringLiteral("host=127.0.0.1 port=1"));
        QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("TestConnection")),
                          Qt::LeftButton);
        auto* result = dialog.findChild<QLabel*>(QStringLiteral("TestResult"));
        // Port 1 on the local host is expected to refuse the connection. The wait of up to 10000
        // ms keeps processing events, so the answer from the test's own thread can reach the
        // label.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return result->text().contains(QStringLiteral("refused")); }, 10000));
        tested = result->text();
        Type(field(dialog, "StationName"), QStringLiteral("finish"));
        ok(dialog);
    });
    Form().ShareClick();
    // The refusal must point to the password file while leaving the password itself unrepeated.
    EXPECT_TRUE(refused.contains(QStringLiteral("~/.pgpass"))) << refused.toStdString();
    EXPECT_FALSE(refused.contains(QStringLiteral("Secret")));
    EXPECT_TRUE(tested.contains(QStringLiteral("Connection refused"))) << tested.toStdString();
    const ShareSettings& taken = Form().TheStation().Sharing().Settings();
    EXPECT_TRUE(taken.enabled);
    EXPECT_EQ(taken.connection, QStringLiteral("host=127.0.0.1 port=1"));
    EXPECT_EQ(taken.station, QStringLiteral("finish"));
    EXPECT_EQ(StoredInteger("Share Enable"), 1);
    EXPECT_EQ(TRegTools().ReadString(SettingsKey, QStringLiteral("Station Name"), QString()),
              QStringLiteral("finish"));
    // The settings store file's raw bytes are searched too, so the password may not be kept in any
    // key.
    EXPECT_FALSE(QString::fromUtf8(test::ReadBytes(TRegTools::StorePath()))
                     .contains(QStringLiteral("Secret")));

    // Cancel changes nothing.
    Play([&](QDialog& dialog) {
        // Only the checkbox is clicked and the dialog is left up. Play then closes it as the close
        // box would, and the result is Rejected.
        QTest::mouseClick(dialog.findChild<QCheckBox*>(QStringLiteral("ShareEnable")),
                          Qt::LeftButton);
    });
    Form().ShareClick();
    // Sharing stays enabled from the first run, because the unchecked box was never accepted.
    EXPECT_TRUE(Form().TheStation().Sharing().Enabled());
}

TEST(ShareDialogLayout, AnAnswerOfAnyLengthNeverTakesRoomFromTheFields) {
    // The layout is checked with the default texts and with German ones, since longer labels may
    // change the geometry.
    for (const char* language : {"", HARVEL_LANGUAGES "/Deutsch.lng"}) {
        SCOPED_TRACE(language);
        (void)InstallAddedTexts(QString::fromUtf8(language));
        // A new dialog is built for each language after the texts are installed, and it is laid
        // out by show and one round of events before any geometry is measured.
        ShareDialog dialog;
        dialog.Retranslate();
        dialog.show();
        QApplication::processEvents();
        auto geometry = [&](const char* name) {
            return dialog.findChild<QWidget*>(QLatin1String(name))->geometry();
        };
        // These geometries, taken before any answer is shown, are the reference that every answer
        // length is compared with.
        const QRect enable = geometry("ShareEnable");
        const QRect connection = geometry("ShareConnection");
        const QRect station = geometry("StationName");
        const int fieldHeight = dialog.findChild<QLineEdit*>("StationName")->sizeHint().height();
        const QStringList lines = {
            QStringLiteral("Connected to PostgreSQL 15.18 on x86_64-pc-linux-gnu; the schema "
                           "harvel is ready."),
            QStringLiteral("connection to server at \"office\" (10.0.0.7), port 5432 failed: "
                           "FATAL:  password authentication failed for user \"finish\""),
            QStringLiteral("connection to server at \"localhost\" (127.0.0.1), port 1 failed: "
                           "Connection refused"),
            QStringLiteral("\tIs the server running on that host and accepting TCP/IP "
                           "connections?"),
        };
        // Answers of 1, 3, 4 and 12 lines reuse the four sample lines in turn: 12 lines go through
        // them three times by i % 4.
        for (const qsizetype count : {1, 3, 4, 12}) {
            QStringList answer;
            for (qsizetype i = 0; i < count; ++i) {
                answer << lines[i % lines.size()];
            }
            dialog.ShowTestResult(answer.join(u'\n'), false);
            QApplication::processEvents();
            // None of the three fields may move or shrink, whatever the answer's length.
            EXPECT_EQ(geometry("ShareEnable"), enable) << count << " lines";
            EXPECT_EQ(geometry("ShareConnection"), connection) << count << " lines";
            EXPECT_EQ(geometry("StationName"), station) << count << " lines";
            EXPECT_GE(station.height(), fieldHeight);
            EXPECT_EQ(dialog.TestResult(), answer.join(u'\n'));  // whole, if scrolled
        }
    }
    (void)InstallAddedTexts(QString());
}

}  // namespace
}  // namespace harvel

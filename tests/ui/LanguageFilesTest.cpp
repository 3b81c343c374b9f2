// Language files as the program loads them at start and on a language change.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QStringEncoder>
#include <QTest>
#include <random>

#include "settings/RegTools.h"
#include "support/ProgramWindows.h"
#include "support/ScratchEnvironment.h"
#include "support/ScriptedInteraction.h"
#include "translation/AddedTexts.h"
#include "translation/LanguageEntries.h"
#include "ui/DeviceMonitorWindow.h"
#include "ui/StationsWindow.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"
#include "ui/Unit3.h"
#include "ui/Unit4.h"
#include "widgets/Components.h"
#include "widgets/TF1Book.h"
#include "workbook/Workbook.h"

namespace harvel {
namespace {

// Folder of the shipped language files, given by the HARVEL_LANGUAGES macro; the tests append
// "/English.lng" or "/Deutsch.lng" to it.
const QString kShipped = QStringLiteral(HARVEL_LANGUAGES);
// Each window whose entries run past the end of the chosen file adds one of these to ui.messages.
// A file too short for all four windows gives four.
const QString kWrong = QStringLiteral("Wrong Language File, not completely loaded");
// Caption of the box for a file that cannot be opened. It is also the single message expected when
// one line of the file is 1 MB long and a window uses it.
const QString kError = QStringLiteral("Error Loading Language File");

// Reads the text a named child shows, whatever kind it is: a button's text, a label's text or a
// group box's title. qobject_cast of a null pointer is null, so a missing child falls through to
// "<no name>". A wrong name then fails the comparison with a readable value instead of crashing.
QString Caption(QWidget* window, const char* name) {
    QWidget* component = window->findChild<QWidget*>(QLatin1String(name));
    if (auto* button = qobject_cast<QAbstractButton*>(component)) {
        return button->text();
    }
    if (auto* label = qobject_cast<QLabel*>(component)) {
        return label->text();
    }
    if (auto* group = qobject_cast<QGroupBox*>(component)) {
        return group->title();
    }
    return QStringLiteral("<no %1>").arg(QLatin1String(name));
}

QString Hint(QWidget* window, const char* name) {
    return HintOf(window->findChild<QWidget*>(QLatin1String(name)));
}

// What each entry of a language file can be seen as, by entry number. Entries that a
// later set-up step overwrites (the sheet name, list and edit texts) are left out.
std::map<int, QString> ShownTexts(test::ProgramWindows& windows) {
    std::map<int, QString> shown;
    TForm1& form = *windows.form;
    // Entries 0 to 49 are the main window's message texts, taken by index.
    for (int i = 0; i < 50; ++i) {
        shown[i] = form.MessageTexts()[static_cast<std::size_t>(i)];
    }
    // Entry 51 below, worked through: a title "unsaved – Text V2" keeps "Text V2" after the first
    // " – ". section(" V", 0, -2) then drops what follows the last " V", leaving "Text". A title
    // whose text is empty gives "".
    shown[50] = HintOf(&form);
    // The caption: the file, then the text with the version after it.
    shown[51] =
        form.windowTitle().section(QStringLiteral(" – "), 1).section(QStringLiteral(" V"), 0, -2);
    // Panel i of the status bar is entry 52 + i. The entries set next begin at 60, and entry 62 is
    // not checked.
    for (int i = 0; i < MainStatusBar::kPanels; ++i) {
        shown[52 + i] = form.Status().PanelText(i);
    }
    shown[60] = form.statusBar()->property("simpleText").toString();
    shown[61] = HintOf(form.statusBar());
    shown[63] = HintOf(form.Backup());
    // From entry 64 on, the numbers are counted rather than fixed. Each menu gives its title and
    // hint, then every action in menu order gives its text and hint, separators included because
    // QMenu::actions lists them. The order of File1 before Options1 and the item order therefore
    // decide which entry each text is compared with.
    int entry = 64;
    for (const char* menuName : {"File1", "Options1"}) {
        auto* menu = form.findChild<QMenu*>(QLatin1String(menuName));
        shown[entry++] = menu->menuAction()->text();
        shown[entry++] = menu->menuAction()->property("hint").toString();
        for (QAction* item : menu->actions()) {
            // Items marked "added" take no number, so menu entries added outside the language
            // file's layout do not shift the entries that follow them.
            if (item->property("added").toBool()) {
                continue;  // not of the language files' design
            }
            shown[entry++] = item->text();
            shown[entry++] = item->property("hint").toString();
        }
    }
    shown[88] = form.OpenFilter();
    shown[89] = form.SaveFilter();
    shown[90] = form.LanguageFilter();

    // The interface dialog covers entries 91 to 108. Baud list items 0 to 8 are entries 94 to 102,
    // and entry 103 is not checked.
    QWidget* interface = windows.interface.get();
    shown[91] = HintOf(interface);
    shown[92] = interface->windowTitle();
    shown[93] = Hint(interface, "ComPortCB");
    for (int j = 0; j < 9; ++j) {
        shown[94 + j] = windows.interface->BaudCB()->itemText(j);
    }
    shown[104] = Hint(interface, "BaudCB");
    shown[105] = Caption(interface, "OK");
    shown[106] = Hint(interface, "OK");
    shown[107] = Caption(interface, "Cancel");
    shown[108] = Hint(interface, "Cancel");

    // The time setup dialog covers entries 109 to 141. Items 0 to 9 of the two lists are entries
    // 111 to 120 and 123 to 132, and entries 121, 133 and 135 are not checked.
    TTimeSetup& times = *windows.timeSetup;
    shown[109] = HintOf(&times);
    shown[110] = times.windowTitle();
    for (int j = 0; j < 10; ++j) {
        shown[111 + j] = times.CorrespondingTimeCB()->itemText(j);
        shown[123 + j] = times.ChannelCB()->itemText(j);
    }
    shown[122] = Hint(&times, "CorrespondingTimeCB");
    shown[134] = Hint(&times, "ChannelCB");
    shown[136] = Hint(&times, "TimeEdit");
    shown[137] = Caption(&times, "Ok");
    shown[138] = Hint(&times, "Ok");
    shown[139] = Caption(&times, "Cancel");
    shown[140] = Hint(&times, "Cancel");
    shown[141] = Hint(&times, "TimeEditUD");

    // The column setup dialog covers entries 142 to 195. For entry 142, item 25 of list 9 reads
    // "Column 26" with the English file, and chopped(3) drops " 26", leaving only the word.
    TTableSetup& columns = *windows.tableSetup;
    // The word of the lists, seen in every entry of every list.
    shown[142] = columns.ColumnCB(9)->itemText(25).chopped(3);
    shown[143] = columns.MessageTexts[1];
    shown[144] = HintOf(&columns);
    shown[145] = columns.windowTitle();
    shown[146] = Caption(&columns, "Channel0L");
    shown[147] = Hint(&columns, "Channel0L");
    shown[148] = Caption(&columns, "Label2");
    shown[149] = Hint(&columns, "Label2");
    // Each label Channel1L to Channel9L takes a caption and hint pair at 148 + 2n and 149 + 2n: n
    // = 1 gives 150 and 151, n = 9 gives 166 and 167.
    for (int n = 1; n <= 9; ++n) {
        const QByteArray name = QStringLiteral("Channel%1L").arg(n).toLatin1();
        shown[148 + 2 * n] = Caption(&columns, name.constData());
        shown[149 + 2 * n] = Hint(&columns, name.constData());
    }
    // The hints of the ten column lists, 0 to 9, are entries 168 to 177.
    for (int n = 0; n <= 9; ++n) {
        shown[168 + n] = HintOf(columns.ColumnCB(n));
    }
    // Six caption and hint pairs in this order fill entries 178 to 189: Ok gets 178 and 179, and
    // SendValuesCB gets 188 and 189.
    entry = 178;
    for (const char* name : {"Ok", "Cancel", "SendValuesGB", "UDPPortL", "ColL", "SendValuesCB"}) {
        shown[entry++] = Caption(&columns, name);
        shown[entry++] = Hint(&columns, name);
    }
    // Entries 190 and 193 are not checked.
    shown[191] = Hint(&columns, "UDPPortE");
    shown[192] = Hint(&columns, "UDPPortUD");
    shown[194] = Hint(&columns, "ColE");
    shown[195] = Hint(&columns, "ColUD");
    return shown;
}

class LanguageFiles : public ::testing::Test {
protected:
    // The constructor runs before every test body, so every window set these tests build comes up
    // through NoPortAtStart.
    LanguageFiles() { test::ProgramWindows::NoPortAtStart(); }

    // Writes the raw bytes under the scratch root and returns the path. WriteOnly truncates, so
    // reusing a name replaces the earlier file. A failed open only records a test failure, and the
    // path is still returned.
    QString Write(const QString& name, const QByteArray& bytes) {
        const QString path = env.Root() + u'/' + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // Joins the lines with CRLF, encodes them as UTF-8 and ends the last line with CRLF as well.
    // An empty list gives just "\r\n", a file holding one empty line.
    static QByteArray Lines(const QStringList& lines) {
        return lines.join(QStringLiteral("\r\n")).toUtf8() + "\r\n";
    }
    static QStringList Numbered(int count) {
        QStringList lines;
        for (int i = 0; i < count; ++i) {
            lines << QStringLiteral("entry %1").arg(i);
        }
        return lines;
    }
    // Stores the path under FilesKey "Load Language File", where the next Start reads it; a window
    // set that is already running is not changed.
    void Choose(const QString& path) {
        TRegTools().WriteString(FilesKey, QStringLiteral("Load Language File"), path);
    }
    // Builds a fresh window set over the scratch root. The tests reset the previous one before
    // starting again.
    void Start() { windows = std::make_unique<test::ProgramWindows>(env.Root()); }
    // QStringList::value returns an empty string past the end, so a list shorter than an entry
    // number expects that entry to show nothing.
    void ExpectShown(const QStringList& entries, const char* what) {
        for (const auto& [index, text] : ShownTexts(*windows)) {
            EXPECT_EQ(text, entries.value(index)) << what << ", entry " << index;
        }
    }

    // The scratch environment for files and settings.
    test::ScratchEnvironment env;
    // Collects the messages, boxes and file dialogs the program shows, and gives the scripted
    // answers to them.
    test::ScriptedInteraction ui;
    std::unique_ptr<test::ProgramWindows> windows;
};

// No file was chosen, so every shown text must equal the design text, and the shipped English file
// must hold exactly those texts.
TEST_F(LanguageFiles, WithoutAFileTheDesignTextsAreTheShippedEnglishFile) {
    Start();
    ExpectShown(LanguageEntries::Read(kShipped + QStringLiteral("/English.lng")), "no file");
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_TRUE(ui.boxes.empty());
}

// The German file must hold more entries than the windows use. English.lng holds exactly 196,
// entries 0 to 195 as numbered by ShownTexts.
TEST_F(LanguageFiles, TheShippedFilesLoadEveryWindowInEveryEncoding) {
    const QStringList german = LanguageEntries::Read(kShipped + QStringLiteral("/Deutsch.lng"));
    // The windows' entries, then the texts added since.
    ASSERT_GT(german.size(), AddedTexts::kFirstEntry);
    EXPECT_EQ(LanguageEntries::Read(kShipped + QStringLiteral("/English.lng")).size(), 196);
    // Re-encodes the German entries to Windows-1252. hasError proves that no character was lost,
    // so the ANSI file holds the same texts.
    QStringEncoder toAnsi("windows-1252");
    const QByteArray ansi = toAnsi(german.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
    ASSERT_FALSE(toAnsi.hasError()) << "every German text is in Windows-1252";
    // UTF-16 files are built by hand after their byte order marks. Little-endian writes each code
    // unit's low byte first, big-endian its high byte first; surrogate pairs pass through as two
    // units.
    QByteArray utf16le("\xFF\xFE", 2);
    QByteArray utf16be("\xFE\xFF", 2);
    for (const QString& line : german) {
        for (const QChar ch : line + QStringLiteral("\r\n")) {
            utf16le += static_cast<char>(ch.unicode() & 0xFF);
            utf16le += static_cast<char>(ch.unicode() >> 8);
            utf16be += static_cast<char>(ch.unicode() >> 8);
            utf16be += static_cast<char>(ch.unicode() & 0xFF);
        }
    }
    const struct {
        const char* name;
        QString path;
    } files[] = {
        {"UTF-8 with mark", kShipped + QStringLiteral("/Deutsch.lng")},
        {"UTF-16 LE", Write(QStringLiteral("le.lng"), utf16le)},
        {"UTF-16 BE", Write(QStringLiteral("be.lng"), utf16be)},
        {"Windows-1252", Write(QStringLiteral("ansi.lng"), ansi)},
    };
    // Each encoding gets its own start. The column list text "Spalte 1" and the sheet name come
    // from later set-up steps that ShownTexts leaves out, so they are checked here.
    for (const auto& [name, path] : files) {
        Choose(path);
        Start();
        ExpectShown(german, name);
        EXPECT_EQ(windows->tableSetup->ColumnCB(0)->itemText(0), QStringLiteral("Spalte 1"));
        EXPECT_EQ(windows->form->Backup()->Book().SheetName(1), QStringLiteral("Tageszeit"));
        windows.reset();
    }
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_TRUE(ui.boxes.empty());
}

// The highest entry each window uses sets the shortest file it accepts: 195 for column setup needs
// 196 lines, 141 for time setup needs 142, 108 for the interface dialog needs 109, and 90 for the
// main window needs 91. So 195, 141, 100 and 90 lines fail one, two, three and four windows.
TEST_F(LanguageFiles, EachWindowReportsAFileTooShortForIt) {
    const struct {
        int lines;
        std::vector<QString> messages;
        bool mainLoaded;
    } cases[] = {
        {196, {}, true},
        {195, {kWrong}, true},                  // the column setup dialog
        {141, {kWrong, kWrong}, true},          // and the time setup dialog
        {100, {kWrong, kWrong, kWrong}, true},  // and the interface dialog
        {90, {kWrong, kWrong, kWrong, kWrong}, false},
        {0, {kWrong, kWrong, kWrong, kWrong}, false},
    };
    for (const auto& [lines, messages, mainLoaded] : cases) {
        // ui lives across cases, so earlier messages are cleared first.
        ui.messages.clear();
        Choose(Write(QStringLiteral("short.lng"), Lines(Numbered(lines))));
        Start();
        EXPECT_EQ(ui.messages, messages) << lines;
        // "entry 3" shows the main window took the file. Otherwise its design text for entry 3 is
        // kept.
        EXPECT_EQ(windows->form->MessageTexts()[3],
                  mainLoaded ? QStringLiteral("entry 3") : QStringLiteral("USB Port open error"))
            << lines;
        // A window that reports keeps all its design texts.
        EXPECT_EQ(windows->tableSetup->windowTitle(),
                  lines >= 196 ? QStringLiteral("entry 145") : QStringLiteral("Table Setup"));
        windows.reset();
    }
}

// A missing file gives one box and no message, and the start still completes.
TEST_F(LanguageFiles, AMissingFileIsToldOnceAndBrokenFilesNeverStopTheStart) {
    Choose(env.Root() + QStringLiteral("/gone.lng"));
    Start();
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, QStringLiteral("Could not load Language File"));
    EXPECT_EQ(ui.boxes[0].caption, kError);
    EXPECT_TRUE(ui.messages.empty());
    windows.reset();

    QStringList longInTableSetup = Numbered(196);
    longInTableSetup[170] = QString(1 << 20, u'x');  // a 1 MB line
    QStringList longInMain = Numbered(196);
    longInMain[10] = QString(1 << 20, u'y');
    QStringList longBeyond = Numbered(20000);  // thousands of lines, a long one unused
    longBeyond[5000] = QString(1 << 20, u'z');
    // A fixed seed gives the same garbage bytes on every run.
    std::mt19937 random(11);
    QByteArray garbage(300000, '\0');
    for (char& byte : garbage) {
        byte = static_cast<char>(random());
    }
    const struct {
        const char* name;
        QByteArray bytes;
        std::vector<QString> messages;
    } cases[] = {
        {"1 MB line for the column setup", Lines(longInTableSetup), {kError}},
        {"1 MB line for the main window", Lines(longInMain), {kError}},
        {"20000 lines", Lines(longBeyond), {}},
        {"binary garbage", garbage, {}},
    };
    for (const auto& [name, bytes, messages] : cases) {
        ui.messages.clear();
        Choose(Write(QStringLiteral("broken.lng"), bytes));
        Start();
        // What random bytes decode to cannot be foreseen, so only the garbage case leaves its
        // messages unchecked.
        if (std::string(name) != "binary garbage") {
            EXPECT_EQ(ui.messages, messages) << name;
        }
        // The 1 MB "y" line in entry 10 does not reach the main window whole. Its text is held to
        // at most kMaxEntryLength characters.
        EXPECT_TRUE(windows->form->MessageTexts()[10].size() <= LanguageEntries::kMaxEntryLength)
            << name;
        windows.reset();
    }
}

TEST_F(LanguageFiles, ALanguageChangeSetsEveryWindowUpAgainInPlace) {
    const QString english = kShipped + QStringLiteral("/English.lng");
    const QString german = kShipped + QStringLiteral("/Deutsch.lng");
    Choose(german);
    Start();
    TForm1& form = *windows->form;
    const QRect okBefore = windows->timeSetup->findChild<QPushButton*>("Ok")->geometry();

    // The scripted file dialog returns the English file, and the question whether to close the
    // program is answered Yes. The question and the dialog's filter are still in German, the
    // language loaded at start.
    ui.openAnswers = {english};
    ui.answers = {MessageResult::Yes};  // close the program? yes
    form.Language1Click();
    ASSERT_EQ(ui.openDialogs.size(), 1u);
    EXPECT_EQ(ui.openDialogs[0].folder, QCoreApplication::applicationDirPath());
    EXPECT_EQ(ui.openDialogs[0].filters, (QStringList{QStringLiteral("Sprachdateien (*.lng)"),
                                                      QStringLiteral("Alle Dateien (*)")}));
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, QStringLiteral("Programm wirklich beenden?"));
    ExpectShown(LanguageEntries::Read(english), "after the change to English");
    // Each list holds 26 items after being set up again. Items added a second time would double
    // the count.
    for (int n = 0; n < 10; ++n) {
        EXPECT_EQ(windows->tableSetup->ColumnCB(n)->count(), 26);
        EXPECT_EQ(windows->tableSetup->ColumnCB(n)->itemText(0), QStringLiteral("Column 1"));
    }
    // The registry now points to the English file, so the next start keeps it.
    EXPECT_EQ(TRegTools().ReadString(FilesKey, QStringLiteral("Load Language File"), {}), english);

    ui.openAnswers = {german};
    ui.answers = {MessageResult::Yes};
    form.Language1Click();
    ExpectShown(LanguageEntries::Read(german), "back to German");
    EXPECT_EQ(windows->tableSetup->ColumnCB(3)->itemText(25), QStringLiteral("Spalte 26"));
    EXPECT_EQ(windows->tableSetup->ColumnCB(3)->count(), 26);
    // Set up again, not created again: the layout is not adapted a second time.
    EXPECT_EQ(windows->timeSetup->findChild<QPushButton*>("Ok")->geometry(), okBefore);
    EXPECT_TRUE(ui.messages.empty());
}

TEST_F(LanguageFiles, TheStationsListIsWordedAgainAtALanguageChangeAndEscapeClosesIt) {
    const QString german = kShipped + QStringLiteral("/Deutsch.lng");
    Start();
    TForm1& form = *windows->form;
    // The stations window is opened before the change so that the change must reword a window that
    // already exists.
    form.StationsClick();
    StationsWindow* list = form.Stations();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(list->isVisible());
    // Before sharing is set up: said so, and no server is asked (no libpq error).
    EXPECT_EQ(list->ProblemText(), QStringLiteral("Sharing is not set up: Options › Share…"));

    ui.openAnswers = {german};
    ui.answers = {MessageResult::Yes};
    form.Language1Click();
    EXPECT_EQ(list->ProblemText(),
              QStringLiteral("Teilen ist nicht eingerichtet: Optionen › Teilen…"));
    EXPECT_EQ(list->windowTitle(), QStringLiteral("Stationen des gemeinsamen Rennens"));

    QTest::keyClick(list, Qt::Key_Escape);
    EXPECT_FALSE(list->isVisible());
}

TEST_F(LanguageFiles, TheAddedTextsAndQtsOwnFollowTheChosenLanguage) {
    const QString english = kShipped + QStringLiteral("/English.lng");
    const QString german = kShipped + QStringLiteral("/Deutsch.lng");
    Choose(german);
    Start();
    TForm1& form = *windows->form;
    // The text is translated anew on each call, so it follows whichever Qt translation is
    // installed at that moment.
    const auto yes = [] { return QCoreApplication::translate("QPlatformTheme", "&Yes"); };
    EXPECT_EQ(form.Status().ActivityPanelText(), QStringLiteral("Noch keine Impulse"));
    EXPECT_EQ(form.findChild<QAction*>(QStringLiteral("Export1"))->text(),
              QStringLiteral("&Exportieren (CSV)"));
    EXPECT_EQ(yes(), QStringLiteral("&Ja")) << "Qt's own texts (standard buttons) in German";
    // The device monitor is opened while German is loaded; after the change its title must be in
    // English.
    form.DeviceMonitorClick();
    ASSERT_NE(form.MonitorWindow(), nullptr);
    EXPECT_EQ(form.MonitorWindow()->windowTitle(), QStringLiteral("Gerätemonitor"));
    // The label is looked up again on every call rather than kept.
    auto baudLabel = [&] {
        return windows->interface->findChild<QLabel*>(QStringLiteral("BaudLabel"))->text();
    };
    EXPECT_EQ(baudLabel(), QStringLiteral("Baudrate"));

    ui.openAnswers = {english};
    ui.answers = {MessageResult::Yes};
    form.Language1Click();
    EXPECT_EQ(form.Status().ActivityPanelText(), QStringLiteral("No impulses yet"));
    EXPECT_EQ(form.findChild<QAction*>(QStringLiteral("Export1"))->text(),
              QStringLiteral("&Export (CSV)"));
    EXPECT_EQ(form.MonitorWindow()->windowTitle(), QStringLiteral("Device monitor"));
    EXPECT_EQ(baudLabel(), QStringLiteral("Baud rate"));
    EXPECT_EQ(yes(), QStringLiteral("&Yes"));
}

TEST_F(LanguageFiles, ALanguageChangeWithoutClosingWaitsForTheNextStart) {
    Start();
    const QString german = kShipped + QStringLiteral("/Deutsch.lng");
    ui.openAnswers = {german};
    ui.answers = {MessageResult::No};
    windows->form->Language1Click();
    // The first box is the close question answered No; the second asks for a restart. The table
    // setup keeps its design title, yet the registry already holds the German path.
    ASSERT_EQ(ui.boxes.size(), 2u);
    EXPECT_EQ(ui.boxes[1].text, QStringLiteral("Please Restart Program to load Language File"));
    EXPECT_EQ(ui.boxes[1].caption, QStringLiteral("Restart Program"));
    EXPECT_EQ(windows->tableSetup->windowTitle(), QStringLiteral("Table Setup"));
    EXPECT_EQ(TRegTools().ReadString(FilesKey, QStringLiteral("Load Language File"), {}), german);

    ui.boxes.clear();
    // A typed path to a missing file gives the load error box and leaves the stored choice as it
    // was.
    ui.openAnswers = {env.Root() + QStringLiteral("/typed-but-missing.lng")};
    windows->form->Language1Click();
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, QStringLiteral("Could not load Language File"));
    EXPECT_EQ(ui.boxes[0].caption, kError);
    EXPECT_EQ(TRegTools().ReadString(FilesKey, QStringLiteral("Load Language File"), {}), german);

    windows.reset();
    // The German file stored before is loaded only at the next start.
    Start();
    EXPECT_EQ(windows->tableSetup->windowTitle(), QStringLiteral("Tabelleneinstellung"));
}

TEST_F(LanguageFiles, AnEmptyCaptionStillCarriesTheVersion) {
    QStringList lines = LanguageEntries::Read(kShipped + QStringLiteral("/English.lng"));
    // Entry 51 is the caption text. Emptied, it leaves "unsaved", the separator, nothing, then "
    // V": hence the two spaces.
    lines[51].clear();
    Choose(Write(QStringLiteral("nocaption.lng"), Lines(lines)));
    Start();
    EXPECT_TRUE(windows->form->windowTitle().startsWith(QStringLiteral("unsaved –  V")))
        << windows->form->windowTitle().toStdString();
}

// The dialogs' buttons follow the window frame, and never leave the client area.
TEST(DialogLayout, ButtonsFollowTheFrameOnlyAtCreation) {
    test::ScratchEnvironment env;
    test::ScriptedInteraction ui;
    const struct {
        int frame;
        int moved;
    } cases[] = {{0, 0}, {27, 0}, {38, -11}};
    for (const auto& [frame, moved] : cases) {
        // New dialogs are made in every case, so each is adapted once, right after creation.
        TInterface interface;
        TTimeSetup times;
        TTableSetup columns;
        for (QDialog* dialog : {static_cast<QDialog*>(&interface), static_cast<QDialog*>(&times),
                                static_cast<QDialog*>(&columns)}) {
            // The geometry of every descendant is recorded before adapting, so any widget that
            // moves, besides the buttons, fails.
            std::map<QWidget*, QRect> before;
            for (QWidget* child : dialog->findChildren<QWidget*>()) {
                before[child] = child->geometry();
            }
            AdaptWindow(dialog, frame);
            for (QWidget* child : dialog->findChildren<QWidget*>()) {
                const bool button = qobject_cast<QPushButton*>(child) != nullptr;
                EXPECT_EQ(child->geometry(), before[child].translated(0, button ? moved : 0))
                    << dialog->objectName().toStdString() << " "
                    << child->objectName().toStdString() << " frame " << frame;
                // Only components placed directly on the dialog must lie inside its client
                // rectangle.
                if (IsComponent(child) && child->parentWidget() == dialog) {
                    EXPECT_TRUE(dialog->rect().contains(child->geometry()))
                        << child->objectName().toStdString() << " frame " << frame;
                }
            }
        }
    }
}

}  // namespace
}  // namespace harvel

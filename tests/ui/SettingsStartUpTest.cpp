// Settings that cannot be read, saved or trusted never stop the program: it starts with
// defaults for what it cannot use and says so once, after its window is shown.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>

#include "support/ProgramWindows.h"
#include "support/ScratchEnvironment.h"
#include "support/ScriptedInteraction.h"
#include "race/RaceTable.h"
#include "ui/Unit1.h"

namespace harvel {
namespace {

// Creates any missing parent folders and overwrites the file with the given bytes, so each test
// can write its settings store before the program starts. A failed open ends only this helper; the
// calling test goes on and fails in its own checks.
void Put(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

TEST(SettingsAtStartUp, DamagedValuesAreResetAndToldOnce) {
    test::ScratchEnvironment env;
    test::ScriptedInteraction ui;
    // The store is written in the .reg text layout before ProgramWindows is built, so start-up
    // reads these values. Only Channel 3 Column is expected to be reset; Channel 4 Column is
    // expected to keep its value.
    Put(TRegTools::StorePath(),
        "Windows Registry Editor Version 5.00\n\n"
        "[HKEY_CURRENT_USER\\Software\\PELK-RAREZE\\Vora\\Harvel\\Settings]\n"
        "\"Com Port\"=dword:ffffffff\n"
        "\"Window Width\"=dword:000186a0\n"
        "\"Window Height\"=dword:000186a0\n"
        "\"Channel 3 Column\"=dword:0000000x\n"
        "\"Channel 4 Column\"=dword:0000000c\n"
        "[HKEY_CURRENT_USER\\Software\\PELK-RAREZE\\Vora\\Harvel\\Files]\n"
        "\"Load Language File\"=dword:00000001\n");
    test::ProgramWindows windows(env.Root());
    // Building the windows reads the settings, yet no box may appear before the window is shown.
    EXPECT_TRUE(ui.boxes.empty()) << "nothing before the window is shown";
    // ChannelColumn is indexed by channel number: the readable Channel 4 value, 12, survives next
    // to the damaged entry.
    EXPECT_EQ(windows.form->TheStation().Race().Table().ChannelColumn[4], 12) << "the good values stay";
    EXPECT_EQ(windows.form->TheStation().Race().Table().ChannelColumn[3], 4) << "the damaged one is its default";
    // The stored width and height must not leave the window larger than the screen's available
    // area.
    const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
    EXPECT_LE(windows.form->width(), screen.width());
    EXPECT_LE(windows.form->height(), screen.height());

    // Only this call shows the problems gathered at start-up, all in one box that names keys from
    // both the Settings and Files sections.
    windows.form->ShowSettingsProblems();
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_TRUE(ui.boxes[0].text.contains(QStringLiteral("Channel 3 Column")))
        << ui.boxes[0].text.toStdString();
    EXPECT_TRUE(ui.boxes[0].text.contains(QStringLiteral("Load Language File")));
    // A second call finds nothing left to report.
    windows.form->ShowSettingsProblems();
    EXPECT_EQ(ui.boxes.size(), 1u) << "said once";
}

// The box comes after the language file is loaded, so it is worded in it, though the
// damage was found before.
TEST(SettingsAtStartUp, TheDamagedSettingsBoxIsInTheUsersLanguage) {
    test::ScratchEnvironment env;
    test::ScriptedInteraction ui;
    // HARVEL_LANGUAGES is joined to the literal at compile time, so the store points at the German
    // language file.
    Put(TRegTools::StorePath(),
        "Windows Registry Editor Version 5.00\n\n"
        "[HKEY_CURRENT_USER\\Software\\PELK-RAREZE\\Vora\\Harvel\\Settings]\n"
        "\"Com Port\"=dword:ffffffff\n"
        "\"Channel 3 Column\"=dword:0000000x\n"
        "[HKEY_CURRENT_USER\\Software\\PELK-RAREZE\\Vora\\Harvel\\Files]\n"
        "\"Load Language File\"=\"" HARVEL_LANGUAGES "/Deutsch.lng\"\n");
    test::ProgramWindows windows(env.Root());
    windows.form->ShowSettingsProblems();
    ASSERT_EQ(ui.boxes.size(), 1u);
    // Caption and text come from the loaded language file, though only the key name stays as
    // stored.
    EXPECT_EQ(ui.boxes[0].caption, QStringLiteral("Einstellungen"));
    EXPECT_TRUE(ui.boxes[0].text.startsWith(QStringLiteral(
        "Beschädigte Einstellungen wurden auf ihre Vorgaben zurückgesetzt: Channel 3 Column. "
        "Die ursprüngliche Datei ist als ")))
        << ui.boxes[0].text.toStdString();
    // The text ends with the name of the kept copy of the original store.
    EXPECT_TRUE(ui.boxes[0].text.endsWith(QStringLiteral("settings.reg.bad aufbewahrt.")))
        << ui.boxes[0].text.toStdString();
}

TEST(SettingsAtStartUp, AStoreThatCannotBeWrittenStillStarts) {
    test::ScratchEnvironment env;
    test::ScriptedInteraction ui;
    // The settings folder's place holds a file: nothing can be read from or saved there.
    Put(env.Config() + QStringLiteral("/harvel"), "not a folder");
    test::ProgramWindows windows(env.Root());
    // Panel 7 still shows the serial-port outcome, so start-up went on past the unusable store.
    EXPECT_EQ(windows.form->Status().PanelText(7),
              QStringLiteral("Could not open serial port COM1 (missing)"));
    windows.form->ShowSettingsProblems();
    // Other boxes may come first; the save failure is expected last.
    ASSERT_FALSE(ui.boxes.empty());
    EXPECT_TRUE(ui.boxes.back().text.startsWith(QStringLiteral("Settings cannot be saved: ")))
        << ui.boxes.back().text.toStdString();
}

}  // namespace
}  // namespace harvel

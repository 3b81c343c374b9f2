/*
 * Tests the TRegTools settings store, which keeps values as text in the registry export format,
 * and that text format on its own. A fixture gives each test a scratch environment and a store;
 * reading a missing value writes its default back, and a bad or oversized file is copied aside to
 * .bad, then .bad2, and rewritten. Problems are collected for TakeProblems or sent to a warning
 * sink, and a write that cannot be done raises RegistryError while leaving the previous file as it
 * was.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <csignal>
#include <functional>

#include "settings/RegTools.h"
#include "settings/RegistryText.h"
#include "support/ScratchEnvironment.h"

namespace harvel {
namespace {

// Gives empty bytes when the file cannot be opened, so a missing file compares equal to an empty
// one.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// The problems as the English box would say them.
QStringList TakenProblems() {
    // The store collects problems; TakeProblems is also called on its own to drop earlier problems
    // before a case counts its own.
    QStringList texts;
    for (const LaterText& problem : TRegTools::TakeProblems()) {
        texts << problem.Text();
    }
    return texts;
}

class Store : public ::testing::Test {
protected:
    // The config folder is made before each test so the store file can be created inside it.
    void SetUp() override { QDir().mkpath(env.Config() + QStringLiteral("/harvel")); }
    // The sink is set through a static function, and a lambda capturing a test's local list must
    // be cleared before that list is gone.
    void TearDown() override { TRegTools::SetWarningSink(nullptr); }
    [[nodiscard]] QString FileText() const {
        return QString::fromUtf8(ReadAll(TRegTools::StorePath()));
    }

    // Declared before the store, so the scratch environment is built first and destroyed last.
    test::ScratchEnvironment env;
    TRegTools store;
};

TEST_F(Store, MissingValuesReturnAndWriteBackTheirDefaults) {
    // Each missing value returns its default and is written to the file: 9600 as dword:00002580,
    // −12 as its 32-bit two's complement fffffff4.
    EXPECT_EQ(store.ReadInteger(SettingsKey, QStringLiteral("Baud"), 9600), 9600);
    EXPECT_EQ(store.ReadInteger(SettingsKey, QStringLiteral("Window Top"), -12), -12);
    EXPECT_EQ(
        store.ReadString(SettingsKey, QStringLiteral("Manual IP"), QStringLiteral("127.0.0.1")),
        QStringLiteral("127.0.0.1"));
    EXPECT_EQ(store.ReadString(FilesKey, QStringLiteral("Load Language File"), QString()),
              QString());

    const QString text = FileText();
    EXPECT_TRUE(text.contains(
        QStringLiteral("[HKEY_CURRENT_USER\\Software\\PELK-RAREZE\\Vora\\Harvel\\Settings]")));
    EXPECT_TRUE(text.contains(QStringLiteral("\"Baud\"=dword:00002580"))) << qPrintable(text);
    EXPECT_TRUE(text.contains(QStringLiteral("\"Window Top\"=dword:fffffff4")));
    EXPECT_TRUE(text.contains(QStringLiteral("\"Manual IP\"=\"127.0.0.1\"")));
    EXPECT_FALSE(text.contains(QStringLiteral("Files"))) << "an empty default writes nothing";

    // Once written, the stored value wins over another default.
    EXPECT_EQ(store.ReadInteger(SettingsKey, QStringLiteral("Baud"), 19200), 9600);
}

TEST_F(Store, ValuesOfTheWrongType) {
    WriteAll(TRegTools::StorePath(),
             "Windows Registry Editor Version 5.00\n\n"
             "[HKEY_CURRENT_USER\\Software\\PELK-RAREZE\\Vora\\Harvel\\Settings]\n"
             "\"Corresponding Time 3\"=\"500\"\n"
             "\"Manual IP\"=dword:00000001\n");
    // An integer stored as a string reads as missing and is replaced.
    EXPECT_EQ(store.ReadInteger(SettingsKey, QStringLiteral("Corresponding Time 3"), 1000), 1000);
    // 1000 is written back as 000003e8 in place of the string-typed entry.
    EXPECT_TRUE(FileText().contains(QStringLiteral("\"Corresponding Time 3\"=dword:000003e8")));
    // A string stored as an integer is an error for the caller.
    EXPECT_THROW((void)store.ReadString(SettingsKey, QStringLiteral("Manual IP"),
                                        QStringLiteral("127.0.0.1")),
                 RegistryError);
}

TEST_F(Store, UnreadableFileIsKeptAsideAndDefaultsApply) {
    // Bytes the parser cannot read; the .bad copy must hold them byte for byte.
    const QByteArray garbage = "this is not\n[a settings file\n\x01\x02";
    WriteAll(TRegTools::StorePath(), garbage);
    QStringList warnings;
    // Exactly one warning is expected, naming the copy that was kept.
    TRegTools::SetWarningSink([&](const QString& text) { warnings << text; });

    EXPECT_EQ(store.ReadInteger(SettingsKey, QStringLiteral("Com Port"), 1), 1);
    EXPECT_EQ(ReadAll(TRegTools::StorePath() + QStringLiteral(".bad")), garbage);
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].contains(QStringLiteral(".bad")));
    EXPECT_TRUE(FileText().contains(QStringLiteral("\"Com Port\"=dword:00000001")));

    // A second bad file does not replace the first copy.
    WriteAll(TRegTools::StorePath(), "[HKEY_LOCAL_MACHINE\\Software]\n");
    // A section under a root other than the current user's is refused by the parser, as
    // RefusesWhatItCannotRead also shows, so this file counts as bad too.
    EXPECT_EQ(store.ReadInteger(SettingsKey, QStringLiteral("Com Port"), 1), 1);
    EXPECT_EQ(ReadAll(TRegTools::StorePath() + QStringLiteral(".bad")), garbage);
    EXPECT_TRUE(QFile::exists(TRegTools::StorePath() + QStringLiteral(".bad2")));
}

TEST_F(Store, FileIsForTheUserOnlyAndTwoStoresShareIt) {
    // Two instances use the one file at StorePath and each sees the other's writes; quotes and
    // backslashes in the value must survive.
    TRegTools other;
    store.WriteInteger(SettingsKey, QStringLiteral("UDP Port"), 5000);
    EXPECT_EQ(other.ReadInteger(SettingsKey, QStringLiteral("UDP Port"), 4459), 5000);
    other.WriteString(FilesKey, QStringLiteral("Load Language File"),
                      QStringLiteral("C:\\Lang\\\"Deutsch\".lng"));
    EXPECT_EQ(store.ReadString(FilesKey, QStringLiteral("Load Language File"), QString()),
              QStringLiteral("C:\\Lang\\\"Deutsch\".lng"));
    // Only the owner may read the file: no group or other read bits are set.
    const auto permissions = QFileInfo(TRegTools::StorePath()).permissions();
    EXPECT_TRUE(permissions & QFileDevice::ReadOwner);
    EXPECT_FALSE(permissions & (QFileDevice::ReadGroup | QFileDevice::ReadOther));
}

TEST_F(Store, FailedWriteRaisesAndLeavesThePreviousFileWhole) {
    // Ten values make the file large enough that any rewrite goes over the 64-byte limit set
    // below.
    for (int i = 0; i < 10; ++i) {
        store.WriteInteger(SettingsKey, QStringLiteral("Channel %1 Column").arg(i), i + 1);
    }
    const QByteArray before = ReadAll(TRegTools::StorePath());
    // Any file written from now on may hold only a few bytes: the replacement fails.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 64;
    // Only the soft limit is lowered, so it can be raised back to the saved value after the write.
    setrlimit(RLIMIT_FSIZE, &small);
    EXPECT_THROW(store.WriteInteger(SettingsKey, QStringLiteral("Baud"), 115200), RegistryError);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(ReadAll(TRegTools::StorePath()), before);
    const QStringList leftovers =
        QDir(QFileInfo(TRegTools::StorePath()).absolutePath()).entryList(QDir::Files);
    // No temporary file from the failed replacement may be left beside settings.reg.
    EXPECT_EQ(leftovers, QStringList{QStringLiteral("settings.reg")});
}

TEST_F(Store, AStoreThatCannotBeSavedRaisesOnWriteButReadsItsDefaults) {
    // XDG_CONFIG_HOME points at a plain file, so the store's folder cannot be created beneath it.
    WriteAll(env.Root() + QStringLiteral("/plainfile"), "x");
    qputenv("XDG_CONFIG_HOME", (env.Root() + QStringLiteral("/plainfile")).toLocal8Bit());
    EXPECT_THROW(store.WriteInteger(SettingsKey, QStringLiteral("Baud"), 9600), RegistryError);
    // Reading goes on with the defaults, and says once why nothing is saved.
    EXPECT_EQ(store.ReadInteger(SettingsKey, QStringLiteral("Baud"), 9600), 9600);
    EXPECT_EQ(store.ReadInteger(SettingsKey, QStringLiteral("Com Port"), 1), 1);
    // Two problems are expected; only the first, which gives the reason saving fails, is checked
    // for wording.
    const QStringList problems = TakenProblems();
    ASSERT_EQ(problems.size(), 2) << problems.join(u'|').toStdString();
    EXPECT_TRUE(problems[0].startsWith(QStringLiteral("Settings cannot be saved: ")));
    EXPECT_TRUE(problems[0].contains(QStringLiteral("its folder cannot be made")));
}

TEST_F(Store, OneBadLineResetsOnlyItsOwnValue) {
    // Every line is valid except Baud's dword with non-hex digits, a Manual IP string of 20000
    // characters and a Files entry of the wrong type.
    const QByteArray text =
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_CURRENT_USER\\Software\\PELK-RAREZE\\Vora\\Harvel\\Settings]\r\n"
        "\"Com Port\"=dword:00000007\r\n"
        "\"Baud\"=dword:0001c2zz\r\n"
        "\"Window Width\"=dword:00000320\r\n"
        "\"Manual IP\"=\"" +
        QByteArray(20000, '1') +
        "\"\r\n"
        "\"Corresponding Time 3\"=dword:000001f4\r\n"
        "[HKEY_CURRENT_USER\\Software\\PELK-RAREZE\\Vora\\Harvel\\Files]\r\n"
        "\"Load Language File\"=dword:00000001\r\n";
    WriteAll(TRegTools::StorePath(), text);
    // Valid lines keep their values: 7, 0x320 = 800 and 0x1f4 = 500; only Baud and Manual IP fall
    // back to their defaults.
    EXPECT_EQ(store.ReadInteger(SettingsKey, QStringLiteral("Com Port"), 1), 7);
    EXPECT_EQ(store.ReadInteger(SettingsKey, QStringLiteral("Baud"), 9600), 9600);
    EXPECT_EQ(store.ReadInteger(SettingsKey, QStringLiteral("Window Width"), 0), 800);
    EXPECT_EQ(store.ReadInteger(SettingsKey, QStringLiteral("Corresponding Time 3"), 1000), 500);
    EXPECT_EQ(store.ReadStringOrDefault(SettingsKey, QStringLiteral("Manual IP"),
                                        QStringLiteral("127.0.0.1")),
              QStringLiteral("127.0.0.1"));
    // ReadStringOrDefault gives the default for a dword where a string is wanted, where ReadString
    // throws in ValuesOfTheWrongType.
    EXPECT_EQ(store.ReadStringOrDefault(FilesKey, QStringLiteral("Load Language File"), {}),
              QString());
    EXPECT_EQ(ReadAll(TRegTools::StorePath() + QStringLiteral(".bad")), text);
    const QStringList problems = TakenProblems();
    // One problem names the reset values and the .bad copy, the other the wrongly typed string
    // value.
    ASSERT_EQ(problems.size(), 2) << problems.join(u'|').toStdString();
    EXPECT_TRUE(problems[0].contains(QStringLiteral("Baud, Manual IP")));
    EXPECT_TRUE(problems[0].contains(QStringLiteral(".bad")));
    EXPECT_TRUE(problems[1].contains(QStringLiteral("Load Language File")));
    // Repaired once: the next reads go through a small, whole file.
    EXPECT_LT(ReadAll(TRegTools::StorePath()).size(), 2000);
    EXPECT_FALSE(QFile::exists(TRegTools::StorePath() + QStringLiteral(".bad2")));
}

// A pipe, a device or a folder where the file belongs is never opened (a pipe would
// block the program until something writes to it): defaults, said once, writes refused.
TEST_F(Store, SomethingOtherThanAFileGivesTheDefaultsWithoutWaiting) {
    // The store's own path, so each case puts a different non-file object exactly where the store
    // looks.
    const QString path = TRegTools::StorePath();
    const struct {
        const char* name;
        std::function<void()> make;
    } cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); }},
        {"a folder", [&] { ASSERT_TRUE(QDir().mkpath(path)); }},
        {"a device", [&] { ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path)); }},
    };
    // The device case is a symbolic link to /dev/zero, which yields zero bytes without end if
    // opened.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both removals run, so whatever the previous case left there, file, link or folder, is
        // gone.
        QFile::remove(path);
        QDir(path).removeRecursively();
        c.make();
        (void)TRegTools::TakeProblems();
        EXPECT_EQ(store.ReadInteger(SettingsKey, QStringLiteral("Com Port"), 1), 1);
        EXPECT_EQ(store.ReadStringOrDefault(SettingsKey, QStringLiteral("Manual IP"),
                                            QStringLiteral("127.0.0.1")),
                  QStringLiteral("127.0.0.1"));
        EXPECT_THROW(store.WriteInteger(SettingsKey, QStringLiteral("Baud"), 1200), RegistryError);
        const QStringList problems = TakenProblems();
        // Reads and the refused write together leave a single problem, and no .bad copy is made.
        ASSERT_EQ(problems.size(), 1) << problems.join(u'|').toStdString();
        EXPECT_TRUE(problems[0].contains(QStringLiteral("is not a file")))
            << problems[0].toStdString();
        EXPECT_FALSE(QFile::exists(path + QStringLiteral(".bad")));
    }
}

// Far more than settings take, every line valid: made compact once, on the first read,
// keeping the program's own values; the original kept once.
TEST_F(Store, AnOversizedFileIsMadeCompactOnceKeepingTheProgramsValues) {
    // Only valid lines, but 100000 junk values on top of the two that the reads below ask for.
    QByteArray text =
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_CURRENT_USER\\Software\\PELK-RAREZE\\Vora\\Harvel\\Settings]\r\n"
        "\"Com Port\"=dword:00000007\r\n"
        "\"Channel 3 Column\"=dword:00000009\r\n";
    for (int i = 0; i < 100000; ++i) {
        text += "\"Junk " + QByteArray::number(i) + "\"=dword:00000001\r\n";
    }
    WriteAll(TRegTools::StorePath(), text);
    EXPECT_EQ(store.ReadInteger(SettingsKey, QStringLiteral("Com Port"), 1), 7);
    // Twenty rounds of reading and writing after the first read must not copy the file aside
    // again, so no .bad2 appears and one problem is reported.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(store.ReadInteger(SettingsKey, QStringLiteral("Channel 3 Column"), 4), 9);
        store.WriteInteger(SettingsKey, QStringLiteral("Baud"), 1200 + i);
    }
    // Under 2000 bytes: the junk is gone, while the values read and written here remain.
    EXPECT_LT(ReadAll(TRegTools::StorePath()).size(), 2000);
    EXPECT_EQ(ReadAll(TRegTools::StorePath() + QStringLiteral(".bad")), text);
    EXPECT_FALSE(QFile::exists(TRegTools::StorePath() + QStringLiteral(".bad2")));
    const QStringList problems = TakenProblems();
    ASSERT_EQ(problems.size(), 1) << problems.join(u'|').toStdString();
    EXPECT_TRUE(problems[0].contains(QStringLiteral("100000 values"))) << problems[0].toStdString();
}

TEST_F(Store, DocumentsFolderComesFromTheSystemAndIsNeverStored) {
    // The folder comes from QStandardPaths, without a trailing slash, and asking for it writes no
    // Personal entry.
    const QString folder = store.GetPersonalFolder();
    EXPECT_EQ(folder, QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    EXPECT_FALSE(folder.endsWith(u'/'));
    EXPECT_FALSE(FileText().contains(QStringLiteral("Personal")));
}

TEST(RegistryText, RoundTripKeepsTypesAndEscapes) {
    // Keys are slash paths whose last part is the value name; ints, a negative, escapes, non-ASCII
    // text, an empty string and a deeper section must all come back with their types.
    RegistryValues values;
    values.insert(QStringLiteral("Software/A/Settings/Com Port"), 7);
    values.insert(QStringLiteral("Software/A/Settings/Negative"), -1);
    values.insert(QStringLiteral("Software/A/Settings/Path"), QStringLiteral("C:\\x\\\"q\" ünï"));
    values.insert(QStringLiteral("Software/A/Files/Empty"), QString());
    values.insert(QStringLiteral("Software/A/Settings/Sub/Deep"), 3);
    const QByteArray text = FormatRegistryText(values);
    const auto parsed = ParseRegistryText(text);
    ASSERT_TRUE(parsed) << text.constData();
    EXPECT_EQ(*parsed, values);
    EXPECT_EQ(parsed->value(QStringLiteral("Software/A/Settings/Com Port")).typeId(),
              QMetaType::Int);
    // An empty string stays a string and is neither dropped nor read as another type.
    EXPECT_EQ(parsed->value(QStringLiteral("Software/A/Files/Empty")).typeId(), QMetaType::QString);
}

TEST(RegistryText, ReadsWhatARegistryExportHolds) {
    // A byte order mark, CRLF line ends and a comment are skipped; hex(2) bytes are read as
    // UTF-16LE text, 25,00,54,00 giving %T with the 00,00 end dropped; dword ffffffff reads as −1.
    const auto parsed = ParseRegistryText(
        "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n"
        "; a comment\r\n"
        "[HKEY_CURRENT_USER\\Software\\X]\r\n"
        "\"Expand\"=hex(2):25,00,54,00,00,00\r\n"
        "\"Big\"=dword:ffffffff\r\n");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->value(QStringLiteral("Software/X/Expand")), QVariant(QStringLiteral("%T")));
    EXPECT_EQ(parsed->value(QStringLiteral("Software/X/Big")), QVariant(-1));
}

TEST(RegistryText, RefusesWhatItCannotRead) {
    // Beyond the commented cases: a qword, an unquoted value name, an unclosed section header, a
    // root other than the current user's, and hex(2) data of a single byte.
    const char* const bad[] = {
        "\"Name\"=dword:00000001\n",                   // value outside a section
        "[HKEY_CURRENT_USER\\S]\n\"Name\"=dword:1\n",  // short dword
        "[HKEY_CURRENT_USER\\S]\n\"Name\"=\"open\n",   // unterminated text
        "[HKEY_CURRENT_USER\\S]\n\"Name\"=qword:0000000000000001\n",
        "[HKEY_CURRENT_USER\\S]\nName=dword:00000001\n",
        "[HKEY_CURRENT_USER\\S\n",
        "[HKEY_LOCAL_MACHINE\\S]\n",
        "[HKEY_CURRENT_USER\\S]\n\"Odd\"=hex(2):41\n",
    };
    for (const char* text : bad) {
        EXPECT_FALSE(ParseRegistryText(text)) << text;
    }
}

}  // namespace
}  // namespace harvel

// The debug log and the program's private folders against what another local user can
// put in their way: pipes, links, folders and files of theirs at the fixed names.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include "support/FileBytes.h"
#include "support/ScratchEnvironment.h"
#include "tools/PrivateFolder.h"
#include "tools/ZelLog.h"

namespace harvel {
namespace {

// Given to lchown as both owner and group for the files that must belong to someone else.
constexpr uid_t kOtherUser = 4242;

using test::ReadBytes;
using test::WriteBytes;

// As root a file of another user is made by handing it over; as anyone else the check
// that depends on it cannot be set up.
bool GiveToOtherUser(const QString& path) {
    // Only root may give a file away, so for anyone else false comes back without trying; lchown
    // changes the path itself, not what a link there points to.
    return ::geteuid() == 0 &&
           ::lchown(QFile::encodeName(path).constData(), kOtherUser, kOtherUser) == 0;
}

class PrivatePaths : public ::testing::Test {
protected:
    test::ScratchEnvironment env;
};

TEST_F(PrivatePaths, TheLogRefusesWhatOthersPutAtItsName) {
    const QString path = ZelLog::DefaultPath();
    // The victim is a file of the user's that a link at the log's name would lead to; it must stay
    // unchanged.
    const QString victim = env.Root() + QStringLiteral("/profile");
    WriteBytes(victim, "unchanged\n");
    struct Case {
        const char* name;
        std::function<bool()> plant;  // false: cannot be set up here
        // An empty why matches any OpenError, because QString::contains of an empty text is true,
        // so the link case only checks that the log stays closed.
        const char* why;
    };
    const Case cases[] = {
        {"a named pipe", [&] { return ::mkfifo(QFile::encodeName(path).constData(), 0666) == 0; },
         "not a plain file"},
        {"a link to another file", [&] { return QFile::link(victim, path); }, ""},
        {"a folder", [&] { return QDir().mkdir(path); }, "not a plain file"},
        {"a file of another user",
         [&] {
             WriteBytes(path, "theirs\n");
             return GiveToOtherUser(path);
         },
         "belongs to another user"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // GTEST_SKIP ends the whole test, not just this case; the case needing root is listed
        // last, so the others have run by then.
        if (!test.plant()) {
            GTEST_SKIP() << "needs root to hand a file to another user";
        }
        // A pipe or folder is not read, because opening a pipe for reading with no writer could
        // block; for those, before stays empty.
        const QByteArray before = QFileInfo(path).isFile() ? ReadBytes(path) : QByteArray();
        QElapsedTimer timer;
        timer.start();
        {
            // The log is made and destroyed inside this block, so the timer covers opening,
            // writing and closing.
            ZelLog log;
            log.WriteLine("Info:  StartNumber:1 Channel:1 Mode:  Time:1 VoraString:x");
            EXPECT_FALSE(log.IsOpen());
            EXPECT_TRUE(log.OpenError().contains(QLatin1String(test.why)))
                << log.OpenError().toStdString();
        }
        // A blocking open of a pipe for writing waits for a reader, and the 2000 ms limit bounds
        // that wait.
        EXPECT_LT(timer.elapsed(), 2000) << "never waits for a reader";
        EXPECT_EQ(ReadBytes(victim), QByteArray("unchanged\n"));
        // Through the link, the log's name reads the victim, which was already checked; a planted
        // plain file must keep its bytes.
        if (QFileInfo(path).isFile() && !QFileInfo(path).isSymLink()) {
            EXPECT_EQ(ReadBytes(path), before);
        }
        // Both removals run every time because the name may hold a file, a link or a folder; the
        // one that does not apply does nothing, and the next case plants at a free name.
        QFile::remove(path);
        QDir().rmdir(path);
    }
}

TEST_F(PrivatePaths, RotationNeverDeletesTheLog) {
    const QString path = ZelLog::DefaultPath();
    // Ten bytes over the limit, so the first write asks for a rotation, which the folder at .bak
    // then blocks.
    WriteBytes(path, QByteArray(ZelLog::kSizeLimit + 10, 'x'));
    ASSERT_TRUE(QDir().mkdir(path + QStringLiteral(".bak")));  // someone's folder in the way
    {
        ZelLog log;
        log.WriteLine(QStringLiteral("after"));
    }
    const QByteArray log = ReadBytes(path);
    EXPECT_GT(log.size(), ZelLog::kSizeLimit) << "the old lines are still there";
    // The new line follows the kept content, with a tab before its text.
    EXPECT_TRUE(log.contains("\tafter\n"));
}

TEST_F(PrivatePaths, LinesNeverCarryARawLineBreak) {
    {
        ZelLog log;
        log.WriteLine("VoraString: 0042\r\necho owned >> ~/.profile\r");
        log.WriteLine(QStringLiteral("Driver: a\nb\tc"));
    }
    // The expectations take the two written lines to be the fourth and fifth lines of the file.
    const QList<QByteArray> lines = ReadBytes(ZelLog::DefaultPath()).split('\n');
    ASSERT_GE(lines.size(), 6);
    // CR and LF inside a line are written as \x0D and \x0A, and a tab as \x09, so each WriteLine
    // stays one line.
    EXPECT_TRUE(lines[3].endsWith("VoraString: 0042\\x0D\\x0Aecho owned >> ~/.profile\\x0D"))
        << lines[3].toStdString();
    EXPECT_TRUE(lines[4].endsWith("Driver: a\\x0Ab\\x09c")) << lines[4].toStdString();
}

TEST_F(PrivatePaths, WithoutTmpdirTheLogIsInAFolderOfTheUsersOwn) {
    // With TMPDIR unset, the log path comes from XDG_RUNTIME_DIR as long as that folder is the
    // user's alone.
    qunsetenv("TMPDIR");
    const QString runtime = env.Root() + QStringLiteral("/runtime");
    ASSERT_TRUE(QDir().mkpath(runtime));
    qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    // 0700: only the owner may enter.
    QFile::setPermissions(runtime,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_TRUE(ZelLog::DefaultPath().startsWith(runtime + QStringLiteral("/DebugFile")));
    // A runtime folder others may enter is not used: ~/.cache/harvel instead, made 0700.
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                       QFileDevice::ExeOwner | QFileDevice::ExeOther |
                                       QFileDevice::ReadOther);
    const QString cache = QDir::homePath() + QStringLiteral("/.cache/harvel");
    EXPECT_TRUE(ZelLog::DefaultPath().startsWith(cache + QStringLiteral("/DebugFile")));
    struct stat info {};
    // The fallback folder is expected to have been created with mode 0700.
    ASSERT_EQ(::stat(QFile::encodeName(cache).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Unset again so that later tests do not see this runtime folder.
    qunsetenv("XDG_RUNTIME_DIR");
}

TEST_F(PrivatePaths, APrivateFolderIsOursAndClosed) {
    const QString folder = env.Root() + QStringLiteral("/private");
    QString why;
    ASSERT_TRUE(EnsurePrivateFolder(folder, &why)) << why.toStdString();
    EXPECT_TRUE(IsPrivateFolder(folder));
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    // Widening the folder to 0755 makes the check fail with a reason naming other users; the mode
    // is put back to 0700 before the link check.
    EXPECT_FALSE(IsPrivateFolder(folder, &why));
    EXPECT_TRUE(why.contains(QStringLiteral("open to other users")));
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    const QString link = env.Root() + QStringLiteral("/link");
    ASSERT_TRUE(QFile::link(folder, link));
    EXPECT_FALSE(IsPrivateFolder(link, &why)) << "a link to a folder is not the folder";
    if (GiveToOtherUser(folder)) {
        EXPECT_FALSE(IsPrivateFolder(folder, &why));
        EXPECT_TRUE(why.contains(QStringLiteral("another user")));
        // Made first by someone else: the runtime folder is not taken over.
        qunsetenv("XDG_RUNTIME_DIR");
        // With XDG_RUNTIME_DIR unset, the runtime folder expected is harvel-<uid> under
        // env.Temp(); planted there first and given away, it is refused and an empty path is
        // returned.
        const QString planted = env.Temp() + QStringLiteral("/harvel-%1").arg(::getuid());
        ASSERT_TRUE(QDir().mkdir(planted));
        ASSERT_TRUE(GiveToOtherUser(planted));
        EXPECT_EQ(PrivateRuntimeFolder(&why), QString());
        EXPECT_TRUE(why.contains(QStringLiteral("another user"))) << why.toStdString();
    }
}

// Our own folder that others may only look into is made private; one that others could
// write to may hold their files already and stays refused, as it is.
TEST_F(PrivatePaths, AnOwnFolderOthersMayOnlyEnterIsMadePrivate) {
    // Folders that others may read or enter but not write are tightened to 0700 and taken; with
    // group write, as in 0775 and 0777, they are refused and their mode is left as it is.
    const struct {
        mode_t mode;
        bool taken;
        mode_t after;
    } cases[] = {{0700, true, 0700}, {0755, true, 0700},  {0711, true, 0700},
                 {0750, true, 0700}, {0775, false, 0775}, {0777, false, 0777}};
    for (const auto& c : cases) {
        // Each folder is named by its mode in octal, e.g. state-755, so the cases never share a
        // folder.
        const QString folder = env.Root() + QStringLiteral("/state-%1").arg(c.mode, 0, 8);
        ASSERT_TRUE(QDir().mkdir(folder));
        ::chmod(QFile::encodeName(folder).constData(), c.mode);
        QString why;
        EXPECT_EQ(EnsurePrivateFolder(folder, &why), c.taken) << std::oct << c.mode;
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, c.after) << std::oct << c.mode;
    }
}

// The state folder refused: the lock and the journal go to a private folder in the
// runtime folder, and the reason is said.
TEST_F(PrivatePaths, ARefusedStateFolderGivesWayToAPrivateOneElsewhere) {
    const QString state = env.Root() + QStringLiteral("/xdg-state");
    const QString runtime = env.Root() + QStringLiteral("/runtime");
    ASSERT_TRUE(QDir().mkpath(state + QStringLiteral("/harvel")));
    ASSERT_TRUE(QDir().mkpath(runtime));
    ::chmod(QFile::encodeName(runtime).constData(), 0700);
    // The runtime folder was set to 0700 just above so that it can hold the fallback.
    qputenv("XDG_STATE_HOME", QFile::encodeName(state));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    ::chmod(QFile::encodeName(state + QStringLiteral("/harvel")).constData(), 0777);
    // At 0777 others may write into the state folder, so it is refused.
    StateFolderChoice choice = ChooseStateFolder();
    // The fallback is harvel-state inside the runtime folder, and the problem gives the reason.
    EXPECT_EQ(choice.path, runtime + QStringLiteral("/harvel-state"));
    EXPECT_TRUE(choice.problem.contains(QStringLiteral("open to other users")))
        << choice.problem.toStdString();
    EXPECT_TRUE(IsPrivateFolder(choice.path));
    ::chmod(QFile::encodeName(state + QStringLiteral("/harvel")).constData(), 0755);
    // At 0755 the state folder is taken again, as with 0755 in the previous test, and no problem
    // is reported.
    choice = ChooseStateFolder();
    EXPECT_EQ(choice.path, state + QStringLiteral("/harvel"));
    EXPECT_TRUE(choice.problem.isEmpty());
    qunsetenv("XDG_STATE_HOME");
    qunsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace harvel

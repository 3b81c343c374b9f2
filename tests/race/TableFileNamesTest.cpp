// The names of the files a table goes on in, of a table without a name and of the copy
// Clear Table keeps.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include "race/TableFileNames.h"

namespace harvel {
namespace {

// Each case runs ContinuationFileName on one path. "-2" goes before the extension, even on a name
// that already ends in "-2", so race-2.xls gives race-2-2.xls. The count skips names that exist on
// disk, so with race-2 and race-3 taken the result is race-4. The extension's case is kept, and a
// path with no extension gets ".xls".
TEST(TableFileNames, ContinuationsCountOnAndSkipTakenNames) {
    QTemporaryDir dir;
    const QString d = dir.path() + u'/';
    struct Case {
        QString path;
        QStringList existing;
        QString expected;
    };
    const Case cases[] = {
        {d + "race.xls", {}, d + "race-2.xls"},
        {d + "race-2.xls", {}, d + "race-2-2.xls"},
        {d + "race.xls", {d + "race-2.xls", d + "race-3.xls"}, d + "race-4.xls"},
        {d + "Race.XLS", {}, d + "Race-2.XLS"},
        {d + "race", {}, d + "race-2.xls"},
        {d + "2026-12-12.xls", {}, d + "2026-12-12-2.xls"},
    };
    for (const Case& test : cases) {
        for (const QString& name : test.existing) {
            // Opening a file for writing creates it empty, so its name counts as taken. The files
            // are removed after each case so they cannot count as taken in the next one.
            QFile(name).open(QIODevice::WriteOnly);
        }
        EXPECT_EQ(ContinuationFileName(test.path), test.expected) << test.path.toStdString();
        for (const QString& name : test.existing) {
            QFile::remove(name);
        }
    }
    // AutomaticFileName puts the time stamp in the folder's file name and adds " (2)" once that
    // name exists. ClearedCopyName puts "-cleared-" and a compact stamp after the stem.
    const QDateTime at(QDate(2026, 12, 12), QTime(14, 12, 35));
    EXPECT_EQ(AutomaticFileName(dir.path(), at), d + "Harvel 2026-12-12 14-12-35.xls");
    QFile(d + "Harvel 2026-12-12 14-12-35.xls").open(QIODevice::WriteOnly);
    EXPECT_EQ(AutomaticFileName(dir.path(), at), d + "Harvel 2026-12-12 14-12-35 (2).xls");
    EXPECT_EQ(ClearedCopyName(d + "race.xls", at), d + "race-cleared-20261212-141235.xls");
}

}  // namespace
}  // namespace harvel

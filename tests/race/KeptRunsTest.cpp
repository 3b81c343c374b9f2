// The runs the database confirmed are kept apart for a week: what is kept is known by
// ranges of each run's numbers (an impulse written again counts for the run that first
// numbered it), survives a restart, goes by age, and what the database lost is found
// again in the files, a batch at a time.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "device/Impulse.h"
#include "race/JournalLines.h"
#include "race/JournalOutbox.h"
#include "race/KeptRuns.h"
#include "race/RaceJournal.h"

namespace harvel {
namespace {

const QString kRun = QStringLiteral("run-20261215-100000-000-7");
const QString kEarlier = QStringLiteral("run-20261214-090000-000-5");

QByteArray Line(long long sequence, int number, const ImpulseOrigin* origin = nullptr) {
    const Impulse impulse{
        ' ', number, 1, 'M', 360000000 + number, "line " + std::to_string(number) + "\r"};
    return "10:00:00.000\t" +
           QByteArray::fromStdString(NumberedImpulseLine(sequence, ImpulseLogLine(impulse),
                                                         1765792800000 + sequence, origin)) +
           '\n';
}

QByteArray Lines(long long from, long long to) {
    QByteArray lines;
    for (long long seq = from; seq <= to; ++seq) {
        lines += Line(seq, static_cast<int>(seq));
    }
    return lines;
}

TEST(KeptRuns, WhatIsKeptIsKnownByRangesAndSurvivesARestart) {
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/shared");
    {
        KeptRuns kept(folder, QStringLiteral("finish"));
        EXPECT_TRUE(kept.Ranges().empty());
        kept.Add(kRun, Lines(1, 3));
        kept.Add(kRun, Lines(6, 7));
        kept.Add(kRun, Lines(4, 5) + Lines(2, 2));  // a batch sent again after a crash
        // A restore wrote an earlier run's impulses into this run's file again.
        const ImpulseOrigin first{kEarlier, 41, 0};
        kept.Add(kRun, Line(8, 99, &first) + "10:00:01.000\t#9 damaged beyond reading\n");
        EXPECT_EQ(kept.Ranges(), (std::vector<SeqRange>{{kEarlier, 41, 41}, {kRun, 1, 7}}));
    }
    KeptRuns again(folder, QStringLiteral("finish"));
    EXPECT_EQ(again.Ranges(), (std::vector<SeqRange>{{kEarlier, 41, 41}, {kRun, 1, 7}}));
    // Only this user's folder, private.
    QFile::Permissions expected = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                  QFile::ReadUser | QFile::WriteUser | QFile::ExeUser;
    EXPECT_EQ(QFile(folder).permissions(), expected);
}

TEST(KeptRuns, AWeekAfterItsLastLineARunGoes) {
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/shared");
    KeptRuns(folder, QStringLiteral("finish")).Add(kEarlier, Lines(1, 3));
    KeptRuns(folder, QStringLiteral("finish")).Add(kRun, Lines(1, 2));
    const QByteArray old = QFile::encodeName(folder + u'/' + kEarlier + QStringLiteral(".jnl"));
    const time_t eightDays = ::time(nullptr) - 8 * 24 * 3600;
    const utimbuf times{eightDays, eightDays};
    ASSERT_EQ(::utime(old.constData(), &times), 0);
    KeptRuns kept(folder, QStringLiteral("finish"));
    EXPECT_EQ(kept.Ranges(), (std::vector<SeqRange>{{kRun, 1, 2}}));
    EXPECT_FALSE(QFile::exists(QString::fromLocal8Bit(old)));
}

TEST(KeptRuns, WhatTheDatabaseLostIsHandedOutABatchAtATime) {
    QTemporaryDir dir;
    KeptRuns kept(dir.path() + QStringLiteral("/shared"), QStringLiteral("finish"));
    kept.Add(kEarlier, Lines(1, 5));
    kept.Add(kRun, Lines(1, 10));
    const std::vector<SeqRange> missing{{kEarlier, 5, 5}, {kRun, 2, 3}, {kRun, 8, 10}};
    std::vector<std::pair<QString, qint64>> got;
    bool restart = true;
    for (int round = 0; round < 10; ++round) {
        const std::vector<SharedImpulse> batch = kept.Among(missing, 2, restart);
        restart = false;
        if (batch.empty()) {
            break;
        }
        EXPECT_LE(batch.size(), 2U);
        for (const SharedImpulse& impulse : batch) {
            EXPECT_EQ(impulse.station, QStringLiteral("finish"));
            EXPECT_EQ(impulse.number, impulse.seq);
            got.emplace_back(impulse.run, impulse.seq);
        }
    }
    EXPECT_EQ(got, (std::vector<std::pair<QString, qint64>>{
                       {kEarlier, 5}, {kRun, 2}, {kRun, 3}, {kRun, 8}, {kRun, 9}, {kRun, 10}}));
    // A new round starts from the first file again.
    EXPECT_EQ(kept.Among({{kRun, 1, 1}}, 5, true).size(), 1U);
}

// Through the outbox: a run confirmed whole leaves the outbox, and is still kept.
TEST(KeptRuns, TheOutboxKeepsWhatTheDatabaseConfirmed) {
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/journal");
    QString run;
    {
        RaceJournal journal(folder);
        journal.KeepForSharing(true);
        ASSERT_TRUE(journal.Open());
        run = journal.RunName();
        for (int n = 1; n <= 30; ++n) {
            journal.AddImpulse(Impulse{' ', n, 1, 'M', 360000000 + n, "line\r"});
        }
        journal.Sync();
    }  // closed unconfirmed: into the outbox
    {
        JournalOutbox outbox(folder, QStringLiteral("finish"));
        while (outbox.Look().waiting > 0) {
            const ShareOutbox::Batch batch = outbox.Next(7);
            ASSERT_FALSE(batch.Empty());
            outbox.Confirm(batch);
        }
        (void)outbox.Look();  // all confirmed: the outbox lets the file go
        EXPECT_TRUE(QDir(RaceJournal::OutboxFolder(folder))
                        .entryList({QStringLiteral("run-*.jnl")}, QDir::Files)
                        .isEmpty());
    }
    JournalOutbox restarted(folder, QStringLiteral("finish"));
    EXPECT_EQ(restarted.Kept(), (std::vector<SeqRange>{{run, 1, 30}}));
    const std::vector<SharedImpulse> lost = restarted.KeptAmong({{run, 29, 30}}, 10, true);
    ASSERT_EQ(lost.size(), 2U);
    EXPECT_EQ(lost[1].number, 30);
}

}  // namespace
}  // namespace harvel

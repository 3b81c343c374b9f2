// The shared race's outbox is the journal: what the database has not confirmed stays on
// disk (through compaction, a clean close and a crash), is read a batch at a time from
// where the last confirmation left it, and an impulse written again (a restore) keeps the
// identity it was first written with.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

#include "device/Impulse.h"
#include "race/CrashedRunRecords.h"
#include "race/JournalOutbox.h"
#include "race/RaceJournal.h"
#include "race/RaceRecovery.h"
#include "race/RaceTable.h"
#include "race/TableFile.h"
#include "support/FileBytes.h"
#include "support/ScratchEnvironment.h"
#include "tools/ZelLog.h"

namespace harvel {
namespace {

constexpr int kTen = 360000000;  // 10:00:00

Impulse I(int number, int channel = 1) {
    return Impulse{
        'A', number, channel, 'M', kTen + 700 * number, "line " + std::to_string(number) + "\r"};
}

using Identity = std::tuple<QString, QString, qint64>;  // station, run, seq

class Outbox : public ::testing::Test {
protected:
    [[nodiscard]] QString Folder() const { return env.Root() + QStringLiteral("/state/journal"); }
    std::unique_ptr<RaceJournal> Run(bool sharing = true) {
        auto journal = std::make_unique<RaceJournal>(Folder());
        journal->KeepForSharing(sharing);
        EXPECT_TRUE(journal->Open()) << journal->Problem().toStdString();
        return journal;
    }
    // Everything the outbox gives, confirmed batch by batch.
    static std::vector<SharedImpulse> Drain(JournalOutbox& outbox, std::size_t most = 1000) {
        std::vector<SharedImpulse> all;
        for (int round = 0; round < 10000; ++round) {
            if (outbox.Look().waiting == 0) {
                break;
            }
            const ShareOutbox::Batch batch = outbox.Next(most);
            if (batch.Empty()) {
                break;
            }
            EXPECT_LE(batch.impulses.size(), most);
            all.insert(all.end(), batch.impulses.begin(), batch.impulses.end());
            outbox.Confirm(batch);
        }
        return all;
    }
    [[nodiscard]] QStringList Files(const QString& folder) const {
        return QDir(folder).entryList({QStringLiteral("run-*.jnl")}, QDir::Files, QDir::Name);
    }
    static std::vector<int> Numbers(const std::vector<SharedImpulse>& impulses) {
        std::vector<int> numbers;
        for (const SharedImpulse& impulse : impulses) {
            numbers.push_back(impulse.number);
        }
        return numbers;
    }

    test::ScratchEnvironment env;
};

std::vector<int> Range(int from, int to) {
    std::vector<int> numbers;
    for (int n = from; n <= to; ++n) {
        numbers.push_back(n);
    }
    return numbers;
}

TEST(ImpulseIdentity, AJournalLineSaysWhenItCameAndWhereItWasFirstWritten) {
    const std::string log = ImpulseLogLine(I(7));
    const ImpulseOrigin first{QStringLiteral("run-20261215-100000-000-42"), 3, 1765792800123};
    struct Case {
        const char* name;
        std::string line;
        std::optional<ImpulseOrigin> origin;  // none: not an impulse line
    } const cases[] = {
        {"own", NumberedImpulseLine(5, log, 1765792800999), ImpulseOrigin{{}, 0, 1765792800999}},
        {"written again", NumberedImpulseLine(6, log, first.receivedMs, &first), first},
        {"an earlier version's", NumberedImpulseLine(7, log), ImpulseOrigin{}},
        {"damaged time", "#8 t=12x " + log, std::nullopt},
        {"damaged origin", "#9 of=run-1 " + log, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto parsed = ParseNumberedImpulseLine(c.line);
        ASSERT_EQ(parsed.has_value(), c.origin.has_value()) << c.name << ": " << c.line;
        if (parsed) {
            EXPECT_EQ(parsed->impulse, I(7)) << c.name;
            EXPECT_EQ(parsed->origin, *c.origin) << c.name;
        }
    }
    // Read back as a run, the damaged ones count as unreadable and shift nothing.
    QByteArray bytes;
    for (const Case& c : cases) {
        bytes += "10:00:00.000\t" + QByteArray::fromStdString(c.line) + '\n';
    }
    const RunRecords records = ReadRunRecords(bytes, RecordSource::Journal);
    EXPECT_EQ(records.unreadable, 2);
    EXPECT_EQ(records.origins.at(6), first);
    EXPECT_EQ(records.damaged, (std::vector<long long>{8, 9}));
}

TEST_F(Outbox, BatchesComeOldestFirstAndAResumedOutboxSendsNothingTwice) {
    auto journal = Run();
    for (int n = 1; n <= 25; ++n) {
        journal->AddImpulse(I(n));
    }
    journal->Sync();
    JournalOutbox outbox(Folder(), QStringLiteral("finish"));
    const ShareOutbox::Survey survey = outbox.Look();
    EXPECT_EQ(survey.waiting, 25);
    ASSERT_TRUE(survey.oldest.isValid());
    EXPECT_LE(std::abs(survey.oldest.secsTo(QDateTime::currentDateTime())), 5);
    const ShareOutbox::Batch first = outbox.Next(10);
    ASSERT_EQ(first.impulses.size(), 10u);
    EXPECT_EQ(first.impulses[0].station, QStringLiteral("finish"));
    EXPECT_EQ(first.impulses[0].run, journal->RunName());
    EXPECT_EQ(first.impulses[0].seq, 1);
    EXPECT_EQ(first.impulses[0].line, QByteArray("line 1\r"));
    EXPECT_EQ(first.impulses[0].deviceTime, I(1).Time);
    // Not confirmed: the same batch again.
    EXPECT_EQ(Numbers(outbox.Next(10).impulses), Numbers(first.impulses));
    outbox.Confirm(first);
    outbox.SaveProgress();
    EXPECT_EQ(outbox.Look().waiting, 15);

    // The program starts again: the outbox goes on where the disk says it was.
    JournalOutbox again(Folder(), QStringLiteral("finish"));
    for (int n = 26; n <= 30; ++n) {
        journal->AddImpulse(I(n));
    }
    journal->Sync();
    EXPECT_EQ(Numbers(Drain(again, 7)), Range(11, 30));
    EXPECT_EQ(again.Look().waiting, 0);
}

TEST_F(Outbox, ACompactionNeverDropsWhatTheDatabaseHasNotConfirmed) {
    auto journal = Run();
    JournalOutbox outbox(Folder(), QStringLiteral("finish"));
    const QString path = journal->FileName();
    // Enough lines to compact, every one of them saved (the checkpoint covers them all).
    int n = 0;
    while (QFileInfo(path).size() <= RaceJournal::kCompactBytes) {
        journal->AddImpulse(I(++n));
        journal->Sync();
    }
    const TableCheckpoint saved{TableCheckpoint::Kind::Saved, n, true, QStringLiteral("r.xls"),
                                TableState{}};
    std::vector<SharedImpulse> sent = Drain(outbox, 100);
    const qint64 before = QFileInfo(path).size();
    // Half confirmed: the file keeps its lines.
    journal->Confirmed(n / 2);
    journal->AddCheckpoint(saved);
    journal->Sync();
    EXPECT_GT(QFileInfo(path).size(), before);
    // All confirmed: the next checkpoint compacts, and the outbox follows the new file.
    journal->Confirmed(n);
    journal->AddImpulse(I(n + 1));
    journal->AddCheckpoint(saved);
    journal->Sync();
    EXPECT_LT(QFileInfo(path).size(), before / 4);
    const std::vector<SharedImpulse> rest = Drain(outbox);
    sent.insert(sent.end(), rest.begin(), rest.end());
    EXPECT_EQ(Numbers(sent), Range(1, n + 1));
}

TEST_F(Outbox, AClosedRunWaitsInTheOutboxUntilConfirmedAndGoesThen) {
    struct Case {
        const char* name;
        bool sharing;
        bool confirmed;
        int inOutbox;
    } const cases[] = {
        {"sharing, unconfirmed", true, false, 1},
        {"sharing, all confirmed", true, true, 0},
        {"not sharing", false, false, 0},
    };
    for (const Case& c : cases) {
        QDir(Folder()).removeRecursively();
        auto journal = Run(c.sharing);
        journal->AddImpulse(I(1));
        journal->AddImpulse(I(2));
        if (c.confirmed) {
            journal->Confirmed(2);
        }
        journal.reset();
        EXPECT_TRUE(Files(Folder()).empty()) << c.name;
        EXPECT_EQ(Files(RaceJournal::OutboxFolder(Folder())).size(), c.inOutbox) << c.name;
        // Never offered as a crashed run; the outbox sends it, then lets it go.
        auto next = Run(c.sharing);
        EXPECT_TRUE(next->CrashedRuns().empty()) << c.name;
        JournalOutbox outbox(Folder(), QStringLiteral("finish"));
        EXPECT_EQ(Numbers(Drain(outbox)), c.inOutbox ? Range(1, 2) : std::vector<int>{}) << c.name;
        (void)outbox.Look();
        EXPECT_TRUE(Files(RaceJournal::OutboxFolder(Folder())).empty()) << c.name;
        EXPECT_EQ(Files(Folder()).size(), 1) << c.name << ": the live run stays";
    }
}

TEST_F(Outbox, ARestoredRunsImpulsesKeepTheirFirstIdentity) {
    // A run killed with three impulses it never saved nor sent.
    QString crashedName;
    {
        auto crashed = Run(false);  // its file is put back as a kill leaves it
        for (int n = 1; n <= 3; ++n) {
            crashed->AddImpulse(I(n));
        }
        crashed->Sync();
        crashedName = crashed->RunName();
        const QByteArray bytes = test::ReadBytes(crashed->FileName());
        const QString lock = crashed->FileName().chopped(4) + QStringLiteral(".lock");
        const QString file = crashed->FileName();
        crashed.reset();
        test::WriteBytes(file, bytes);
        test::WriteBytes(lock, QByteArray());
    }
    // The next start: one impulse during the question, then Yes.
    ZelLog log;
    RaceTable race(log);
    TableFile tableFile(race, log, [this] { return env.Root(); });
    RaceRecovery recovery(race, tableFile, log);
    auto journal = Run();
    auto crashedRuns = journal->CrashedRuns();
    ASSERT_EQ(crashedRuns.size(), 1u);
    race.UseJournal(std::move(journal));
    race.BeginStartUp();
    recovery.Begin(std::move(crashedRuns));
    race.SetUpSheets(QStringLiteral("Pairing"), QStringLiteral("Log"));
    race.EndStartUp();
    race.Take(I(4));
    ASSERT_TRUE(recovery.Pending());
    EXPECT_EQ(recovery.Restore(), QString());
    race.Journal()->Sync();

    JournalOutbox outbox(Folder(), QStringLiteral("finish"));
    std::set<Identity> identities;
    std::multiset<int> numbers;
    for (const SharedImpulse& impulse : Drain(outbox)) {
        identities.emplace(impulse.station, impulse.run, impulse.seq);
        numbers.insert(impulse.number);
    }
    // Sent from both files, the copies under the crashed run's identities: four rows.
    const QString live = race.Journal()->RunName();
    const std::set<Identity> expected{{QStringLiteral("finish"), crashedName, 1},
                                      {QStringLiteral("finish"), crashedName, 2},
                                      {QStringLiteral("finish"), crashedName, 3},
                                      {QStringLiteral("finish"), live, 1}};
    EXPECT_EQ(identities, expected);
    EXPECT_EQ(numbers, (std::multiset<int>{1, 1, 2, 2, 3, 3, 4, 4}))
        << "each impulse sent from its first line and its copy";
}

}  // namespace
}  // namespace harvel

// The shared race's outbox over any run file and any record of how far it was sent (the
// file, then "\n--sent--\n", then the sent/ record; a first byte 'R' puts the file among
// the runs the journal is done with): it never fails, the batches come to an end, and
// no line is handed out twice: never more impulses than the file has lines; what was
// confirmed is kept and can be handed out again.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "FuzzChunks.h"
#include "race/JournalOutbox.h"
#include "race/RaceJournal.h"

using harvel::fuzz::Check;

namespace {

void Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    Check(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    Check(file.write(bytes) == bytes.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir scratch;
    const QString folder = scratch.path() + QStringLiteral("/journal");
    QDir(folder).removeRecursively();
    const QString outbox = harvel::RaceJournal::OutboxFolder(folder);
    Check(QDir().mkpath(outbox) && QDir().mkpath(folder + QStringLiteral("/sent")));
    QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const bool retired = bytes.startsWith('R');
    const qsizetype split = bytes.indexOf("\n--sent--\n");
    const QByteArray run = split < 0 ? bytes : bytes.left(split + 1);
    const QString name = QStringLiteral("run-20261215-101500-123-4567");
    Write((retired ? outbox : folder) + u'/' + name + QStringLiteral(".jnl"), run);
    if (split >= 0) {
        Write(folder + QStringLiteral("/sent/") + name, bytes.mid(split + 10));
    }
    harvel::JournalOutbox box(folder, QStringLiteral("finish"));
    const harvel::ShareOutbox::Survey survey = box.Look();
    Check(survey.waiting >= 0);
    const long long lines = run.count('\n');
    long long handedOut = 0;
    for (int batches = 0;; ++batches) {
        Check(batches <= lines + 1);
        const harvel::ShareOutbox::Batch batch = box.Next(7);
        if (batch.Empty()) {
            break;
        }
        Check(batch.impulses.size() <= 7);
        handedOut += static_cast<long long>(batch.impulses.size());
        Check(handedOut <= lines);
        box.Confirm(batch);
        (void)box.Look(false);
    }
    box.SaveProgress();
    // What was confirmed is kept: never more than was handed out, each range in order,
    // and handed out again (a database that lost it) a batch at a time, to an end.
    const std::vector<harvel::SeqRange> kept = box.Kept();
    long long keptCount = 0;
    for (const harvel::SeqRange& range : kept) {
        Check(range.from <= range.to);
        keptCount += range.Size();
    }
    Check(keptCount <= handedOut);
    long long again = 0;
    for (int batches = 0;; ++batches) {
        Check(batches <= lines + 1);
        const std::vector<harvel::SharedImpulse> batch = box.KeptAmong(kept, 7, batches == 0);
        if (batch.empty()) {
            break;
        }
        Check(batch.size() <= 7);
        again += static_cast<long long>(batch.size());
        Check(again <= handedOut);
    }
    Check(again >= keptCount);
    return 0;
}

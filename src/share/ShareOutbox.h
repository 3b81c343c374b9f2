#pragma once

#include <QDateTime>
#include <QString>
#include <cstddef>
#include <vector>

#include "share/SharedImpulse.h"

namespace harvel {

// Where the sender finds what the database has not confirmed: kept on disk, read a batch
// at a time, never all of it in memory. Called from the sender's thread alone.
class ShareOutbox {
public:
    struct Survey {
        qint64 waiting = 0;  // impulses not confirmed yet
        QDateTime oldest;    // when the oldest of them came (invalid: none)
    };
    struct Batch {
        std::vector<SharedImpulse> impulses;
        // Which lines they are: the outbox's own mark, handed back with Confirm.
        QString source;
        long long lastLine = 0;
        qint64 endOffset = 0;
        quint64 fileId = 0;
        QByteArray lines;  // the impulses' lines as the file has them
        [[nodiscard]] bool Empty() const { return impulses.empty() && lastLine == 0; }
    };

    virtual ~ShareOutbox() = default;
    // Looks at what came since the last look; `oldest`: also when the oldest waiting
    // impulse came (a read more).
    virtual Survey Look(bool oldest = true) = 0;
    // The next impulses to send, oldest first, at most `most`; empty when all is sent.
    virtual Batch Next(std::size_t most) = 0;
    // The database holds the batch: its lines are never sent again.
    virtual void Confirm(const Batch& batch) = 0;
    // What is confirmed goes to the disk now (the sender stops).
    virtual void SaveProgress() = 0;

    // Every impulse kept once the database confirmed it (for days, so that a database that
    // lost it gets it again), as ranges of consecutive numbers, by run.
    virtual std::vector<SeqRange> Kept() = 0;
    // The kept impulses within `missing`, at most `most`, going on from where the last
    // call left off (`restart`: from the first); empty once all of them were handed out.
    virtual std::vector<SharedImpulse> KeptAmong(const std::vector<SeqRange>& missing,
                                                 std::size_t most, bool restart) = 0;
};

}  // namespace harvel

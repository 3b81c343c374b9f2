/*
 * Turns one journal line into a shared impulse: the line is split into stamp and record, and the
 * record is parsed as a numbered impulse. A line that fails either step gives nothing.
 */
#include "race/SharedJournalLine.h"

#include "race/JournalLines.h"

namespace harvel {

std::optional<SharedImpulse> SharedFromJournalLine(const QString& station, const QString& run,
                                                   std::string_view line,
                                                   const QDateTime& started) {
    const std::optional<StampedRecord> stamped = SplitStampedLine(line);
    const auto numbered =
        stamped ? ParseNumberedImpulseLine(stamped->record) : std::optional<NumberedImpulse>();
    if (!numbered) {
        return std::nullopt;
    }
    const ImpulseOrigin& origin = numbered->origin;
    // A non-empty origin run marks a line logged again, as by a restore or Open; it keeps that run
    // and its number there rather than this file's run and sequence.
    const bool again = !origin.run.isEmpty();
    const QDateTime received =
        // In UTC: a local time would look up the zone for every impulse.
        origin.receivedMs > 0 ? QDateTime::fromMSecsSinceEpoch(origin.receivedMs, Qt::UTC)
                              : StampedTime(started, stamped->stamp);
    return MakeSharedImpulse(station, again ? origin.run : run,
                             again ? origin.seq : numbered->sequence, received, numbered->impulse);
}

}  // namespace harvel

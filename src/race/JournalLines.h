#pragma once

#include <QDateTime>
#include <QString>
#include <optional>
#include <string_view>

#include "share/SharedImpulse.h"

namespace harvel {

// The pieces of a journal line ("STAMP<TAB>RECORD") that the shared race reads.

// The record after the time stamp and its TAB ("" for a line without one).
[[nodiscard]] std::string_view JournalRecordOf(std::string_view line,
                                               std::string_view* stamp = nullptr);
// The number of a numbered impulse record ("#N …"), 0 for any other record.
[[nodiscard]] long long JournalLineNumberOf(std::string_view record);
// For lines of earlier versions without a receive time: the run's day and the stamp's
// time of day (the next day when the clock went past midnight).
[[nodiscard]] QDateTime StampedTime(const QDateTime& started, std::string_view stamp);

// One journal line as the shared race has it: its identity (the run that first numbered
// it, its number there) and its fields; nothing for a line that is no readable impulse.
// `run` is the run whose file holds the line; `started` dates lines of earlier versions.
[[nodiscard]] std::optional<SharedImpulse> SharedFromJournalLine(const QString& station,
                                                                 const QString& run,
                                                                 std::string_view line,
                                                                 const QDateTime& started);

}  // namespace harvel

#pragma once

#include <QDateTime>
#include <QString>
#include <optional>
#include <string_view>

#include "share/SharedImpulse.h"

namespace harvel {

// One journal line as the shared race has it: its identity (the run that first numbered
// it, its number there) and its fields; nothing for a line that is no readable impulse.
// `run` is the run whose file holds the line; `started` dates lines of earlier versions.
[[nodiscard]] std::optional<SharedImpulse> SharedFromJournalLine(const QString& station,
                                                                 const QString& run,
                                                                 std::string_view line,
                                                                 const QDateTime& started);

}  // namespace harvel

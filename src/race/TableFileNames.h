#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace harvel {

// Where a full table goes on: "race.xls" → "race-2.xls", or "race-3.xls" when that is
// taken, and so on (a name that ends in digits, such as a date, is never counted on). A
// name is taken when its file exists or it is one of `taken` (tables still to be written).
[[nodiscard]] QString ContinuationFileName(const QString& path, const QStringList& taken = {});

// A name for a table that has none, in `folder`: "Harvel 2026-12-12 14-12-35.xls" (a
// second one within the same second gets " (2)").
[[nodiscard]] QString AutomaticFileName(const QString& folder, const QDateTime& now);

// The copy kept before a table is cleared: "race-cleared-20261212-141235.xls".
[[nodiscard]] QString ClearedCopyName(const QString& path, const QDateTime& now);

}  // namespace harvel

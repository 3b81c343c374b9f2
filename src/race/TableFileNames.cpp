/*
 * Builds the names a race's tables are saved under: continuation workbooks, automatic names in a
 * folder, and copies kept before a clear. Each splits off or supplies the ".xls" extension, adds a
 * counter or a time stamp, and probes the disk until an unused name turns up.
 */
#include "race/TableFileNames.h"

#include <QFileInfo>

namespace harvel {
namespace {

// The name with its ".xls" (any case) taken off, and the extension as written.
std::pair<QString, QString> SplitExtension(const QString& path) {
    const QFileInfo info(path);
    const QString suffix = info.suffix();
    if (suffix.compare(QLatin1String("xls"), Qt::CaseInsensitive) == 0) {
        // The suffix and its dot come off and the extension keeps its written case: "race.XLS"
        // gives "race" and ".XLS"; "race.txt" stays whole with ".xls" added.
        return {path.left(path.size() - suffix.size() - 1), u'.' + suffix};
    }
    return {path, QStringLiteral(".xls")};
}

QString FirstFree(const QString& stem, const QString& extension, int from) {
    // Unbounded: counts up from `from` until a name has no file.
    for (int n = from;; ++n) {
        const QString name = stem + QStringLiteral(" (%1)").arg(n) + extension;
        if (!QFileInfo::exists(name)) {
            return name;
        }
    }
}

}  // namespace

QString ContinuationFileName(const QString& path, const QStringList& taken) {
    const auto [stem, extension] = SplitExtension(path);
    // Starts at 2, so "race.xls" first gives "race-2.xls".
    for (int next = 2;; ++next) {
        const QString name = stem + QStringLiteral("-%1").arg(next) + extension;
        if (!QFileInfo::exists(name) && !taken.contains(name)) {
            return name;
        }
    }
}

QString AutomaticFileName(const QString& folder, const QDateTime& now) {
    const QString stem =
        folder + QStringLiteral("/Harvel ") + now.toString(QStringLiteral("yyyy-MM-dd hh-mm-ss"));
    const QString name = stem + QStringLiteral(".xls");
    // The " (n)" counter appears only when the plain stamped name already exists.
    return QFileInfo::exists(name) ? FirstFree(stem, QStringLiteral(".xls"), 2) : name;
}

QString ClearedCopyName(const QString& path, const QDateTime& now) {
    const auto [stem, extension] = SplitExtension(path);
    const QString base =
        stem + QStringLiteral("-cleared-") + now.toString(QStringLiteral("yyyyMMdd-hhmmss"));
    const QString name = base + extension;
    return QFileInfo::exists(name) ? FirstFree(base, extension, 2) : name;
}

}  // namespace harvel

#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <map>
#include <utility>

namespace harvel::test {

// A sheet's non-empty cells by (row, column), both from 1.
using CellMap = std::map<std::pair<int, int>, QString>;

[[nodiscard]] inline bool HasTool(const char* name) {
    return !QStandardPaths::findExecutable(QLatin1String(name)).isEmpty();
}

// Runs LibreOffice headless with its profile and HOME inside `work`, converting `files`
// into `outDir` with the `filter` (e.g. "xls:MS Excel 97"). Returns an error text or "".
inline QString LibreOfficeConvert(const QString& work, const QStringList& files,
                                  const QString& filter, const QString& outDir) {
    QDir().mkpath(work + QStringLiteral("/home"));
    QProcess office;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), work + QStringLiteral("/home"));
    office.setProcessEnvironment(env);
    office.start(QStringLiteral("soffice"),
                 QStringList{QStringLiteral("-env:UserInstallation=file://") + work +
                                 QStringLiteral("/profile"),
                             QStringLiteral("--headless"), QStringLiteral("--convert-to"), filter,
                             QStringLiteral("--outdir"), outDir} +
                     files);
    if (!office.waitForFinished(300000) || office.exitCode() != 0) {
        return QStringLiteral("soffice failed: ") +
               QString::fromUtf8(office.readAllStandardError());
    }
    return {};
}

// Every sheet of each file as csv, the way LibreOffice shows the cells (formatted),
// UTF-8: FILE-SHEETNAME.csv in `outDir`.
inline QString LibreOfficeCsv(const QString& work, const QStringList& files,
                              const QString& outDir) {
    return LibreOfficeConvert(
        work, files,
        QStringLiteral(
            "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true,false,false,-1"),
        outDir);
}

// A csv text (comma, double quotes) as cells.
inline CellMap ParseCsv(const QString& text) {
    CellMap cells;
    int row = 1;
    int col = 1;
    QString field;
    bool quoted = false;
    const auto store = [&] {
        if (!field.isEmpty()) {
            cells[{row, col}] = field;
        }
        field.clear();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text.at(i);
        if (quoted) {
            if (ch == u'"' && i + 1 < text.size() && text.at(i + 1) == u'"') {
                field += u'"';
                ++i;
            } else if (ch == u'"') {
                quoted = false;
            } else {
                field += ch;
            }
        } else if (ch == u'"') {
            quoted = true;
        } else if (ch == u',') {
            store();
            ++col;
        } else if (ch == u'\n' || ch == u'\r') {
            store();
            if (ch == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') {
                ++i;
            }
            ++row;
            col = 1;
        } else {
            field += ch;
        }
    }
    store();
    return cells;
}

inline CellMap ReadCsv(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? ParseCsv(QString::fromUtf8(file.readAll())) : CellMap();
}

}  // namespace harvel::test

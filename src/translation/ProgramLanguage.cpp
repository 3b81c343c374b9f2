/*
 * Installs the program-wide translators for a language: the added texts read from a language file,
 * and Qt's own qtbase catalogue for the language that file names. Both translators live for the
 * program's run. Both are removed before each reload, so neither is installed twice and a change
 * back to English leaves neither in place.
 */
#include "translation/ProgramLanguage.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include "translation/AddedTexts.h"
#include "translation/LanguageEntries.h"

namespace harvel {

QString InstallAddedTexts(const QString& fileName) {
    // One of each for the program's life; taken out and put in again on every change.
    static auto* added = new AddedTexts(QCoreApplication::instance());
    static auto* qtOwn = new QTranslator(QCoreApplication::instance());
    QCoreApplication::removeTranslator(added);
    QCoreApplication::removeTranslator(qtOwn);
    // An empty file name loads an empty entry list instead of reading a file.
    added->Load(fileName.isEmpty() ? QStringList() : LanguageEntries::Read(fileName));
    if (!added->isEmpty()) {
        QCoreApplication::installTranslator(added);
    }
    const QString language = added->Language();
    // Qt's texts are installed only when the added texts name a language and a qtbase file for it
    // loads from Qt's translations folder; otherwise qtOwn stays removed.
    if (!language.isEmpty() && qtOwn->load(QStringLiteral("qtbase_") + language,
                                           QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(qtOwn);
    }
    return language;
}

QString LanguageFolder() {
    return QCoreApplication::applicationDirPath();
}

}  // namespace harvel

#include "ui/LanguageLoading.h"
#include "settings/SettingsValues.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>

#include "settings/AddedTexts.h"
#include "settings/LanguageEntries.h"

#include "platform/Interaction.h"
#include "settings/RegTools.h"

namespace harvel {

QString StoredLanguageFile(TRegTools& reg) {
    return Read(reg, settings::LanguageFile);
}

void LoadWindowLanguage(TRegTools& reg, const std::function<int(const QString&)>& loader) {
    const QString file = StoredLanguageFile(reg);
    if (file.isEmpty() || !QFileInfo(file).isFile()) {
        return;
    }
    try {
        if (loader(file) < 0) {
            Ui().ShowMessage(QStringLiteral("Wrong Language File, not completely loaded"));
        }
    } catch (const std::exception&) {
        Ui().ShowMessage(QStringLiteral("Error Loading Language File"));
    }
}

QString InstallAddedTexts(const QString& fileName) {
    // One of each for the program's life; taken out and put in again on every change.
    static auto* added = new AddedTexts(QCoreApplication::instance());
    static auto* qtOwn = new QTranslator(QCoreApplication::instance());
    QCoreApplication::removeTranslator(added);
    QCoreApplication::removeTranslator(qtOwn);
    added->Load(fileName.isEmpty() ? QStringList() : LanguageEntries::Read(fileName));
    if (!added->isEmpty()) {
        QCoreApplication::installTranslator(added);
    }
    const QString language = added->Language();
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

#include "ui/LanguageLoading.h"
#include "settings/SettingsValues.h"

#include <QFileInfo>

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

}  // namespace harvel

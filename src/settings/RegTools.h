#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "tools/ConfigFolder.h"
#include "tools/LaterText.h"

namespace harvel {

// A settings read or write that failed; the caller decides what the user sees.
class RegistryError : public std::runtime_error {
public:
    explicit RegistryError(LaterText why)
        : std::runtime_error(why.Text().toStdString()), m_why(std::move(why)) {}
    [[nodiscard]] const LaterText& Why() const { return m_why; }

private:
    LaterText m_why;
};

// Key paths below HKEY_CURRENT_USER.
inline const QString SettingsKey = QStringLiteral("Software\\PELK-RAREZE\\Vora\\Harvel\\Settings");
inline const QString FilesKey = QStringLiteral("Software\\PELK-RAREZE\\Vora\\Harvel\\Files");
inline const QString ShellFoldersKey =
    QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders");

// The per-user settings store. On Windows the registry of the current user; elsewhere
// the file settings.reg in the per-user configuration folder, in the registry's export
// text, typed like the registry (integers and strings). Every call opens the store and
// closes it again; a read that finds nothing writes its default back.
class TRegTools {
public:
    [[nodiscard]] QString ReadString(const QString& key, const QString& name,
                                     const QString& defaultValue);
    [[nodiscard]] int ReadInteger(const QString& key, const QString& name, int defaultValue);
    // The same, but a value of another type reads as the default (and is reported).
    [[nodiscard]] QString ReadStringOrDefault(const QString& key, const QString& name,
                                              const QString& defaultValue);
    void WriteString(const QString& key, const QString& name, const QString& value);
    void WriteInteger(const QString& key, const QString& name, int value);
    // The user's documents folder without one trailing separator, or "".
    [[nodiscard]] QString GetPersonalFolder();

    // The settings file on systems without a registry.
    [[nodiscard]] static QString StorePath();
    // Receives each problem of the store as it happens, in English (damaged values reset,
    // a store that cannot be read or saved).
    static void SetWarningSink(std::function<void(const QString&)> sink);
    // The problems not yet shown to the user, each once, to be worded when shown (they
    // come before the language file is loaded); the list is emptied.
    [[nodiscard]] static std::vector<LaterText> TakeProblems();

private:
    void WriteBackDefault(const QString& key, const QString& name, const QVariant& value);
};

}  // namespace harvel

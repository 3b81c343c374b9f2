#include "settings/RegTools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <memory>

#include "settings/RegistryText.h"

namespace harvel {
namespace {

std::function<void(const QString&)>& WarningSink() {
    static std::function<void(const QString&)> sink;
    return sink;
}

// What went wrong with the store, each said once: for the user after start-up, and the
// debug log at once.
QStringList& Problems() {
    static QStringList problems;
    return problems;
}

void Report(const QString& problem) {
    if (Problems().contains(problem)) {
        return;
    }
    Problems() << problem;
    if (WarningSink()) {
        WarningSink()(problem);
    }
}

#ifndef Q_OS_WIN
bool ReadRegistryFile(QIODevice& device, QSettings::SettingsMap& map) {
    QStringList damaged;
    map = ParseRegistryTextKeepingGoodLines(device.readAll(), damaged);
    return true;
}

bool WriteRegistryFile(QIODevice& device, const QSettings::SettingsMap& map) {
    const QByteArray text = FormatRegistryText(map);
    return device.write(text) == text.size();
}

QSettings::Format RegistryFormat() {
    static const QSettings::Format format =
        QSettings::registerFormat(QStringLiteral("reg"), ReadRegistryFile, WriteRegistryFile);
    return format;
}

// Larger than any settings of ours: something else, or damage; repaired at once so that
// no read has to go through it again.
constexpr qint64 kMaxStoreSize = 256 * 1024;

// Damaged values are dropped from the file (they read as their defaults); the original
// is kept beside it as .bad, and the user is told which values were reset.
void RepairDamagedFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        Report(QStringLiteral("The settings in %1 cannot be read (%2); defaults are used")
                   .arg(path, file.errorString()));
        return;
    }
    const bool tooLarge = file.size() > kMaxStoreSize;
    const QByteArray bytes = file.read(tooLarge ? kMaxStoreSize * 64 : kMaxStoreSize + 1);
    file.close();
    QStringList damaged;
    const RegistryValues good = ParseRegistryTextKeepingGoodLines(bytes, damaged);
    if (damaged.isEmpty() && !tooLarge) {
        return;
    }
    QString aside = path + QStringLiteral(".bad");
    for (int n = 2; QFile::exists(aside); ++n) {
        aside = path + QStringLiteral(".bad%1").arg(n);
    }
    const bool kept = QFile::copy(path, aside);
    QSaveFile repaired(path);
    const bool written = repaired.open(QIODevice::WriteOnly) &&
                         repaired.write(FormatRegistryText(good)) >= 0 && repaired.commit();
    Report(QStringLiteral("Damaged settings were reset to their defaults: %1. %2")
               .arg(damaged.isEmpty() ? QStringLiteral("a value too long to be a setting")
                                      : damaged.join(QStringLiteral(", ")),
                    kept ? QStringLiteral("The original file is kept as %1.").arg(aside)
                         : QStringLiteral("The original file could not be kept.")) +
           (written ? QString() : QStringLiteral(" The file could not be repaired.")));
}

// The file exists before QSettings writes it, with user-only permissions that its
// atomic replacement keeps.
void PrepareStoreFile(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!QFileInfo::exists(path)) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
    } else {
        RepairDamagedFile(path);
    }
}
#endif

QString SettingsPath(const QString& key, const QString& name) {
    return QString(key).replace(u'\\', u'/') + u'/' + name;
}

std::unique_ptr<QSettings> OpenStore() {
#ifdef Q_OS_WIN
    return std::make_unique<QSettings>(QStringLiteral("HKEY_CURRENT_USER"),
                                       QSettings::NativeFormat);
#else
    const QString path = TRegTools::StorePath();
    PrepareStoreFile(path);
    auto settings = std::make_unique<QSettings>(path, RegistryFormat());
    settings->setFallbacksEnabled(false);
    return settings;
#endif
}

void Write(const QString& key, const QString& name, const QVariant& value) {
    auto store = OpenStore();
    store->setValue(SettingsPath(key, name), value);
    store->sync();
    if (store->status() != QSettings::NoError) {
        const QFileInfo file(store->fileName());
        const QString why = !QFileInfo(file.absolutePath()).isDir()
                                ? QStringLiteral("its folder cannot be made")
                            : (file.exists() && !file.isWritable())
                                ? QStringLiteral("the file is read-only")
                                : QStringLiteral("the folder is read-only or full");
        throw RegistryError(QStringLiteral("could not write \"%1\" to %2 (%3)")
                                .arg(name, store->fileName(), why)
                                .toStdString());
    }
}

bool IsInteger(const QVariant& value) {
    const int type = value.typeId();
    return type == QMetaType::Int || type == QMetaType::UInt;
}

}  // namespace

QString TRegTools::StorePath() {
    return UserConfigFolder() + QStringLiteral("/settings.reg");
}

void TRegTools::SetWarningSink(std::function<void(const QString&)> sink) {
    WarningSink() = std::move(sink);
}

QString TRegTools::ReadString(const QString& key, const QString& name,
                              const QString& defaultValue) {
#ifndef Q_OS_WIN
    // No shell folder list here: the documents folder comes from the system, never stored.
    if (key.compare(ShellFoldersKey, Qt::CaseInsensitive) == 0 &&
        name.compare(QLatin1String("Personal"), Qt::CaseInsensitive) == 0) {
        return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    }
#endif
    QVariant value;
    {
        auto store = OpenStore();
        value = store->value(SettingsPath(key, name));
    }
    if (value.isValid()) {
        if (value.typeId() != QMetaType::QString) {
            throw RegistryError(
                QStringLiteral("Invalid data type for \"%1\"").arg(name).toStdString());
        }
        return value.toString();
    }
    if (!defaultValue.isEmpty()) {
        WriteBackDefault(key, name, QVariant(defaultValue));
    }
    return defaultValue;
}

QString TRegTools::ReadStringOrDefault(const QString& key, const QString& name,
                                       const QString& defaultValue) {
    try {
        return ReadString(key, name, defaultValue);
    } catch (const RegistryError& error) {
        Report(QStringLiteral("The setting \"%1\" is not a text; \"%2\" is used")
                   .arg(name, defaultValue));
        return defaultValue;
    }
}

void TRegTools::WriteBackDefault(const QString& key, const QString& name, const QVariant& value) {
    // A read never fails because the store cannot be written: the default is used.
    try {
        Write(key, name, value);
    } catch (const RegistryError& error) {
        Report(QStringLiteral("Settings cannot be saved: %1")
                   .arg(QString::fromLocal8Bit(error.what())));
    }
}

QStringList TRegTools::TakeProblems() {
    QStringList problems;
    problems.swap(Problems());
    return problems;
}

int TRegTools::ReadInteger(const QString& key, const QString& name, int defaultValue) {
    QVariant value;
    {
        auto store = OpenStore();
        value = store->value(SettingsPath(key, name));
    }
    if (IsInteger(value)) {
        return value.toInt();
    }
    WriteBackDefault(key, name, QVariant(defaultValue));
    return defaultValue;
}

void TRegTools::WriteString(const QString& key, const QString& name, const QString& value) {
    Write(key, name, QVariant(value));
}

void TRegTools::WriteInteger(const QString& key, const QString& name, int value) {
    Write(key, name, QVariant(value));
}

QString TRegTools::GetPersonalFolder() {
    QString folder = ReadString(ShellFoldersKey, QStringLiteral("Personal"), QString());
    if (!folder.isEmpty() && (folder.endsWith(u'\\') || folder.endsWith(u'/')) &&
        folder.size() > 1) {
        folder.chop(1);
    }
    return folder;
}

}  // namespace harvel

#include "settings/RegTools.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <algorithm>
#include <memory>

#include <unistd.h>

#include "settings/RegistryText.h"
#include "settings/SettingsValues.h"
#include "tools/RegularFile.h"

namespace harvel {
namespace {

std::function<void(const QString&)>& WarningSink() {
    static std::function<void(const QString&)> sink;
    return sink;
}

// What went wrong with the store, each said once: for the user after start-up, and the
// debug log at once.
std::vector<LaterText>& Problems() {
    static std::vector<LaterText> problems;
    return problems;
}

void Report(const LaterText& problem) {
    if (std::find(Problems().begin(), Problems().end(), problem) != Problems().end()) {
        return;
    }
    Problems().push_back(problem);
    if (WarningSink()) {
        WarningSink()(problem.Text());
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

// Larger than any settings of ours: something else, or damage; made compact at once so
// that no read has to go through it again. More than kMaxStoreRead is not even read.
constexpr qint64 kMaxStoreSize = 256 * 1024;
constexpr qint64 kMaxStoreRead = 16 * 1024 * 1024;

// Keeps only the values the program declares.
int DropUndeclared(RegistryValues& values) {
    int dropped = 0;
    for (auto it = values.begin(); it != values.end();) {
        const qsizetype slash = it.key().lastIndexOf(u'/');
        const QString key = it.key().left(std::max<qsizetype>(slash, 0)).replace(u'/', u'\\');
        if (slash > 0 && settings::IsDeclared(key, it.key().mid(slash + 1))) {
            ++it;
        } else {
            it = values.erase(it);
            ++dropped;
        }
    }
    return dropped;
}

// Damaged values are dropped from the file (they read as their defaults), an oversized
// file keeps only the program's own values; the original is kept beside it once as .bad
// (a second name for it, no copy), and the user is told which values were reset.
void RepairDamagedFile(const QString& path) {
    QFile file;
    QString error;
    if (!OpenRegularFile(file, path, error)) {
        Report(LaterText(TrLater("The settings in %1 cannot be read (%2); defaults are used."),
                         {path, error}));
        return;
    }
    // One repair per state of the file: when it cannot be written back, the next read
    // does not keep another copy.
    static QSet<QString> seen;
    const QString state = QStringLiteral("%1|%2|%3")
                              .arg(path)
                              .arg(file.size())
                              .arg(QFileInfo(path).lastModified().toMSecsSinceEpoch());
    if (seen.contains(state)) {
        return;
    }
    const bool tooLarge = file.size() > kMaxStoreSize;
    const QByteArray bytes = file.read(tooLarge ? kMaxStoreRead : kMaxStoreSize + 1);
    file.close();
    QStringList damaged;
    RegistryValues good = ParseRegistryTextKeepingGoodLines(bytes, damaged);
    if (damaged.isEmpty() && !tooLarge) {
        return;
    }
    seen.insert(state);
    const int dropped = tooLarge ? DropUndeclared(good) : 0;
    QString aside = path + QStringLiteral(".bad");
    for (int n = 2; QFile::exists(aside); ++n) {
        aside = path + QStringLiteral(".bad%1").arg(n);
    }
    const QByteArray from = QFile::encodeName(path);
    const QByteArray to = QFile::encodeName(aside);
    const bool kept = ::link(from.constData(), to.constData()) == 0 || QFile::copy(path, aside);
    QSaveFile repaired(path);
    const bool written = repaired.open(QIODevice::WriteOnly) &&
                         repaired.write(FormatRegistryText(good)) >= 0 && repaired.commit();
    LaterText what;
    if (damaged.size() > 20) {
        what.Then(LaterText(
            TrLater("Damaged settings were reset to their defaults: %1 and %2 more."),
            {damaged.mid(0, 20).join(QStringLiteral(", ")), QString::number(damaged.size() - 20)}));
    } else if (!damaged.isEmpty()) {
        what.Then(LaterText(TrLater("Damaged settings were reset to their defaults: %1."),
                            {damaged.join(QStringLiteral(", "))}));
    }
    if (tooLarge) {
        what.Then(LaterText(TrLater("The settings file was %1 KB, far more than settings take: "
                                    "%2 values that are no settings of this program were left "
                                    "out."),
                            {QString::number(QFileInfo(aside).size() / 1024),
                             QString::number(dropped)}));
    }
    what.Then(kept ? LaterText(TrLater("The original file is kept as %1."), {aside})
                   : LaterText(TrLater("The original file could not be kept.")));
    if (!written) {
        what.Then(LaterText(TrLater("The file could not be repaired.")));
    }
    Report(what);
}

// The file exists before QSettings writes it, with user-only permissions that its
// atomic replacement keeps. False when the path holds something other than a file (a
// FIFO, a device, a folder): that is never opened, and the defaults are used.
bool PrepareStoreFile(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QFileInfo info(path);
    if (info.exists() && !info.isFile()) {
        Report(LaterText(TrLater("The settings file %1 is not a file; defaults are used and "
                                 "settings are not saved."),
                         {path}));
        return false;
    }
    if (!info.exists()) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
    } else {
        RepairDamagedFile(path);
    }
    return true;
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
    if (!PrepareStoreFile(path)) {
        return nullptr;
    }
    auto settings = std::make_unique<QSettings>(path, RegistryFormat());
    settings->setFallbacksEnabled(false);
    return settings;
#endif
}

void Write(const QString& key, const QString& name, const QVariant& value) {
    auto store = OpenStore();
    if (!store) {
        throw RegistryError(LaterText(TrLater("%1 is not a file."), {TRegTools::StorePath()}));
    }
    store->setValue(SettingsPath(key, name), value);
    store->sync();
    if (store->status() != QSettings::NoError) {
        const QFileInfo file(store->fileName());
        const QStringList args{name, store->fileName()};
        throw RegistryError(
            !QFileInfo(file.absolutePath()).isDir()
                ? LaterText(TrLater("\"%1\" could not be written to %2: its folder cannot be "
                                    "made."),
                            args)
            : (file.exists() && !file.isWritable())
                ? LaterText(TrLater("\"%1\" could not be written to %2: the file is read-only."),
                            args)
                : LaterText(TrLater("\"%1\" could not be written to %2: the folder is "
                                    "read-only or full."),
                            args));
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
        value = store ? store->value(SettingsPath(key, name)) : QVariant();
    }
    if (value.isValid()) {
        if (value.typeId() != QMetaType::QString) {
            throw RegistryError(LaterText(TrLater("Invalid data type for \"%1\""), {name}));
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
        Report(LaterText(TrLater("The setting \"%1\" is not a text; \"%2\" is used."),
                         {name, defaultValue}));
        return defaultValue;
    }
}

void TRegTools::WriteBackDefault(const QString& key, const QString& name, const QVariant& value) {
    // A read never fails because the store cannot be written: the default is used.
    if (const QFileInfo info(StorePath()); info.exists() && !info.isFile()) {
        return;  // said once already: the store is no file
    }
    try {
        Write(key, name, value);
    } catch (const RegistryError& error) {
        Report(LaterText(TrLater("Settings cannot be saved:")).Then(error.Why()));
    }
}

std::vector<LaterText> TRegTools::TakeProblems() {
    std::vector<LaterText> problems;
    problems.swap(Problems());
    return problems;
}

int TRegTools::ReadInteger(const QString& key, const QString& name, int defaultValue) {
    QVariant value;
    {
        auto store = OpenStore();
        value = store ? store->value(SettingsPath(key, name)) : QVariant();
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

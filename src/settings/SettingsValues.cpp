/*
 * Builds the settings whose name or default depends on an argument, and keeps a lookup of every
 * declared value name that is used when an oversized store is made compact. The Read and Write
 * overloads pass a setting's key, name and default straight to TRegTools, so the write-back of
 * missing values and the handling of wrong types follow the store's rules.
 */
#include "settings/SettingsValues.h"

#include <QSet>
#include <QSysInfo>

namespace harvel {
namespace settings {

IntSetting WindowWidth(int designWidth) {
    return {SettingsKey, QStringLiteral("Window Width"), designWidth};
}

IntSetting WindowHeight(int designHeight) {
    return {SettingsKey, QStringLiteral("Window Height"), designHeight};
}

IntSetting WindowState(int current) {
    return {SettingsKey, QStringLiteral("Window State"), current};
}

TextSetting StationName() {
    QString host = QSysInfo::machineHostName();
    // An empty host name falls back to "station".
    return {SettingsKey, QStringLiteral("Station Name"),
            host.isEmpty() ? QStringLiteral("station") : host};
}

IntSetting ChannelColumn(int channel) {
    // Channel 0 gives "Channel 0 Column" with default 1, and channel 3 gives "Channel 3 Column"
    // with default 4.
    return {SettingsKey, QStringLiteral("Channel %1 Column").arg(channel), channel + 1};
}

IntSetting ChannelCorrespondingTime(int channel) {
    return {SettingsKey, QStringLiteral("Channel %1 Corresponding Time").arg(channel), channel};
}

IntSetting CorrespondingTimeWindow(int index) {
    // Every window defaults to 1000, whatever the index.
    return {SettingsKey, QStringLiteral("Corresponding Time %1").arg(index), 1000};
}

bool IsDeclared(const QString& key, const QString& name) {
    // Made once: an oversized store may hold a hundred thousand names to look up.
    static const QSet<QString> declared = [] {
        QSet<QString> names;
        const auto add = [&names](const QString& section, const QString& value) {
            // Key and name are lowercased and joined by a newline, so lookups ignore case and the
            // two parts cannot run together.
            names.insert(section.toLower() + u'\n' + value.toLower());
        };
        add(FilesKey, LanguageFile.name);
        for (const IntSetting* setting :
             {&ComPort, &Baud, &AutosaveEnable, &AutoBroadcast, &UdpPort, &SendViaUdp,
              &ColumnForBib, &WindowTop, &WindowLeft, &ShareEnable}) {
            add(SettingsKey, setting->name);
        }
        // Function-made settings are called with dummy arguments because only their names are
        // needed. Station Name is written out literally so the host name is not queried.
        for (const QString& value :
             {ManualIp.name, WindowWidth(0).name, WindowHeight(0).name, WindowState(0).name,
              ShareConnection.name, QStringLiteral("Station Name"), InstallationId.name}) {
            add(SettingsKey, value);
        }
        // Only indices 0 to 9 are declared; a channel or window stored under 10 or above is not
        // kept by compaction.
        for (int n = 0; n < 10; ++n) {
            add(SettingsKey, ChannelColumn(n).name);
            add(SettingsKey, ChannelCorrespondingTime(n).name);
            add(SettingsKey, CorrespondingTimeWindow(n).name);
        }
        return names;
    }();
    return declared.contains(key.toLower() + u'\n' + name.toLower());
}

}  // namespace settings

// The missing-value write-back and type checks happen inside the store's read calls.
int Read(TRegTools& store, const IntSetting& setting) {
    return store.ReadInteger(setting.key, setting.name, setting.defaultValue);
}

QString Read(TRegTools& store, const TextSetting& setting) {
    return store.ReadStringOrDefault(setting.key, setting.name, setting.defaultValue);
}

void Write(TRegTools& store, const IntSetting& setting, int value) {
    store.WriteInteger(setting.key, setting.name, value);
}

void Write(TRegTools& store, const TextSetting& setting, const QString& value) {
    store.WriteString(setting.key, setting.name, value);
}

}  // namespace harvel

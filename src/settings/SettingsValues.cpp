#include "settings/SettingsValues.h"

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

IntSetting ChannelColumn(int channel) {
    return {SettingsKey, QStringLiteral("Channel %1 Column").arg(channel), channel + 1};
}

IntSetting ChannelCorrespondingTime(int channel) {
    return {SettingsKey, QStringLiteral("Channel %1 Corresponding Time").arg(channel), channel};
}

IntSetting CorrespondingTimeWindow(int index) {
    return {SettingsKey, QStringLiteral("Corresponding Time %1").arg(index), 1000};
}

bool IsDeclared(const QString& key, const QString& name) {
    const auto same = [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) == 0;
    };
    if (same(key, FilesKey)) {
        return same(name, LanguageFile.name);
    }
    if (!same(key, SettingsKey)) {
        return false;
    }
    for (const IntSetting* setting : {&ComPort, &Baud, &AutosaveEnable, &AutoBroadcast, &UdpPort,
                                      &SendViaUdp, &ColumnForBib, &WindowTop, &WindowLeft}) {
        if (same(name, setting->name)) {
            return true;
        }
    }
    if (same(name, ManualIp.name) || same(name, WindowWidth(0).name) ||
        same(name, WindowHeight(0).name) || same(name, WindowState(0).name)) {
        return true;
    }
    for (int n = 0; n < 10; ++n) {
        if (same(name, ChannelColumn(n).name) || same(name, ChannelCorrespondingTime(n).name) ||
            same(name, CorrespondingTimeWindow(n).name)) {
            return true;
        }
    }
    return false;
}

}  // namespace settings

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

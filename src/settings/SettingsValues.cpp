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

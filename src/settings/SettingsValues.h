#pragma once

#include <QString>

#include "settings/RegTools.h"

namespace harvel {

// One stored value: its key path, its name and its default. Every value the program
// stores is declared here once; names, types and defaults are what stored files hold.
struct IntSetting {
    const QString& key;
    QString name;
    int defaultValue;
};
struct TextSetting {
    const QString& key;
    QString name;
    QString defaultValue;
};

namespace settings {

// The interface: 0 the USB link, n > 0 the serial port COMn, below 0 none.
inline const IntSetting ComPort{SettingsKey, QStringLiteral("Com Port"), 1};
inline const IntSetting Baud{SettingsKey, QStringLiteral("Baud"), 9600};
inline const IntSetting AutosaveEnable{SettingsKey, QStringLiteral("Autosave Enable"), 1};
// Where sent values go: the broadcast address of this computer, or the manual address.
inline const IntSetting AutoBroadcast{SettingsKey, QStringLiteral("Auto Broadcast"), 1};
inline const TextSetting ManualIp{SettingsKey, QStringLiteral("Manual IP"),
                                  QStringLiteral("127.0.0.1")};
// The column setup dialog's UDP options, stored as soon as they change.
inline const IntSetting UdpPort{SettingsKey, QStringLiteral("UDP Port"), 4459};
inline const IntSetting SendViaUdp{SettingsKey, QStringLiteral("Send via UDP"), 0};
inline const IntSetting ColumnForBib{SettingsKey, QStringLiteral("Column for bib"), 1};
// The shared race: whether this station sends its impulses, where (a libpq connection
// string or "service=NAME"; never a password), and the name it sends them under.
inline const IntSetting ShareEnable{SettingsKey, QStringLiteral("Share Enable"), 0};
inline const TextSetting ShareConnection{SettingsKey, QStringLiteral("Share Connection"),
                                         QString()};
// This installation's own id in the shared race, made once: two computers given one
// station name are told apart by it.
inline const TextSetting InstallationId{SettingsKey, QStringLiteral("Installation Id"),
                                        QString()};
// Default: this computer's host name.
[[nodiscard]] TextSetting StationName();
inline const TextSetting LanguageFile{FilesKey, QStringLiteral("Load Language File"), QString()};

// The main window's placement; the size and state defaults are the window's own.
inline const IntSetting WindowTop{SettingsKey, QStringLiteral("Window Top"), 0};
inline const IntSetting WindowLeft{SettingsKey, QStringLiteral("Window Left"), 0};
[[nodiscard]] IntSetting WindowWidth(int designWidth);
[[nodiscard]] IntSetting WindowHeight(int designHeight);
// 0 normal, 1 minimized, 2 maximized.
[[nodiscard]] IntSetting WindowState(int current);

// The table: each channel's column in the pairing sheet (default: channel + 1), its
// corresponding time (default: its own number), and each corresponding time's window.
[[nodiscard]] IntSetting ChannelColumn(int channel);
[[nodiscard]] IntSetting ChannelCorrespondingTime(int channel);
[[nodiscard]] IntSetting CorrespondingTimeWindow(int index);

// Whether `name` under `key` is one of the values above: an oversized store keeps only
// these when it is made compact.
[[nodiscard]] bool IsDeclared(const QString& key, const QString& name);
}  // namespace settings

// Reading writes the default back when the value is missing (the store's rule).
[[nodiscard]] int Read(TRegTools& store, const IntSetting& setting);
// A value of the wrong type reads as the default (and is reported by the store).
[[nodiscard]] QString Read(TRegTools& store, const TextSetting& setting);
void Write(TRegTools& store, const IntSetting& setting, int value);
void Write(TRegTools& store, const TextSetting& setting, const QString& value);

}  // namespace harvel

#pragma once

#include <QString>
#include <array>
#include <optional>

#include "device/LinkState.h"

class QLabel;
class QStatusBar;

namespace harvel {

class Station;
class StatusPanel;

// The main window's status bar over a station: the design's panels (Start, Stop and Diff
// with their labels, the interface), the link's mark, and beyond them whether impulses
// arrive, the device's clock, a notice that needs the user's eye and the save state.
class MainStatusBar {
public:
    // The design's panels: a label and a value each for Start, Stop and Diff (the
    // time-difference keys), then the interface.
    static constexpr int kPanels = 8;
    static constexpr int kStartLabelPanel = 0;
    static constexpr int kStartPanel = 1;
    static constexpr int kStopLabelPanel = 2;
    static constexpr int kStopPanel = 3;
    static constexpr int kDiffLabelPanel = 4;
    static constexpr int kDiffPanel = 5;
    static constexpr int kInterfaceLabelPanel = 6;
    static constexpr int kInterfacePanel = 7;

    MainStatusBar(QStatusBar* bar, Station& station);

    [[nodiscard]] QString PanelText(int panel) const;
    // The interface panel's changes go into the debug log too.
    void SetPanelText(int panel, const QString& text);
    // "412 impulses, last 3 s ago", or why bytes make no line; updated once a second.
    [[nodiscard]] QString ActivityText() const;
    void ShowActivity();
    [[nodiscard]] QString ActivityPanelText() const;
    // The link's mark, and the device's clock against this computer's.
    void ShowLinkMark();
    [[nodiscard]] LinkMark ShownLinkMark() const;
    void ShowDeviceClock();
    [[nodiscard]] QString DeviceClockText() const;
    [[nodiscard]] bool DeviceClockShown() const;
    // The shared race: how far the database is behind ("" and hidden while sharing is off).
    void ShowSharing();
    [[nodiscard]] QString SharingText() const;
    [[nodiscard]] bool SharingWarned() const;
    // A problem the user should know of, shown until replaced ("" hides it).
    void ShowNotice(const QString& text);
    [[nodiscard]] QString NoticeText() const;
    // Autosave and the last save ("Saved 14:12:35", "Autosave off"); while a file is read,
    // what is being read.
    void ShowSaveState();
    [[nodiscard]] QString SaveStateText() const;
    void ShowReading(const QString& fileName);
    void EndReading();
    // After a language change: every panel in the new words now, not at its next change.
    void Retranslate();

private:
    Station& m_station;
    std::array<QLabel*, kPanels> m_panels{};
    StatusPanel* m_savePanel = nullptr;
    StatusPanel* m_noticePanel = nullptr;
    StatusPanel* m_activityPanel = nullptr;
    QLabel* m_linkMark = nullptr;
    StatusPanel* m_clockPanel = nullptr;
    StatusPanel* m_sharePanel = nullptr;
    bool m_shareWarned = false;
    std::optional<LinkMark> m_shownMark;
    QString m_saveStateBeforeReading;
};

}  // namespace harvel

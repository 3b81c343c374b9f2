#pragma once

#include <QMainWindow>
#include <QString>
#include <array>
#include <memory>
#include <optional>

#include "links/LinkSupervisor.h"
#include "platform/NoticeBoxes.h"
#include "platform/VoraUSB.h"
#include "race/TableState.h"
#include "settings/RegTools.h"
#include "tools/ZelLog.h"
#include "udp/UdpSender.h"
#include "ui/MessageTexts.h"

class QAction;
class QLabel;
class QMenu;
class QTimer;
class QUdpSocket;

namespace harvel {

struct Impulse;

class PortNames;
class RaceTable;
class StatusPanel;
class TF1Book;
class TInterface;
class TTableSetup;
class TTimeSetup;
class DeviceMonitorWindow;
class SerialLink;
class SerialReconnect;

// What the main window takes from outside: where COM numbers lead and how the USB
// control is made (tests give their own).
struct TForm1Services {
    std::shared_ptr<const PortNames> ports;
    VoraUSBFactory usbFactory;
    // Where the race's journal goes ("": the user's state folder).
    QString journalFolder;
};

// The main window: menus, keys, the status bar, the dialogs and the language. The race
// itself is the race table's (the grid shows its workbook); the window asks the user's
// questions and turns what the race table says into boxes and panel texts. It owns the
// links, the settings store, the debug log and the UDP client.
class TForm1 : public QMainWindow {
    Q_OBJECT

public:
    // The status bar's panels: a label and a value each for Start, Stop and Diff (the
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

    explicit TForm1(TForm1Services services = {}, QWidget* parent = nullptr);
    ~TForm1() override;

    void SetDialogs(TInterface* interface, TTimeSetup* timeSetup, TTableSetup* tableSetup);

    // Start-up, show and closing sequences.
    void FormCreate(QObject* sender);
    void FormShow();
    [[nodiscard]] bool FormCloseQuery();
    void FormClose();
    void FormDestroy();
    void Exit1Click();

    // Every impulse of either link ends here: logged at once, then placed in arrival order
    // (held while a file is read or a full table is saved, never lost to a placing error).
    void ImpulseReceived(QObject* sender, const Impulse& impulse);
    // Impulses received since start, and when the last one came.
    [[nodiscard]] long long ImpulseCount() const;
    [[nodiscard]] std::size_t HeldImpulses() const;

    // After a crash: asks whether the impulses the last run had not saved are placed
    // again (once, after the window is shown).
    void OfferRecovery();
    // What the settings store could not read or save, once, after the window is shown.
    void ShowSettingsProblems();
    [[nodiscard]] bool RecoveryPending() const;

    // The interface dialog: the chosen link opened in place of the one in use.
    void Interface1Click();

    // Table files, autosave and clearing.
    void open1Click();
    void Save1Click();
    void SaveasClick();
    // File › Export: the log and pairing sheets as CSV for results programs.
    void ExportClick();
    void DeviceMonitorClick();
    [[nodiscard]] DeviceMonitorWindow* MonitorWindow() const { return m_monitorWindow; }
    void Autosave1Click();
    void AutoSaveTimerTimer();
    void ClearTable1Click();

    // Keys: true when the key was handled (it then reaches neither menu nor grid).
    bool FormShortCut(int qtKey);
    void CalculateDiff();

    void WriteColumnHeaders();

    // The setup dialogs and the language file.
    void TimeSetup1Click();
    void ColumnSetup1Click();
    void Language1Click();

    // Sending times: Enter in the bib column of the pairing sheet sends the row's times.
    void BackupKeyUp(QObject* sender, int key, Qt::KeyboardModifiers shift);
    void SendViaUDP(const QString& text, int port);

    // File dialog filters as description and pattern pairs ("Excel Files|*.xls").
    void SetOpenFilter(const QString& filter) { m_openFilter = filter; }
    void SetSaveFilter(const QString& filter) { m_saveFilter = filter; }
    void SetLanguageFilter(const QString& filter) { m_languageFilter = filter; }
    [[nodiscard]] const QString& OpenFilter() const { return m_openFilter; }
    [[nodiscard]] const QString& SaveFilter() const { return m_saveFilter; }
    [[nodiscard]] const QString& LanguageFilter() const { return m_languageFilter; }

    [[nodiscard]] TF1Book* Backup() const { return m_backup; }
    [[nodiscard]] TableState& Table();
    [[nodiscard]] RaceTable& Race() { return *m_race; }
    [[nodiscard]] LinkSupervisor* Links() const { return m_links.get(); }
    [[nodiscard]] SerialLink* Serial() const;
    [[nodiscard]] SerialReconnect* Reconnect() const;
    [[nodiscard]] TVoraUSB* VoraUSB() const;
    [[nodiscard]] TInterface* Interface() const { return m_interface; }
    [[nodiscard]] QString PanelText(int panel) const;
    // Autosave and the last save ("Saved 14:12:35", "Autosave off").
    [[nodiscard]] QString SaveStateText() const;
    // "412 impulses, last 3 s ago": whether the link is alive, updated once a second.
    [[nodiscard]] QString ActivityText() const;
    void ShowActivity();
    [[nodiscard]] QString ActivityPanelText() const;
    // The link's mark, and the device's clock against this computer's.
    void ShowLinkMark();
    void ShowDeviceClock();
    [[nodiscard]] LinkMark ShownLinkMark() const;
    [[nodiscard]] QString DeviceClockText() const;
    // A problem the user should know of, shown until replaced ("" hides it).
    void ShowNotice(const QString& text);
    [[nodiscard]] QString NoticeText() const;
    void SetPanelText(int panel, const QString& text);
    [[nodiscard]] MessageTable& MessageTexts() { return m_messageTexts; }
    [[nodiscard]] const QString& FileName() const;
    [[nodiscard]] QString UDPDestination() const {
        return m_udp ? m_udp->Destination() : QString();
    }
    [[nodiscard]] QUdpSocket* UDPClient() const { return m_udp ? m_udp->Client() : nullptr; }
    [[nodiscard]] QTimer* AutoSaveTimer() const;
    [[nodiscard]] QAction* Action(const char* name) const;
    [[nodiscard]] ZelLog& Log() { return m_log; }
    [[nodiscard]] int LastShortCutKey() const { return m_lastShortCutKey; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildMenus();
    void BuildStatusBar();
    // The texts of what was added to the window since the language files' first entries.
    void RetranslateAdded();
    void ConnectRace();
    QStringList StartJournal();
    void ConnectLinks();
    void CreateUsbControl(int comPort);
    void OpenSerialAtStart(int comPort);
    // Opens the USB device and says how it went, at start-up or from the dialog.
    void UsbSequence(bool atStartUp);
    void UsbSequenceDone(bool atStartUp, LinkSupervisor::UsbOpen opened);
    [[nodiscard]] QString UsbConnectedText();
    [[nodiscard]] QString ComText(int index) const {
        return m_messageTexts[static_cast<std::size_t>(index)];
    }
    // Opens the serial port and shows the result in the interface panel; may raise.
    void OpenSerialAndShow();
    // The interface panel from the link's present state (after a language change).
    void ShowLinkState();
    [[nodiscard]] QString SerialOpenText(int port) const;
    [[nodiscard]] QString LostText(int port) const;
    // Where sent values go, from the stored options.
    [[nodiscard]] QString StoredUdpDestination();
    void ShowSerialOpenFailure();
    // Save and Save as; false when the table was not written (cancelled or failed). With
    // `failure`, the reason is left there for the caller to tell; else the box says it.
    bool SaveTable(QString* failure = nullptr);
    bool SaveTableAs(QString* failure = nullptr);
    // At close, after the link is closed: what came while the questions were up, if the
    // user asked to save.
    void SaveWhatCameWhileClosing();
    void TellSaveFailure(const QString& path, const QString& reason);
    void TellPlacementError(const QString& why);
    // The grid's cursor below the rows of an opened file, in both sheets.
    void RepositionAfterOpen();

    // The caption with the file in front; the save state panel.
    void UpdateTitle();
    void ShowSaveState();
    void LoadLanguageAtSetUp();

    TForm1Services m_services;
    ZelLog m_log;
    std::unique_ptr<TRegTools> m_reg;
    RaceTable* m_race;
    std::unique_ptr<UdpSender> m_udp;
    std::unique_ptr<LinkSupervisor> m_links;
    DeviceMonitorWindow* m_monitorWindow = nullptr;  // made when first asked for
    NoticeBoxes m_usbBoxes;  // the USB events' boxes, one of a kind at a time
    QString m_captionBase;
    QString m_caption;  // the design caption with the version
    QString m_openFilter = QStringLiteral("Excel Files|*.xls");
    QString m_saveFilter = QStringLiteral("Excel Files|*.xls");
    QString m_languageFilter = QStringLiteral("Language Files|*.lng|All Files|*.*");
    MessageTable m_messageTexts;
    int m_lastShortCutKey = 0;
    bool m_handledKeyPending = false;
    bool m_closing = false;
    bool m_saveAtClose = false;
    bool m_shownOnce = false;
    // One placement box until the user closes it.
    bool m_placementErrorShown = false;
    // Set while the language changes: texts change, the table and the links stay.
    bool m_languageChange = false;
    QString m_saveStateBeforeReading;

    TF1Book* m_backup;
    QTimer* m_secondTimer;
    std::array<QLabel*, kPanels> m_panels{};
    StatusPanel* m_savePanel = nullptr;
    QLabel* m_noticePanel = nullptr;
    StatusPanel* m_activityPanel = nullptr;
    QLabel* m_linkMark = nullptr;
    StatusPanel* m_clockPanel = nullptr;
    std::optional<LinkMark> m_shownMark;
    TInterface* m_interface = nullptr;
    TTimeSetup* m_timeSetup = nullptr;
    TTableSetup* m_tableSetup = nullptr;
};

}  // namespace harvel

#pragma once

#include <QMainWindow>
#include <QString>
#include <memory>

#include "platform/NoticeBoxes.h"
#include "race/TableState.h"
#include "station/Station.h"
#include "translation/MessageTexts.h"
#include "ui/MainStatusBar.h"

class QAction;
class QMenu;
class QTimer;

namespace harvel {

struct Impulse;

class TF1Book;
class TInterface;
class TTableSetup;
class TTimeSetup;
class DeviceMonitorWindow;
class FramePlacement;
class ShareDialog;
class StationsWindow;

// The main window over a station: menus, keys, the status bar, the dialogs and the
// language. The race is the station's (the grid shows its workbook); the window asks the
// user's questions, forwards the user's commands, and turns what the station says into
// boxes and panel texts.
class TForm1 : public QMainWindow {
    Q_OBJECT

public:
    explicit TForm1(Station& station, QWidget* parent = nullptr);
    ~TForm1() override;

    void SetDialogs(TInterface* interface, TTimeSetup* timeSetup, TTableSetup* tableSetup);

    // Start-up, show and closing sequences.
    void FormCreate(QObject* sender);
    void FormShow();
    // The window where it was at the last end, fitted to the screen; once, before shown.
    void PlaceWindow();
    [[nodiscard]] bool FormCloseQuery();
    void FormClose();
    void FormDestroy();
    void Exit1Click();

    // An impulse handed to the station's race as a link hands it, and shown.

    // After a crash: asks whether the impulses the last run had not saved are placed
    // again (once, after the window is shown).
    void OfferRecovery();
    // What the settings store could not read or save, once, after the window is shown.
    void ShowSettingsProblems();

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
    // Options › Share… and Options › Stations (the shared race).
    void ShareClick();
    void StationsClick();
    // The Interface dialog's ports as they are now.
    void FillInterfacePorts();
    [[nodiscard]] ShareDialog* ShareSetup() const { return m_shareDialog; }
    [[nodiscard]] StationsWindow* Stations() const { return m_stationsWindow; }
    void Autosave1Click();
    void ClearTable1Click();

    // Keys: true when the key was handled (it then reaches neither menu nor grid).
    bool FormShortCut(int qtKey);
    void CalculateDiff();

    // The setup dialogs and the language file.
    void TimeSetup1Click();
    void ColumnSetup1Click();
    void Language1Click();

    // Sending times: Enter in the bib column of the pairing sheet sends the row's times.
    void BackupKeyUp(QObject* sender, int key, Qt::KeyboardModifiers shift);

    // File dialog filters as description and pattern pairs ("Excel Files|*.xls").
    void SetOpenFilter(const QString& filter) { m_openFilter = filter; }
    void SetSaveFilter(const QString& filter) { m_saveFilter = filter; }
    void SetLanguageFilter(const QString& filter) { m_languageFilter = filter; }
    [[nodiscard]] const QString& OpenFilter() const { return m_openFilter; }
    [[nodiscard]] const QString& SaveFilter() const { return m_saveFilter; }
    [[nodiscard]] const QString& LanguageFilter() const { return m_languageFilter; }

    [[nodiscard]] TF1Book* Backup() const { return m_backup; }
    // The station the window shows.
    [[nodiscard]] Station& TheStation() { return m_station; }
    [[nodiscard]] TInterface* Interface() const { return m_interface; }
    [[nodiscard]] MainStatusBar& Status() { return *m_status; }
    [[nodiscard]] MessageTable& MessageTexts() { return m_messageTexts; }
    [[nodiscard]] QAction* Action(const char* name) const;
    [[nodiscard]] int LastShortCutKey() const { return m_lastShortCutKey; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildMenus();
    // The texts of what was added to the window since the language files' first entries.
    void RetranslateAdded();
    void ConnectRace();
    void ConnectStation();
    void ConnectLinks();
    // Says how the USB device's opening went, at start-up or from the dialog.
    void UsbSequenceDone(bool atStartUp, UsbOpen opened);
    [[nodiscard]] QString UsbConnectedText();
    [[nodiscard]] QString ComText(int index) const {
        return m_messageTexts[static_cast<std::size_t>(index)];
    }
    // The interface panel from the link's present state (after a language change).
    void ShowLinkState();
    [[nodiscard]] QString SerialOpenText(int port) const;
    [[nodiscard]] QString LostText(int port) const;
    void ShowSerialOpenFailure();
    // What a new impulse changes in the status bar.
    void ShowArrival();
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

    // The caption with the file in front.
    void UpdateTitle();
    void LoadLanguageAtSetUp();

    Station& m_station;
    DeviceMonitorWindow* m_monitorWindow = nullptr;  // made when first asked for
    ShareDialog* m_shareDialog = nullptr;
    StationsWindow* m_stationsWindow = nullptr;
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
    FramePlacement* m_placement = nullptr;  // where the window was and goes back to
    bool m_placed = false;
    bool m_journalFailing = false;  // between the journal's failure and its resumption
    // One placement box until the user closes it.
    bool m_placementErrorShown = false;
    // Set while the language changes: texts change, the table and the links stay.
    bool m_languageChange = false;

    TF1Book* m_backup;
    std::unique_ptr<MainStatusBar> m_status;
    TInterface* m_interface = nullptr;
    TTimeSetup* m_timeSetup = nullptr;
    TTableSetup* m_tableSetup = nullptr;
};

}  // namespace harvel

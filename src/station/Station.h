#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include "device/LinkState.h"
#include "platform/ComPort.h"
#include "platform/VoraUSB.h"
#include "race/TableState.h"
#include "station/RaceSharing.h"
#include "station/StationsBoard.h"
#include "tools/LaterText.h"
#include "tools/Separators.h"
#include "tools/ZelLog.h"
#include "udp/UdpSender.h"
#include "workbook/WorkbookData.h"

class QTimer;

namespace harvel {

class DeviceClock;
class DeviceMonitor;
class LinkSupervisor;
class PortNames;
class RaceRecovery;
class RaceTable;
class TableFile;
class TRegTools;
class Workbook;

// A crashed run as its question tells it: the table's file ("" none), the impulses it
// left unsaved, and what its two records could not give.
struct RecoveryOffer {
    QString file;
    std::size_t unsaved = 0;
    long long unreadable = 0;     // lines of the journal
    long long logUnreadable = 0;  // lines of the debug log
    long long lostInBoth = 0;     // impulses read in neither
    long long differing = 0;      // impulses the two hold differently
};

// Why a port did not open, in short ("" when there is nothing to say).
[[nodiscard]] QString OpenFailureWords(TOpenFailure failure);

// What the station takes from outside: where COM numbers lead and how the USB control is
// made (tests give their own).
struct StationServices {
    std::shared_ptr<const PortNames> ports;
    VoraUSBFactory usbFactory;
    // Where the race's journal goes ("": the user's state folder).
    QString journalFolder;
};

// One timing station without a window: the settings store, the debug log, the race
// table with its journal, the links to the device and the UDP output. Impulses go from
// the links to the race here; what a user must see or answer is said through signals
// (and the race table's and the links' own), for a window to show.
class Station : public QObject {
    Q_OBJECT

public:
    explicit Station(StationServices services = {}, QObject* parent = nullptr);
    ~Station() override;
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // The start, in two steps around the language file that the settings name: first the
    // journal and what crashed runs left, the settings store, leftover temporaries and
    // the UDP client; then the stored interface, the sheets (named in the language of the
    // current message texts), autosave and where sent times go. Raises when the UDP
    // client cannot be made. Started again after a Stop that kept the links (a new
    // language), the table, its file and the links stay: the settings are read again and
    // sheets with the design names take the new ones.
    void Start();
    void StartRace();
    [[nodiscard]] bool RaceStarted() const { return m_raceStarted; }
    // What is stored at the end: the table's setup, the interface in use, the baud rate and
    // autosave. The links close unless `keepLinks` (a language change keeps the device's
    // impulses coming); the UDP client closes. The first failing write ends it silently.
    void Stop(bool keepLinks);

    // The interface the user chose (a COM number, kUsbInterface, or none below 0), opened
    // in place of the one in use.
    void ChooseInterface(int comPort, int baud);

    // Sends the times of the pairing sheet's row `row` whose start number is in
    // `bibColumn`: one datagram per channel to `port` (nothing without a start number).
    void SendPairingRow(int row, int bibColumn, int port);

    // File › Export: the log sheet as CSV under `name`, the pairing sheet beside it. The
    // files it writes, in its order; ExportCsv raises with the reason when one cannot be
    // written, and logs what it wrote.
    [[nodiscard]] QStringList CsvFiles(const QString& name) const;
    QStringList ExportCsv(const QString& name);

    // --- What a window shows and asks of the race, its file and its recovery ---------
    // The grid shows and edits the workbook of both sheets.
    [[nodiscard]] Workbook& Book();
    [[nodiscard]] const TableState& Table() const;
    // The table's setup as chosen in the setup dialogs (the headings follow).
    void SetChannelTimes(const std::array<int, kChannels>& correspondingTime,
                         const std::array<int, kCorrespondingTimes>& window);
    void SetChannelColumns(const std::array<int, kChannels>& columns);
    [[nodiscard]] const Separators& TimeSeparators() const;
    [[nodiscard]] long long ReceivedCount() const;
    [[nodiscard]] const QDateTime& LastImpulseAt() const;
    [[nodiscard]] const DeviceClock& Clock() const;
    // A reading of the device is being taken (its impulses placed at its end).
    [[nodiscard]] bool Reading() const;

    [[nodiscard]] const QString& FileName() const;
    [[nodiscard]] const QString& ContinuedIn() const;
    [[nodiscard]] const QDateTime& LastSave() const;
    [[nodiscard]] bool Modified() const;
    [[nodiscard]] bool Autosave() const;
    void SetAutosave(bool on);
    // As the table's file does: false and why when the file was not written.
    bool SaveTo(const QString& path, QString* reason = nullptr);
    bool SaveAs(const QString& path, QString* reason = nullptr);
    [[nodiscard]] std::optional<WorkbookData> ReadApart(const QString& path, QString& reason);
    void KeepForOpen();
    void DropKeptForOpen();
    void Open(const QString& path, const WorkbookData& data);
    bool ClearTable(QString& failedPath, QString& reason);

    // The oldest crashed run still offered (none: nothing to ask), and the answers.
    [[nodiscard]] std::optional<RecoveryOffer> RecoveryOffered() const;
    QString RestoreRecovery();
    void DismissRecovery();
    QString ContinueAfterCrash();

    // --- What a window shows of the links ---------------------------------------------
    [[nodiscard]] LinkState Link() const;
    // The link at a glance, against the latest impulse.
    [[nodiscard]] LinkMark Mark() const;
    // Bytes come and no line is taken: the likely cause; none otherwise.
    [[nodiscard]] LaterText NoValidLineHint() const;
    // The serial port in use, or the one being brought back after a cable pull.
    [[nodiscard]] bool SerialInUse() const;
    [[nodiscard]] int SerialPort() const;
    [[nodiscard]] int SerialBaud() const;
    [[nodiscard]] QString SerialDeviceName() const;
    // Why the serial port did not open, and the system's words for it.
    [[nodiscard]] TOpenFailure SerialOpenFailure() const;
    [[nodiscard]] QString SerialOpenDetail() const;
    // The COM ports there are now.
    [[nodiscard]] QStringList ComPorts() const;
    [[nodiscard]] QString UsbApiVersion() const;
    [[nodiscard]] QString UsbDriverVersion() const;
    [[nodiscard]] QString UsbStatusText() const;
    [[nodiscard]] const DeviceMonitor& Monitor() const;

    // --- The settings the dialogs show and change -------------------------------------
    // The language file chosen ("" for none).
    [[nodiscard]] QString LanguageFile() const;
    // Sending a pairing row's times: stored at once, a store that refuses the write is
    // logged and the value holds for this run.
    [[nodiscard]] const UdpSendSettings& UdpSending() const { return m_udpSending; }
    void SetUdpSending(const UdpSendSettings& sending);

    [[nodiscard]] const StationServices& Services() const { return m_services; }
    [[nodiscard]] ZelLog& Log() { return m_log; }
    // The settings store, there from the start-up on.
    [[nodiscard]] bool Started() const { return m_settings != nullptr; }
    [[nodiscard]] TRegTools& Settings() { return *m_settings; }
    // The core's pieces, for tests and the station's own wiring; a window asks the
    // station.
    [[nodiscard]] RaceTable& Race() { return *m_race; }
    [[nodiscard]] const RaceTable& Race() const { return *m_race; }
    [[nodiscard]] TableFile& File() { return *m_file; }
    [[nodiscard]] RaceRecovery& Recovery() { return *m_recovery; }
    [[nodiscard]] LinkSupervisor& Links() { return *m_links; }
    [[nodiscard]] const LinkSupervisor& Links() const { return *m_links; }
    [[nodiscard]] UdpSender* Udp() const { return m_udp.get(); }
    // The shared race: as set, and set anew (stored at once, the sender started again).
    // A connection that names a password is never stored: "" or why not.
    [[nodiscard]] RaceSharing& Sharing() { return *m_sharing; }
    [[nodiscard]] const RaceSharing& Sharing() const { return *m_sharing; }
    QString SetSharing(const ShareSettings& settings);
    // Options › Stations: the shared race's stations as race control reads them.
    [[nodiscard]] StationsBoard& Stations() { return *m_stations; }
    // The texts added since the language files' first entries, from `file` ("": English);
    // a file that cannot be read leaves English and is logged.
    void LoadAddedTexts(const QString& file);
    void LogLanguageFileError(const QString& why);
    // Impulses the shared race's database has not confirmed (0 while sharing is off): they
    // wait on this disk and go at the next start.
    [[nodiscard]] qint64 UnsharedImpulses() const;

signals:
    // The journal's disk refused a write (said once until it takes one again), and took
    // one again.
    void journalWriteFailed(const QString& folder, const QString& reason);
    void journalWritesResumed();
    // The state folder could not be kept private; the journal and the lock are in `path`.
    void stateFolderRefused(const QString& problem, const QString& path);
    // The serial port opened; did not open (the reason in the link); raised an error,
    // logged (the link says why); then the link keeps trying.
    void serialOpened(int port);
    void serialNotOpened(const QString& device);
    void serialOpenFailed();
    // No USB control on this computer; a USB open finished (at start-up or chosen).
    void usbControlMissing();
    void usbOpenDone(bool atStartUp, UsbOpen opened);
    // The links' events, after the station took them (placed the impulse, logged).
    void impulseArrived();
    void deviceReadingEnded();
    void inputFailed(const QString& why);
    void serialLost(int port);
    void serialBack();
    void noValidLine();
    void usbArrived();
    void usbOpened();
    void usbOpenFailed(int status);
    void usbRemoved(bool chosen);
    void usbMessage(const QString& text);
    void usbError(const QString& text);
    // The race's and its file's events.
    void placed(int logRow, int pairingRow, int pairingCol);
    void placementFailed(const QString& why);
    void opened();
    void saved(const QString& path);
    void saveFailed(const QString& path, const QString& reason);
    void continued(const QString& next);
    void fileChanged(const QString& path);
    void autosaveChanged(bool on);
    void fileNameWanted();
    void fileReadingStarted(const QString& path);
    void fileReadingEnded();
    void cleared();
    // Once a second, after the debug log went to the disk.
    void secondPassed();
    // A time of the row sent that is not a time; a datagram that did not go.
    void timeNotSendable(const QString& text);
    void datagramNotSent();

private:
    // Starts (or stops) the shared race as `settings` say, with this installation's id.
    void StartSharing(const ShareSettings& settings);
    // The journal, and the folders where the crashed runs saved.
    QStringList StartJournal();
    void MakeSettingsStore();
    void OpenStoredInterface(int comPort);
    // Opens the serial port (set to `comPort` first when one is given) and says how it
    // went; one that raised is tried again until it opens.
    void OpenSerial(int comPort = 0, int baud = 0);
    void OpenUsb(bool atStartUp);
    [[nodiscard]] QString StoredUdpDestination();
    [[nodiscard]] QString LinkNote() const;
    [[nodiscard]] ShareSender::StationNote StationNote() const;
    void ForwardEvents();
    // The interface's state in the debug log, in the program's design language.
    void LogInterface(const QString& text);
    [[nodiscard]] QString SerialOpenText(int port) const;
    [[nodiscard]] QString UsbConnectedText() const;

    StationServices m_services;
    ZelLog m_log;
    std::unique_ptr<TRegTools> m_settings;
    std::unique_ptr<RaceTable> m_race;
    std::unique_ptr<TableFile> m_file;
    std::unique_ptr<RaceRecovery> m_recovery;
    std::unique_ptr<LinkSupervisor> m_links;
    std::unique_ptr<UdpSender> m_udp;
    std::unique_ptr<RaceSharing> m_sharing;
    std::unique_ptr<StationsBoard> m_stations;
    QTimer* m_secondTimer;
    bool m_raceStarted = false;
    UdpSendSettings m_udpSending;
    QString m_loggedInterface;
    QString m_loggedHint;
};

}  // namespace harvel

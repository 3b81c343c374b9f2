#include "station/Station.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include "device/DeviceMonitor.h"
#include "links/LinkSupervisor.h"
#include "links/SerialLink.h"
#include "links/SerialReconnect.h"
#include "platform/PortNames.h"
#include "race/ImpulsePlacement.h"
#include "race/RaceJournal.h"
#include "race/RaceRecovery.h"
#include "race/RaceTable.h"
#include "race/TableFile.h"
#include "race/TableSettings.h"
#include "settings/RegTools.h"
#include "settings/SettingsValues.h"
#include "share/ShareDatabase.h"
#include "tools/PrivateFolder.h"
#include "tools/Separators.h"
#include "tools/SystemInfo.h"
#include "translation/MessageTexts.h"
#include "translation/ProgramLanguage.h"
#include "udp/RixFormat.h"
#include "udp/UdpOutput.h"
#include "workbook/CsvExport.h"
#include "workbook/Workbook.h"
#include "workbook/XlsFile.h"

namespace harvel {

QString OpenFailureWords(TOpenFailure failure) {
    switch (failure) {
        case TOpenFailure::Missing:
            return QStringLiteral("missing");
        case TOpenFailure::Busy:
            return QStringLiteral("in use by another program");
        case TOpenFailure::NoPermission:
            return QStringLiteral("no permission");
        default:
            return {};
    }
}

Station::Station(StationServices services, QObject* parent)
    : QObject(parent),
      m_services(std::move(services)),
      m_race(std::make_unique<RaceTable>(m_log)),
      m_file(std::make_unique<TableFile>(
          *m_race, m_log,
          [this] { return m_settings ? m_settings->GetPersonalFolder() : QString(); })),
      m_recovery(std::make_unique<RaceRecovery>(*m_race, *m_file, m_log)),
      m_sharing(std::make_unique<RaceSharing>(m_log)),
      m_stations(std::make_unique<StationsBoard>()),
      m_secondTimer(new QTimer(this)) {
    if (!m_services.ports) {
        m_services.ports = std::make_shared<PortNames>();
    }
    m_links = std::make_unique<LinkSupervisor>(m_services.ports, m_services.usbFactory);
    // The device's impulses go straight into the race: logged at once, then placed in
    // arrival order (held while a file is read or a full table is saved).
    LinkSupervisor* links = m_links.get();
    RaceTable* race = m_race.get();
    connect(links, &LinkSupervisor::impulse, race, &RaceTable::Take);
    connect(links, &LinkSupervisor::readingBegins, race, &RaceTable::BeginReading);
    connect(links, &LinkSupervisor::readingEnds, race, &RaceTable::EndReading);
    // What the links say goes into the debug log before a window shows it.
    connect(links, &LinkSupervisor::inputFailed, this, [this](const QString& why) {
        m_log.WriteLine(QStringLiteral("Impulse not placed: ") + why);
    });
    connect(links, &LinkSupervisor::serialLost, this, [this](int, const QString& reason) {
        m_log.WriteLine(QStringLiteral("Serial link lost: ") + reason);
    });
    connect(links, &LinkSupervisor::serialBack, this, [this](const QString& path, int attempts) {
        m_log.WriteLine(
            QStringLiteral("Serial link back at %1 after %2 attempts").arg(path).arg(attempts));
    });
    connect(links, &LinkSupervisor::usbOpenFailed, this, [this](int status) {
        m_log.WriteLine(QStringLiteral("USB device not opened: status %1").arg(status));
    });
    connect(links, &LinkSupervisor::usbRemoved, this,
            [this] { m_log.WriteLine(QStringLiteral("USB device removed")); });
    connect(links, &LinkSupervisor::usbMessage, this, [this](const QString& text) {
        m_log.WriteLine(QStringLiteral("USB driver message: ") + text);
    });
    connect(links, &LinkSupervisor::usbError, this, [this](int code, const QString& text) {
        m_log.WriteLine(QStringLiteral("USB driver error %1: %2").arg(code).arg(text));
    });
    ForwardEvents();
    // Once a second: log lines to the disk.
    m_secondTimer->setInterval(1000);
    connect(m_secondTimer, &QTimer::timeout, this, [this] {
        m_log.Sync();
        m_sharing->Note(StationNote());
        emit secondPassed();
    });
    m_secondTimer->start();
}

Station::~Station() {
    // The links first: nothing may reach the race once it goes; the sender before the
    // journal it reads.
    m_links.reset();
    m_sharing.reset();
    m_settings.reset();
    TRegTools::SetWarningSink(nullptr);
}

void Station::ForwardEvents() {
    LinkSupervisor* links = m_links.get();
    // After the race took the impulse (connected first).
    connect(links, &LinkSupervisor::impulse, this, [this] {
        m_loggedHint.clear();
        emit impulseArrived();
    });
    connect(links, &LinkSupervisor::readingEnds, this, &Station::deviceReadingEnded);
    connect(links, &LinkSupervisor::inputFailed, this, &Station::inputFailed);
    connect(links, &LinkSupervisor::serialLost, this, [this](int port) {
        LogInterface(SerialOpenText(port) + QStringLiteral(": lost, reconnecting…"));
        emit serialLost(port);
    });
    connect(links, &LinkSupervisor::serialBack, this, [this] {
        LogInterface(SerialOpenText(SerialPort()));
        emit serialBack();
    });
    connect(links, &LinkSupervisor::noValidLine, this, [this] {
        // Once for each cause: the log tells afterwards why nothing was taken.
        const QString hint = NoValidLineHint().Text();
        if (!hint.isEmpty() && hint != m_loggedHint) {
            m_loggedHint = hint;
            m_log.WriteLine(hint);
        }
        emit noValidLine();
    });
    connect(links, &LinkSupervisor::usbArrived, this, &Station::usbArrived);
    connect(links, &LinkSupervisor::usbOpened, this, [this] {
        LogInterface(UsbConnectedText());
        emit usbOpened();
    });
    connect(links, &LinkSupervisor::usbOpenFailed, this, [this](int status) {
        LogInterface(DefaultMessageTexts()[msg::UsbOpenError]);
        emit usbOpenFailed(status);
    });
    connect(links, &LinkSupervisor::usbRemoved, this, [this](bool chosen) {
        if (chosen) {
            LogInterface(DefaultMessageTexts()[msg::UsbRemoved]);
        }
        emit usbRemoved(chosen);
    });
    connect(links, &LinkSupervisor::usbMessage, this, &Station::usbMessage);
    connect(links, &LinkSupervisor::usbError, this,
            [this](int, const QString& text) { emit usbError(text); });

    RaceTable* race = m_race.get();
    connect(race, &RaceTable::placed, this, &Station::placed);
    connect(race, &RaceTable::placementFailed, this, &Station::placementFailed);
    connect(race, &RaceTable::opened, this, &Station::opened);
    TableFile* file = m_file.get();
    connect(file, &TableFile::saved, this, &Station::saved);
    connect(file, &TableFile::saveFailed, this, &Station::saveFailed);
    connect(file, &TableFile::continued, this, &Station::continued);
    connect(file, &TableFile::fileChanged, this, &Station::fileChanged);
    connect(file, &TableFile::autosaveChanged, this, &Station::autosaveChanged);
    connect(file, &TableFile::fileNameWanted, this, &Station::fileNameWanted);
    connect(file, &TableFile::readingStarted, this, &Station::fileReadingStarted);
    connect(file, &TableFile::readingEnded, this, &Station::fileReadingEnded);
    connect(file, &TableFile::cleared, this, &Station::cleared);
}

void Station::LogInterface(const QString& text) {
    // Afterwards the log tells when the device came and went.
    if (text != m_loggedInterface) {
        m_loggedInterface = text;
        m_log.WriteLine(QStringLiteral("Interface: ") + text);
    }
}

QString Station::SerialOpenText(int port) const {
    return DefaultMessageTexts()[msg::VoraOnCom] + u' ' + QString::number(port);
}

QString Station::UsbConnectedText() const {
    return DefaultMessageTexts()[msg::VoraOnUsb] + QStringLiteral(" API:") + UsbApiVersion() +
           QStringLiteral(" Driver Version:") + UsbDriverVersion();
}

qint64 Station::UnsharedImpulses() const {
    return m_sharing->Enabled() ? m_sharing->Status().waiting + m_sharing->Status().missing : 0;
}

QStringList Station::StartJournal() {
    // Before this run writes its first line: what did the runs that did not close leave?
    auto journal = std::make_unique<RaceJournal>(m_services.journalFolder.isEmpty()
                                                     ? RaceJournal::DefaultFolder()
                                                     : m_services.journalFolder);
    const bool firstJournal = !QFileInfo::exists(journal->Folder());
    // While sharing, the runs the journal is done with wait in its outbox: known before
    // the crashed runs are looked at.
    {
        TRegTools early;
        journal->KeepForSharing(ReadShareSettings(early).enabled);
    }
    // The debug log as the previous runs left it (read only when it is this user's own
    // file): a run whose journal the disk did not take whole is completed from it.
    QByteArray previousLog;
    for (const QString& path :
         {ZelLog::DefaultPath() + QStringLiteral(".bak"), ZelLog::DefaultPath()}) {
        previousLog += RaceJournal::ReadOwnFile(path).value_or(QByteArray());
    }
    std::vector<RaceJournal::CrashedRun> crashed = journal->CrashedRuns(previousLog);
    for (const RaceJournal::CrashedRun& run : crashed) {
        if (run.unreadable + run.logUnreadable + run.lostInBoth + run.differing > 0) {
            m_log.WriteLine(QStringLiteral("Crashed run %1: %2 unsaved; lines not read: %3 in "
                                           "the journal, %4 in the debug log; read in neither: "
                                           "%5; differing: %6")
                                .arg(QFileInfo(run.path).completeBaseName())
                                .arg(run.unsaved.size())
                                .arg(run.unreadable)
                                .arg(run.logUnreadable)
                                .arg(run.lostInBoth)
                                .arg(run.differing));
        }
    }
    QStringList folders;  // where the crashed runs saved: a save may have been cut there
    for (const RaceJournal::CrashedRun& run : crashed) {
        if (run.base && !run.base->file.isEmpty()) {
            folders << QFileInfo(run.base->file).absolutePath();
        }
    }
    connect(journal.get(), &RaceJournal::writeFailed, this,
            [this](const QString& folder, const QString& reason) {
                // Said once; the impulses wait in memory and autosave goes on.
                m_log.WriteLine(QStringLiteral("Journal not written: ") + reason);
                emit journalWriteFailed(folder, reason);
            });
    connect(journal.get(), &RaceJournal::writesResumed, this, [this] {
        m_log.WriteLine(QStringLiteral("Journal written again"));
        emit journalWritesResumed();
    });
    journal->Open();
    m_race->UseJournal(std::move(journal));
    if (m_services.journalFolder.isEmpty()) {
        const StateFolderChoice state = ChooseStateFolder();
        if (!state.problem.isEmpty()) {
            m_log.WriteLine(QStringLiteral("State folder refused: %1; journal in %2")
                                .arg(state.problem, state.path));
            emit stateFolderRefused(state.problem, state.path);
        }
    }
    // Placing waits for the sheets, and for the recovery's questions.
    m_race->BeginStartUp();
    if (firstJournal) {
        // The first start with a journal: a crash of an older version left its impulses
        // in the debug log.
        m_recovery->Begin(previousLog);
    } else {
        m_recovery->Begin(std::move(crashed));
    }
    return folders;
}

void Station::MakeSettingsStore() {
    m_settings = std::make_unique<TRegTools>();
    TRegTools::SetWarningSink([this](const QString& warning) { m_log.WriteLine(warning); });
    m_udpSending = {Read(*m_settings, settings::SendViaUdp) != 0,
                    Read(*m_settings, settings::ColumnForBib),
                    Read(*m_settings, settings::UdpPort)};
    m_log.WriteLine(QStringLiteral("Start FormCreate"));
}

void Station::Start() {
    if (m_raceStarted) {
        // Started again: the table, its file and the links stay.
        MakeSettingsStore();
        m_race->SetSeparators(SystemSeparators());
        m_udp = std::make_unique<UdpSender>();
        return;
    }
    QStringList folders = StartJournal();
    MakeSettingsStore();
    // The only run of this user (a second start ends before): no save of ours is running,
    // so what a killed one left in the user's folders goes.
    folders << m_settings->GetPersonalFolder();
    folders.removeDuplicates();
    for (const QString& folder : folders) {
        for (const QString& name : RemoveLeftoverTemporaries(folder)) {
            m_log.WriteLine(
                QStringLiteral("Removed %1/%2, left by an interrupted save").arg(folder, name));
        }
    }
    m_race->SetSeparators(SystemSeparators());
    // The UDP output, active until the station closes.
    m_udp = std::make_unique<UdpSender>();
}

void Station::StartRace() {
    const MessageTable& texts = CurrentMessageTexts();
    if (m_raceStarted) {
        // Texts only: sheets keep their content; names that were the design's follow.
        const MessageTable design = DefaultMessageTexts();
        m_race->RenameDefaultSheets(design[msg::PairingSheetName], design[msg::LogSheetName],
                                    texts[msg::PairingSheetName], texts[msg::LogSheetName]);
        m_file->SetAutosave(Read(*m_settings, settings::AutosaveEnable) != 0);
        m_udp->SetDestination(StoredUdpDestination());
        StartSharing(ReadShareSettings(*m_settings));
        m_log.WriteLine(QStringLiteral("End FormCreate"));
        return;
    }
    OpenStoredInterface(Read(*m_settings, settings::ComPort));
    // The race's sheets, then what the links delivered meanwhile.
    m_file->SetFileName(QString());
    m_race->SetUpSheets(texts[msg::PairingSheetName], texts[msg::LogSheetName]);
    ReadTableSetup(*m_settings, m_race->Table());
    m_race->WriteColumnHeaders();
    m_file->SetAutosave(Read(*m_settings, settings::AutosaveEnable) != 0);
    m_race->EndStartUp();
    m_raceStarted = true;
    m_udp->SetDestination(StoredUdpDestination());
    StartSharing(ReadShareSettings(*m_settings));
    // File dialogs start in the documents folder.
    const QString documents = m_settings->GetPersonalFolder();
    if (!documents.isEmpty()) {
        QDir().mkpath(documents);
        QDir::setCurrent(documents);
    }
    m_log.WriteLine(QStringLiteral("End FormCreate"));
}

void Station::OpenStoredInterface(int comPort) {
    // The stored interface, the serial link (an earlier run's link is closed with its
    // handlers first, so that it can never deliver an impulse again), the USB control,
    // then the stored serial port.
    m_links->SetChoice(comPort);
    m_links->CreateSerial(comPort, Read(*m_settings, settings::Baud));
    if (!m_links->CreateUsb()) {
        emit usbControlMissing();
    } else if (comPort == kUsbInterface && m_links->Usb() != nullptr) {
        OpenUsb(true);
    }
    if (comPort > 0) {
        OpenSerial();
    }
}

void Station::OpenSerial(int comPort, int baud) {
    try {
        if (comPort > 0) {
            m_links->SetSerialPort(comPort, baud);
        }
        if (m_links->OpenSerial()) {
            LogInterface(SerialOpenText(m_links->Serial()->Port()));
            emit serialOpened(m_links->Serial()->Port());
        } else {
            LogInterface(DefaultMessageTexts()[msg::SerialOpenFailed] + u' ' +
                         m_links->Serial()->DeviceName());
            emit serialNotOpened(m_links->Serial()->DeviceName());
        }
    } catch (const std::exception&) {
        const SerialLink* serial = m_links->Serial();
        const QString detail =
            serial->OpenFailureText().isEmpty() ? serial->LastError() : serial->OpenFailureText();
        m_log.WriteLine(
            QStringLiteral("This program could not open %1: %2").arg(serial->DeviceName(), detail));
        const QString why = OpenFailureWords(serial->OpenFailure());
        const QString text =
            DefaultMessageTexts()[msg::SerialOpenFailed] + u' ' + serial->DeviceName();
        LogInterface(why.isEmpty() ? text : text + QStringLiteral(" (") + why + u')');
        emit serialOpenFailed();
        // The chosen port may come yet (an adapter plugged in late): keep trying.
        m_links->KeepTrying();
    }
}

void Station::OpenUsb(bool atStartUp) {
    m_links->OpenUsb([this, atStartUp](UsbOpen opened) {
        if (opened == UsbOpen::Opened) {
            LogInterface(UsbConnectedText());
        } else if (opened != UsbOpen::NoControl && !(atStartUp && opened == UsbOpen::NoDevice)) {
            LogInterface(DefaultMessageTexts()[msg::UsbOpenError]);
        }
        emit usbOpenDone(atStartUp, opened);
    });
}

void Station::ChooseInterface(int comPort, int baud) {
    m_links->CloseLinks();  // the user's choice wins
    m_links->SetChoice(comPort);
    if (comPort == kUsbInterface) {
        OpenUsb(false);
        return;
    }
    if (comPort < 0) {
        return;
    }
    OpenSerial(comPort, baud);
}

QString Station::LanguageFile() const {
    return Read(*m_settings, settings::LanguageFile);
}

void Station::SetUdpSending(const UdpSendSettings& sending) {
    m_udpSending = sending;
    try {
        Write(*m_settings, settings::SendViaUdp, sending.send ? 1 : 0);
        Write(*m_settings, settings::UdpPort, sending.port);
        Write(*m_settings, settings::ColumnForBib, sending.bibColumn);
    } catch (const std::exception&) {
        // The option still holds for this run; the store reports its own trouble.
    }
}

void Station::LoadAddedTexts(const QString& file) {
    try {
        InstallAddedTexts(file);
    } catch (const std::exception& error) {
        InstallAddedTexts(QString());
        LogLanguageFileError(QString::fromLocal8Bit(error.what()));
    }
}

void Station::LogLanguageFileError(const QString& why) {
    m_log.WriteLine(QStringLiteral("Language file: ") + why);
}

QString Station::SetSharing(const ShareSettings& settings) {
    QString problem = ConnectionProblem(settings.connection);
    if (problem.isEmpty()) {
        problem = StationNameProblem(settings.station);
    }
    if (!problem.isEmpty()) {
        return problem;
    }
    WriteShareSettings(*m_settings, settings);
    StartSharing(settings);
    return {};
}

void Station::StartSharing(const ShareSettings& settings) {
    // The installation's id is made only once it is needed.
    if (settings.enabled) {
        m_sharing->SetInstallation(ReadInstallationId(*m_settings));
    }
    m_sharing->Start(settings, m_race->Journal());
    m_stations->SetSharing(settings.enabled, settings.connection);
}

QString Station::LinkNote() const {
    const LinkState state = m_links->State();
    switch (state.kind) {
        case LinkState::Kind::SerialOpen:
            return QStringLiteral("COM%1").arg(state.port);
        case LinkState::Kind::SerialLost:
            return QStringLiteral("COM%1 lost").arg(state.port);
        case LinkState::Kind::UsbOpen:
            return QStringLiteral("USB");
        case LinkState::Kind::None:
            break;
    }
    return QStringLiteral("none");
}

ShareSender::StationNote Station::StationNote() const {
    ShareSender::StationNote note;
    note.link = LinkNote();
    note.impulses = m_race->ReceivedCount();
    if (const std::optional<int> ticks = m_race->Clock().OffsetTicks()) {
        note.deviceMinusComputerMs = *ticks / 10.0;
    }
    // A device stamps an impulse and then sends its line (about 30 bytes, ten bits each):
    // it arrives that much later, and the program reads the clock to a millisecond.
    const LinkState state = m_links->State();
    const int baud = state.kind == LinkState::Kind::UsbOpen || m_links->Serial() == nullptr
                         ? 0
                         : m_links->Serial()->Baud();
    note.deviceErrorMs = 1 + (baud > 0 ? (30 * 10 * 1000 + baud - 1) / baud : 1);
    return note;
}

QString Station::StoredUdpDestination() {
    return Read(*m_settings, settings::AutoBroadcast) != 0 ? GetBroadcastAddress()
                                                           : Read(*m_settings, settings::ManualIp);
}

void Station::SendPairingRow(int row, int bibColumn, int port) {
    const Workbook& book = m_race->Book();
    const double number = book.NumberAt(kPairingSheet, row, bibColumn);
    if (!(number > 0 && number < 9999)) {
        return;
    }
    for (int channel = 0; channel < kChannels; ++channel) {
        const QString cell = book.EntryAt(kPairingSheet, row,
                                          m_race->Table().EffectiveColumn(channel, book.MaxCol()));
        const RixTime time = RixTimeOf(cell, m_race->TimeSeparators());
        if (time.kind == RixTime::Kind::WrongFormat) {
            emit timeNotSendable(time.text);
        } else if (time.kind == RixTime::Kind::Time) {
            const QString datagram = RixDatagram(static_cast<int>(number), channel, time.text);
            if (!m_udp || !m_udp->Send(datagram, port)) {
                emit datagramNotSent();
            }
        }
    }
}

namespace {

// The log first (the chosen name), then the pairing sheet beside it.
const std::vector<int> kCsvSheets{kLogSheet - 1, kPairingSheet - 1};

}  // namespace

QStringList Station::CsvFiles(const QString& name) const {
    return CsvFileNames(m_race->Book().Snapshot(), kCsvSheets, name);
}

QStringList Station::ExportCsv(const QString& name) {
    const Workbook& book = m_race->Book();
    std::vector<QStringList> headers;
    for (const int index : kCsvSheets) {
        headers.push_back(CsvHeadings(book, index + 1));
    }
    const QStringList written =
        WriteCsvFiles(book.Snapshot(), kCsvSheets, name,
                      CsvSeparatorFor(QChar::fromLatin1(SystemSeparators().decimal)), headers);
    m_log.WriteLine(QStringLiteral("Exported ") + written.join(QStringLiteral(", ")));
    return written;
}

void Station::Stop(bool keepLinks) {
    // The sender waits for no server: what it has not sent stays in the journal's files.
    m_sharing->Stop();
    // One guard for all: the first failing write ends the sequence silently.
    try {
        WriteTableSetup(*m_settings, m_race->Table());
        const int inUse = m_links->InterfaceToStore();
        if (inUse != kNoInterface) {
            Write(*m_settings, settings::ComPort, inUse);
        }
        if (!keepLinks) {
            m_links->CloseAtEnd();
        }
        if (m_udp) {
            m_udp->Close();
        }
        Write(*m_settings, settings::Baud, m_links->Serial()->Baud());
        Write(*m_settings, settings::AutosaveEnable, m_file->Autosave() ? 1 : 0);
        m_udp.reset();
    } catch (const std::exception&) {
    }
}

}  // namespace harvel

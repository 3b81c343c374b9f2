#include "station/Station.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include "links/SerialLink.h"
#include "platform/PortNames.h"
#include "race/ImpulsePlacement.h"
#include "race/RaceJournal.h"
#include "race/RaceTable.h"
#include "settings/RegTools.h"
#include "settings/SettingsValues.h"
#include "share/ShareDatabase.h"
#include "tools/PrivateFolder.h"
#include "tools/Separators.h"
#include "tools/SystemInfo.h"
#include "udp/RixFormat.h"
#include "udp/UdpOutput.h"
#include "workbook/CsvExport.h"
#include "workbook/Workbook.h"
#include "workbook/XlsFile.h"

namespace harvel {

Station::Station(StationServices services, QObject* parent)
    : QObject(parent),
      m_services(std::move(services)),
      m_race(std::make_unique<RaceTable>(
          m_log, [this] { return m_settings ? m_settings->GetPersonalFolder() : QString(); })),
      m_sharing(std::make_unique<RaceSharing>(m_log)),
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
    // Once a second: log lines to the disk.
    m_secondTimer->setInterval(1000);
    connect(m_secondTimer, &QTimer::timeout, this, [this] {
        m_log.Sync();
        m_sharing->Note(LinkNote(), m_race->ReceivedCount());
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
    if (firstJournal) {
        // The first start with a journal: a crash of an older version left its impulses
        // in the debug log.
        m_race->BeginStartUp(previousLog);
    } else {
        m_race->BeginStartUp(std::move(crashed));
    }
    return folders;
}

void Station::MakeSettingsStore() {
    m_settings = std::make_unique<TRegTools>();
    TRegTools::SetWarningSink([this](const QString& warning) { m_log.WriteLine(warning); });
    m_log.WriteLine(QStringLiteral("Start FormCreate"));
}

void Station::BeginStartUp() {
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

void Station::BeginSetUpAgain() {
    MakeSettingsStore();
    m_race->SetSeparators(SystemSeparators());
    m_udp = std::make_unique<UdpSender>();
}

void Station::FinishStartUp(const QString& pairingSheet, const QString& logSheet) {
    OpenStoredInterface(Read(*m_settings, settings::ComPort));
    // The race's sheets, then what the links delivered meanwhile.
    m_race->SetFileName(QString());
    m_race->SetUpSheets(pairingSheet, logSheet);
    m_race->ReadTableState(*m_settings);
    m_race->SetAutosave(Read(*m_settings, settings::AutosaveEnable) != 0);
    m_race->EndStartUp();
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

void Station::FinishSetUpAgain() {
    m_race->SetAutosave(Read(*m_settings, settings::AutosaveEnable) != 0);
    m_udp->SetDestination(StoredUdpDestination());
    StartSharing(ReadShareSettings(*m_settings));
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
            emit serialOpened(m_links->Serial()->Port());
        } else {
            emit serialNotOpened(m_links->Serial()->DeviceName());
        }
    } catch (const std::exception&) {
        const SerialLink* serial = m_links->Serial();
        const QString detail =
            serial->OpenFailureText().isEmpty() ? serial->LastError() : serial->OpenFailureText();
        m_log.WriteLine(
            QStringLiteral("This program could not open %1: %2").arg(serial->DeviceName(), detail));
        emit serialOpenFailed();
        // The chosen port may come yet (an adapter plugged in late): keep trying.
        m_links->KeepTrying();
    }
}

void Station::OpenUsb(bool atStartUp) {
    m_links->OpenUsb(
        [this, atStartUp](LinkSupervisor::UsbOpen opened) { emit usbOpenDone(atStartUp, opened); });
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
// Info, Number, Channel, Type, Time.
constexpr int kLogColumns = 5;

bool IsChannelHeading(const QString& heading) {
    return heading.size() == 2 && heading[0] == u'C' && heading[1].isDigit();
}

}  // namespace

QStringList Station::CsvFiles(const QString& name) const {
    return CsvFileNames(m_race->Book().Snapshot(), kCsvSheets, name);
}

QStringList Station::ExportCsv(const QString& name) {
    // Each file's first line is its sheet's column headings as the grid shows them: the
    // log's column names, the pairing sheet's headings up to its last channel's column.
    const Workbook& book = m_race->Book();
    std::vector<QStringList> headers;
    for (const int index : kCsvSheets) {
        const int sheet = index + 1;
        int columns = 0;
        for (int col = 1; col <= book.MaxCol(); ++col) {
            const QString heading = book.HeadingAt(sheet, col);
            if (sheet == kLogSheet ? col <= kLogColumns : IsChannelHeading(heading)) {
                columns = col;
            }
        }
        QStringList header;
        for (int col = 1; col <= columns; ++col) {
            header << book.HeadingAt(sheet, col);
        }
        headers.push_back(header);
    }
    const QStringList written =
        WriteCsvFiles(book.Snapshot(), kCsvSheets, name,
                      CsvSeparatorFor(QChar::fromLatin1(SystemSeparators().decimal)), headers);
    m_log.WriteLine(QStringLiteral("Exported ") + written.join(QStringLiteral(", ")));
    return written;
}

void Station::Close(bool keepLinks) {
    // The sender waits for no server: what it has not sent stays in the journal's files.
    m_sharing->Stop();
    // One guard for all: the first failing write ends the sequence silently.
    try {
        m_race->WriteTableState(*m_settings);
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
        Write(*m_settings, settings::AutosaveEnable, m_race->Autosave() ? 1 : 0);
        m_udp.reset();
    } catch (const std::exception&) {
    }
}

}  // namespace harvel

/*
 * The main window owns the grid over the station's workbook, the menus and the status bar, and it
 * turns the station's signals into status texts and message boxes. FormCreate loads the language's
 * texts and starts the race. It runs again at a language change, where it keeps the table and the
 * links. The first show fills in the interface's ports and then asks the start-up questions.
 * Closing goes through FormCloseQuery, FormClose and SaveWhatCameWhileClosing. The destructor
 * stores the window's place through FormDestroy before the grid goes, and the extra windows are
 * made at first use and worded again by RetranslateAdded.
 */
#include "ui/Unit1.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <cstring>

#include "platform/Errors.h"
#include "platform/Interaction.h"
#include "platform/PortNames.h"
#include "race/ImpulsePlacement.h"
#include "settings/SettingsValues.h"
#include "tools/SystemInfo.h"
#include "translation/Tr.h"
#include "ui/DeviceMonitorWindow.h"
#include "ui/ShareDialog.h"
#include "ui/StationsWindow.h"
#include "ui/Unit2.h"
#include "ui/Unit4.h"
#include "widgets/Components.h"
#include "widgets/FrameLimiter.h"
#include "widgets/FramePlacement.h"
#include "widgets/TF1Book.h"
#include "workbook/Workbook.h"

namespace harvel {
namespace {

// The caption used until a language sets its own.
const QString kDesignCaption = QStringLiteral("Vora Harvel");

}  // namespace

// The station is borrowed and outlives the window; the grid is built over its workbook.
TForm1::TForm1(Station& station, QWidget* parent)
    : QMainWindow(parent), m_station(station), m_backup(new TF1Book(&station.Book(), this)) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(kDesignCaption);
    // FormCreate reads the caption base back after the language has been loaded.
    m_captionBase = kDesignCaption;
    resize(1084, 745);
    m_placement = new FramePlacement(*this);
    m_backup->setObjectName(QStringLiteral("Backup"));
    setCentralWidget(m_backup);
    // Once a second, after the station's log went to the disk.
    connect(&m_station, &Station::secondPassed, this, [this] {
        m_status->ShowActivity();
        m_status->ShowDeviceClock();
        m_status->ShowSharing();  // red once the oldest unsent impulse is 10 s old
    });
    BuildMenus();
    m_status = std::make_unique<MainStatusBar>(statusBar(), m_station);
    ConnectRace();
    ConnectStation();
    ConnectLinks();
    connect(m_backup, &TF1Book::KeyUp, this,
            [this](int key, Qt::KeyboardModifiers shift) { BackupKeyUp(m_backup, key, shift); });
    // Keys reach the shortcut handler before the menu's shortcuts and the grid.
    qApp->installEventFilter(this);
    new FrameLimiter(this);
}

TForm1::~TForm1() {
    qApp->removeEventFilter(this);
    FormDestroy();
    // The grid goes before the station whose workbook it shows.
    delete m_backup;
    m_backup = nullptr;
}

// Any of the three may be null. The table set-up shows the station's UDP sending and hands each
// change of it to the station.
void TForm1::SetDialogs(TInterface* interface, TTimeSetup* timeSetup, TTableSetup* tableSetup) {
    m_interface = interface;
    m_timeSetup = timeSetup;
    m_tableSetup = tableSetup;
    if (m_tableSetup != nullptr) {
        m_tableSetup->ShowSending(m_station.UdpSending());
        connect(m_tableSetup, &TTableSetup::sendingChanged, this,
                [this](const UdpSendSettings& sending) { m_station.SetUdpSending(sending); });
    }
}

// Each Item pairs an object name, a design caption, a shortcut and a handler. Action,
// RetranslateAdded and FormCreate find the actions by these names.
void TForm1::BuildMenus() {
    struct Item {
        const char* name;
        const char* caption;
        QKeySequence shortcut;
        void (TForm1::*handler)();
    };
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("File1"));
    file->menuAction()->setObjectName(QStringLiteral("File1"));
    const Item fileItems[] = {
        {"ClearTable1", "&Clear Table", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_C),
         &TForm1::ClearTable1Click},
        {"open1", "&Open", QKeySequence(Qt::CTRL | Qt::Key_O), &TForm1::open1Click},
        {"Save1", "&Save", QKeySequence(Qt::CTRL | Qt::Key_S), &TForm1::Save1Click},
        {"Saveas", "S&ave as", QKeySequence(Qt::CTRL | Qt::Key_A), &TForm1::SaveasClick},
        {"Export1", "&Export (CSV)", QKeySequence(Qt::CTRL | Qt::Key_E), &TForm1::ExportClick},
        {"Exit1", "E&xit", QKeySequence(Qt::ALT | Qt::Key_X), &TForm1::Exit1Click},
    };
    for (const Item& item : fileItems) {
        QAction* action = file->addAction(QString::fromLatin1(item.caption));
        // "added" is true only for Export1, the one file item that RetranslateAdded words.
        action->setProperty("added", std::strcmp(item.name, "Export1") == 0);
        action->setObjectName(QLatin1String(item.name));
        action->setShortcut(item.shortcut);
        // The handler is a member pointer, so each item calls its own TForm1 method.
        connect(action, &QAction::triggered, this, item.handler);
    }
    QMenu* options = menuBar()->addMenu(QStringLiteral("&Options"));
    options->setObjectName(QStringLiteral("Options1"));
    options->menuAction()->setObjectName(QStringLiteral("Options1"));
    QAction* interface = options->addAction(QStringLiteral("&Interface"));
    interface->setObjectName(QStringLiteral("Interface1"));
    connect(interface, &QAction::triggered, this, &TForm1::Interface1Click);
    QAction* monitor = options->addAction(QStringLiteral("Device &monitor"));
    monitor->setObjectName(QStringLiteral("DeviceMonitor1"));
    monitor->setProperty("added", true);
    monitor->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
    connect(monitor, &QAction::triggered, this, &TForm1::DeviceMonitorClick);
    QAction* share = options->addAction(QStringLiteral("&Share…"));
    share->setObjectName(QStringLiteral("Share1"));
    share->setProperty("added", true);
    connect(share, &QAction::triggered, this, &TForm1::ShareClick);
    QAction* stations = options->addAction(QStringLiteral("Statio&ns"));
    stations->setObjectName(QStringLiteral("Stations1"));
    stations->setProperty("added", true);
    connect(stations, &QAction::triggered, this, &TForm1::StationsClick);
    // "&&" shows one ampersand; the single & before T marks the access key.
    QAction* timeSetup = options->addAction(QStringLiteral("&Time && Channel Setup"));
    timeSetup->setObjectName(QStringLiteral("TimeSetup1"));
    connect(timeSetup, &QAction::triggered, this, &TForm1::TimeSetup1Click);
    QAction* columnSetup = options->addAction(QStringLiteral("&Column Setup"));
    columnSetup->setObjectName(QStringLiteral("ColumnSetup1"));
    connect(columnSetup, &QAction::triggered, this, &TForm1::ColumnSetup1Click);
    QAction* autosave = options->addAction(QStringLiteral("&Autosave"));
    autosave->setObjectName(QStringLiteral("Autosave1"));
    // FormCreate sets the check from the station; a click calls Autosave1Click.
    autosave->setCheckable(true);
    connect(autosave, &QAction::triggered, this, &TForm1::Autosave1Click);
    QAction* language = options->addAction(QStringLiteral("&Language"));
    language->setObjectName(QStringLiteral("Language1"));
    connect(language, &QAction::triggered, this, &TForm1::Language1Click);
}

// Searches the window's children by object name and returns null when none has it.
// RetranslateAdded and FormCreate use the result unchecked, so the names must match those in
// BuildMenus.
QAction* TForm1::Action(const char* name) const {
    return findChild<QAction*>(QLatin1String(name));
}

// Words the four actions marked "added" and every extra window made so far, then the status bar.
void TForm1::RetranslateAdded() {
    Action("Export1")->setText(Tr("&Export (CSV)"));
    Action("DeviceMonitor1")->setText(Tr("Device &monitor"));
    Action("Share1")->setText(Tr("&Share…"));
    Action("Stations1")->setText(Tr("Statio&ns"));
    if (m_monitorWindow != nullptr) {
        m_monitorWindow->Retranslate();
    }
    if (m_shareDialog != nullptr) {
        m_shareDialog->Retranslate();
    }
    if (m_stationsWindow != nullptr) {
        m_stationsWindow->Retranslate();
    }
    // The panels in the new words now, not at their next change.
    m_status->Retranslate();
}

// The window is made at the first click and then kept. Every click shows it, brings it forward and
// gives it focus.
void TForm1::DeviceMonitorClick() {
    if (m_monitorWindow == nullptr) {
        m_monitorWindow = new DeviceMonitorWindow(m_station, this);
    }
    m_monitorWindow->show();
    m_monitorWindow->raise();
    m_monitorWindow->activateWindow();
}

// The dialog is refilled from the station at each opening, so the edits of a cancelled one are
// gone.
void TForm1::ShareClick() {
    if (m_shareDialog == nullptr) {
        m_shareDialog = new ShareDialog(this);
    }
    m_shareDialog->SetSettings(m_station.Sharing().Settings());
    // The station is told only of accepted settings that differ from its own. Its answer is set
    // aside, because done has already refused a bad string or name.
    if (Ui().ShowModal(*m_shareDialog) == QDialog::Accepted &&
        m_shareDialog->Settings() != m_station.Sharing().Settings()) {
        (void)m_station.SetSharing(m_shareDialog->Settings());  // the dialog refused a bad one
    }
}

void TForm1::StationsClick() {
    if (m_stationsWindow == nullptr) {
        m_stationsWindow = new StationsWindow(m_station.Stations(), this);
    }
    m_stationsWindow->show();
    m_stationsWindow->raise();
    m_stationsWindow->activateWindow();
}

// Example: "/races/spring.xls" gives "spring.xls – " followed by the caption with its version; no
// file name gives "unsaved".
void TForm1::UpdateTitle() {
    const QString& name = m_station.FileName();
    const QString file = name.isEmpty() ? Tr("unsaved") : QFileInfo(name).fileName();
    setWindowTitle(file + QStringLiteral(" – ") + m_caption);
}

void TForm1::ConnectStation() {
    connect(&m_station.Sharing(), &RaceSharing::statusChanged, this,
            [this] { m_status->ShowSharing(); });
    connect(&m_station, &Station::journalWriteFailed, this,
            [this](const QString& folder, const QString& reason) {
                // The failure comes from inside an impulse's logging: the box opens after
                // it, so the race is placed and saved while the box is up. Both are worded
                // then, in the language loaded meanwhile when the failure came at start-up.
                m_journalFailing = true;
                // With a 0 ms single shot, the box opens from the event loop, after the impulse's
                // handling has returned.
                QTimer::singleShot(0, this, [this, folder, reason] {
                    if (m_journalFailing) {
                        m_status->ShowNotice(Tr("Journal not written: %1").arg(reason));
                    }
                    Ui().MessageBox(
                        Tr("The race's journal cannot be written in %1:").arg(folder) + u'\n' +
                            reason + u'\n' +
                            Tr("Impulses are kept in memory and written as soon as the disk "
                               "takes them; autosave goes on."),
                        QStringLiteral("Vora Harvel"), MessageButtons::Ok, MessageIcon::Warning);
                });
            });
    // Writes have resumed: the notice goes, and a queued box no longer adds one.
    connect(&m_station, &Station::journalWritesResumed, this, [this] {
        m_journalFailing = false;
        m_status->ShowNotice(QString());
    });
    connect(
        &m_station, &Station::stateFolderRefused, this,
        [](const QString& problem, const QString& path) {
            Ui().MessageBox(
                Tr("The folder for the race's journal cannot be kept private (%1).").arg(problem) +
                    u'\n' +
                    Tr("The journal and the program's lock are kept in %1 instead; "
                       "make the folder yours alone (chmod 700) to keep them across "
                       "a restart of the computer.")
                        .arg(path),
                QStringLiteral("Vora Harvel"), MessageButtons::Ok, MessageIcon::Warning);
        });
    // Opening, failing and losing a port each rewrite the interface panel, and SetPanelText then
    // checks the link's mark as well.
    connect(&m_station, &Station::serialOpened, this, [this](int port) {
        m_status->SetPanelText(MainStatusBar::kInterfacePanel, SerialOpenText(port));
    });
    connect(&m_station, &Station::serialNotOpened, this, [this](const QString& device) {
        m_status->SetPanelText(MainStatusBar::kInterfacePanel,
                               ComText(msg::SerialOpenFailed) + u' ' + device);
    });
    // The full failure goes through ShowSerialOpenFailure, which also opens its box.
    connect(&m_station, &Station::serialOpenFailed, this, &TForm1::ShowSerialOpenFailure);
    connect(&m_station, &Station::usbControlMissing, this, [this] {
        Ui().MessageBox(ComText(msg::NoUsbControl), ComText(msg::UsbPortOpenError),
                        MessageButtons::Ok, MessageIcon::None);
    });
    connect(&m_station, &Station::usbOpenDone, this, &TForm1::UsbSequenceDone);
    connect(&m_station, &Station::timeNotSendable, this, [this](const QString& text) {
        Ui().MessageBox(ComText(msg::WrongTimeFormat) + text, ComText(msg::Error),
                        MessageButtons::Ok, MessageIcon::None);
    });
    // A datagram that was not sent only beeps: there is no box and no status text.
    connect(&m_station, &Station::datagramNotSent, this, [] { Ui().Beep(BeepKind::Default); });
}

void TForm1::FormCreate(QObject* sender) {
    // A language change sets up texts again; the table, its file and the links stay.
    const bool again = m_languageChange && m_station.RaceStarted();
    m_station.Start();
    if (!m_station.Log().IsOpen()) {
        // Said once; the program goes on, and the log is tried again at every line.
        m_status->ShowNotice(Tr("No debug log: %1").arg(m_station.Log().OpenError()));
    }
    // AdaptWindow runs only when this window itself sent the set-up.
    if (sender == this) {
        AdaptWindow(this);
    }

    // The texts start from the defaults at each set-up and are made current after the language has
    // been loaded.
    m_messageTexts = DefaultMessageTexts();
    // The caption without the version, so that a second set-up does not add it twice.
    setWindowTitle(m_captionBase);
    LoadLanguageAtSetUp();
    SetCurrentMessageTexts(m_messageTexts);
    // The language's caption, kept as the base for the next set-up.
    m_captionBase = windowTitle();

    // The caption carries the program's version, after the file's name.
    const QString version = FileVersionText(ProgramFilePath());
    // An empty version leaves the caption as the base; otherwise " V" and the version follow it.
    m_caption = version.isEmpty() ? m_captionBase : m_captionBase + QStringLiteral(" V") + version;

    // A language change stops here, before the edit bar and the placing.
    if (again) {
        // Texts only: the station keeps the table, its file and the links.
        UpdateTitle();
        ShowLinkState();
        m_station.StartRace();
        Action("Autosave1")->setChecked(m_station.Autosave());
        m_status->ShowSaveState();
        return;
    }
    // Only a first set-up shows the edit bar and places the window from the settings.
    m_backup->ShowEditBar(true);
    m_station.StartRace();
    Action("Autosave1")->setChecked(m_station.Autosave());
    m_status->ShowSaveState();
    PlaceWindow();
}

// Stored width and height default to the window's present size. The state is 2 for maximized, 1
// for minimized and 0 otherwise, read back the same way below.
void TForm1::PlaceWindow() {
    // Before the window is shown: the stored corner is then taken as the frame's.
    TRegTools& store = m_station.Settings();
    // Once: a language change shows the window again where it is now.
    if (!m_placed) {
        m_placed = true;
        const int top = Read(store, settings::WindowTop);
        const int left = Read(store, settings::WindowLeft);
        const int width = Read(store, settings::WindowWidth(this->width()));
        const int height = Read(store, settings::WindowHeight(this->height()));
        const int state =
            Read(store, settings::WindowState(isMaximized() ? 2 : (isMinimized() ? 1 : 0)));
        // Each side is at least 100 pixels: a stored width of 40 opens 100 pixels wide.
        m_placement->Restore(QRect(left, top, std::max(width, 100), std::max(height, 100)));
        setWindowState(state == 2 ? Qt::WindowMaximized
                                  : (state == 1 ? Qt::WindowMinimized : Qt::WindowNoState));
    }
}

// Example: port 3 gives the message text, a space and "3".
QString TForm1::SerialOpenText(int port) const {
    return ComText(msg::VoraOnCom) + u' ' + QString::number(port);
}

QString TForm1::LostText(int port) const {
    return Tr("%1: lost, reconnecting…").arg(SerialOpenText(port));
}

// None leaves the interface panel as it stands.
void TForm1::ShowLinkState() {
    const LinkState state = m_station.Link();
    switch (state.kind) {
        case LinkState::Kind::SerialOpen:
            m_status->SetPanelText(MainStatusBar::kInterfacePanel, SerialOpenText(state.port));
            break;
        case LinkState::Kind::SerialLost:
            m_status->SetPanelText(MainStatusBar::kInterfacePanel, LostText(state.port));
            break;
        case LinkState::Kind::UsbOpen:
            m_status->SetPanelText(MainStatusBar::kInterfacePanel, UsbConnectedText());
            break;
        case LinkState::Kind::None:
            break;
    }
}

void TForm1::ShowSerialOpenFailure() {
    // Why, in the box and in short in the status bar (the station logged it).
    const QString text = ComText(msg::SerialOpenFailed) + u' ' + m_station.SerialDeviceName();
    const QString why = OpenFailureWords(m_station.SerialOpenFailure());
    const QString detail = m_station.SerialOpenDetail();
    // The panel gets the short reason in brackets; the box adds the station's detail on a line of
    // its own.
    m_status->SetPanelText(MainStatusBar::kInterfacePanel,
                           why.isEmpty() ? text : text + QStringLiteral(" (") + why + u')');
    Ui().MessageBox(detail.isEmpty() ? text : text + u'\n' + detail, ComText(msg::PortOpenError),
                    MessageButtons::Ok, MessageIcon::None);
}

// Only the first show runs the start-up steps; later shows change nothing here.
void TForm1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!m_shownOnce) {
        m_shownOnce = true;
        FormShow();
        // Typing goes to the grid, at the first cell of the pairing sheet.
        m_backup->SetSheet(kPairingSheet);
        m_backup->SyncShownSheet();
        m_backup->SetActiveCell(1, 1);
        m_backup->View()->setFocus();
        // Questions of the start-up come over the shown window.
        QTimer::singleShot(0, this, [this] {
            // Queued, the two run after the show event has returned: the settings problems first,
            // then the offer to recover.
            ShowSettingsProblems();
            OfferRecovery();
        });
    }
}

// Every problem is worded in the language loaded now, and all of them go into one box. With no
// problem there is no box.
void TForm1::ShowSettingsProblems() {
    QStringList problems;
    for (const LaterText& problem : TRegTools::TakeProblems()) {
        problems << Tr(problem);
    }
    if (!problems.isEmpty()) {
        Ui().MessageBox(problems.join(u'\n'), Tr("Settings"), MessageButtons::Ok,
                        MessageIcon::Warning);
    }
}

// m_interface must not be null. The lambda holds its own share of the names, so they stay alive
// while the list is filled.
void TForm1::FillInterfacePorts() {
    // Named from what each COM link leads to now: a device linked after the start shows.
    const std::shared_ptr<const PortNames> names = m_station.Services().ports;
    m_interface->FillPortList(ComText(msg::VoraUsbEntry), m_station.ComPorts(),
                              [names](int number) { return names->Describe(number); });
}

// Without an interface dialog, nothing is filled. A negative stored port selects nothing and asks
// nothing; a stored port that is not in the list gives a box.
void TForm1::FormShow() {
    TRegTools& store = m_station.Settings();
    if (m_interface != nullptr) {
        FillInterfacePorts();
        const int comPort = Read(store, settings::ComPort);
        if (comPort >= 0 && !m_interface->SelectPort(comPort)) {
            Ui().MessageBox(ComText(msg::SerialPortNotFound), ComText(msg::PortOpenError),
                            MessageButtons::Ok, MessageIcon::None);
        }
    }
}

// Returns true only when the user answers Yes to closing; a No to saving goes straight on to that
// question. m_saveAtClose records whether a save happened here.
bool TForm1::FormCloseQuery() {
    m_saveAtClose = false;
    if (m_backup->Book().Modified() &&
        Ui().MessageBox(ComText(msg::SaveQuestion), ComText(msg::SaveQuestionCaption),
                        MessageButtons::YesNo, MessageIcon::Question) == MessageResult::Yes) {
        // The user wants the table kept: a save that failed or was cancelled keeps the
        // program open with it.
        if (!SaveTable()) {
            return false;
        }
        m_saveAtClose = true;
    }
    // What the race office has not received yet goes only when this laptop starts again.
    QString question = ComText(msg::CloseQuestion);
    // Example: 3 unsent impulses add "3 impulses have not reached…"; with none, nothing is added.
    if (const qint64 unshared = m_station.UnsharedImpulses(); unshared == 1) {
        question += u'\n' + Tr("1 impulse has not reached the shared race's database yet; it "
                               "is sent at the next start.");
    } else if (unshared > 1) {
        question += u'\n' + Tr("%1 impulses have not reached the shared race's database yet; "
                               "they are sent at the next start.")
                                .arg(unshared);
    }
    return Ui().MessageBox(question, ComText(msg::CloseQuestionCaption), MessageButtons::YesNo,
                           MessageIcon::Question) == MessageResult::Yes;
}

// m_closing lets the close that Exit1Click sends itself, and any later close, through without
// asking again.
void TForm1::closeEvent(QCloseEvent* event) {
    if (m_closing) {
        event->accept();
        return;
    }
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    // The same steps as Exit1Click, in the same order.
    FormClose();
    SaveWhatCameWhileClosing();
    m_closing = true;
    event->accept();
}

// Asks first, then stops the station, saves what came meanwhile, closes the window and leaves the
// event loop.
void TForm1::Exit1Click() {
    if (!FormCloseQuery()) {
        return;
    }
    FormClose();
    SaveWhatCameWhileClosing();
    m_closing = true;
    close();
    QCoreApplication::quit();
}

void TForm1::FormClose() {
    // A language change keeps the link open: nothing the device sends meanwhile is lost.
    m_station.Stop(m_languageChange);
}

// Nothing is stored for a station that never started. The state is written as 2, 1 or 0, the same
// code that PlaceWindow reads.
void TForm1::FormDestroy() {
    if (!m_station.Started()) {
        return;
    }
    try {
        TRegTools& store = m_station.Settings();
        const int state = isMaximized() ? 2 : (isMinimized() ? 1 : 0);
        Write(store, settings::WindowState(state), state);
        // The place it was last seen in, not the one a closed window reports.
        const QRect normal =
            m_placement->Normal().isValid() ? m_placement->Normal() : QRect(pos(), size());
        Write(store, settings::WindowTop, normal.top());
        Write(store, settings::WindowLeft, normal.left());
        Write(store, settings::WindowWidth(normal.width()), normal.width());
        Write(store, settings::WindowHeight(normal.height()), normal.height());
    } catch (const std::exception&) {
        // Nothing to tell at the end of the program; the next start uses defaults.
    }
}

}  // namespace harvel

#include "ui/Unit1.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <cstring>

#include "links/LinkSupervisor.h"
#include "links/SerialLink.h"
#include "links/SerialReconnect.h"
#include "platform/Errors.h"
#include "platform/Interaction.h"
#include "platform/PortNames.h"
#include "widgets/Components.h"
#include "widgets/FrameLimiter.h"
#include "widgets/StatusPanel.h"
#include "widgets/TF1Book.h"
#include "widgets/WarningColour.h"
#include "race/ImpulsePlacement.h"
#include "race/RaceTable.h"
#include "settings/SettingsValues.h"
#include "tools/SystemInfo.h"
#include "translation/Tr.h"
#include "tools/WindowPlacement.h"
#include "ui/DeviceMonitorWindow.h"
#include "ui/Unit2.h"
#include "workbook/Workbook.h"

namespace harvel {
namespace {

const QString kDesignCaption = QStringLiteral("Vora Harvel");

struct PanelDesign {
    int width;
    const char* text;
};
constexpr PanelDesign kPanelDesign[TForm1::kPanels] = {
    {50, "Start:"}, {80, "0:00.000"},  {50, "Stop:"},      {80, "0:00.0000"},
    {50, "Diff:"},  {80, "0:00.0000"}, {80, "Interface:"}, {50, "No Interface open"},
};

}  // namespace

TForm1::TForm1(Station& station, QWidget* parent)
    : QMainWindow(parent), m_station(station), m_backup(new TF1Book(&Race().Book(), this)) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(kDesignCaption);
    m_captionBase = kDesignCaption;
    resize(1084, 745);
    m_backup->setObjectName(QStringLiteral("Backup"));
    setCentralWidget(m_backup);
    // Once a second, after the station's log went to the disk.
    connect(&m_station, &Station::secondPassed, this, [this] {
        ShowActivity();
        ShowDeviceClock();
    });
    BuildMenus();
    BuildStatusBar();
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

void TForm1::SetDialogs(TInterface* interface, TTimeSetup* timeSetup, TTableSetup* tableSetup) {
    m_interface = interface;
    m_timeSetup = timeSetup;
    m_tableSetup = tableSetup;
}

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
        action->setProperty("added", std::strcmp(item.name, "Export1") == 0);
        action->setObjectName(QLatin1String(item.name));
        action->setShortcut(item.shortcut);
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
    QAction* timeSetup = options->addAction(QStringLiteral("&Time && Channel Setup"));
    timeSetup->setObjectName(QStringLiteral("TimeSetup1"));
    connect(timeSetup, &QAction::triggered, this, &TForm1::TimeSetup1Click);
    QAction* columnSetup = options->addAction(QStringLiteral("&Column Setup"));
    columnSetup->setObjectName(QStringLiteral("ColumnSetup1"));
    connect(columnSetup, &QAction::triggered, this, &TForm1::ColumnSetup1Click);
    QAction* autosave = options->addAction(QStringLiteral("&Autosave"));
    autosave->setObjectName(QStringLiteral("Autosave1"));
    autosave->setCheckable(true);
    connect(autosave, &QAction::triggered, this, &TForm1::Autosave1Click);
    QAction* language = options->addAction(QStringLiteral("&Language"));
    language->setObjectName(QStringLiteral("Language1"));
    connect(language, &QAction::triggered, this, &TForm1::Language1Click);
}

QAction* TForm1::Action(const char* name) const {
    return findChild<QAction*>(QLatin1String(name));
}

void TForm1::BuildStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("StatusBar1"));
    bar->setToolTip(QStringLiteral("Current Status"));
    bar->setSizeGripEnabled(true);
    for (int i = 0; i < kPanels; ++i) {
        if (i == kPanels - 1) {
            // The link's state at a glance, beside the interface's text.
            m_linkMark = new QLabel(QStringLiteral("\u25CF"), bar);
            m_linkMark->setObjectName(QStringLiteral("LinkMark"));
            bar->addWidget(m_linkMark);
        }
        auto* panel = new QLabel(QString::fromLatin1(kPanelDesign[i].text), bar);
        panel->setObjectName(QStringLiteral("Panel%1").arg(i));
        panel->setFrameShape(QFrame::Panel);
        panel->setFrameShadow(QFrame::Sunken);
        panel->setTextFormat(Qt::PlainText);  // texts of drivers and language files
        // Design widths, but never narrower than the text: a status must be read whole.
        panel->setMinimumWidth(kPanelDesign[i].width);
        bar->addWidget(panel, i == kPanels - 1 ? 1 : 0);
        m_panels[static_cast<std::size_t>(i)] = panel;
    }
    // Beyond the design's panels: what needs the user's eye, whether impulses arrive,
    // and whether the table is being saved.
    m_activityPanel = new StatusPanel(bar);
    m_activityPanel->setObjectName(QStringLiteral("ActivityPanel"));
    m_activityPanel->setText(QStringLiteral("No impulses yet"));
    bar->addPermanentWidget(m_activityPanel);
    m_clockPanel = new StatusPanel(bar);
    m_clockPanel->setObjectName(QStringLiteral("ClockPanel"));
    m_clockPanel->hide();
    bar->addPermanentWidget(m_clockPanel);
    m_noticePanel = new QLabel(bar);
    m_noticePanel->setObjectName(QStringLiteral("NoticePanel"));
    m_noticePanel->setTextFormat(Qt::PlainText);
    m_noticePanel->setStyleSheet(WarningStyleSheet());
    m_noticePanel->hide();
    bar->addPermanentWidget(m_noticePanel);
    m_savePanel = new StatusPanel(bar);
    m_savePanel->setObjectName(QStringLiteral("SavePanel"));
    bar->addPermanentWidget(m_savePanel);
}

QString TForm1::ActivityText() const {
    const long long received = Race().ReceivedCount();
    const QDateTime& last = Race().LastImpulseAt();
    if (received == 0 || !last.isValid()) {
        return Tr("No impulses yet");
    }
    const qint64 ago = std::max<qint64>(0, last.secsTo(QDateTime::currentDateTimeUtc()));
    const QString since = ago < 120 ? QStringLiteral("%1 s").arg(ago)
                                    : (ago < 7200 ? QStringLiteral("%1 min").arg(ago / 60)
                                                  : QStringLiteral("%1 h").arg(ago / 3600));
    return Tr(received == 1 ? "%1 impulse, last %2 ago" : "%1 impulses, last %2 ago")
        .arg(received)
        .arg(since);
}

void TForm1::ShowActivity() {
    // Bytes that make no line say more than the count of impulses.
    const QString hint = Links()->NoValidLineHint();
    const QString text = hint.isEmpty() ? ActivityText() : hint;
    if (m_activityPanel->text() != text) {
        if (!hint.isEmpty()) {
            Log().WriteLine(hint);  // the log tells afterwards why nothing was taken
        }
        m_activityPanel->setText(text);
        m_activityPanel->setToolTip(text);  // whole, where a narrow bar cuts the panel
        m_activityPanel->setWarning(!hint.isEmpty());
    }
    ShowLinkMark();
}

QString TForm1::ActivityPanelText() const {
    return m_activityPanel->text();
}

void TForm1::RetranslateAdded() {
    Action("Export1")->setText(Tr("&Export (CSV)"));
    Action("DeviceMonitor1")->setText(Tr("Device &monitor"));
    if (m_monitorWindow != nullptr) {
        m_monitorWindow->Retranslate();
    }
    // The panels in the new words now, not at their next change.
    m_shownMark.reset();
    ShowActivity();
    ShowSaveState();
    ShowDeviceClock();
}

void TForm1::DeviceMonitorClick() {
    if (m_monitorWindow == nullptr) {
        m_monitorWindow = new DeviceMonitorWindow(m_station.Links(), this);
    }
    m_monitorWindow->show();
    m_monitorWindow->raise();
    m_monitorWindow->activateWindow();
}

void TForm1::ShowLinkMark() {
    const QDateTime& last = Race().LastImpulseAt();
    const LinkMark mark = Links()->Mark(
        last.isValid() ? std::optional<qint64>(last.secsTo(QDateTime::currentDateTimeUtc()))
                       : std::nullopt);
    if (m_shownMark == mark) {
        return;  // a style sheet set again would lay the bar out again
    }
    m_shownMark = mark;
    const char* colour = mark == LinkMark::Receiving ? "#1a9c1a"
                         : mark == LinkMark::Quiet   ? "#c08800"
                         : mark == LinkMark::Lost    ? "#c00000"
                                                     : "#808080";
    m_linkMark->setStyleSheet(QStringLiteral("color: %1").arg(QLatin1String(colour)));
    const QString words = Tr("Link: %1").arg(LinkMarkText(mark));
    m_linkMark->setToolTip(words);
    m_linkMark->setAccessibleName(words);
}

LinkMark TForm1::ShownLinkMark() const {
    return m_shownMark.value_or(LinkMark::NotOpen);
}

void TForm1::ShowDeviceClock() {
    const DeviceClock& clock = Race().Clock();
    // The panel short ("Clock 3.2 s behind"), its tip the whole sentence: the status bar
    // of a small screen has little room.
    const QString jumped = clock.Jumped() ? Tr(" (jumped)") : QString();
    const QString sentence = clock.Text().isEmpty() ? QString() : clock.Text() + jumped;
    if (sentence == m_clockPanel->toolTip()) {
        return;
    }
    const QString text = sentence.isEmpty() ? QString() : clock.ShortText() + jumped;
    m_clockPanel->setToolTip(sentence);
    m_clockPanel->setText(text);
    m_clockPanel->setVisible(!text.isEmpty());
    m_clockPanel->setWarning(clock.Jumped());
}

QString TForm1::DeviceClockText() const {
    return m_clockPanel->toolTip();
}

void TForm1::ShowNotice(const QString& text) {
    m_noticePanel->setText(text);
    m_noticePanel->setVisible(!text.isEmpty());
}

QString TForm1::NoticeText() const {
    return m_noticePanel->text();
}

QString TForm1::SaveStateText() const {
    return m_savePanel->text();
}

void TForm1::ShowSaveState() {
    QString text;
    if (!Race().ContinuedIn().isEmpty()) {
        text = Tr("Continued in %1").arg(Race().ContinuedIn()) + QStringLiteral(" · ");
    }
    const QDateTime& lastSave = Race().LastSave();
    if (!Race().Autosave()) {
        text += Tr("Autosave off");
        if (lastSave.isValid()) {
            text += QStringLiteral(" · ") +
                    Tr("Saved %1").arg(lastSave.toString(QStringLiteral("HH:mm:ss")));
        }
    } else if (lastSave.isValid()) {
        text += Tr("Saved %1").arg(lastSave.toString(QStringLiteral("HH:mm:ss")));
    } else {
        text += Tr("Autosave on");
    }
    m_savePanel->setText(text);
}

void TForm1::UpdateTitle() {
    const QString& name = Race().FileName();
    const QString file = name.isEmpty() ? QStringLiteral("unsaved") : QFileInfo(name).fileName();
    setWindowTitle(file + QStringLiteral(" – ") + m_caption);
}

QString TForm1::PanelText(int panel) const {
    return m_panels[static_cast<std::size_t>(panel)]->text();
}

void TForm1::SetPanelText(int panel, const QString& text) {
    QLabel* label = m_panels[static_cast<std::size_t>(panel)];
    // The interface state goes into the debug log too: afterwards it tells when the
    // device came and went.
    if (panel == kPanels - 1 && label->text() != text) {
        Log().WriteLine(QStringLiteral("Interface: ") + text);
    }
    label->setText(text);
    if (panel == kPanels - 1) {
        label->setToolTip(text);
    }
    if (panel == kPanels - 1 && m_linkMark != nullptr) {
        ShowLinkMark();
    }
}

void TForm1::ConnectStation() {
    connect(&m_station, &Station::journalWriteFailed, this,
            [this](const QString& folder, const QString& reason) {
                ShowNotice(Tr("Journal not written: %1").arg(reason));
                // The failure comes from inside an impulse's logging: the box opens after
                // it, so the race is placed and saved while the box is up.
                QTimer::singleShot(0, this, [folder, reason] {
                    Ui().MessageBox(
                        QStringLiteral("The race's journal cannot be written in %1:\n%2\n"
                                       "Impulses are kept in memory and written as "
                                       "soon as the disk takes them; autosave goes on.")
                            .arg(folder, reason),
                        QStringLiteral("Vora Harvel"), MessageButtons::Ok, MessageIcon::Warning);
                });
            });
    connect(&m_station, &Station::journalWritesResumed, this, [this] { ShowNotice(QString()); });
    connect(&m_station, &Station::stateFolderRefused, this,
            [](const QString& problem, const QString& path) {
                Ui().MessageBox(
                    Tr("The folder for the race's journal cannot be kept private (%1).")
                            .arg(problem) +
                        u'\n' +
                        Tr("The journal and the program's lock are kept in %1 instead; "
                           "make the folder yours alone (chmod 700) to keep them across "
                           "a restart of the computer.")
                            .arg(path),
                    QStringLiteral("Vora Harvel"), MessageButtons::Ok, MessageIcon::Warning);
            });
    connect(&m_station, &Station::serialOpened, this,
            [this](int port) { SetPanelText(kInterfacePanel, SerialOpenText(port)); });
    connect(&m_station, &Station::serialNotOpened, this, [this](const QString& device) {
        SetPanelText(kInterfacePanel, ComText(msg::SerialOpenFailed) + u' ' + device);
    });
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
    connect(&m_station, &Station::datagramNotSent, this, [] { Ui().Beep(BeepKind::Default); });
}

void TForm1::FormCreate(QObject* sender) {
    // A language change sets up texts again; the table, its file and the links stay.
    const bool again = m_languageChange && Links()->Serial() != nullptr;
    if (again) {
        m_station.BeginSetUpAgain();
    } else {
        m_station.BeginStartUp();
    }
    if (!Log().IsOpen()) {
        // Said once; the program goes on, and the log is tried again at every line.
        ShowNotice(Tr("No debug log: %1").arg(Log().OpenError()));
    }
    if (sender == this) {
        AdaptWindow(this);
    }

    m_messageTexts = DefaultMessageTexts();
    // The caption without the version, so that a second set-up does not add it twice.
    const MessageTable oldTexts = m_messageTexts;
    setWindowTitle(m_captionBase);
    LoadLanguageAtSetUp();
    m_captionBase = windowTitle();

    // The caption carries the program's version, after the file's name.
    const QString version = FileVersionText(ProgramFilePath());
    m_caption = version.isEmpty() ? m_captionBase : m_captionBase + QStringLiteral(" V") + version;

    if (again) {
        // Texts only: sheets keep their content; names that were the old defaults follow.
        Race().RenameDefaultSheets(oldTexts[msg::PairingSheetName], oldTexts[msg::LogSheetName],
                                   ComText(msg::PairingSheetName), ComText(msg::LogSheetName));
        UpdateTitle();
        ShowLinkState();
        m_station.FinishSetUpAgain();
        Action("Autosave1")->setChecked(Race().Autosave());
        ShowSaveState();
        return;
    }
    m_backup->ShowEditBar(true);
    m_station.FinishStartUp(ComText(msg::PairingSheetName), ComText(msg::LogSheetName));
    Action("Autosave1")->setChecked(Race().Autosave());
    ShowSaveState();
}

QString TForm1::SerialOpenText(int port) const {
    return ComText(msg::VoraOnCom) + u' ' + QString::number(port);
}

QString TForm1::LostText(int port) const {
    return Tr("%1: lost, reconnecting…").arg(SerialOpenText(port));
}

void TForm1::ShowLinkState() {
    const LinkState state = Links()->State();
    switch (state.kind) {
        case LinkState::Kind::SerialOpen:
            SetPanelText(kInterfacePanel, SerialOpenText(state.port));
            break;
        case LinkState::Kind::SerialLost:
            SetPanelText(kInterfacePanel, LostText(state.port));
            break;
        case LinkState::Kind::UsbOpen:
            SetPanelText(kInterfacePanel, UsbConnectedText());
            break;
        case LinkState::Kind::None:
            break;
    }
}

void TForm1::ShowSerialOpenFailure() {
    // Why, in the box and in short in the status bar (the station logged it).
    const SerialLink* serial = Links()->Serial();
    const QString text = ComText(msg::SerialOpenFailed) + u' ' + serial->DeviceName();
    QString why;
    switch (serial->OpenFailure()) {
        case TOpenFailure::Missing:
            why = QStringLiteral("missing");
            break;
        case TOpenFailure::Busy:
            why = QStringLiteral("in use by another program");
            break;
        case TOpenFailure::NoPermission:
            why = QStringLiteral("no permission");
            break;
        default:
            break;
    }
    const QString detail =
        serial->OpenFailureText().isEmpty() ? serial->LastError() : serial->OpenFailureText();
    SetPanelText(kInterfacePanel, why.isEmpty() ? text : text + QStringLiteral(" (") + why + u')');
    Ui().MessageBox(detail.isEmpty() ? text : text + u'\n' + detail, ComText(msg::PortOpenError),
                    MessageButtons::Ok, MessageIcon::None);
}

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
            ShowSettingsProblems();
            OfferRecovery();
        });
    }
}

void TForm1::ShowSettingsProblems() {
    const QStringList problems = TRegTools::TakeProblems();
    if (!problems.isEmpty()) {
        Ui().MessageBox(problems.join(u'\n'), QStringLiteral("Settings"), MessageButtons::Ok,
                        MessageIcon::Warning);
    }
}

void TForm1::FormShow() {
    TRegTools& store = m_station.Settings();
    const int top = Read(store, settings::WindowTop);
    const int left = Read(store, settings::WindowLeft);
    const int width = Read(store, settings::WindowWidth(this->width()));
    const int height = Read(store, settings::WindowHeight(this->height()));
    const int state =
        Read(store, settings::WindowState(isMaximized() ? 2 : (isMinimized() ? 1 : 0)));
    QList<QRect> screens;
    for (const QScreen* screen : QGuiApplication::screens()) {
        screens << screen->availableGeometry();
    }
    const QRect placed =
        VisiblePlacement(QRect(left, top, std::max(width, 100), std::max(height, 100)), screens);
    move(placed.topLeft());
    resize(placed.size());
    setWindowState(state == 2 ? Qt::WindowMaximized
                              : (state == 1 ? Qt::WindowMinimized : Qt::WindowNoState));

    if (m_interface != nullptr) {
        QStringList ports;
        Links()->Serial()->EnumComDevices(ports);
        const std::shared_ptr<const PortNames> names = m_station.Services().ports;
        m_interface->FillPortList(ComText(msg::VoraUsbEntry), ports,
                                  [names](int number) { return names->Describe(number); });
        const int comPort = Read(store, settings::ComPort);
        if (comPort == 0) {
            m_interface->ComPortCB()->setCurrentIndex(0);
        } else if (comPort > 0) {
            const int index = m_interface->IndexOfPort(comPort);
            if (index < 0) {
                Ui().MessageBox(ComText(msg::SerialPortNotFound), ComText(msg::PortOpenError),
                                MessageButtons::Ok, MessageIcon::None);
            }
            m_interface->ComPortCB()->setCurrentIndex(index);
        }
    }
}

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
    return Ui().MessageBox(ComText(msg::CloseQuestion), ComText(msg::CloseQuestionCaption),
                           MessageButtons::YesNo, MessageIcon::Question) == MessageResult::Yes;
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (m_closing) {
        event->accept();
        return;
    }
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    FormClose();
    SaveWhatCameWhileClosing();
    m_closing = true;
    event->accept();
}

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
    m_station.Close(m_languageChange);
}

void TForm1::FormDestroy() {
    if (!m_station.Started()) {
        return;
    }
    try {
        TRegTools& store = m_station.Settings();
        const int state = isMaximized() ? 2 : (isMinimized() ? 1 : 0);
        Write(store, settings::WindowState(state), state);
        Write(store, settings::WindowTop, y());
        Write(store, settings::WindowLeft, x());
        Write(store, settings::WindowWidth(width()), width());
        Write(store, settings::WindowHeight(height()), height());
    } catch (const std::exception&) {
        // Nothing to tell at the end of the program; the next start uses defaults.
    }
}

}  // namespace harvel

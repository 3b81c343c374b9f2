/*
 * Main window of the backup program: it owns the workbook view, the autosave and once-a-second
 * timers, the serial link with its reconnector, the USB control and the UDP client, and it reads
 * and writes their settings. FormCreate sets everything up in order: old logs are checked for
 * unsaved impulses, then texts, links, sheets and table state. A repeat call while
 * m_languageChange is set and a link exists redoes only the texts. m_holdPlacement counts the
 * reasons for holding delivered impulses back: missing sheets and an unanswered recovery question.
 * Closing runs FormCloseQuery, FormClose, then SaveWhatCameWhileClosing, and the destructor stores
 * the window's geometry before dropping the links.
 */
#include "app/Unit1.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QUdpSocket>

#include "app/ImpulsePlacement.h"
#include "app/WindowPlacement.h"
#include "links/SerialReconnect.h"
#include "links/Unit2.h"
#include "links/ZedComThread.h"
#include "platform/Components.h"
#include "platform/Errors.h"
#include "platform/FrameLimiter.h"
#include "platform/Interaction.h"
#include "platform/PortNames.h"
#include "platform/TF1Book.h"
#include "platform/Workbook.h"
#include "tools/SystemInfo.h"
#include "udp/UdpOutput.h"

namespace harvel {
namespace {

// The title before any language file applies. FormCreate puts the title back to m_captionBase
// before loading, so the loaded caption replaces the old one instead of adding to it.
const QString kDesignCaption = QStringLiteral("Vora Harvel");

// Starting width and text of one status panel, in the order the panels appear from left to right.
struct PanelDesign {
    int width;
    const char* text;
};
// Index 7 holds the link state; the link code writes it through SetPanelText, which also logs its
// changes.
constexpr PanelDesign kPanelDesign[TForm1::kPanels] = {
    {50, "Start:"}, {80, "0:00.000"},  {50, "Stop:"},      {80, "0:00.0000"},
    {50, "Diff:"},  {80, "0:00.0000"}, {80, "Interface:"}, {50, "No Interface open"},
};

}  // namespace

// Every widget and timer made here has this window as its parent, so Qt deletes them along with
// the window.
TForm1::TForm1(TForm1Services services, QWidget* parent)
    : QMainWindow(parent),
      m_services(std::move(services)),
      m_backup(new TF1Book(this)),
      m_autoSaveTimer(new QTimer(this)),
      m_secondTimer(new QTimer(this)) {
    // Without an injected port namer, a default PortNames is made. FormCreate hands this same
    // shared instance to the link and to the reconnector.
    if (!m_services.ports) {
        m_services.ports = std::make_shared<PortNames>();
    }
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(kDesignCaption);
    m_captionBase = kDesignCaption;
    resize(1084, 745);
    m_backup->setObjectName(QStringLiteral("Backup"));
    setCentralWidget(m_backup);
    m_autoSaveTimer->setObjectName(QStringLiteral("AutoSaveTimer"));
    // Only the interval is set here; the constructor does not start this timer.
    m_autoSaveTimer->setInterval(5000);
    connect(m_autoSaveTimer, &QTimer::timeout, this, &TForm1::AutoSaveTimerTimer);
    // Once a second: log lines to the disk.
    m_secondTimer->setInterval(1000);
    // The lambda also refreshes the activity text, so "last N s ago" keeps counting when no
    // impulse arrives.
    connect(m_secondTimer, &QTimer::timeout, this, [this] {
        m_log.Sync();
        ShowActivity();
    });
    m_secondTimer->start();
    BuildMenus();
    BuildStatusBar();
    connect(m_backup, &TF1Book::KeyUp, this,
            [this](int key, Qt::KeyboardModifiers shift) { BackupKeyUp(m_backup, key, shift); });
    // Keys reach the shortcut handler before the menu's shortcuts and the grid.
    qApp->installEventFilter(this);
    // Owned through its parent; no pointer to it is kept.
    new FrameLimiter(this);
}

// The application-wide filter goes first, so no event reaches a window that is being torn down.
// FormDestroy then stores the geometry and releases the links.
TForm1::~TForm1() {
    qApp->removeEventFilter(this);
    FormDestroy();
}

// Not owned. main() creates the dialogs after FormCreate and before the first show, so FormShow
// still checks m_interface for null.
void TForm1::SetDialogs(TInterface* interface, TTimeSetup* timeSetup, TTableSetup* tableSetup) {
    m_interface = interface;
    m_timeSetup = timeSetup;
    m_tableSetup = tableSetup;
}

// Each menu and action gets an object name, because Action() later finds them by that name. Each
// File entry takes its caption, shortcut and handler from the table.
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
        {"Exit1", "E&xit", QKeySequence(Qt::ALT | Qt::Key_X), &TForm1::Exit1Click},
    };
    for (const Item& item : fileItems) {
        QAction* action = file->addAction(QString::fromLatin1(item.caption));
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
    // "&&" shows one literal '&' instead of marking a mnemonic.
    QAction* timeSetup = options->addAction(QStringLiteral("&Time && Channel Setup"));
    timeSetup->setObjectName(QStringLiteral("TimeSetup1"));
    connect(timeSetup, &QAction::triggered, this, &TForm1::TimeSetup1Click);
    QAction* columnSetup = options->addAction(QStringLiteral("&Column Setup"));
    columnSetup->setObjectName(QStringLiteral("ColumnSetup1"));
    connect(columnSetup, &QAction::triggered, this, &TForm1::ColumnSetup1Click);
    // Checkable. Its state comes from "Autosave Enable" in FormCreate and is written back in
    // FormClose.
    QAction* autosave = options->addAction(QStringLiteral("&Autosave"));
    autosave->setObjectName(QStringLiteral("Autosave1"));
    autosave->setCheckable(true);
    connect(autosave, &QAction::triggered, this, &TForm1::Autosave1Click);
    QAction* language = options->addAction(QStringLiteral("&Language"));
    language->setObjectName(QStringLiteral("Language1"));
    connect(language, &QAction::triggered, this, &TForm1::Language1Click);
}

// findChild searches all descendants and returns null when no name matches. ShowSaveState checks
// for null, but FormCreate and FormClose call the result directly, so the action must exist
// already; BuildMenus creates it in the constructor.
QAction* TForm1::Action(const char* name) const {
    return findChild<QAction*>(QLatin1String(name));
}

// The design panels are added left to right. Three more labels sit as permanent widgets at the
// right end of the bar.
void TForm1::BuildStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("StatusBar1"));
    bar->setToolTip(QStringLiteral("Current Status"));
    bar->setSizeGripEnabled(true);
    for (int i = 0; i < kPanels; ++i) {
        auto* panel = new QLabel(QString::fromLatin1(kPanelDesign[i].text), bar);
        panel->setObjectName(QStringLiteral("Panel%1").arg(i));
        panel->setFrameShape(QFrame::Panel);
        panel->setFrameShadow(QFrame::Sunken);
        panel->setTextFormat(Qt::PlainText);  // texts of drivers and language files
        // Design widths, but never narrower than the text: a status must be read whole.
        panel->setMinimumWidth(kPanelDesign[i].width);
        // Only the last design panel gets stretch 1, so it takes up the bar's free width.
        bar->addWidget(panel, i == kPanels - 1 ? 1 : 0);
        m_panels[static_cast<std::size_t>(i)] = panel;
    }
    // Beyond the design's panels: what needs the user's eye, whether impulses arrive,
    // and whether the table is being saved.
    m_activityPanel = new QLabel(QStringLiteral("No impulses yet"), bar);
    m_activityPanel->setObjectName(QStringLiteral("ActivityPanel"));
    m_activityPanel->setFrameShape(QFrame::Panel);
    m_activityPanel->setFrameShadow(QFrame::Sunken);
    m_activityPanel->setTextFormat(Qt::PlainText);
    bar->addPermanentWidget(m_activityPanel);
    // Stays hidden until ShowNotice receives non-empty text.
    m_noticePanel = new QLabel(bar);
    m_noticePanel->setObjectName(QStringLiteral("NoticePanel"));
    m_noticePanel->setTextFormat(Qt::PlainText);
    m_noticePanel->setStyleSheet(QStringLiteral("color: #a00000"));
    m_noticePanel->hide();
    bar->addPermanentWidget(m_noticePanel);
    m_savePanel = new QLabel(bar);
    m_savePanel->setObjectName(QStringLiteral("SavePanel"));
    m_savePanel->setFrameShape(QFrame::Panel);
    m_savePanel->setFrameShadow(QFrame::Sunken);
    m_savePanel->setTextFormat(Qt::PlainText);
    bar->addPermanentWidget(m_savePanel);
}

// Age rules: below 120 s it is shown in seconds, below 7200 s in whole minutes, and above that in
// whole hours. For example, 90 gives "90 s", 300 gives "5 min" and 7300 gives "2 h".
QString TForm1::ActivityText() const {
    if (m_receivedCount == 0 || !m_lastImpulseAt.isValid()) {
        return QStringLiteral("No impulses yet");
    }
    // Clamped at zero, so a clock set back never shows a negative age.
    const qint64 ago = std::max<qint64>(0, m_lastImpulseAt.secsTo(QDateTime::currentDateTime()));
    const QString since = ago < 120 ? QStringLiteral("%1 s").arg(ago)
                                    : (ago < 7200 ? QStringLiteral("%1 min").arg(ago / 60)
                                                  : QStringLiteral("%1 h").arg(ago / 3600));
    // Three impulses read "3 impulses, last 5 s ago"; exactly one drops the "s".
    return QStringLiteral("%1 impulse%2, last %3 ago")
        .arg(m_receivedCount)
        .arg(m_receivedCount == 1 ? QString() : QStringLiteral("s"))
        .arg(since);
}

void TForm1::ShowActivity() {
    m_activityPanel->setText(ActivityText());
}

// Empty text hides the panel, so clearing the notice also removes the red label.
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

// A missing Autosave action counts as autosave off. With a continuation and autosave off, the text
// is, for example, "Continued in X · Autosave off · Saved 10:15:00". With autosave on it is "Saved
// 10:15:00" once a save has happened, and "Autosave on" before that.
void TForm1::ShowSaveState() {
    QString text;
    if (!m_continuedIn.isEmpty()) {
        text = QStringLiteral("Continued in %1 · ").arg(m_continuedIn);
    }
    const QAction* autosave = Action("Autosave1");
    if (autosave == nullptr || !autosave->isChecked()) {
        text += QStringLiteral("Autosave off");
        if (m_lastSave.isValid()) {
            text += QStringLiteral(" · Saved ") + m_lastSave.toString(QStringLiteral("HH:mm:ss"));
        }
    } else if (m_lastSave.isValid()) {
        text += QStringLiteral("Saved ") + m_lastSave.toString(QStringLiteral("HH:mm:ss"));
    } else {
        text += QStringLiteral("Autosave on");
    }
    m_savePanel->setText(text);
}

// Only the file name is shown, without its folder, for example "race.xls – <caption>". Before any
// save or open the title reads "unsaved – <caption>".
void TForm1::UpdateTitle() {
    const QString file =
        m_fileName.isEmpty() ? QStringLiteral("unsaved") : QFileInfo(m_fileName).fileName();
    setWindowTitle(file + QStringLiteral(" – ") + m_caption);
}

QString TForm1::PanelText(int panel) const {
    return m_panels[static_cast<std::size_t>(panel)]->text();
}

// Only the last panel is logged, and only when its text actually changes, so repeated status calls
// do not flood the log.
void TForm1::SetPanelText(int panel, const QString& text) {
    QLabel* label = m_panels[static_cast<std::size_t>(panel)];
    // The interface state goes into the debug log too: afterwards it tells when the
    // device came and went.
    if (panel == kPanels - 1 && label->text() != text) {
        m_log.WriteLine(QStringLiteral("Interface: ") + text);
    }
    label->setText(text);
}

void TForm1::FormCreate(QObject* sender) {
    // A language change sets up texts again; the table, its file and the links stay.
    const bool again = m_languageChange && m_zedCom != nullptr;
    if (!again) {
        // Before this run writes its first line: what did the last run leave unsaved?
        QByteArray previous;
        for (const QString& path :
             {ZelLog::DefaultPath() + QStringLiteral(".bak"), ZelLog::DefaultPath()}) {
            QFile file(path);
            // A missing path, a directory or an unreadable file is skipped silently and adds
            // nothing.
            if (QFileInfo(path).isFile() && file.open(QIODevice::ReadOnly)) {
                previous += file.readAll();
            }
        }
        m_recovery = FindUnsavedImpulses(previous);
        // Two separate holds: this one lasts until the recovery question is answered, and the next
        // one lasts until the sheets exist. Each is released on its own.
        if (m_recovery) {
            ++m_holdPlacement;  // until the question is answered
        }
        // Links open before the sheets exist: what they deliver waits for the sheets.
        ++m_holdPlacement;
    }
    m_reg = std::make_unique<TRegTools>();
    // The sink captures this. FormDestroy clears it, so no warning is sent to a window that no
    // longer exists.
    TRegTools::SetWarningSink([this](const QString& warning) { m_log.WriteLine(warning); });
    m_log.WriteLine(QStringLiteral("Start FormCreate"));
    if (!m_log.IsOpen()) {
        // Said once; the program goes on, and the log is tried again at every line.
        ShowNotice(QStringLiteral("No debug log: ") + m_log.OpenError());
    }
    // The window adapts itself only when it is its own sender.
    if (sender == this) {
        AdaptWindow(this);
    }
    m_separators = SystemSeparators();

    // Step 3: the UDP client, active until the window closes.
    m_udpClient = CreateUdpClient();

    m_messageTexts = DefaultMessageTexts();
    // The caption without the version, so that a second set-up does not add it twice.
    const QString oldDayTime = m_backup->Book().SheetName(kPairingSheet);
    const QString oldLastDetection =
        m_backup->Book().NumSheets() >= 2 ? m_backup->Book().SheetName(kLogSheet) : QString();
    const MessageTable oldTexts = m_messageTexts;
    setWindowTitle(m_captionBase);
    LoadLanguageAtSetUp();
    m_captionBase = windowTitle();

    // Step 6: the caption carries the program's version, after the file's name.
    const QString version = FileVersionText(ProgramFilePath());
    m_caption = version.isEmpty() ? m_captionBase : m_captionBase + QStringLiteral(" V") + version;

    if (again) {
        // Texts only: sheets keep their content; names that were the old defaults follow.
        Workbook& book = m_backup->Book();
        // Only a sheet still carrying the old language's default name is renamed; a name the user
        // chose stays. The log sheet is checked only when a second sheet exists.
        if (oldDayTime == oldTexts[7]) {
            book.set_SheetName(kPairingSheet, ComText(7));
        }
        if (book.NumSheets() >= 2 && oldLastDetection == oldTexts[8]) {
            book.set_SheetName(kLogSheet, ComText(8));
        }
        UpdateTitle();
        ShowLinkState();
        // On a language change the autosave state and UDP destination are read again from
        // settings, then the function returns without touching the links or the sheets.
        Action("Autosave1")
            ->setChecked(m_reg->ReadInteger(SettingsKey, QStringLiteral("Autosave Enable"), 1) !=
                         0);
        Autosave1Click();
        m_udpDestination =
            m_reg->ReadInteger(SettingsKey, QStringLiteral("Auto Broadcast"), 1) != 0
                ? GetBroadcastAddress()
                : m_reg->ReadStringOrDefault(SettingsKey, QStringLiteral("Manual IP"),
                                             QStringLiteral("127.0.0.1"));
        m_log.WriteLine(QStringLiteral("End FormCreate"));
        return;
    }

    // Step 7: the serial link. An earlier run's link is closed with its handlers first, so
    // that it can never deliver an impulse again.
    m_reconnect.reset();
    m_zedCom.reset();
    m_zedCom = std::make_unique<TZedComThread>();
    m_zedCom->SetPortNames(m_services.ports);
    m_zedCom->SetPacketSize(1);
    const int comPort = m_reg->ReadInteger(SettingsKey, QStringLiteral("Com Port"), 1);
    // 0 stands for USB (FormClose writes 0 when USB was in use), so only a positive number picks a
    // serial port.
    if (comPort > 0) {
        m_zedCom->SetPort(comPort);
    }
    m_zedCom->SetBaud(m_reg->ReadInteger(SettingsKey, QStringLiteral("Baud"), 9600));
    m_zedCom->SetDataBits(TZedComThread::DataBitsOf(8));
    m_zedCom->SetParity(TParity::paNone);
    m_zedCom->SetOnVoraBackupReceived(
        [this](TZedComThread& link, const Impulse& impulse) { ImpulseReceived(&link, impulse); });
    // m_reconnect is assigned further down, but the lambda reads the member only when the link is
    // lost, by which time it is set.
    m_zedCom->OnConnectionLost = [this](TZedComThread& link, const QString& reason) {
        // The device went away: say so, and bring it back as soon as it is there again.
        m_log.WriteLine(QStringLiteral("Serial link lost: ") + reason);
        SetPanelText(7, LostText(link.Port()));
        m_reconnect->Start();
    };
    m_reconnect = std::make_unique<SerialReconnect>(*m_zedCom, m_services.ports);
    m_reconnect->OnReconnected = [this] {
        m_log.WriteLine(QStringLiteral("Serial link back at %1 after %2 attempts")
                            .arg(m_zedCom->OpenedPath())
                            .arg(m_reconnect->Attempts()));
        SetPanelText(7, ComText(4) + u' ' + QString::number(m_zedCom->Port()));
    };

    // Step 8: the USB control.
    CreateUsbControl(comPort);

    // Step 9: the stored serial port.
    OpenSerialAtStart(comPort);

    // A full set-up starts with no file, so the title reads "unsaved".
    m_fileName.clear();
    UpdateTitle();
    // Sheets come before table state, because ReadTableState writes column headers into them.
    SetUpSheets();
    ReadTableState();

    // Step 13: autosave.
    Action("Autosave1")
        ->setChecked(m_reg->ReadInteger(SettingsKey, QStringLiteral("Autosave Enable"), 1) != 0);
    Autosave1Click();

    // Step 14.
    Workbook& book = m_backup->Book();
    book.SetSheet(kLogSheet);
    book.set_ColWidth(5, kTableColumnWidth);
    book.SetSheet(kPairingSheet);
    m_backup->ShowEditBar(true);
    book.SetModified(false);
    if (!again) {
        // Drops the hold taken before the links opened; PlaceHeldImpulses then receives whatever
        // they delivered in the meantime.
        --m_holdPlacement;
        PlaceHeldImpulses();
    }

    // Step 15: where values would be sent.
    m_udpDestination = m_reg->ReadInteger(SettingsKey, QStringLiteral("Auto Broadcast"), 1) != 0
                           ? GetBroadcastAddress()
                           : m_reg->ReadStringOrDefault(SettingsKey, QStringLiteral("Manual IP"),
                                                        QStringLiteral("127.0.0.1"));

    // Step 16: file dialogs start in the documents folder.
    const QString documents = m_reg->GetPersonalFolder();
    if (!documents.isEmpty()) {
        QDir().mkpath(documents);
        QDir::setCurrent(documents);
    }
    m_log.WriteLine(QStringLiteral("End FormCreate"));
}

// A port of 0 or below means USB or no port, so no serial open is tried here.
void TForm1::OpenSerialAtStart(int comPort) {
    if (comPort <= 0) {
        return;
    }
    // A failed open is reported and the reconnector is started, so a late adapter is still picked
    // up.
    try {
        OpenSerialAndShow();
    } catch (const std::exception&) {
        ShowSerialOpenFailure();
        // The chosen port may come yet (an adapter plugged in late): keep trying.
        m_reconnect->Start();
    }
}

// Example: with port 3 this gives "<text 4> 3: lost, reconnecting…".
QString TForm1::LostText(int port) const {
    return ComText(4) + u' ' + QString::number(port) + QStringLiteral(": lost, reconnecting…");
}

// Priority: an open serial link, then a reconnect in progress, then a connected USB device. When
// none of these holds, the panel keeps its text.
void TForm1::ShowLinkState() {
    if (m_zedCom && m_zedCom->ok()) {
        SetPanelText(7, ComText(4) + u' ' + QString::number(m_zedCom->Port()));
    } else if (m_reconnect && m_reconnect->Active()) {
        SetPanelText(7, LostText(m_zedCom->Port()));
    } else if (UsbChosen() && m_voraUSB && m_voraUSB->NumDevices() > 0 &&
               m_voraUSB->USBStatusLast() == 0) {
        SetPanelText(7, UsbConnectedText());
    }
}

// The reconnector is stopped before the port is opened by hand. Remember is called only after a
// successful open. A failed open without an exception shows the device name with the failure text.
void TForm1::OpenSerialAndShow() {
    m_reconnect->Stop();
    m_zedCom->OpenPort();
    if (m_zedCom->ok()) {
        m_reconnect->Remember();
        SetPanelText(7, ComText(4) + u' ' + QString::number(m_zedCom->Port()));
    } else {
        SetPanelText(7, ComText(5) + u' ' + m_zedCom->DeviceName());
    }
}

// The detail uses OpenFailureText and falls back to LastError when that is empty. Failure kinds
// other than the three named add no short reason in brackets to the status bar.
void TForm1::ShowSerialOpenFailure() {
    // Why, in the box and in short in the status bar; logged as this run's own failure.
    const QString text = ComText(5) + u' ' + m_zedCom->DeviceName();
    QString why;
    switch (m_zedCom->OpenFailure()) {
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
        m_zedCom->OpenFailureText().isEmpty() ? m_zedCom->LastError() : m_zedCom->OpenFailureText();
    m_log.WriteLine(
        QStringLiteral("This program could not open %1: %2").arg(m_zedCom->DeviceName(), detail));
    SetPanelText(7, why.isEmpty() ? text : text + QStringLiteral(" (") + why + u')');
    Ui().MessageBox(detail.isEmpty() ? text : text + u'\n' + detail, ComText(6), MessageButtons::Ok,
                    MessageIcon::None);
}

// Sheet 1 is named with text 7 and sheet 2 with text 8. Any sheets beyond two are deleted, so
// exactly two remain; with 4 sheets, for example, the call is DeleteSheets(3, 2). Columns 1 to 26
// get the table width.
void TForm1::SetUpSheets() {
    Workbook& book = m_backup->Book();
    book.InsertSheets(2, 1);
    book.set_SheetName(1, ComText(7));
    book.set_SheetName(2, ComText(8));
    m_backup->ShowEditBar(true);
    book.SetSheet(1);
    if (book.NumSheets() > 2) {
        book.DeleteSheets(3, book.NumSheets() - 2);
    }
    for (int col = 1; col <= 26; ++col) {
        book.set_ColWidth(col, kTableColumnWidth);
    }
}

// Defaults: channel n goes to column n+1 and to corresponding time n, and each window is 1000.
// Headers are written right after the columns are read, because they depend on them.
void TForm1::ReadTableState() {
    m_table.ResetCounters();
    for (int n = 0; n < kChannels; ++n) {
        m_table.ChannelColumn[static_cast<std::size_t>(n)] =
            m_reg->ReadInteger(SettingsKey, QStringLiteral("Channel %1 Column").arg(n), n + 1);
    }
    WriteColumnHeaders();
    for (int n = 0; n < kChannels; ++n) {
        m_table.ChannelCorrespondingTime[static_cast<std::size_t>(n)] = m_reg->ReadInteger(
            SettingsKey, QStringLiteral("Channel %1 Corresponding Time").arg(n), n);
    }
    for (int k = 0; k < kCorrespondingTimes; ++k) {
        m_table.CorrespondingTimeWindow[static_cast<std::size_t>(k)] =
            m_reg->ReadInteger(SettingsKey, QStringLiteral("Corresponding Time %1").arg(k), 1000);
    }
}

void TForm1::WriteColumnHeaders() {
    harvel::WriteColumnHeaders(m_backup->Book(), m_table);
}

// m_shownOnce limits the set-up to the first show; restoring a minimized window does not run it
// again.
void TForm1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!m_shownOnce) {
        m_shownOnce = true;
        FormShow();
        // Typing goes to the grid, at the first cell of the pairing sheet.
        m_backup->Book().SetSheet(kPairingSheet);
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

// Stored sizes below 100 are raised to 100, and VisiblePlacement fits the rectangle against the
// screens' available areas. The stored state is 2 for maximized and 1 for minimized, and defaults
// to the window's current state.
void TForm1::FormShow() {
    const int top = m_reg->ReadInteger(SettingsKey, QStringLiteral("Window Top"), 0);
    const int left = m_reg->ReadInteger(SettingsKey, QStringLiteral("Window Left"), 0);
    const int width =
        m_reg->ReadInteger(SettingsKey, QStringLiteral("Window Width"), this->width());
    const int height =
        m_reg->ReadInteger(SettingsKey, QStringLiteral("Window Height"), this->height());
    const int state = m_reg->ReadInteger(SettingsKey, QStringLiteral("Window State"),
                                         isMaximized() ? 2 : (isMinimized() ? 1 : 0));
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
        m_zedCom->EnumComDevices(ports);
        const std::shared_ptr<const PortNames> names = m_services.ports;
        m_interface->FillPortList(ComText(24), ports,
                                  [names](int number) { return names->Describe(number); });
        // 0 selects the list's first entry. A positive port not in the list raises a message, and
        // index -1 then leaves nothing selected. A negative value leaves the selection as it is.
        const int comPort = m_reg->ReadInteger(SettingsKey, QStringLiteral("Com Port"), 1);
        if (comPort == 0) {
            m_interface->ComPortCB()->setCurrentIndex(0);
        } else if (comPort > 0) {
            const int index = m_interface->IndexOfPort(comPort);
            if (index < 0) {
                Ui().MessageBox(ComText(25), ComText(6), MessageButtons::Ok, MessageIcon::None);
            }
            m_interface->ComPortCB()->setCurrentIndex(index);
        }
    }
}

// m_saveAtClose is true only when the user asked for a save and it succeeded. Answering No to the
// save question skips the save but still asks whether to quit.
bool TForm1::FormCloseQuery() {
    m_saveAtClose = false;
    if (m_backup->Book().Modified() &&
        Ui().MessageBox(ComText(10), ComText(11), MessageButtons::YesNo, MessageIcon::Question) ==
            MessageResult::Yes) {
        // The user wants the table kept: a save that failed or was cancelled keeps the
        // program open with it.
        if (!SaveTable()) {
            return false;
        }
        m_saveAtClose = true;
    }
    return Ui().MessageBox(ComText(12), ComText(13), MessageButtons::YesNo,
                           MessageIcon::Question) == MessageResult::Yes;
}

// m_closing is set once the questions have been answered, so the close() call in Exit1Click does
// not ask them again.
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

// Runs the same sequence as closeEvent; then close() is accepted at once because m_closing is set,
// and quit() ends the event loop.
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

// "Com Port" is written only when a serial link is open (its port) or a USB device is present (0).
// Otherwise the stored value stays as it was.
void TForm1::FormClose() {
    // One guard for all: the first failing write ends the sequence silently.
    try {
        for (int n = 0; n < kChannels; ++n) {
            m_reg->WriteInteger(SettingsKey, QStringLiteral("Channel %1 Column").arg(n),
                                m_table.ChannelColumn[static_cast<std::size_t>(n)]);
        }
        for (int n = 0; n < kChannels; ++n) {
            m_reg->WriteInteger(SettingsKey, QStringLiteral("Channel %1 Corresponding Time").arg(n),
                                m_table.ChannelCorrespondingTime[static_cast<std::size_t>(n)]);
        }
        for (int k = 0; k < kCorrespondingTimes; ++k) {
            m_reg->WriteInteger(SettingsKey, QStringLiteral("Corresponding Time %1").arg(k),
                                m_table.CorrespondingTimeWindow[static_cast<std::size_t>(k)]);
        }
        // A language change keeps the link open: nothing the device sends meanwhile is lost.
        if (!m_languageChange && m_reconnect) {
            m_reconnect->Stop();
        }
        if (m_zedCom->ok()) {
            m_reg->WriteInteger(SettingsKey, QStringLiteral("Com Port"), m_zedCom->Port());
            if (!m_languageChange) {
                m_zedCom->ClosePort();
            }
        } else if (UsbChosen() && m_voraUSB && m_voraUSB->NumDevices() > 0) {
            m_reg->WriteInteger(SettingsKey, QStringLiteral("Com Port"), 0);
            if (!m_languageChange) {
                m_voraUSB->CloseConnection();
            }
        }
        if (m_udpClient) {
            m_udpClient->close();
        }
        m_reg->WriteInteger(SettingsKey, QStringLiteral("Baud"), m_zedCom->Baud());
        m_reg->WriteInteger(SettingsKey, QStringLiteral("Autosave Enable"),
                            Action("Autosave1")->isChecked() ? 1 : 0);
        // The UDP client is dropped here; only a full FormCreate makes a new one.
        m_udpClient.reset();
    } catch (const std::exception&) {
    }
}

// m_reg exists only after FormCreate, so a window that was never set up writes no geometry.
void TForm1::FormDestroy() {
    if (m_reg) {
        try {
            const int state = isMaximized() ? 2 : (isMinimized() ? 1 : 0);
            m_reg->WriteInteger(SettingsKey, QStringLiteral("Window State"), state);
            m_reg->WriteInteger(SettingsKey, QStringLiteral("Window Top"), y());
            m_reg->WriteInteger(SettingsKey, QStringLiteral("Window Left"), x());
            m_reg->WriteInteger(SettingsKey, QStringLiteral("Window Width"), width());
            m_reg->WriteInteger(SettingsKey, QStringLiteral("Window Height"), height());
        } catch (const std::exception&) {
            // Nothing to tell at the end of the program; the next start uses defaults.
        }
    }
    // The reconnector goes before the link it references, and the settings object goes last. The
    // warning sink is cleared because it captures this window.
    m_reconnect.reset();
    m_zedCom.reset();
    m_voraUSB.reset();
    m_reg.reset();
    TRegTools::SetWarningSink(nullptr);
}

}  // namespace harvel

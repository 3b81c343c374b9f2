/*
 * Builds the main window's two-line status bar and keeps it in step with a Station, which it reads
 * again on every call. The constructor puts the eight design labels and the link's mark on the
 * first line and five StatusPanels on the second. Each Show method asks the station once more and
 * writes only what changed, mostly by comparing with the panel's own text or tip, or with
 * m_shownMark and m_shareWarned. The getters read those same widgets back, so they return what is
 * shown. Retranslate clears these comparisons so that every panel is worded again.
 */
#include "ui/MainStatusBar.h"

#include <QBoxLayout>
#include <QDateTime>
#include <QLabel>
#include <QStatusBar>
#include <algorithm>

#include "race/DeviceClock.h"
#include "station/Station.h"
#include "translation/Tr.h"
#include "widgets/StatusPanel.h"

namespace harvel {

namespace {

// The words for a mark (never the colour alone).
QString LinkMarkText(LinkMark mark) {
    // Each LinkMark has its own words, which are used in the mark's tip and in its accessible
    // name.
    switch (mark) {
        case LinkMark::Receiving:
            return Tr("receiving");
        case LinkMark::Quiet:
            return Tr("open, no impulse for a minute");
        case LinkMark::Lost:
            return Tr("lost, reconnecting");
        case LinkMark::NotOpen:
            return Tr("not open");
    }
    // A value outside the four marks gives an empty string.
    return {};
}

}  // namespace
namespace {

// One design panel: its least width in pixels and its first text, read as Latin-1.
struct PanelDesign {
    int width;
    const char* text;
};
// Entry i belongs to panel i, in the order of the kStartLabelPanel to kInterfacePanel constants.
constexpr PanelDesign kPanelDesign[MainStatusBar::kPanels] = {
    {50, "Start:"}, {80, "0:00.000"},  {50, "Stop:"},      {80, "0:00.0000"},
    {50, "Diff:"},  {80, "0:00.0000"}, {80, "Interface:"}, {50, "No Interface open"},
};

}  // namespace

// The station is held by reference and read on every Show call, so it must outlive this object.
MainStatusBar::MainStatusBar(QStatusBar* bar, Station& station) : m_station(station) {
    bar->setObjectName(QStringLiteral("StatusBar1"));
    bar->setToolTip(QStringLiteral("Current Status"));
    bar->setSizeGripEnabled(true);
    // Two lines: the design's panels with the link's state, then whether impulses arrive,
    // the device's clock, the shared race, a notice and the save. On one line the bar of
    // a window at its design size cut the link's state and the last save short.
    auto* rows = new QWidget(bar);
    rows->setObjectName(QStringLiteral("StatusRows"));
    auto* lines = new QVBoxLayout(rows);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(1);
    auto* first = new QHBoxLayout;
    auto* second = new QHBoxLayout;
    for (QHBoxLayout* line : {first, second}) {
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(2);
        lines->addLayout(line);
    }
    // With stretch 1, the two lines take the bar's whole width.
    bar->addWidget(rows, 1);
    for (int i = 0; i < kPanels; ++i) {
        // At i == 7 the mark goes in first, so the first line reads "Interface:", then the mark,
        // then the interface's text.
        if (i == kPanels - 1) {
            // The link's state at a glance, beside the interface's text.
            m_linkMark = new QLabel(QStringLiteral("\u25CF"), rows);
            m_linkMark->setObjectName(QStringLiteral("LinkMark"));
            first->addWidget(m_linkMark);
        }
        auto* panel = new QLabel(QString::fromLatin1(kPanelDesign[i].text), rows);
        panel->setObjectName(QStringLiteral("Panel%1").arg(i));
        panel->setFrameShape(QFrame::Panel);
        panel->setFrameShadow(QFrame::Sunken);
        panel->setTextFormat(Qt::PlainText);  // texts of drivers and language files
        // Design widths, but never narrower than the text: a status must be read whole.
        panel->setMinimumWidth(kPanelDesign[i].width);
        // Only the interface panel stretches; the others keep their width.
        first->addWidget(panel, i == kPanels - 1 ? 1 : 0);
        // m_panels is indexed like kPanelDesign, and PanelText and SetPanelText rely on that.
        m_panels[static_cast<std::size_t>(i)] = panel;
    }
    m_activityPanel = new StatusPanel(rows);
    m_activityPanel->setObjectName(QStringLiteral("ActivityPanel"));
    m_activityPanel->setWhole(true);
    m_activityPanel->setText(QStringLiteral("No impulses yet"));
    second->addWidget(m_activityPanel);
    m_clockPanel = new StatusPanel(rows);
    m_clockPanel->setObjectName(QStringLiteral("ClockPanel"));
    m_clockPanel->setWhole(true);
    // Stays hidden until ShowDeviceClock has a sentence to show.
    m_clockPanel->hide();
    second->addWidget(m_clockPanel);
    // The shared race and a notice may be long: they take the room left and are cut
    // there, whole in their tips.
    m_sharePanel = new StatusPanel(rows);
    m_sharePanel->setObjectName(QStringLiteral("SharePanel"));
    m_sharePanel->hide();
    second->addWidget(m_sharePanel, 1);
    m_noticePanel = new StatusPanel(rows);
    m_noticePanel->setObjectName(QStringLiteral("NoticePanel"));
    m_noticePanel->setWarning(true);
    m_noticePanel->hide();
    second->addWidget(m_noticePanel, 1);
    second->addStretch(0);
    m_savePanel = new StatusPanel(rows);
    m_savePanel->setObjectName(QStringLiteral("SavePanel"));
    m_savePanel->setWhole(true);
    second->addWidget(m_savePanel);
}

// Example: 412 impulses received, the last one 150 s ago, gives "412 impulses, last 2 min ago".
QString MainStatusBar::ActivityText() const {
    const long long received = m_station.ReceivedCount();
    const QDateTime& last = m_station.LastImpulseAt();
    // These are the same words as the panel's first text, so a station with no impulse leaves the
    // panel unchanged.
    if (received == 0 || !last.isValid()) {
        return Tr("No impulses yet");
    }
    // A last impulse stamped in the future, as after this computer's clock was set back, counts as
    // 0 s ago.
    const qint64 ago = std::max<qint64>(0, last.secsTo(QDateTime::currentDateTimeUtc()));
    // Whole units, rounded down: 119 s stays "119 s", 7199 s becomes "119 min", and 7300 s becomes
    // "2 h".
    const QString since = ago < 120 ? QStringLiteral("%1 s").arg(ago)
                                    : (ago < 7200 ? QStringLiteral("%1 min").arg(ago / 60)
                                                  : QStringLiteral("%1 h").arg(ago / 3600));
    // The singular is used only for exactly one impulse.
    return Tr(received == 1 ? "%1 impulse, last %2 ago" : "%1 impulses, last %2 ago")
        .arg(received)
        .arg(since);
}

// Called once a second from the main window. It also refreshes the link's mark, so the mark
// follows the link at the same pace.
void MainStatusBar::ShowActivity() {
    // Bytes that make no line say more than the count of impulses.
    const QString hint = Tr(m_station.NoValidLineHint());
    const QString text = hint.isEmpty() ? ActivityText() : hint;
    // Text, tip and warning change together, and only when the words differ. The warning is on
    // exactly while a hint is shown.
    if (m_activityPanel->text() != text) {
        m_activityPanel->setText(text);
        m_activityPanel->setToolTip(text);  // whole, where a narrow bar cuts the panel
        m_activityPanel->setWarning(!hint.isEmpty());
    }
    ShowLinkMark();
}

QString MainStatusBar::ActivityPanelText() const {
    return m_activityPanel->text();
}

// m_shownMark is the mark last drawn. An empty optional, as after Retranslate, forces a redraw.
void MainStatusBar::ShowLinkMark() {
    const LinkMark mark = m_station.Mark();
    if (m_shownMark == mark) {
        return;  // a style sheet set again would lay the bar out again
    }
    m_shownMark = mark;
    // One colour per mark; NotOpen, and any value not listed, is grey.
    const char* colour = mark == LinkMark::Receiving ? "#1a9c1a"
                         : mark == LinkMark::Quiet   ? "#c08800"
                         : mark == LinkMark::Lost    ? "#c00000"
                                                     : "#808080";
    m_linkMark->setStyleSheet(QStringLiteral("color: %1").arg(QLatin1String(colour)));
    // The words go into the tip and the accessible name, so the mark can be read without its
    // colour.
    const QString words = Tr("Link: %1").arg(LinkMarkText(mark));
    m_linkMark->setToolTip(words);
    m_linkMark->setAccessibleName(words);
}

// Before the first ShowLinkMark, or after Retranslate, this reports NotOpen whatever the station's
// mark is.
LinkMark MainStatusBar::ShownLinkMark() const {
    return m_shownMark.value_or(LinkMark::NotOpen);
}

// The tip holds the whole sentence and also records what is shown; the panel holds the short form.
// An empty clock text hides the panel.
void MainStatusBar::ShowDeviceClock() {
    const DeviceClock& clock = m_station.Clock();
    // The panel short ("Clock 3.2 s behind"), its tip the whole sentence: the status bar
    // of a small screen has little room.
    const QString jumped = clock.Jumped() ? Tr(" (jumped)") : QString();
    const QString sentence = clock.Text().isEmpty() ? QString() : clock.Text() + jumped;
    // The sentence matches the one already shown, so there is nothing to change.
    if (sentence == m_clockPanel->toolTip()) {
        return;
    }
    const QString text = sentence.isEmpty() ? QString() : clock.ShortText() + jumped;
    m_clockPanel->setToolTip(sentence);
    m_clockPanel->setText(text);
    // Hidden while there is no clock text to show.
    m_clockPanel->setVisible(!text.isEmpty());
    // The warning colour is on only while the clock has jumped.
    m_clockPanel->setWarning(clock.Jumped());
}

// Returns the tip, so this is the whole sentence, not the short form on the panel.
QString MainStatusBar::DeviceClockText() const {
    return m_clockPanel->toolTip();
}

// The words and the warning come from ShareStatusText and ShareStatusWarns. The warning also
// depends on the time, so it is compared on its own and can change while the text stays the same.
void MainStatusBar::ShowSharing() {
    const RaceSharing& sharing = m_station.Sharing();
    const ShareStatus& status = sharing.Status();
    const QString text = ShareStatusText(sharing.Enabled(), status);
    const bool warned = ShareStatusWarns(sharing.Enabled(), status, QDateTime::currentDateTime());
    if (text == m_sharePanel->text() && warned == m_shareWarned) {
        return;
    }
    m_shareWarned = warned;
    m_sharePanel->setText(text);
    // The status's reason, when there is one, goes on a second line of the tip only.
    m_sharePanel->setToolTip(status.reason.isEmpty() ? text : text + u'\n' + status.reason);
    m_sharePanel->setWarning(warned);
    // An empty text, as while sharing is off, hides the panel.
    m_sharePanel->setVisible(!text.isEmpty());
}

QString MainStatusBar::SharingText() const {
    return m_sharePanel->text();
}

bool MainStatusBar::SharingWarned() const {
    return m_shareWarned;
}

// No comparison here: every call writes, and an empty text hides the panel until the next notice.
void MainStatusBar::ShowNotice(const QString& text) {
    m_noticePanel->setText(text);
    m_noticePanel->setToolTip(text);
    m_noticePanel->setVisible(!text.isEmpty());
}

QString MainStatusBar::NoticeText() const {
    return m_noticePanel->text();
}

QString MainStatusBar::SaveStateText() const {
    return m_savePanel->text();
}

// Built from up to three parts joined by " · ". Example: continued in run2.xls, autosave off, last
// save at 14:12:35 gives "Continued in run2.xls · Autosave off · Saved 14:12:35". With autosave on
// and no save yet, the text is just "Autosave on".
void MainStatusBar::ShowSaveState() {
    QString text;
    if (!m_station.ContinuedIn().isEmpty()) {
        text = Tr("Continued in %1").arg(m_station.ContinuedIn()) + QStringLiteral(" · ");
    }
    const QDateTime& lastSave = m_station.LastSave();
    // With autosave on, the time of the last save replaces the words "Autosave on". With autosave
    // off, "Autosave off" stays and the time follows it.
    if (!m_station.Autosave()) {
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

// panel must lie in 0 to kPanels - 1, that is, be one of the k…Panel constants.
QString MainStatusBar::PanelText(int panel) const {
    return m_panels[static_cast<std::size_t>(panel)]->text();
}

void MainStatusBar::SetPanelText(int panel, const QString& text) {
    QLabel* label = m_panels[static_cast<std::size_t>(panel)];
    label->setText(text);
    // The interface text can be longer than its room on a narrow bar; the tip keeps it whole.
    if (panel == kPanels - 1) {
        label->setToolTip(text);
    }
    // The mark is checked as soon as the interface text changes, not only at the next second.
    if (panel == kPanels - 1 && m_linkMark != nullptr) {
        ShowLinkMark();
    }
}

// isHidden reads the panel's own flag, so the answer holds even while the window itself is not
// shown.
bool MainStatusBar::DeviceClockShown() const {
    return !m_clockPanel->isHidden();
}

// ShowReading and EndReading go in pairs: the save text is put aside here and given back unchanged
// by EndReading.
void MainStatusBar::ShowReading(const QString& fileName) {
    m_saveStateBeforeReading = m_savePanel->text();
    m_savePanel->setText(QStringLiteral("Opening %1…").arg(fileName));
}

void MainStatusBar::EndReading() {
    m_savePanel->setText(m_saveStateBeforeReading);
}

// Each step gets past its own comparison. The reset mark forces a redraw. New words differ from
// the activity text and from the clock's tip. ShowSaveState always writes. The emptied share text
// makes ShowSharing write again.
void MainStatusBar::Retranslate() {
    m_shownMark.reset();
    ShowActivity();
    ShowSaveState();
    ShowDeviceClock();
    m_sharePanel->setText(QString());
    ShowSharing();
}

}  // namespace harvel

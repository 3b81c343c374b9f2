/*
 * A modal dialog that assigns each of the channels 0 to 9 one of ten corresponding times, and
 * gives each corresponding time a window value set through a spin box limited to 10 to 32000. All
 * the values live in m_times; the two lists and the edit only show and change it. Show copies the
 * values in, and the owner reads Chosen after OK. Picking a channel selects its corresponding
 * time. Picking a corresponding time loads that time's window into the edit and assigns the time
 * to the current channel. Edits to the text are stored as the window of the selected corresponding
 * time, but only while the dialog is visible.
 */
#include "ui/Unit3.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

#include "tools/AdaptForm.h"
#include "ui/LanguageLoading.h"
#include "ui/LoadLanguageCodeTimeSetup.h"
#include "widgets/Components.h"
#include "widgets/ShortCutFilter.h"
#include "widgets/UpDown.h"

namespace harvel {

TTimeSetup::TTimeSetup(QWidget* parent)
    : QDialog(parent),
      m_channelCB(new QComboBox(this)),
      m_correspondingTimeCB(new QComboBox(this)),
      m_timeEdit(new QLineEdit(this)),
      m_timeEditUD(new UpDown(this)),
      m_ok(new QPushButton(this)),
      m_cancel(new QPushButton(this)) {
    setObjectName(QStringLiteral("TimeSetup"));
    setWindowTitle(QStringLiteral("Time Setup"));
    SetHint(this, QStringLiteral("Connect the channel with a corresponding time"), false);
    setFixedSize(274, 145);
    // Defaults until Show replaces them: channel n uses corresponding time index n, and every
    // window is 1000.
    for (int channel = 0; channel < 10; ++channel) {
        m_times.correspondingTime[static_cast<std::size_t>(channel)] = channel;
        m_times.window[static_cast<std::size_t>(channel)] = 1000;
    }

    m_channelCB->setObjectName(QStringLiteral("ChannelCB"));
    m_channelCB->setGeometry(24, 16, 145, 21);
    SetAnchors(m_channelCB, akLeft | akTop | akRight);
    SetHint(m_channelCB, QStringLiteral("choose timing channel"), false);
    for (int n = 0; n < 10; ++n) {
        m_channelCB->addItem(QStringLiteral("Channel %1").arg(n));
    }
    m_channelCB->setCurrentIndex(0);

    m_correspondingTimeCB->setObjectName(QStringLiteral("CorrespondingTimeCB"));
    m_correspondingTimeCB->setGeometry(24, 56, 145, 21);
    SetAnchors(m_correspondingTimeCB, akLeft | akTop | akRight);
    SetHint(m_correspondingTimeCB, QStringLiteral("choose corresponding time"), false);
    // Labels count from 1 while indices count from 0, so the stored index 0 appears as
    // "Corresponding Time 1".
    for (int k = 1; k <= 10; ++k) {
        m_correspondingTimeCB->addItem(QStringLiteral("Corresponding Time %1").arg(k));
    }
    m_correspondingTimeCB->setCurrentIndex(0);

    m_timeEdit->setObjectName(QStringLiteral("TimeEdit"));
    m_timeEdit->setGeometry(200, 56, 41, 21);
    SetAnchors(m_timeEdit, akTop | akRight);
    SetHint(m_timeEdit, QStringLiteral("Time in ten-thousandths of a second"), true);
    m_timeEditUD->setObjectName(QStringLiteral("TimeEditUD"));
    m_timeEditUD->setGeometry(241, 56, 17, 21);
    SetAnchors(m_timeEditUD, akTop | akRight);
    SetHint(m_timeEditUD, QStringLiteral("Time in ten-thousandths of a second"), true);
    m_timeEditUD->SetAssociate(m_timeEdit);
    // Limits the window to 10 to 32000 and starts it at the default 1000 used in m_times.
    m_timeEditUD->SetRange(10, 32000);
    m_timeEditUD->SetPosition(1000);

    m_ok->setObjectName(QStringLiteral("Ok"));
    m_ok->setGeometry(189, 114, 75, 25);
    m_ok->setText(QStringLiteral("Ok"));
    SetAnchors(m_ok, akRight | akBottom);
    SetHint(m_ok, QStringLiteral("Apply changes"), false);
    m_cancel->setObjectName(QStringLiteral("Cancel"));
    m_cancel->setGeometry(93, 114, 75, 25);
    m_cancel->setText(QStringLiteral("Cancel"));
    SetAnchors(m_cancel, akRight | akBottom);
    SetHint(m_cancel, QStringLiteral("Abort"), false);

    setTabOrder(m_correspondingTimeCB, m_channelCB);
    setTabOrder(m_channelCB, m_timeEdit);
    setTabOrder(m_timeEdit, m_ok);
    setTabOrder(m_ok, m_cancel);
    setTabOrder(m_cancel, m_timeEditUD);

    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Only the user's choices run the handlers; a selection made by the program does not.
    connect(m_channelCB, &QComboBox::activated, this, [this] { ChannelCBChange(); });
    connect(m_correspondingTimeCB, &QComboBox::activated, this,
            [this] { CorrespondingTimeCBChange(); });
    // textChanged fires for any change to the text; TimeEditChange stores it only while the dialog
    // is visible.
    connect(m_timeEdit, &QLineEdit::textChanged, this, [this] { TimeEditChange(); });
    new ShortCutFilter(this, [this](int key) { return FormShortCut(key); });
    // Centred on the primary screen; with no screen the dialog keeps Qt's placement.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
}

TTimeSetup::~TTimeSetup() = default;

void TTimeSetup::FormCreate(QObject* sender, const QString& languageFile) {
    // The layout is adapted only at the dialog's own creation, not when a language switch passes
    // another sender.
    if (sender == this) {
        AdaptWindow(this);
    }
    setFont(QFont());
    LoadWindowLanguage(languageFile,
                       [this](const QString& file) { return LoadLanguageTimeSetup(this, file); });
    // Runs after the texts are loaded, since the translated item texts set the width the lists
    // need.
    FitTexts();
}

void TTimeSetup::FitTexts() {
    // Starts from the first layout, so a later, shorter language can shrink the window back.
    RestoreFirstLayout(this);
    const int needed =
        std::max(ListWidthNeeded(m_channelCB), ListWidthNeeded(m_correspondingTimeCB));
    // Grows by the shortfall only. Example: if the widest item needs 190 and the list is 145 wide,
    // the window grows by 45; if it needs less, it does not grow.
    GrowWindow(this, std::max(0, needed - m_channelCB->width()), 0);
}

bool TTimeSetup::FormShortCut(int key) {
    return EndDialogByKey(*this, key);
}

void TTimeSetup::Show(const ChannelTimes& times) {
    // Replaces the whole working copy, including channels not selected at the moment.
    m_times = times;
    // Brings the lists and the edit in line with the new values for the channel already selected.
    ChannelCBChange();
}

void TTimeSetup::ChannelCBChange() {
    const int channel = m_channelCB->currentIndex();
    if (channel >= 0 && channel < 10) {
        // A selection set by the program does not emit activated, so the handler is called
        // directly below.
        m_correspondingTimeCB->setCurrentIndex(
            m_times.correspondingTime[static_cast<std::size_t>(channel)]);
    }
    CorrespondingTimeCBChange();
}

void TTimeSetup::CorrespondingTimeCBChange() {
    const int k = m_correspondingTimeCB->currentIndex();
    if (k < 0 || k >= 10) {
        return;
    }
    // Shows the window of corresponding time k; the window belongs to k, not to the channel.
    m_timeEditUD->SetPosition(m_times.window[static_cast<std::size_t>(k)]);
    const int channel = m_channelCB->currentIndex();
    if (channel >= 0 && channel < 10) {
        // The current channel now uses k. When called from ChannelCBChange this writes back the
        // value just read.
        m_times.correspondingTime[static_cast<std::size_t>(channel)] = k;
    }
}

void TTimeSetup::TimeEditChange() {
    const int k = m_correspondingTimeCB->currentIndex();
    // The isVisible test keeps text changes made while the dialog is hidden, as in Show, from
    // being written into the windows.
    if (isVisible() && k >= 0 && k < 10) {
        // Every channel assigned to k shares this window value.
        m_times.window[static_cast<std::size_t>(k)] = m_timeEditUD->Position();
    }
}

}  // namespace harvel

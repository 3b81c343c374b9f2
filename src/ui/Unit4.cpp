/*
 * Builds the column setup dialog: ten channel labels, each with a drop-down of sheet columns, and
 * a group of UDP options in which each of the port and bib fields is a line edit paired with an
 * UpDown. The constructor sets the design geometry and tags every widget with anchors and a hint,
 * so AdaptWindow, FitTexts and the language loader treat them as components, then wires the
 * signals. FormCreate has to follow construction: it loads texts, refills the lists with the
 * translated word and refits the layout. Column choices are read back through ChosenColumns, while
 * each UDP change is emitted at once as sendingChanged, except while ShowSending loads stored
 * values.
 */
#include "ui/Unit4.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

#include "tools/AdaptForm.h"
#include "ui/LanguageLoading.h"
#include "ui/LoadLanguageCodeTableSetup.h"
#include "widgets/Components.h"
#include "widgets/ShortCutFilter.h"
#include "widgets/UpDown.h"

namespace harvel {
namespace {

// Each hint is given to a label and to its field alike, so hovering either one shows the same
// text.
const QString kColumnHint = QStringLiteral("Choose a column for this channel");
const QString kPortHint = QStringLiteral("Please enter Port for UDP Communication");
const QString kColHint = QStringLiteral("Please enter Column for the bibs");

}  // namespace

// Every child is created with the dialog or the group box as parent, so Qt deletes them with the
// dialog; the UDP widgets sit inside the group box, so their geometry is relative to the box.
TTableSetup::TTableSetup(QWidget* parent)
    : QDialog(parent),
      m_label2(new QLabel(this)),
      m_sendValuesGB(new QGroupBox(this)),
      m_sendValuesCB(new QCheckBox(m_sendValuesGB)),
      m_udpPortL(new QLabel(m_sendValuesGB)),
      m_udpPortE(new QLineEdit(m_sendValuesGB)),
      m_udpPortUD(new UpDown(m_sendValuesGB)),
      m_colL(new QLabel(m_sendValuesGB)),
      m_colE(new QLineEdit(m_sendValuesGB)),
      m_colUD(new UpDown(m_sendValuesGB)),
      m_ok(new QPushButton(this)),
      m_cancel(new QPushButton(this)) {
    setObjectName(QStringLiteral("TableSetup"));
    setWindowTitle(QStringLiteral("Table Setup"));
    SetHint(this,
            QStringLiteral("Please choose in which column  the timing channels should be written"),
            false);
    // The design size; FitTexts later changes it through GrowWindow, which again fixes the size
    // instead of letting the user resize.
    setFixedSize(281, 517);
    MessageTexts = {QStringLiteral("Column"), QString()};

    m_label2->setObjectName(QStringLiteral("Label2"));
    m_label2->setGeometry(48, 8, 158, 13);
    m_label2->setText(QStringLiteral("Setup Columns for each channel:"));
    SetAnchors(m_label2, akLeft | akTop);
    SetHint(m_label2, QString(), false);
    // Channel n's label sits at y = 40 + 32n and its list 8 pixels higher; for channel 3 that is
    // 40 + 96 = 136 for the label and 128 for the list.
    for (int n = 0; n < 10; ++n) {
        auto* label = new QLabel(this);
        label->setObjectName(QStringLiteral("Channel%1L").arg(n));
        label->setGeometry(16, 40 + 32 * n, 52, 13);
        label->setText(QStringLiteral("Channel %1:").arg(n));
        SetAnchors(label, akLeft | akTop);
        SetHint(label, kColumnHint, true);
        m_channelL[static_cast<std::size_t>(n)] = label;
        auto* list = new QComboBox(this);
        list->setObjectName(QStringLiteral("C%1CB").arg(n));
        list->setGeometry(n == 6 ? 74 : 72, 32 + 32 * n, 185, 21);
        // Anchored on both sides, so GrowWindow widens the lists with the window instead of moving
        // them.
        SetAnchors(list, akLeft | akTop | akRight);
        SetHint(list, kColumnHint, true);
        m_columnCB[static_cast<std::size_t>(n)] = list;
    }

    m_sendValuesGB->setObjectName(QStringLiteral("SendValuesGB"));
    m_sendValuesGB->setGeometry(16, 355, 241, 110);
    m_sendValuesGB->setTitle(QStringLiteral("Send Values"));
    // Anchored left and top only, so the group neither moves nor stretches when the window grows.
    SetAnchors(m_sendValuesGB, akLeft | akTop);
    SetHint(m_sendValuesGB, QStringLiteral("Send values via UDP"), true);
    m_sendValuesCB->setObjectName(QStringLiteral("SendValuesCB"));
    m_sendValuesCB->setGeometry(16, 24, 222, 17);
    m_sendValuesCB->setText(QStringLiteral("Send Values via UDP"));
    SetAnchors(m_sendValuesCB, akLeft | akTop);
    SetHint(m_sendValuesCB, QStringLiteral("if checked the times are sent via UDP in Rix format"),
            true);
    m_udpPortL->setObjectName(QStringLiteral("UDPPortL"));
    m_udpPortL->setGeometry(114, 47, 24, 13);
    m_udpPortL->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_udpPortL->setText(QStringLiteral("Port:"));
    SetAnchors(m_udpPortL, akLeft | akTop);
    SetHint(m_udpPortL, kPortHint, true);
    m_udpPortE->setObjectName(QStringLiteral("UDPPortE"));
    m_udpPortE->setGeometry(144, 47, 57, 21);
    SetAnchors(m_udpPortE, akLeft | akTop);
    SetHint(m_udpPortE, kPortHint, true);
    m_udpPortUD->setObjectName(QStringLiteral("UDPPortUD"));
    m_udpPortUD->setGeometry(201, 47, 15, 21);
    SetAnchors(m_udpPortUD, akLeft | akTop);
    SetHint(m_udpPortUD, kPortHint, true);
    // The UpDown drives the line edit's text; port 1 is only the starting value until ShowSending
    // sets the stored one.
    m_udpPortUD->SetAssociate(m_udpPortE);
    m_udpPortUD->SetRange(1, 32767);
    m_udpPortUD->SetPosition(1);
    m_colL->setObjectName(QStringLiteral("ColL"));
    m_colL->setGeometry(65, 74, 73, 13);
    m_colL->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_colL->setText(QStringLiteral("Column for bib:"));
    SetAnchors(m_colL, akLeft | akTop);
    SetHint(m_colL, kColHint, true);
    m_colE->setObjectName(QStringLiteral("ColE"));
    m_colE->setGeometry(144, 74, 57, 21);
    SetAnchors(m_colE, akLeft | akTop);
    SetHint(m_colE, kColHint, true);
    m_colUD->setObjectName(QStringLiteral("ColUD"));
    m_colUD->setGeometry(201, 74, 15, 21);
    SetAnchors(m_colUD, akLeft | akTop);
    SetHint(m_colUD, kColHint, true);
    m_colUD->SetAssociate(m_colE);
    // The bib column is held to 1..255, a different range from the 26 columns of the channel
    // lists.
    m_colUD->SetRange(1, 255);
    m_colUD->SetPosition(1);

    m_ok->setObjectName(QStringLiteral("Ok"));
    m_ok->setGeometry(182, 484, 75, 25);
    m_ok->setText(QStringLiteral("Ok"));
    // OK follows the right edge when the window widens, while Cancel stays at the left.
    SetAnchors(m_ok, akRight | akBottom);
    SetHint(m_ok, QStringLiteral("Apply Changes"), true);
    m_cancel->setObjectName(QStringLiteral("Cancel"));
    m_cancel->setGeometry(3, 484, 75, 25);
    m_cancel->setText(QStringLiteral("Cancel"));
    SetAnchors(m_cancel, akLeft | akBottom);
    SetHint(m_cancel, QStringLiteral("Abort"), true);
    // Each setTabOrder call puts `next` right after `previous`, so the loop builds one chain: the
    // ten lists in channel order, then OK, Cancel and the UDP controls.
    QWidget* previous = m_columnCB[0];
    for (QWidget* next :
         {static_cast<QWidget*>(m_columnCB[1]), static_cast<QWidget*>(m_columnCB[2]),
          static_cast<QWidget*>(m_columnCB[3]), static_cast<QWidget*>(m_columnCB[4]),
          static_cast<QWidget*>(m_columnCB[5]), static_cast<QWidget*>(m_columnCB[6]),
          static_cast<QWidget*>(m_columnCB[7]), static_cast<QWidget*>(m_columnCB[8]),
          static_cast<QWidget*>(m_columnCB[9]), static_cast<QWidget*>(m_ok),
          static_cast<QWidget*>(m_cancel), static_cast<QWidget*>(m_sendValuesCB),
          static_cast<QWidget*>(m_udpPortE), static_cast<QWidget*>(m_colE)}) {
        setTabOrder(previous, next);
        previous = next;
    }

    // OK and Cancel only end the dialog; the column choices stay in the lists for ChosenColumns to
    // read.
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // QCheckBox::clicked fires only on the user's clicks, not on setChecked, so ShowSending does
    // not reach this handler; textChanged fires on any text change, which is why the edit handlers
    // check m_showing.
    connect(m_sendValuesCB, &QCheckBox::clicked, this, [this] { SendValuesCBClick(); });
    connect(m_udpPortE, &QLineEdit::textChanged, this, [this] { UDPPortEChange(); });
    connect(m_colE, &QLineEdit::textChanged, this, [this] { ColEChange(); });
    new ShortCutFilter(this, [this](int key) { return FormShortCut(key); });
    // Centres the dialog on the primary screen; without a screen it keeps its position.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
}

TTableSetup::~TTableSetup() = default;

void TTableSetup::FormCreate(QObject* sender, const QString& languageFile) {
    // Only the creation call adapts the layout; a language change starts from the first layout
    // again inside FitTexts.
    if (sender == this) {
        AdaptWindow(this);
    }
    // Resets the list word to English before each load, so every language starts from the same
    // text.
    MessageTexts[0] = QStringLiteral("Column");
    setFont(QFont());
    LoadWindowLanguage(languageFile, [this](const QString& file) {
        return LoadLanguageTableSetup(this, MessageTexts, file);
    });
    // Order matters: the lists are built from MessageTexts[0], so they are filled only after the
    // language is loaded, and FitTexts comes last because it measures the new texts.
    EnableUdpFields();
    FillColumnLists();
    FitTexts();
}

// RestoreFirstLayout makes each call start from the layout first seen, so repeated language
// changes do not add shift upon shift.
void TTableSetup::FitTexts() {
    RestoreFirstLayout(this);
    int labelsRight = 0;
    for (QLabel* label : findChildren<QLabel*>()) {
        FitLabel(label);
    }
    for (const QLabel* label : m_channelL) {
        labelsRight = std::max(labelsRight, label->geometry().right() + 1);
    }
    // The lists start 4 pixels right of the widest channel label. For example, with labels ending
    // at 90 and the lists at 72, the shift is 90 + 4 - 72 = 22: each list moves right 22 and
    // narrows by 22, so its right edge stays.
    const int shift = std::max(0, labelsRight + 4 - m_columnCB[0]->x());
    int needed = 0;
    for (QComboBox* list : m_columnCB) {
        list->setGeometry(list->x() + shift, list->y(), list->width() - shift, list->height());
        needed = std::max(needed, ListWidthNeeded(list));
    }
    // The width the first list had before the shift is its width now plus the shift. For example,
    // width 185 after a shift of 22 is now 163; if 200 is needed, wider = 200 - 185 = 15, the
    // window grows by 37, and the right-anchored lists gain 37, which makes them 200 wide.
    const int wider = std::max(0, needed - (m_columnCB[0]->width() + shift));
    GrowWindow(this, shift + wider, 0);
}

void TTableSetup::FillColumnLists() {
    // Clearing first keeps a language change from adding a second set of items, and it discards
    // each list's current selection.
    for (QComboBox* list : m_columnCB) {
        list->clear();
    }
    // Items go in column by column across all lists, so in every list index i-1 reads the word
    // plus i; with "Column", index 2 reads "Column 3".
    for (int i = 1; i <= kColumns; ++i) {
        for (QComboBox* list : m_columnCB) {
            list->addItem(MessageTexts[0] + u' ' + QString::number(i));
        }
    }
}

bool TTableSetup::FormShortCut(int key) {
    return EndDialogByKey(*this, key);
}

// The UDP options take effect without OK: a click both updates the fields and emits the full
// settings.
void TTableSetup::SendValuesCBClick() {
    EnableUdpFields();
    emit sendingChanged(Sending());
}

void TTableSetup::EnableUdpFields() {
    for (QWidget* control : {static_cast<QWidget*>(m_udpPortL), static_cast<QWidget*>(m_udpPortE),
                             static_cast<QWidget*>(m_udpPortUD), static_cast<QWidget*>(m_colL),
                             static_cast<QWidget*>(m_colE), static_cast<QWidget*>(m_colUD)}) {
        control->setEnabled(m_sendValuesCB->isChecked());
    }
}

void TTableSetup::UDPPortEChange() {
    // Skipped while ShowSending fills the fields, so loading stored values is not reported as the
    // user's change; otherwise each edit emits.
    if (!m_showing) {
        emit sendingChanged(Sending());
    }
}

void TTableSetup::ColEChange() {
    if (!m_showing) {
        emit sendingChanged(Sending());
    }
}

void TTableSetup::ShowSending(const UdpSendSettings& sending) {
    // The values as stored: setting them is no change of the user's.
    m_showing = true;
    // The flag covers both SetPosition calls, because they may change the linked edits' text.
    m_udpPortUD->SetPosition(sending.port);
    m_sendValuesCB->setChecked(sending.send);
    m_colUD->SetPosition(sending.bibColumn);
    m_showing = false;
    // Needed here because setChecked does not go through SendValuesCBClick.
    EnableUdpFields();
}

bool TTableSetup::SendValues() const {
    return m_sendValuesCB->isChecked();
}

int TTableSetup::UdpPort() const {
    return m_udpPortUD->Position();
}

int TTableSetup::BibColumn() const {
    return m_colUD->Position();
}

UdpSendSettings TTableSetup::Sending() const {
    // The braces follow the member order of UdpSendSettings; since the bib column and the port are
    // both ints, a reordering on either side would swap them silently.
    return {SendValues(), BibColumn(), UdpPort()};
}

void TTableSetup::ShowColumns(const std::array<int, 10>& columns) {
    for (std::size_t n = 0; n < columns.size(); ++n) {
        // Index is column minus one, matching FillColumnLists; a column of 0 or above kColumns
        // gives an index outside the list.
        m_columnCB[n]->setCurrentIndex(columns[n] - 1);
    }
}

// Takes the stored columns by value as the fallback: a list without a selection (index -1) keeps
// its passed-in column, so a passed 5 stays 5, and index 2 gives 3.
std::array<int, 10> TTableSetup::ChosenColumns(std::array<int, 10> columns) const {
    for (std::size_t n = 0; n < columns.size(); ++n) {
        const int index = m_columnCB[n]->currentIndex();
        if (index >= 0) {
            columns[n] = index + 1;
        }
    }
    return columns;
}

}  // namespace harvel

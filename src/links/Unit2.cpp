/*
 * A fixed-size dialog where the user picks an interface and a baud rate. The first entry of the
 * interface list is the USB entry and the rest are serial port names; the baud list is enabled
 * only while a serial entry is chosen. The caller fills the list with FillPortList and calls
 * FormCreate for settings and language. It then reads SelectedBaud or presets a rate with
 * SelectBaud. OK accepts, Cancel rejects, and FormShortCut hands keys to EndDialogByKey.
 */
#include "links/Unit2.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>

#include "platform/Components.h"
#include "platform/ShortCutFilter.h"
#include "settings/LanguageLoading.h"
#include "settings/LoadLanguageCodeInterface.h"
#include "settings/RegTools.h"
#include "tools/AdaptForm.h"

namespace harvel {

TInterface::TInterface(QWidget* parent)
    : QDialog(parent),
      m_comPortCB(new QComboBox(this)),
      m_baudCB(new QComboBox(this)),
      m_ok(new QPushButton(this)),
      m_cancel(new QPushButton(this)) {
    setObjectName(QStringLiteral("Interface"));
    setWindowTitle(QStringLiteral("Interface Settings"));
    setToolTip(QStringLiteral("Interface to timing device"));
    setFixedSize(240, 153);

    m_comPortCB->setObjectName(QStringLiteral("ComPortCB"));
    m_comPortCB->setGeometry(40, 32, 145, 21);
    m_comPortCB->setToolTip(QStringLiteral("choose Interface"));
    m_baudCB->setObjectName(QStringLiteral("BaudCB"));
    m_baudCB->setGeometry(40, 64, 145, 21);
    m_baudCB->setToolTip(QStringLiteral("choose Baud rate"));
    for (const int rate : kBaudRates) {
        m_baudCB->addItem(QString::number(rate));
    }
    // Index 3 stays the preselected rate until SelectBaud chooses another.
    m_baudCB->setCurrentIndex(3);
    SetAnchors(m_comPortCB, akLeft | akTop);
    SetAnchors(m_baudCB, akLeft | akTop);
    SetAnchors(m_ok, akRight | akBottom);
    SetAnchors(m_cancel, akRight | akBottom);
    m_ok->setObjectName(QStringLiteral("OK"));
    m_ok->setGeometry(162, 123, 75, 25);
    m_ok->setText(QStringLiteral("OK"));
    m_ok->setToolTip(QStringLiteral("Apply changes"));
    m_cancel->setObjectName(QStringLiteral("Cancel"));
    m_cancel->setGeometry(77, 124, 75, 25);
    m_cancel->setText(QStringLiteral("Cancel"));
    m_cancel->setToolTip(QStringLiteral("Abort"));
    setTabOrder(m_comPortCB, m_baudCB);
    setTabOrder(m_baudCB, m_ok);
    setTabOrder(m_ok, m_cancel);

    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_comPortCB, &QComboBox::currentIndexChanged, this, [this] { ComPortCBChange(); });
    new ShortCutFilter(this, [this](int key) { return FormShortCut(key); });
    // Centred on the primary screen's free area; when there is no screen, the position is left as
    // it is.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
}

TInterface::~TInterface() = default;

// m_reg is made here and not in the constructor, so it is null until FormCreate runs. AdaptWindow
// runs only when the dialog itself is the sender. The final ComPortCBChange brings the baud list's
// enabled state in line with the current choice.
void TInterface::FormCreate(QObject* sender) {
    m_reg = std::make_unique<TRegTools>();
    if (sender == this) {
        AdaptWindow(this);
    }
    // Uses its parent's font.
    setFont(QFont());
    LoadWindowLanguage(*m_reg,
                       [this](const QString& file) { return LoadLanguageInterface(this, file); });
    ComPortCBChange();
}

// Index 0 is the USB entry and -1 means nothing is chosen; in both cases the baud list is
// disabled.
void TInterface::ComPortCBChange() {
    m_baudCB->setEnabled(m_comPortCB->currentIndex() > 0);
}

bool TInterface::FormShortCut(int key) {
    return EndDialogByKey(*this, key);
}

// The serial names are sorted behind the USB entry. Signals are blocked, so clearing and refilling
// do not run ComPortCBChange. Index -1 leaves nothing chosen and keeps the baud list's enabled
// state as it was.
void TInterface::FillPortList(const QString& usbEntry, QStringList serialPorts) {
    serialPorts.sort();
    const QSignalBlocker block(m_comPortCB);
    m_comPortCB->clear();
    m_comPortCB->addItem(usbEntry);
    m_comPortCB->addItems(serialPorts);
    m_comPortCB->setCurrentIndex(-1);
}

// Returns 0 when no rate is chosen or the index is outside the first nine entries.
int TInterface::SelectedBaud() const {
    const int index = m_baudCB->currentIndex();
    return index >= 0 && index < 9 ? kBaudRates[index] : 0;
}

// Returns false and leaves the selection unchanged when the rate is not among the first nine
// entries.
bool TInterface::SelectBaud(int rate) {
    for (int i = 0; i < 9; ++i) {
        if (kBaudRates[i] == rate) {
            m_baudCB->setCurrentIndex(i);
            return true;
        }
    }
    return false;
}

}  // namespace harvel

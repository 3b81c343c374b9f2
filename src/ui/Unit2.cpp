/*
 * A modal dialog for choosing the timing device's link. It has a port list and a baud list. The
 * port list's entry 0 is USB, and each other entry carries its COM number as item data; the baud
 * list holds the nine fixed rates, with positions matching kBaudRates. The main window fills the
 * list with FillPortList and calls Preselect before showing the dialog, then reads Choice after
 * OK. The baud list is enabled only while a serial port is selected. FormCreate runs again on a
 * language change to reload the texts and reapply that state.
 */
#include "ui/Unit2.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include "platform/PortNames.h"
#include "tools/AdaptForm.h"
#include "translation/Tr.h"
#include "ui/LanguageLoading.h"
#include "ui/LoadLanguageCodeInterface.h"
#include "widgets/Components.h"
#include "widgets/ShortCutFilter.h"

namespace harvel {

TInterface::TInterface(QWidget* parent)
    : QDialog(parent),
      m_comPortCB(new QComboBox(this)),
      m_baudCB(new QComboBox(this)),
      m_portLabel(new QLabel(QStringLiteral("Port"), this)),
      m_baudLabel(new QLabel(QStringLiteral("Baud rate"), this)),
      m_ok(new QPushButton(this)),
      m_cancel(new QPushButton(this)) {
    setObjectName(QStringLiteral("Interface"));
    setWindowTitle(QStringLiteral("Interface Settings"));
    setToolTip(QStringLiteral("Interface to timing device"));
    // Wide enough for a port with its device ("COM33 – /dev/ttyUSB0").
    setFixedSize(340, 153);

    m_portLabel->setObjectName(QStringLiteral("PortLabel"));
    m_portLabel->setGeometry(12, 32, 80, 21);
    m_portLabel->setBuddy(m_comPortCB);
    m_baudLabel->setObjectName(QStringLiteral("BaudLabel"));
    m_baudLabel->setGeometry(12, 64, 80, 21);
    m_baudLabel->setBuddy(m_baudCB);
    m_comPortCB->setObjectName(QStringLiteral("ComPortCB"));
    m_comPortCB->setGeometry(96, 32, 230, 21);
    m_comPortCB->setToolTip(QStringLiteral("choose Interface"));
    m_baudCB->setObjectName(QStringLiteral("BaudCB"));
    m_baudCB->setGeometry(96, 64, 145, 21);
    m_baudCB->setToolTip(QStringLiteral("choose Baud rate"));
    // Item i is kBaudRates[i]; SelectedBaud and SelectBaud rely on that position match.
    for (const int rate : kBaudRates) {
        m_baudCB->addItem(QString::number(rate));
    }
    // Index 3 is 9600 in kBaudRates.
    m_baudCB->setCurrentIndex(3);
    SetAnchors(m_comPortCB, akLeft | akTop);
    SetAnchors(m_baudCB, akLeft | akTop);
    SetAnchors(m_portLabel, akLeft | akTop);
    SetAnchors(m_baudLabel, akLeft | akTop);
    SetAnchors(m_ok, akRight | akBottom);
    SetAnchors(m_cancel, akRight | akBottom);
    m_ok->setObjectName(QStringLiteral("OK"));
    m_ok->setGeometry(262, 123, 75, 25);
    m_ok->setText(QStringLiteral("OK"));
    m_ok->setToolTip(QStringLiteral("Apply changes"));
    m_cancel->setObjectName(QStringLiteral("Cancel"));
    m_cancel->setGeometry(177, 124, 75, 25);
    m_cancel->setText(QStringLiteral("Cancel"));
    m_cancel->setToolTip(QStringLiteral("Abort"));
    setTabOrder(m_comPortCB, m_baudCB);
    setTabOrder(m_baudCB, m_ok);
    setTabOrder(m_ok, m_cancel);

    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // currentIndexChanged also fires on selections the program makes, so Preselect's
    // setCurrentIndex updates the baud state as well.
    connect(m_comPortCB, &QComboBox::currentIndexChanged, this, [this] { ComPortCBChange(); });
    new ShortCutFilter(this, [this](int key) { return FormShortCut(key); });
    // Centred on the primary screen; with no screen the dialog keeps Qt's placement.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
}

TInterface::~TInterface() = default;

void TInterface::FormCreate(QObject* sender, const QString& languageFile) {
    // Only the dialog's own creation passes itself as sender; a language switch passes the menu
    // action, so the layout is adapted once.
    if (sender == this) {
        AdaptWindow(this);
    }
    // Uses its parent's font.
    setFont(QFont());
    LoadWindowLanguage(languageFile,
                       [this](const QString& file) { return LoadLanguageInterface(this, file); });
    // Not among the language file's entries of this window: an added text.
    m_baudLabel->setText(Tr("Baud rate"));
    // Reapplies the baud list's enabled state after the texts are reloaded.
    ComPortCBChange();
}

void TInterface::ComPortCBChange() {
    // Index 0 (USB) and -1 (nothing selected) both disable the baud list.
    m_baudCB->setEnabled(m_comPortCB->currentIndex() > 0);
}

bool TInterface::FormShortCut(int key) {
    return EndDialogByKey(*this, key);
}

void TInterface::FillPortList(const QString& usbEntry, QStringList serialPorts,
                              const std::function<QString(int)>& describe) {
    // Sorted as text, so "COM10" comes before "COM2".
    serialPorts.sort();
    // Blocks currentIndexChanged while the list is rebuilt, so the baud state is not touched until
    // Preselect or a user choice.
    const QSignalBlocker block(m_comPortCB);
    m_comPortCB->clear();
    m_comPortCB->addItem(usbEntry, 0);
    for (const QString& name : serialPorts) {
        const int number = PortNames::ComNumberOf(name);
        const QString device = describe ? describe(number) : QString();
        m_comPortCB->addItem(device.isEmpty() ? name : name + QStringLiteral(" – ") + device,
                             number);
    }
    // Nothing is selected until Preselect or SelectPort picks an entry.
    m_comPortCB->setCurrentIndex(-1);
}

int TInterface::IndexOfPort(int comNumber) const {
    // A number of 0 or less gives -1 without searching, so the USB entry's data 0 is never found
    // here.
    return comNumber > 0 ? m_comPortCB->findData(comNumber) : -1;
}

int TInterface::PortAt(int index) const {
    // The USB entry (0) and nothing selected (negative index) both give 0.
    return index > 0 ? m_comPortCB->itemData(index).toInt() : 0;
}

bool TInterface::SelectPort(int comNumber) {
    // Example: SelectPort(7) on a list without COM7 sets index -1, which clears the selection and
    // returns false.
    const int index = comNumber == 0 ? 0 : IndexOfPort(comNumber);
    m_comPortCB->setCurrentIndex(index);
    return index >= 0;
}

void TInterface::Preselect(int port, int baud) {
    m_comPortCB->setCurrentIndex(port == 0 ? 0 : IndexOfPort(port));
    // Called directly because the signal does not fire when the index is already the wanted one.
    ComPortCBChange();
    // An unknown rate leaves the baud selection as it was.
    SelectBaud(baud);
}

InterfaceChoice TInterface::Choice() const {
    const int index = m_comPortCB->currentIndex();
    // Example: index -1 gives port -1 (none), index 0 gives 0 (USB), and an entry holding COM5
    // gives 5.
    return {index <= 0 ? index : PortAt(index), SelectedBaud()};
}

int TInterface::SelectedBaud() const {
    const int index = m_baudCB->currentIndex();
    // 9 is the length of kBaudRates.
    return index >= 0 && index < 9 ? kBaudRates[index] : 0;
}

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

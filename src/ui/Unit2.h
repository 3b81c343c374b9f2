#pragma once

#include <QDialog>
#include <QStringList>
#include <functional>
#include <memory>

class QComboBox;
class QLabel;
class QPushButton;

namespace harvel {

// What the interface dialog hands back on OK: the port as stored (0 USB, n > 0 COMn, -1
// none) and the baud rate (0: none selected).
struct InterfaceChoice {
    int port = -1;
    int baud = 0;
};

// The interface dialog: the port list (the USB entry first, then the serial ports) and
// the baud list. The port list's selection is the interface choice of the whole program.
class TInterface : public QDialog {
    Q_OBJECT

public:
    static constexpr int kBaudRates[9] = {1200,  2400,  4800,  9600,  19200,
                                          28800, 38400, 57600, 115200};

    explicit TInterface(QWidget* parent = nullptr);
    ~TInterface() override;

    // `languageFile`: the stored language file ("" for none).
    void FormCreate(QObject* sender, const QString& languageFile);
    void ComPortCBChange();
    // Escape closes with Cancel, Enter with OK, whatever has the focus; true when handled.
    bool FormShortCut(int key);

    // The USB entry followed by the serial port names sorted as texts, each shown with
    // the device it leads to ("COM33 – /dev/ttyUSB0") when `describe` gives one.
    void FillPortList(const QString& usbEntry, QStringList serialPorts,
                      const std::function<QString(int)>& describe = {});
    // The list entry of COMn, -1 when the list lacks it; the COM number of an entry (0 for
    // the USB entry and for none).
    [[nodiscard]] int IndexOfPort(int comNumber) const;
    [[nodiscard]] int PortAt(int index) const;
    // Selects the entry of COMn (0: the USB entry); false, and no entry selected, when the
    // list lacks it.
    bool SelectPort(int comNumber);

    [[nodiscard]] QComboBox* ComPortCB() const { return m_comPortCB; }
    [[nodiscard]] QComboBox* BaudCB() const { return m_baudCB; }
    // The rate of the selected baud entry (by its position); 0 when none is selected.
    [[nodiscard]] int SelectedBaud() const;
    // Selects the entry of `rate`; false (selection unchanged) when the list lacks it.
    bool SelectBaud(int rate);

    // Shows the link in use (`port` as stored) and its rate before the dialog opens; what
    // the user chose, when it ends with OK.
    void Preselect(int port, int baud);
    [[nodiscard]] InterfaceChoice Choice() const;

private:
    QComboBox* m_comPortCB;
    QComboBox* m_baudCB;
    QLabel* m_portLabel;
    QLabel* m_baudLabel;
    QPushButton* m_ok;
    QPushButton* m_cancel;
};

}  // namespace harvel

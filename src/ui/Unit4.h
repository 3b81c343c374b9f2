#pragma once

#include <QDialog>
#include <QString>
#include <array>
#include <memory>

#include "udp/UdpSender.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace harvel {

class UpDown;

// The column setup dialog: each channel's column of the pairing sheet (handed back to the
// main window only on OK) and the UDP options (stored the moment they change).
class TTableSetup : public QDialog {
    Q_OBJECT

public:
    static constexpr int kColumns = 26;

    explicit TTableSetup(QWidget* parent = nullptr);
    ~TTableSetup() override;

    // Set-up at creation (sender: the dialog itself, which also adapts the layout) and
    // after a language change (any other sender).
    // `languageFile`: the stored language file ("" for none).
    void FormCreate(QObject* sender, const QString& languageFile);
    // Escape ends with Cancel, Enter with OK, wherever the focus is; true when handled.
    bool FormShortCut(int key);

    void SendValuesCBClick();
    void UDPPortEChange();
    void ColEChange();

    // Slot 0: the word of the column lists; slot 1: kept from the language file, unused.
    std::array<QString, 2> MessageTexts;

    [[nodiscard]] QComboBox* ColumnCB(int channel) const {
        return m_columnCB[static_cast<std::size_t>(channel)];
    }
    [[nodiscard]] QCheckBox* SendValuesCB() const { return m_sendValuesCB; }
    [[nodiscard]] UpDown* UDPPortUD() const { return m_udpPortUD; }
    [[nodiscard]] UpDown* ColUD() const { return m_colUD; }
    [[nodiscard]] QLineEdit* UDPPortE() const { return m_udpPortE; }
    [[nodiscard]] QLineEdit* ColE() const { return m_colE; }

    // What the UDP output reads at the moment of sending.
    [[nodiscard]] bool SendValues() const;
    [[nodiscard]] int UdpPort() const;
    // What the dialog says of sending times, as a value.
    [[nodiscard]] UdpSendSettings Sending() const;
    // The values as stored, shown; each change of the user's is said at once, whatever
    // ends the dialog.
    void ShowSending(const UdpSendSettings& sending);
    [[nodiscard]] int BibColumn() const;

    // Each channel's column shown before the dialog opens (one outside the lists selects
    // nothing), and what the user chose when it ends with OK: a channel without a choice
    // keeps its column, so none ever becomes column 0.
    void ShowColumns(const std::array<int, 10>& columns);
    [[nodiscard]] std::array<int, 10> ChosenColumns(std::array<int, 10> columns) const;

private:
    void FillColumnLists();
    // The port and bib column fields are usable only while sending is ticked.
    void EnableUdpFields();
    // Moves the lists clear of their labels and widens them when their texts need it.
    void FitTexts();

    std::array<QLabel*, 10> m_channelL{};
    std::array<QComboBox*, 10> m_columnCB{};
    QLabel* m_label2;
    QGroupBox* m_sendValuesGB;
    QCheckBox* m_sendValuesCB;
    QLabel* m_udpPortL;
    QLineEdit* m_udpPortE;
    UpDown* m_udpPortUD;
    QLabel* m_colL;
    QLineEdit* m_colE;
    UpDown* m_colUD;
    QPushButton* m_ok;
    QPushButton* m_cancel;
    bool m_showing = false;

signals:
    void sendingChanged(const UdpSendSettings& sending);
};

}  // namespace harvel

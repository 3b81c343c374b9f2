#pragma once

#include <QDialog>
#include <array>
#include <memory>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace harvel {

class UpDown;

// What the time and channel setup sets: the corresponding time of each channel, and the
// window of each corresponding time (ten-thousandths of a second).
struct ChannelTimes {
    std::array<int, 10> correspondingTime{};
    std::array<int, 10> window{};
};

// The time and channel setup dialog: which corresponding time each channel belongs to,
// and each corresponding time's window. It works on a copy that the main window hands in
// and takes back only when the dialog ends with OK.
class TTimeSetup : public QDialog {
    Q_OBJECT

public:
    explicit TTimeSetup(QWidget* parent = nullptr);
    ~TTimeSetup() override;

    // Set-up at creation (sender: the dialog itself, which also adapts the layout) and
    // after a language change (any other sender).
    // `languageFile`: the stored language file ("" for none).
    void FormCreate(QObject* sender, const QString& languageFile);
    // Escape ends with Cancel, Enter with OK, wherever the focus is; true when handled.
    bool FormShortCut(int key);

    void ChannelCBChange();
    void CorrespondingTimeCBChange();
    void TimeEditChange();

    // The values the dialog opens with, and what it holds now.
    void Show(const ChannelTimes& times);
    [[nodiscard]] const ChannelTimes& Chosen() const { return m_times; }

    [[nodiscard]] QComboBox* ChannelCB() const { return m_channelCB; }
    [[nodiscard]] QComboBox* CorrespondingTimeCB() const { return m_correspondingTimeCB; }
    [[nodiscard]] QLineEdit* TimeEdit() const { return m_timeEdit; }
    [[nodiscard]] UpDown* TimeEditUD() const { return m_timeEditUD; }

private:
    // Widens the lists when their texts need it; the field and buttons move along.
    void FitTexts();

    QComboBox* m_channelCB;
    QComboBox* m_correspondingTimeCB;
    QLineEdit* m_timeEdit;
    UpDown* m_timeEditUD;
    QPushButton* m_ok;
    QPushButton* m_cancel;
    ChannelTimes m_times;
};

}  // namespace harvel

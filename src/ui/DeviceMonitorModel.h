#pragma once

#include <QAbstractTableModel>

namespace harvel {

class DeviceMonitor;

// The device monitor's lines as a table: when, the line as received (control bytes and
// bytes above 126 escaped), the verdict.
class DeviceMonitorModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { kReceived, kLine, kVerdict, kColumns };

    explicit DeviceMonitorModel(const DeviceMonitor& monitor, QObject* parent = nullptr);

    // Takes the monitor's lines again when they changed; true when they did.
    bool Refresh();
    // The words of another language.
    void Retranslate();

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation,
                                      int role) const override;

private:
    const DeviceMonitor& m_monitor;
    quint64 m_generation = ~quint64{0};
    int m_rows = 0;
};

}  // namespace harvel

#pragma once

#include <QMessageBox>
#include <QPointer>
#include <vector>

#include "platform/Interaction.h"

namespace harvel {

// The interaction of the running program: Qt message boxes, file dialogs and beeps.
// Modal boxes run a nested event loop, so impulses keep arriving while one is open.
class QtInteraction final : public Interaction {
public:
    // `title`: the application's title, the caption of plain messages. (Not Qt's display
    // name, which Qt would append to every window title a second time.)
    explicit QtInteraction(QString title = QStringLiteral("Vora Harvel"))
        : m_title(std::move(title)) {}

    void Beep(BeepKind kind) override;
    MessageResult MessageBox(const QString& text, const QString& caption, MessageButtons buttons,
                             MessageIcon icon) override;
    bool ChangeOpenBox(const QString& caption, const QString& text) override;
    void ShowMessage(const QString& text) override;
    void ShowException(const QString& message) override;
    std::optional<QString> OpenFileName(QWidget* parent, const FileDialogOptions& options) override;
    std::optional<QString> SaveFileName(QWidget* parent, const FileDialogOptions& options) override;
    int ShowModal(QDialog& dialog) override;

private:
    QString m_title;
    std::vector<QPointer<QMessageBox>> m_open;  // message boxes running, oldest first
};

}  // namespace harvel

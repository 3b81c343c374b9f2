/*
 * Implements the program's interaction through Qt: message boxes, file dialogs, beeps and running
 * modal dialogs. Each box has the active window as its parent unless a caller gives one, and every
 * text is shown as plain text. MessageBox records each box it shows in m_open while that box's
 * nested event loop runs, so ChangeOpenBox can rewrite the text of a box that is still open.
 * SaveFileName turns off the file dialog's own overwrite question and asks it itself, so that the
 * caller's own file is replaced without a question.
 */
#include "widgets/QtInteraction.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <memory>

namespace harvel {
namespace {

QWidget* ActiveWindow() {
    return QApplication::activeWindow();
}

// An empty second path never matches. canonicalFilePath is empty for a file that does not exist,
// so a missing first file never matches either; paths that differ only through links or "..", but
// point to the same file, do match.
bool SameFile(const QString& a, const QString& b) {
    if (b.isEmpty()) {
        return false;
    }
    const QString canonical = QFileInfo(a).canonicalFilePath();
    return !canonical.isEmpty() && canonical == QFileInfo(b).canonicalFilePath();
}

QFileDialog* MakeFileDialog(QWidget* parent, const FileDialogOptions& options) {
    // The dialog is parented to a window so it stays on top of it; the caller owns the returned
    // dialog.
    auto* dialog = new QFileDialog(parent ? parent : ActiveWindow(), options.title, options.folder);
    dialog->setNameFilters(options.filters);
    if (!options.fileName.isEmpty()) {
        dialog->selectFile(options.fileName);
    }
    dialog->setDefaultSuffix(options.defaultSuffix);
    return dialog;
}

}  // namespace

// Every kind gives the same system beep.
void QtInteraction::Beep(BeepKind) {
    QApplication::beep();
}

MessageResult QtInteraction::MessageBox(const QString& text, const QString& caption,
                                        MessageButtons buttons, MessageIcon icon) {
    QMessageBox box(ActiveWindow());
    box.setWindowTitle(caption);
    // The box lives on this stack frame; the QPointer in m_open is cleared if Qt deletes the box
    // sooner, which ChangeOpenBox checks for.
    m_open.emplace_back(&box);
    // The guard's destructor pops the entry on every return below. A box opened inside another
    // box's event loop closes first, so the entry popped is always the newest.
    struct Closed {
        std::vector<QPointer<QMessageBox>>& open;
        ~Closed() { open.pop_back(); }
    } closed{m_open};
    // Texts come from drivers, files and the system: never read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    switch (icon) {
        case MessageIcon::None:
            box.setIcon(QMessageBox::NoIcon);
            break;
        case MessageIcon::Question:
            box.setIcon(QMessageBox::Question);
            break;
        case MessageIcon::Warning:
            box.setIcon(QMessageBox::Warning);
            break;
        case MessageIcon::Error:
            box.setIcon(QMessageBox::Critical);
            break;
        case MessageIcon::Information:
            box.setIcon(QMessageBox::Information);
            break;
    }
    // MessageButtons::Ok only breaks out of the switch, into the single-button code after it.
    switch (buttons) {
        case MessageButtons::YesNo:
        case MessageButtons::YesNoDefaultNo:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            // With YesNoDefaultNo, Enter answers No, so a question cannot be confirmed by
            // accident.
            box.setDefaultButton(buttons == MessageButtons::YesNo ? QMessageBox::Yes
                                                                  : QMessageBox::No);
            box.setEscapeButton(QMessageBox::No);
            // Escape and closing the box both count as No.
            return box.exec() == QMessageBox::Yes ? MessageResult::Yes : MessageResult::No;
        case MessageButtons::YesNoCancel:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            box.setDefaultButton(QMessageBox::Yes);
            box.setEscapeButton(QMessageBox::Cancel);
            // Cancel, Escape and closing the box all end up in the default case.
            switch (box.exec()) {
                case QMessageBox::Yes:
                    return MessageResult::Yes;
                case QMessageBox::No:
                    return MessageResult::No;
                default:
                    return MessageResult::Cancel;
            }
        case MessageButtons::Ok:
            break;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return MessageResult::Ok;
}

bool QtInteraction::ChangeOpenBox(const QString& caption, const QString& text) {
    // Searches from the newest box, so when two open boxes share a caption, the topmost one gets
    // the text.
    for (auto it = m_open.rbegin(); it != m_open.rend(); ++it) {
        if (*it && (*it)->windowTitle() == caption) {
            (*it)->setText(text);
            return true;
        }
    }
    return false;
}

void QtInteraction::ShowMessage(const QString& text) {
    QMessageBox box(ActiveWindow());
    // Plain messages are captioned with the application title given to the constructor.
    box.setWindowTitle(m_title);
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

void QtInteraction::ShowException(const QString& message) {
    QMessageBox box(ActiveWindow());
    box.setWindowTitle(m_title);
    box.setIcon(QMessageBox::Critical);
    box.setTextFormat(Qt::PlainText);
    box.setText(message);
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

std::optional<QString> QtInteraction::OpenFileName(QWidget* parent,
                                                   const FileDialogOptions& options) {
    // The unique_ptr deletes the dialog on every return; otherwise it would stay alive as a child
    // of its parent.
    std::unique_ptr<QFileDialog> dialog(MakeFileDialog(parent, options));
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    // A dialog that was accepted with nothing selected is treated as a cancel.
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog->selectedFiles().constFirst();
}

std::optional<QString> QtInteraction::SaveFileName(QWidget* parent,
                                                   const FileDialogOptions& options) {
    std::unique_ptr<QFileDialog> dialog(MakeFileDialog(parent, options));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    // Replacing the race's own file is what a save of the same table is for; any other
    // file is replaced only when the user says so (in the toolkit's words).
    dialog->setOption(QFileDialog::DontConfirmOverwrite, true);
    // The loop reopens the dialog each time the user declines to replace a file, as the toolkit's
    // own confirmation does.
    for (;;) {
        if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) {
            return std::nullopt;
        }
        const QString chosen = dialog->selectedFiles().constFirst();
        // A name that does not exist yet, or that is the caller's own file, is returned without a
        // question.
        if (!QFileInfo::exists(chosen) || SameFile(chosen, options.ownFile)) {
            return chosen;
        }
        // Taking the text from the "QFileDialog" context reuses the toolkit's own translation of
        // this question.
        const QString question =
            QCoreApplication::translate("QFileDialog",
                                        "%1 already exists.\nDo you want to replace it?")
                .arg(QFileInfo(chosen).fileName());
        // No is the default, so Enter keeps the existing file.
        if (QMessageBox::warning(dialog.get(), dialog->windowTitle(), question,
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes) {
            return chosen;
        }
    }
}

int QtInteraction::ShowModal(QDialog& dialog) {
    return dialog.exec();
}

}  // namespace harvel

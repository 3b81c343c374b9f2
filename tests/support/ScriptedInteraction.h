#pragma once

#include <QString>
#include <algorithm>
#include <deque>
#include <functional>
#include <vector>

#include "platform/Interaction.h"

namespace harvel::test {

// Records every call with its texts and answers from queues, so that a test can script
// "answer No, then Yes" and check what the user would have been shown. Installed for its
// lifetime.
class ScriptedInteraction final : public Interaction {
public:
    struct Box {
        QString text;
        QString caption;
        MessageButtons buttons;
        MessageIcon icon;
    };

    ScriptedInteraction() : m_previous(SetUi(this)) {}
    ~ScriptedInteraction() override { SetUi(m_previous); }

    void Beep(BeepKind kind) override { beeps.push_back(kind); }
    MessageResult MessageBox(const QString& text, const QString& caption, MessageButtons buttons,
                             MessageIcon icon) override {
        boxes.push_back({text, caption, buttons, icon});
        m_openCaptions.push_back(caption);
        if (onBox) {
            onBox();
        }
        m_openCaptions.pop_back();
        if (answers.empty()) {
            return NeutralAnswer(buttons);  // an unscripted question changes nothing
        }
        const MessageResult answer = answers.front();
        answers.pop_front();
        return answer;
    }
    bool ChangeOpenBox(const QString& caption, const QString& text) override {
        if (std::find(m_openCaptions.begin(), m_openCaptions.end(), caption) ==
            m_openCaptions.end()) {
            return false;
        }
        changes.push_back({text, caption, MessageButtons::Ok, MessageIcon::None});
        return true;
    }
    void ShowMessage(const QString& text) override { messages.push_back(text); }
    void ShowException(const QString& message) override { exceptions.push_back(message); }
    std::optional<QString> OpenFileName(QWidget*, const FileDialogOptions& options) override {
        openDialogs.push_back(options);
        if (onFileDialog) {
            onFileDialog();
        }
        return Next(openAnswers);
    }
    std::optional<QString> SaveFileName(QWidget*, const FileDialogOptions& options) override {
        saveDialogs.push_back(options);
        if (onFileDialog) {
            onFileDialog();
        }
        return Next(saveAnswers);
    }
    int ShowModal(QDialog& dialog) override {
        modals.push_back(&dialog);
        if (onModal) {
            return onModal(dialog);
        }
        return 0;
    }

    std::vector<BeepKind> beeps;
    std::vector<Box> boxes;
    std::vector<Box> changes;  // texts given to open boxes
    std::vector<QString> messages;
    std::vector<QString> exceptions;
    std::vector<FileDialogOptions> openDialogs;
    std::vector<FileDialogOptions> saveDialogs;
    std::vector<QDialog*> modals;

    std::deque<MessageResult> answers;
    std::deque<std::optional<QString>> openAnswers;
    std::deque<std::optional<QString>> saveAnswers;
    std::function<void()> onBox;           // runs while a box "is open"
    std::function<void()> onFileDialog;    // runs while a file dialog "is open"
    std::function<int(QDialog&)> onModal;  // plays the user in a modal dialog

private:
    std::vector<QString> m_openCaptions;
    static std::optional<QString> Next(std::deque<std::optional<QString>>& queue) {
        std::optional<QString> answer;
        if (!queue.empty()) {
            if (queue.front().has_value()) {
                answer.emplace(*queue.front());
            }
            queue.pop_front();
        }
        return answer;
    }

    Interaction* m_previous;
};

}  // namespace harvel::test

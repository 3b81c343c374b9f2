#pragma once

#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/Interaction.h"

namespace harvel {

// Holds the boxes that only tell (an OK alone, a plain message) until Release: raised
// while the program starts, they come over its shown window, not over an empty screen.
// Raised while a file is written or read apart, they come once that has returned: a box
// open inside its wait would hold the save, and the race behind it, until answered.
// Questions, dialogs and beeps pass at once. The same box held again is shown once, with
// how often it came.
class HeldInteraction final : public Interaction {
public:
    explicit HeldInteraction(Interaction& inner) : m_inner(inner) {}

    // Shows what was held, in order; from then on everything passes at once.
    void Release();
    [[nodiscard]] bool Holding() const { return m_holding; }

    void Beep(BeepKind kind) override { m_inner.Beep(kind); }
    MessageResult MessageBox(const QString& text, const QString& caption, MessageButtons buttons,
                             MessageIcon icon) override;
    void ShowMessage(const QString& text) override;
    void ShowException(const QString& message) override;
    std::optional<QString> OpenFileName(QWidget* parent,
                                        const FileDialogOptions& options) override {
        return m_inner.OpenFileName(parent, options);
    }
    std::optional<QString> SaveFileName(QWidget* parent,
                                        const FileDialogOptions& options) override {
        return m_inner.SaveFileName(parent, options);
    }
    int ShowModal(QDialog& dialog) override { return m_inner.ShowModal(dialog); }

private:
    [[nodiscard]] bool Holds() const;
    void Hold(std::function<void()> show);
    void ShowWhenFree();
    void ShowHeld();

    Interaction& m_inner;
    bool m_holding = true;
    std::vector<std::function<void()>> m_held;
    std::map<QString, std::shared_ptr<int>> m_counts;  // held OK boxes by caption and text
    bool m_showPending = false;  // ShowHeld waits for the work apart to return
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);  // for that wait
};

}  // namespace harvel

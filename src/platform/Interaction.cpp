/*
 * Keeps one global current Interaction, set by SetUi, and falls back to a quiet one that prints to
 * stderr. NeutralAnswer gives the answer that commits to nothing, and FileDialogFilters turns
 * "label|patterns" pairs into dialog filter strings.
 */
#include "platform/Interaction.h"

#include <cstdio>

namespace harvel {
namespace {

// Used before a window toolkit is set up: says what it would have shown on stderr and
// never agrees to anything.
class QuietInteraction final : public Interaction {
public:
    void Beep(BeepKind) override {}
    MessageResult MessageBox(const QString& text, const QString& caption, MessageButtons buttons,
                             MessageIcon) override {
        std::fprintf(stderr, "%s: %s\n", qPrintable(caption), qPrintable(text));
        // An OK box answers Ok, a yes/no/cancel box Cancel, and any other box No.
        return NeutralAnswer(buttons);
    }
    void ShowMessage(const QString& text) override {
        std::fprintf(stderr, "%s\n", qPrintable(text));
    }
    void ShowException(const QString& message) override {
        std::fprintf(stderr, "Error: %s\n", qPrintable(message));
    }
    std::optional<QString> OpenFileName(QWidget*, const FileDialogOptions&) override { return {}; }
    std::optional<QString> SaveFileName(QWidget*, const FileDialogOptions&) override { return {}; }
    int ShowModal(QDialog&) override { return 0; }
};

QuietInteraction& Quiet() {
    // Built on first use, so code that runs before any SetUi call still has a target.
    static QuietInteraction quiet;
    return quiet;
}

Interaction* g_current = nullptr;

}  // namespace

MessageResult NeutralAnswer(MessageButtons buttons) {
    switch (buttons) {
        case MessageButtons::Ok:
            return MessageResult::Ok;
        case MessageButtons::YesNoCancel:
            return MessageResult::Cancel;
        default:
            return MessageResult::No;
    }
}

Interaction& Ui() {
    // With no SetUi call yet, or after SetUi(nullptr), every call goes to the quiet one.
    return g_current != nullptr ? *g_current : Quiet();
}

// Returns the previous one so the caller can restore it later.
Interaction* SetUi(Interaction* interaction) {
    Interaction* previous = g_current;
    g_current = interaction;
    return previous;
}

QStringList FileDialogFilters(const QString& pairs) {
    const QStringList parts = pairs.split(u'|');
    QStringList filters;
    // Steps through label and pattern pairs; a trailing label with no patterns is dropped, so
    // "A|*.a|B" gives only "A (*.a)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts.at(i + 1).split(u';', Qt::SkipEmptyParts);
        for (QString& pattern : patterns) {
            pattern = pattern.trimmed();
            // For example, "All| *.* " becomes "All (*)", and "Text|*.txt;*.log" becomes "Text
            // (*.txt *.log)".
            if (pattern == QStringLiteral("*.*")) {
                pattern = QStringLiteral("*");  // every file, with or without a dot
            }
        }
        filters << parts.at(i).trimmed() + QStringLiteral(" (") + patterns.join(u' ') + u')';
    }
    return filters;
}

}  // namespace harvel

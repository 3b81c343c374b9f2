#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace harvel {

// Marks an English text that is worded later, for the translation check.
constexpr const char* TrLater(const char* english) {
    return english;
}

// A text made now and worded when it is shown: one made before the language file is
// loaded, or in the workbook reader's own process, still reads in the user's language.
// Each sentence is an English text with %1 to %9 and its arguments.
class LaterText {
public:
    struct Sentence {
        QString english;
        QStringList args;
        bool operator==(const Sentence&) const = default;
    };

    LaterText() = default;
    explicit LaterText(const char* english, QStringList args = {});
    explicit LaterText(Sentence sentence);

    // The sentences of `more` after these, a space between.
    LaterText& Then(const LaterText& more);
    [[nodiscard]] bool IsEmpty() const { return m_sentences.empty(); }
    [[nodiscard]] const std::vector<Sentence>& Sentences() const { return m_sentences; }
    // Each sentence worded by `word` (as written when there is none), its arguments put in.
    [[nodiscard]] QString Text(const std::function<QString(const QString&)>& word = {}) const;

    bool operator==(const LaterText&) const = default;

private:
    std::vector<Sentence> m_sentences;
};

}  // namespace harvel

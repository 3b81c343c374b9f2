/*
 * Keeps English sentences with their arguments and words them only in Text, where each sentence
 * may be translated by the given function and then filled in by PutIn. Then appends sentences, so
 * a message can be built up piece by piece.
 */
#include "tools/LaterText.h"

#include <utility>

namespace harvel {
namespace {

// In one pass, so that an argument holding "%2" stays as it is.
QString PutIn(const QString& text, const QStringList& args) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text[i];
        // Only %1 to %9 are placeholders. A % before any other character is copied as written, and
        // so is a number without an argument, such as "%3" with two args.
        if (ch == u'%' && i + 1 < text.size() && text[i + 1] >= u'1' && text[i + 1] <= u'9') {
            const int n = text[i + 1].unicode() - u'1';
            if (n < args.size()) {
                out += args[n];
                ++i;
                continue;
            }
        }
        out += ch;
    }
    return out;
}

}  // namespace

LaterText::LaterText(const char* english, QStringList args)
    : m_sentences{{QString::fromUtf8(english), std::move(args)}} {}

LaterText::LaterText(Sentence sentence) : m_sentences{std::move(sentence)} {}

LaterText& LaterText::Then(const LaterText& more) {
    m_sentences.insert(m_sentences.end(), more.m_sentences.begin(), more.m_sentences.end());
    return *this;
}

QString LaterText::Text(const std::function<QString(const QString&)>& word) const {
    QString out;
    for (const Sentence& sentence : m_sentences) {
        if (!out.isEmpty()) {
            out += u' ';
        }
        out += PutIn(word ? word(sentence.english) : sentence.english, sentence.args);
    }
    return out;
}

}  // namespace harvel

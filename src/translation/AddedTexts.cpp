/*
 * Serves the key=translation lines that follow a language file's fixed entries to Qt as a
 * translator for the "harvel" context. Each Load call rebuilds the table from scratch.
 */
#include "translation/AddedTexts.h"

namespace harvel {

AddedTexts::AddedTexts(QObject* parent) : QTranslator(parent) {}

void AddedTexts::Load(const QStringList& entries) {
    m_texts.clear();
    m_language.clear();
    for (qsizetype i = kFirstEntry; i < entries.size(); ++i) {
        const QString& entry = entries.at(i);
        const qsizetype equals = entry.indexOf(u'=');
        // Blank lines and lines without a key are a translator's notes.
        if (equals <= 0) {
            continue;
        }
        // The key ends at the first '=', so "Save=Sp=x" gives key "Save" and text "Sp=x". A later
        // duplicate key replaces the earlier one.
        const QString key = entry.left(equals);
        const QString text = entry.mid(equals + 1);
        if (key == QLatin1String(kLanguageKey)) {
            m_language = text.trimmed();
        } else if (!text.isEmpty()) {
            m_texts.insert(key, text);
        }
    }
}

bool AddedTexts::isEmpty() const {
    return m_texts.isEmpty();
}

QString AddedTexts::translate(const char* context, const char* sourceText, const char*, int) const {
    if (context == nullptr || qstrcmp(context, "harvel") != 0 || sourceText == nullptr) {
        return {};
    }
    // A missing key gives an empty text, which Qt takes as no translation here.
    return m_texts.value(QString::fromUtf8(sourceText));
}

}  // namespace harvel

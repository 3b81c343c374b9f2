#pragma once

#include <QHash>
#include <QStringList>
#include <QTranslator>

namespace harvel {

// The texts added since the first entries of the language files. They follow those
// entries as "English text=translation" lines, and "language=de" names the language of
// Qt's own texts (standard buttons, file dialogs). A file without them gives English,
// so files written for the first entries keep working.
class AddedTexts : public QTranslator {
    Q_OBJECT

public:
    static constexpr int kFirstEntry = 196;  // entries before this are the windows' own
    static constexpr const char* kLanguageKey = "language";

    explicit AddedTexts(QObject* parent = nullptr);

    // `entries`: the whole file as LanguageEntries::Read gives it.
    void Load(const QStringList& entries);
    [[nodiscard]] QString Language() const { return m_language; }
    [[nodiscard]] int Count() const { return static_cast<int>(m_texts.size()); }

    [[nodiscard]] bool isEmpty() const override;
    [[nodiscard]] QString translate(const char* context, const char* sourceText,
                                    const char* disambiguation, int n) const override;

private:
    QHash<QString, QString> m_texts;
    QString m_language;
};

}  // namespace harvel

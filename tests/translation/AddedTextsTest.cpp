/*
 * Checks that AddedTexts reads only the lines after the first kFirstEntry entries of a language
 * file, splits each at its first '=' into English and translation, and answers only for the harvel
 * context.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "translation/AddedTexts.h"

namespace harvel {
namespace {

QStringList FileOf(const QStringList& added) {
    QStringList entries;
    for (int i = 0; i < AddedTexts::kFirstEntry; ++i) {
        // The windows' own entries may hold anything, '=' included.
        entries << QStringLiteral("entry %1 = something").arg(i);
    }
    return entries + added;
}

TEST(AddedTexts, TakesTheLinesAfterTheWindowsEntries) {
    AddedTexts texts;
    texts.Load(FileOf({QStringLiteral("language=de"), QString(),
                       QStringLiteral("a translator's note without a key"),
                       QStringLiteral("No impulses yet=Noch keine Impulse"),
                       QStringLiteral("Saved %1=Gespeichert %1"),
                       QStringLiteral("x = y=an '=' in the translation is kept"),
                       QStringLiteral("Autosave on="), QStringLiteral("=no key")}));
    // language=de sets the language and is not counted as a text; of the other lines, only three
    // have both a key and a translation, so Count is 3.
    EXPECT_EQ(texts.Language(), QStringLiteral("de"));
    EXPECT_EQ(texts.Count(), 3);
    const struct {
        const char* context;
        const char* english;
        QString shown;
    } cases[] = {
        {"harvel", "No impulses yet", QStringLiteral("Noch keine Impulse")},
        {"harvel", "Saved %1", QStringLiteral("Gespeichert %1")},
        {"harvel", "x ", QStringLiteral(" y=an '=' in the translation is kept")},
        {"harvel", "Autosave on", QString()},              // empty: English stays
        {"harvel", "entry 3 ", QString()},                 // the windows' entries are not texts
        {"QPlatformTheme", "No impulses yet", QString()},  // Qt's own context
    };
    // A key ends at the first '=', so "x = y=..." keys on "x " and keeps the rest, spaces
    // included, as its translation; an empty translation comes back as an empty QString.
    for (const auto& c : cases) {
        EXPECT_EQ(texts.translate(c.context, c.english, nullptr, -1), c.shown) << c.english;
    }
}

TEST(AddedTexts, AFileOfTheWindowsEntriesOnlyGivesEnglish) {
    AddedTexts texts;
    texts.Load(FileOf({}));
    EXPECT_TRUE(texts.isEmpty());
    EXPECT_TRUE(texts.Language().isEmpty());
    // Here the one line stands at index 0, which lies among the windows' entries.
    texts.Load(QStringList{QStringLiteral("No impulses yet=Noch keine Impulse")});
    EXPECT_TRUE(texts.isEmpty()) << "a line among the windows' entries is not an added text";
}

}  // namespace
}  // namespace harvel

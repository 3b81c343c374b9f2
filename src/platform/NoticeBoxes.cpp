#include "platform/NoticeBoxes.h"

#include "platform/Interaction.h"
#include "translation/Tr.h"

namespace harvel {

QString CountedText(const QString& text, int count, bool allAlike) {
    if (count <= 1) {
        return text;
    }
    return allAlike ? Tr("%1 (%2 times)").arg(text).arg(count)
                    : text + QLatin1Char('\n') + Tr("(%1 in all, the latest shown)").arg(count);
}

void NoticeBoxes::Tell(const QString& kind, const QString& text, const QString& caption) {
    if (const auto open = m_open.find(kind); open != m_open.end()) {
        Shown& shown = open->second;
        ++shown.count;
        Ui().ChangeOpenBox(shown.caption, CountedText(text, shown.count, text == shown.first));
        return;
    }
    m_open.emplace(kind, Shown{caption, text});
    // Events of this kind that come while the box is open (its event loop runs them)
    // end up above.
    Ui().MessageBox(text, caption, MessageButtons::Ok, MessageIcon::None);
    m_open.erase(kind);
}

}  // namespace harvel

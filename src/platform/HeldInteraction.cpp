#include "platform/HeldInteraction.h"

#include "platform/NoticeBoxes.h"

namespace harvel {

void HeldInteraction::Release() {
    m_holding = false;
    auto held = std::move(m_held);
    m_held.clear();
    m_counts.clear();
    for (const auto& show : held) {
        show();
    }
}

MessageResult HeldInteraction::MessageBox(const QString& text, const QString& caption,
                                          MessageButtons buttons, MessageIcon icon) {
    if (m_holding && buttons == MessageButtons::Ok) {
        // The same box again (a device flapping during start-up) is shown once, counted.
        auto& count = m_counts[caption + u'\n' + text];
        if (count) {
            ++*count;
            return MessageResult::Ok;
        }
        count = std::make_shared<int>(1);
        m_held.push_back([this, text, caption, icon, count] {
            m_inner.MessageBox(CountedText(text, *count, true), caption, MessageButtons::Ok, icon);
        });
        return MessageResult::Ok;
    }
    return m_inner.MessageBox(text, caption, buttons, icon);
}

void HeldInteraction::ShowMessage(const QString& text) {
    if (m_holding) {
        m_held.push_back([this, text] { m_inner.ShowMessage(text); });
        return;
    }
    m_inner.ShowMessage(text);
}

void HeldInteraction::ShowException(const QString& message) {
    if (m_holding) {
        m_held.push_back([this, message] { m_inner.ShowException(message); });
        return;
    }
    m_inner.ShowException(message);
}

}  // namespace harvel

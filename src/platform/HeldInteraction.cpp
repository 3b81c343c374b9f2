/*
 * Holds OK-only boxes and plain messages as closures in m_held while m_holding is set or work
 * apart runs (ApartWorkRunning), and passes everything else straight to m_inner. Hold queues a
 * closure; Release and Hold call ShowWhenFree, which has AfterApartWork run ShowHeld at most once
 * per wait. Repeated OK boxes share a count through m_counts, so the held closure shows the final
 * tally.
 */
#include "platform/HeldInteraction.h"

#include "platform/ApartWork.h"
#include "platform/NoticeBoxes.h"

namespace harvel {

void HeldInteraction::Release() {
    m_holding = false;
    // A release that comes while a file is written apart shows them once that returns.
    ShowWhenFree();
}

bool HeldInteraction::Holds() const {
    return m_holding || ApartWorkRunning();
}

void HeldInteraction::Hold(std::function<void()> show) {
    m_held.push_back(std::move(show));
    if (!m_holding) {
        ShowWhenFree();
    }
}

void HeldInteraction::ShowWhenFree() {
    if (m_showPending) {
        return;
    }
    m_showPending = true;
    // The weak pointer lets the callback tell whether this object, and so m_alive, still exists
    // when it runs.
    AfterApartWork([this, alive = std::weak_ptr<int>(m_alive)] {
        if (!alive.expired()) {
            m_showPending = false;
            ShowHeld();
        }
    });
}

void HeldInteraction::ShowHeld() {
    // Still held: the closures stay queued, and m_showPending is already clear, so the next Hold
    // or Release schedules again.
    if (Holds()) {
        return;
    }
    // The list is taken before any box is shown, so a show that holds something new adds to a
    // fresh list.
    auto held = std::exchange(m_held, {});
    m_counts.clear();
    for (const auto& show : held) {
        show();
    }
}

MessageResult HeldInteraction::MessageBox(const QString& text, const QString& caption,
                                          MessageButtons buttons, MessageIcon icon) {
    // Only OK-only boxes wait: any other buttons need an answer now.
    if (Holds() && buttons == MessageButtons::Ok) {
        // The same box again (a device flapping during start-up) is shown once, counted.
        auto& count = m_counts[caption + u'\n' + text];
        // The closure holds the same count, so a third identical box makes it show with a count of
        // 3.
        if (count) {
            ++*count;
            return MessageResult::Ok;
        }
        count = std::make_shared<int>(1);
        Hold([this, text, caption, icon, count] {
            m_inner.MessageBox(CountedText(text, *count, true), caption, MessageButtons::Ok, icon);
        });
        return MessageResult::Ok;
    }
    return m_inner.MessageBox(text, caption, buttons, icon);
}

void HeldInteraction::ShowMessage(const QString& text) {
    if (Holds()) {
        Hold([this, text] { m_inner.ShowMessage(text); });
        return;
    }
    m_inner.ShowMessage(text);
}

void HeldInteraction::ShowException(const QString& message) {
    if (Holds()) {
        Hold([this, message] { m_inner.ShowException(message); });
        return;
    }
    m_inner.ShowException(message);
}

}  // namespace harvel

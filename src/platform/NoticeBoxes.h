#pragma once

#include <QString>
#include <map>

namespace harvel {

// Device events that tell the user something come in bursts (a loose plug, a confused
// driver): of each kind one box is open at a time, and what comes while it is open is
// counted into that box's text ("... (3 times)"). A box's event loop keeps everything
// else running: impulses never wait for its OK.
class NoticeBoxes {
public:
    // Shows `text` under `caption` in an OK box, unless a box of `kind` is open: then
    // that box says the latest text and how often it came.
    void Tell(const QString& kind, const QString& text, const QString& caption);
    [[nodiscard]] bool IsOpen(const QString& kind) const { return m_open.count(kind) != 0; }

private:
    struct Shown {
        QString caption;
        QString first;
        int count = 1;
    };
    std::map<QString, Shown> m_open;
};

// The text of a box told `count` times, the latest being `text`.
[[nodiscard]] QString CountedText(const QString& text, int count, bool allAlike);

}  // namespace harvel

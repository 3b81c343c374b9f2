/*
 * Keeps an integer position clamped to [m_min, m_max] and shows it in an associated QLineEdit. The
 * arrow buttons, the Up and Down keys in the field, and typed numbers all change the position, and
 * PositionChanged is emitted only when it really changes. m_showing marks the widget's own writes
 * to the field, so FieldTextChanged ignores them. Without an associate the position is kept but
 * shown nowhere.
 */
#include "widgets/UpDown.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>
#include <algorithm>

namespace harvel {

UpDown::UpDown(QWidget* parent)
    : QWidget(parent), m_up(new QToolButton(this)), m_down(new QToolButton(this)) {
    m_up->setObjectName(QStringLiteral("Up"));
    m_down->setObjectName(QStringLiteral("Down"));
    m_up->setArrowType(Qt::UpArrow);
    m_down->setArrowType(Qt::DownArrow);
    for (QToolButton* button : {m_up, m_down}) {
        // A held button repeats its clicks; NoFocus keeps the focus in the field.
        button->setAutoRepeat(true);
        button->setFocusPolicy(Qt::NoFocus);
    }
    connect(m_up, &QToolButton::clicked, this, [this] { StepBy(1); });
    connect(m_down, &QToolButton::clicked, this, [this] { StepBy(-1); });
}

void UpDown::SetAssociate(QLineEdit* edit) {
    m_edit = edit;
    m_edit->installEventFilter(this);
    connect(m_edit, &QLineEdit::textChanged, this, &UpDown::FieldTextChanged);
    ShowPosition();
}

void UpDown::SetRange(int minimum, int maximum) {
    m_min = minimum;
    // A maximum below the minimum collapses the range, e.g. SetRange(10, 5) allows only 10; the
    // current position is clamped again.
    m_max = std::max(minimum, maximum);
    SetPosition(m_position);
}

void UpDown::SetPosition(int position) {
    const int clamped = std::clamp(position, m_min, m_max);
    const bool changed = clamped != m_position;
    m_position = clamped;
    ShowPosition();
    if (changed) {
        emit PositionChanged(m_position);
    }
}

void UpDown::StepBy(int steps) {
    SetPosition(m_position + steps);
}

void UpDown::ShowPosition() {
    if (m_edit == nullptr) {
        return;
    }
    const QString text = QString::number(m_position);
    // The field is written only when its text differs, inside m_showing, so the write does not
    // feed back as typing.
    if (m_edit->text() != text) {
        m_showing = true;
        m_edit->setText(text);
        m_showing = false;
    }
}

void UpDown::FieldTextChanged(const QString& text) {
    if (m_showing) {
        return;
    }
    bool ok = false;
    // Read as a 64-bit number, so a huge number clamps instead of failing, e.g. "99999999999" with
    // maximum 100 gives 100. The field keeps the typed text until it loses focus.
    const qlonglong value = text.trimmed().toLongLong(&ok);
    if (!ok) {
        return;
    }
    const int clamped = static_cast<int>(std::clamp<qlonglong>(value, m_min, m_max));
    if (clamped != m_position) {
        m_position = clamped;
        emit PositionChanged(m_position);
    }
}

bool UpDown::eventFilter(QObject* watched, QEvent* event) {
    // A disabled control lets the keys through untouched.
    if (watched == m_edit && isEnabled()) {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Up || key == Qt::Key_Down) {
                StepBy(key == Qt::Key_Up ? 1 : -1);
                return true;
            }
        } else if (event->type() == QEvent::FocusOut) {
            // Restores the field on focus loss, e.g. "abc" or "500" with maximum 100 turns back
            // into the position.
            ShowPosition();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void UpDown::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // An odd height gives the extra pixel to the down button, e.g. 21 gives 10 and 11.
    const int half = height() / 2;
    m_up->setGeometry(0, 0, width(), half);
    m_down->setGeometry(0, half, width(), height() - half);
}

}  // namespace harvel

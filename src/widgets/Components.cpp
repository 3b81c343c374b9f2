/*
 * Keeps per-widget layout data in dynamic Qt properties: the anchors property marks a widget as a
 * design component, and the hint is stored apart from the tooltip, so it survives while it is not
 * shown. AdaptWindow copies the components' geometry into a FormLayout, lets AdaptForm adjust it
 * and writes it back by position. RestoreFirstLayout records the first geometry on its first call
 * and restores it on later ones; after that, FitLabel, ListWidthNeeded and GrowWindow refit a
 * window to its texts, growing it along the anchors.
 */
#include "widgets/Components.h"

#include <QComboBox>
#include <QLabel>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTextDocument>
#include <QVariant>
#include <QWidget>
#include <vector>

#include "tools/AdaptForm.h"

namespace harvel {
namespace {

constexpr const char* kAnchorsProperty = "anchors";
constexpr const char* kHintProperty = "hint";
constexpr const char* kHintShownProperty = "hintShown";

}  // namespace

void SetAnchors(QWidget* control, int anchors) {
    control->setProperty(kAnchorsProperty, anchors);
}

bool IsComponent(const QWidget* control) {
    return control->property(kAnchorsProperty).isValid();
}

int AnchorsOf(const QWidget* control) {
    const QVariant anchors = control->property(kAnchorsProperty);
    // A widget without anchors behaves as anchored left and top.
    return anchors.isValid() ? anchors.toInt() : (akLeft | akTop);
}

void SetHint(QWidget* control, const QString& hint, bool shown) {
    control->setProperty(kHintProperty, hint);
    // The hint is stored even when not shown; the tooltip is then emptied, so ReplaceHint and
    // HintOf still find it.
    control->setProperty(kHintShownProperty, shown);
    // A tooltip reads markup: a hint from a file is shown as the text it is.
    const bool markup = Qt::mightBeRichText(hint);
    control->setToolTip(
        !shown ? QString()
               : (markup ? QStringLiteral("<qt>%1</qt>").arg(hint.toHtmlEscaped()) : hint));
}

void ReplaceHint(QWidget* control, const QString& hint) {
    const QVariant shown = control->property(kHintShownProperty);
    // A widget whose hint was never set has no shown flag and counts as showing hints.
    SetHint(control, hint, !shown.isValid() || shown.toBool());
}

QString HintOf(const QWidget* control) {
    const QVariant hint = control->property(kHintProperty);
    // Falls back to the tooltip for a widget never given a hint.
    return hint.isValid() ? hint.toString() : control->toolTip();
}

QString KindOf(const QWidget* control) {
    static const std::pair<const char*, const char*> kKinds[] = {
        {"QLabel", "TLabel"},
        {"QPushButton", "TButton"},
        {"QPlainTextEdit", "TMemo"},
        {"QComboBox", "TComboBox"},
        {"QLineEdit", "TEdit"},
        {"QToolButton", "TSpeedButton"},
        {"QCheckBox", "TCheckBox"},
        {"QRadioButton", "TRadioButton"},
        {"QListWidget", "TListBox"},
        {"QGroupBox", "TGroupBox"},
        {"QScrollBar", "TScrollBar"},
        {"QTabBar", "TTabControl"},
        {"QTabWidget", "TPageControl"},
        {"QTextEdit", "TRichEdit"},
        {"QProgressBar", "TProgressBar"},
        {"QSlider", "TTrackBar"},
        {"harvel::UpDown", "TUpDown"},
        {"QScrollArea", "TScrollBox"},
        {"QSplitter", "TSplitter"},
    };
    // Compares the runtime class name, so UpDown is matched by its namespaced name.
    const char* name = control->metaObject()->className();
    for (const auto& [qtName, kind] : kKinds) {
        if (qstrcmp(name, qtName) == 0) {
            return QString::fromLatin1(kind);
        }
    }
    return {};
}

void AdaptWindow(QWidget* window, int frameHeight) {
    if (frameHeight < 0) {
        // The frame is the outer height minus the client height, clamped at 0 for the case where
        // the two come out equal or reversed.
        frameHeight = std::max(0, window->frameGeometry().height() - window->height());
    }
    FormLayout form;
    form.scaled = false;  // no window of the program scales with the font size
    form.fontPointSize = window->font().pointSize();
    form.left = window->x();
    form.top = window->y();
    form.width = window->width();
    form.clientHeight = window->height();
    form.height = form.clientHeight + frameHeight;
    // The widgets and form.controls are filled in the same order, so index i links them when the
    // results are written back; this needs AdaptForm to keep the order and count of controls.
    std::vector<QWidget*> widgets;
    for (QWidget* child : window->findChildren<QWidget*>()) {
        if (IsComponent(child)) {
            widgets.push_back(child);
            form.controls.push_back({KindOf(child), AnchorsOf(child), child->x(), child->y(),
                                     child->width(), child->height()});
        }
    }
    AdaptForm(form);
    for (std::size_t i = 0; i < widgets.size(); ++i) {
        const FormControl& control = form.controls[i];
        widgets[i]->setGeometry(control.left, control.top, control.width, control.height);
    }
}

void FitLabel(QLabel* label) {
    const int right = label->geometry().right();
    const QSize size = label->sizeHint();
    // The height never shrinks below the label's current one, and the width is at least 1; a
    // right-aligned label whose right edge is 137 and which becomes 30 wide moves to x 108.
    const int width = std::max(size.width(), 1);
    const int height = std::max(size.height(), label->height());
    if ((label->alignment() & Qt::AlignRight) != 0) {
        label->setGeometry(right + 1 - width, label->y(), width, height);
    } else {
        label->setGeometry(label->x(), label->y(), width, height);
    }
}

void GrowWindow(QWidget* window, int dx, int dy) {
    // Direct children only: widgets inside a group box keep their place relative to the box.
    for (QWidget* child : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!IsComponent(child)) {
            continue;
        }
        const int anchors = AnchorsOf(child);
        QRect place = child->geometry();
        if ((anchors & akRight) != 0) {
            if ((anchors & akLeft) != 0) {
                place.setWidth(place.width() + dx);
            } else {
                place.moveLeft(place.left() + dx);
            }
        }
        if ((anchors & akBottom) != 0) {
            if ((anchors & akTop) != 0) {
                place.setHeight(place.height() + dy);
            } else {
                place.moveTop(place.top() + dy);
            }
        }
        child->setGeometry(place);
    }
    const QSize size = window->size() + QSize(dx, dy);
    // The centre is taken before resizing, so that the move can put the window back around it.
    const QPoint center = window->geometry().center();
    window->setFixedSize(size);
    if (dx != 0 || dy != 0) {
        window->move(center - window->rect().center());  // stays centred where it was
    }
}

void RestoreFirstLayout(QWidget* window) {
    constexpr const char* kFirst = "firstGeometry";
    const QList<QWidget*> parts = window->findChildren<QWidget*>();
    // The first call only records the sizes and returns unchanged; a widget created after it has
    // no recorded place and is left alone on later calls.
    if (!window->property(kFirst).isValid()) {
        window->setProperty(kFirst, window->size());
        for (QWidget* part : parts) {
            if (IsComponent(part)) {
                part->setProperty(kFirst, part->geometry());
            }
        }
        return;
    }
    window->setFixedSize(window->property(kFirst).toSize());
    for (QWidget* part : parts) {
        const QVariant first = part->property(kFirst);
        if (first.isValid()) {
            part->setGeometry(first.toRect());
        }
    }
}

int ListWidthNeeded(const QComboBox* list) {
    int text = 0;
    for (int i = 0; i < list->count(); ++i) {
        text = std::max(text, list->fontMetrics().horizontalAdvance(list->itemText(i)));
    }
    // The style adds frame and arrow space around the widest item text; with editable off, the
    // size is measured as for a plain drop-down.
    QStyleOptionComboBox option;
    option.initFrom(list);
    option.editable = false;
    return list->style()
        ->sizeFromContents(QStyle::CT_ComboBox, &option, QSize(text, list->height()), list)
        .width();
}

}  // namespace harvel

/*
 * Adapts a window layout read from a form description in two steps. First, a 9-point window scaled
 * by font size grows, together with each adapted control. Then controls anchored to the bottom
 * move with the frame. IsAdaptedKind gates both steps, so controls of any other kind keep their
 * designed numbers.
 */
#include "tools/AdaptForm.h"

#include <algorithm>
#include <array>

namespace harvel {
namespace {

constexpr long double kScale = 1.0834236186348861904L;

constexpr std::array<const char16_t*, 43> kAdaptedKinds{
    u"TLabel",           u"TButton",      u"TMemo",       u"TComboBox",     u"TEdit",
    u"TBitBtn",          u"TSpeedButton", u"TMaskEdit",   u"TCheckBox",     u"TRadioButton",
    u"TListBox",         u"TGroupBox",    u"TRadioGroup", u"TScrollBar",    u"TPanel",
    u"TTabControl",      u"TPageControl", u"TRichEdit",   u"TProgressBar",  u"TTrackBar",
    u"TUpDown",          u"TBevel",       u"TScrollBox",  u"TCheckListBox", u"TStaticText",
    u"TValueListEditor", u"TLabeledEdit", u"TDBGrid",     u"TDBNavigator",  u"TDBText",
    u"TDBEdit",          u"TDBMemo",      u"TDBImage",    u"TImage",        u"TShape",
    u"TDrawGrid",        u"TStringGrid",  u"TSplitter",   u"TControlBar",   u"TColorBox",
    u"TComboBoxEx",      u"TMediaPlayer", u"TPaintBox"};

// The result is truncated toward zero: 100 becomes 108 and 12 becomes 13.
int Scaled(int value) {
    return static_cast<int>(static_cast<long double>(value) * kScale);
}

}  // namespace

bool IsAdaptedKind(QStringView kind) {
    return std::any_of(kAdaptedKinds.begin(), kAdaptedKinds.end(),
                       [kind](const char16_t* name) { return kind == QStringView(name); });
}

void AdaptForm(FormLayout& form) {
    if (form.scaled && form.fontPointSize == 9) {
        for (FormControl& control : form.controls) {
            if (IsAdaptedKind(control.kind)) {
                control.top = Scaled(control.top);
                control.height = Scaled(control.height);
                control.width = Scaled(control.width);
                control.left = Scaled(control.left);
            }
        }
        // The frame is measured before scaling and subtracted after it, so the frame keeps its
        // height and the client area takes all the growth: height 400 with client 373 becomes 433
        // with client 406.
        const int frame = form.height - form.clientHeight;
        form.top = Scaled(form.top);
        form.height = Scaled(form.height);
        form.width = Scaled(form.width);
        form.left = Scaled(form.left);
        form.clientHeight = form.height - frame;
    }
    // The shift is never positive. A 30-pixel frame against the design's 27 gives -3 and lifts
    // bottom-anchored controls by 3; a 20-pixel frame gives 0. The max with 0 keeps every top at 0
    // or below it in the window.
    const int shift = std::min(0, kDesignFrameHeight - (form.height - form.clientHeight));
    for (FormControl& control : form.controls) {
        if (IsAdaptedKind(control.kind) && (control.anchors & akBottom) != 0) {
            control.top = std::max(0, control.top + shift);
        }
    }
}

}  // namespace harvel

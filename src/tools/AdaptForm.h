#pragma once

#include <QString>
#include <QStringView>
#include <vector>

namespace harvel {

// Edges a control keeps its distance to when its window changes size.
enum Anchor : int { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };

struct FormControl {
    QString kind;  // the control's class name in the form description ("TButton")
    int anchors = akLeft | akTop;
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

struct FormLayout {
    bool scaled = false;  // scaled by the screen's font size
    int fontPointSize = 8;
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;  // with the frame and caption
    int clientHeight = 0;
    std::vector<FormControl> controls;  // in the window's component order
};

// The frame and caption height the window layouts were designed with.
constexpr int kDesignFrameHeight = 27;

// The control kinds whose places are adapted; anything else keeps its place.
[[nodiscard]] bool IsAdaptedKind(QStringView kind);

// Adapts a window's layout to the running system: a window scaled by font size with a
// 9-point font grows by 1/0.923, and controls anchored to the bottom edge follow a frame
// that differs from the design frame. The client area keeps its size whatever the frame,
// so a frame thinner than the design gives no room below: such controls never move down,
// and no move takes a control out of the client area.
void AdaptForm(FormLayout& form);

}  // namespace harvel

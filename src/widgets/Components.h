#pragma once

#include <QString>

class QComboBox;
class QLabel;
class QWidget;

namespace harvel {

// A window's design components are the widgets with anchors set here; the layout
// adaptation and the language files work on them, never on a widget's inner parts.
void SetAnchors(QWidget* control, int anchors);
[[nodiscard]] bool IsComponent(const QWidget* control);
[[nodiscard]] int AnchorsOf(const QWidget* control);

// The hint of a component is always kept (language files replace it); it shows as a tool
// tip only where the window shows hints.
void SetHint(QWidget* control, const QString& hint, bool shown);
// A new hint, shown as the old one was (a widget without a kept hint shows it).
void ReplaceHint(QWidget* control, const QString& hint);
[[nodiscard]] QString HintOf(const QWidget* control);

// The form-description class name of a widget ("TButton" for a QPushButton); empty for a
// widget that has none. Exact classes only: a derived class has no such name.
[[nodiscard]] QString KindOf(const QWidget* control);

// Applies AdaptForm to a window with its components, measuring the frame as Qt reports it.
// `frameHeight` < 0 takes the window's current frame.
void AdaptWindow(QWidget* window, int frameHeight = -1);

// Grows a window's client area by `dx`, `dy`; its own components follow their anchors
// (both edges anchored: stretched; only the far edge: moved).
void GrowWindow(QWidget* window, int dx, int dy);
// The window's size and its components' places as first seen by this call, restored
// on every later call, so that fitting texts again starts from the same layout.
void RestoreFirstLayout(QWidget* window);

// The width a drop-down list needs to show its longest entry whole.
[[nodiscard]] int ListWidthNeeded(const QComboBox* list);

// A label sized to its text, keeping its left edge (its right edge when right-aligned),
// as an auto-sized label does.
void FitLabel(QLabel* label);

}  // namespace harvel

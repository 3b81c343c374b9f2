#include "tools/AdaptForm.h"

#include <gtest/gtest.h>

namespace harvel {
namespace {

FormLayout Dialog(int frame, bool scaled = false, int points = 8) {
    FormLayout form;
    form.scaled = scaled;
    form.fontPointSize = points;
    form.left = 200;
    form.top = 100;
    form.width = 274;
    form.clientHeight = 145;
    form.height = 145 + frame;
    form.controls = {
        {QStringLiteral("TComboBox"), akLeft | akTop | akRight, 24, 16, 145, 21},
        {QStringLiteral("TButton"), akRight | akBottom, 189, 114, 75, 25},
        {QStringLiteral("TButton"), akLeft | akTop | akBottom, 93, 114, 75, 25},
        {QStringLiteral("TStatusBar"), akLeft | akBottom, 0, 126, 274, 19},
        {QStringLiteral("TLabel"), akLeft | akTop, 100, 13, 50, 13},
    };
    return form;
}

TEST(AdaptForm, BottomAnchoredControlsFollowTheFrame) {
    const struct {
        int frame;
        int buttonTop;
    } cases[] = {
        {27, 114},  // the design frame: nothing moves
        {38, 103},  // 11 pixels more frame: 11 up
        {60, 81},
        // Thinner than designed: the client area keeps its size, so there is no room
        // below and nothing moves out of it.
        {0, 114},
        {19, 114},
        {400, 0},  // never above the client area either
    };
    for (const auto& [frame, buttonTop] : cases) {
        FormLayout form = Dialog(frame);
        AdaptForm(form);
        EXPECT_EQ(form.controls[0].top, 16) << frame;
        EXPECT_EQ(form.controls[1].top, buttonTop) << frame;
        EXPECT_EQ(form.controls[2].top, buttonTop) << frame;  // anchored to the top as well
        EXPECT_EQ(form.controls[3].top, 126) << frame;        // not an adapted kind
        EXPECT_EQ(form.controls[4].top, 13) << frame;
        for (const FormControl& control : form.controls) {
            EXPECT_GE(control.top, 0);
            EXPECT_LE(control.top + control.height, form.clientHeight) << frame;
        }
    }
}

TEST(AdaptForm, OnlyAScaledWindowWithANinePointFontGrows) {
    FormLayout nine = Dialog(27, true, 9);
    AdaptForm(nine);
    const FormControl& label = nine.controls[4];
    EXPECT_EQ(label.left, 108);
    EXPECT_EQ(label.top, 14);
    EXPECT_EQ(label.width, 54);
    EXPECT_EQ(label.height, 14);
    EXPECT_EQ(nine.controls[3].width, 274);  // the status bar is no adapted kind
    EXPECT_EQ(nine.width, 296);
    EXPECT_EQ(nine.height, 186);  // 172 * 1.0834 = 186.35
    EXPECT_EQ(nine.left, 216);
    EXPECT_EQ(nine.clientHeight, 159);  // the frame stays

    for (const FormLayout& unchanged : {Dialog(27, true, 10), Dialog(27, false, 9)}) {
        FormLayout form = unchanged;
        AdaptForm(form);
        EXPECT_EQ(form.controls[4].left, 100);
        EXPECT_EQ(form.width, 274);
    }
    FormLayout tenPoints = Dialog(38, true, 10);  // no growing, but the bottom step
    AdaptForm(tenPoints);
    EXPECT_EQ(tenPoints.controls[1].top, 103);
}

TEST(AdaptForm, KindsAreExactClassNames) {
    for (const char* kind : {"TLabel", "TUpDown", "TPaintBox", "TDBGrid", "TComboBoxEx"}) {
        EXPECT_TRUE(IsAdaptedKind(QString::fromLatin1(kind))) << kind;
    }
    for (const char* kind : {"TStatusBar", "tlabel", "TLabelEx", "TF1Book", ""}) {
        EXPECT_FALSE(IsAdaptedKind(QString::fromLatin1(kind))) << kind;
    }
}

}  // namespace
}  // namespace harvel

#include "ui/platform/window.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

namespace tarnwick::ui {
namespace {

// The faces the windows pick from are real, distinct fonts of one size: a missing file or a
// wrong flag would hand back the body face or an unslanted copy.
TEST(SharedFonts, FourFacesOfOneSizeAndTheirOwnShapes) {
    ImFontAtlas* atlas = shared_font_atlas();
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    atlas->GetTexDataAsAlpha8(&pixels, &w, &h);
    ASSERT_TRUE(atlas->IsBuilt());

    ImFont* body = ui_font(UiFont::Body);
    ImFont* bold = ui_font(UiFont::Bold);
    ImFont* oblique = ui_font(UiFont::Oblique);
    ImFont* mono = ui_font(UiFont::Mono);
    EXPECT_EQ(body, atlas->Fonts[0]);  // every window's default
    for (ImFont* f : {bold, oblique, mono}) {
        ASSERT_NE(f, nullptr);
        EXPECT_NE(f, body);
        EXPECT_EQ(f->FontSize, body->FontSize);
    }
    EXPECT_GT(bold->FindGlyph('W')->AdvanceX, body->FindGlyph('W')->AdvanceX);
    EXPECT_EQ(mono->FindGlyph('i')->AdvanceX, mono->FindGlyph('W')->AdvanceX);
    EXPECT_NE(body->FindGlyph('i')->AdvanceX, body->FindGlyph('W')->AdvanceX);
    // The slant moves the top of an "l" right of where the upright face puts it.
    EXPECT_GT(oblique->FindGlyph('l')->X1, body->FindGlyph('l')->X1);
}

// The bottom panels' own faces: a real 12-point monospace (fixed pitch) and a real 13-point
// italic from its own file (DejaVu Sans Oblique), not the body face handed back for a missing one.
TEST(SharedFonts, PanelFacesHaveTheirOwnSizes) {
    ImFontAtlas* atlas = shared_font_atlas();
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    atlas->GetTexDataAsAlpha8(&pixels, &w, &h);
    ImFont* body = ui_font(UiFont::Body);
    ImFont* mono = ui_font(UiFont::Mono12);
    ImFont* hint = ui_font(UiFont::Oblique13);
    ASSERT_NE(mono, body);
    ASSERT_NE(hint, body);
    EXPECT_EQ(mono->FontSize, 12.0f);
    EXPECT_EQ(hint->FontSize, 13.0f);
    EXPECT_EQ(mono->FindGlyph('i')->AdvanceX, mono->FindGlyph('W')->AdvanceX);
    EXPECT_LT(mono->FindGlyph('W')->AdvanceX, ui_font(UiFont::Mono)->FindGlyph('W')->AdvanceX);
    EXPECT_NE(hint->FindGlyph('i')->AdvanceX, hint->FindGlyph('W')->AdvanceX);
}

}  // namespace
}  // namespace tarnwick::ui

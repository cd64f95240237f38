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

}  // namespace
}  // namespace tarnwick::ui

// The colour button with ImGui running headless: the swatch opens and closes its picker window,
// the hex field takes colour texts as they are typed, and the return value reports every change.
#include "support/headless_imgui.hpp"
#include "ui/session_options/colour_button.hpp"
#include "ui/style.hpp"
#include "ui/widgets.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>

namespace tarnwick::ui {
namespace {

class ColourButton : public ::testing::Test {
protected:
    void SetUp() override {
        context_ = testing::start_headless_imgui(1120, 760);
        apply_ui_style(ImGui::GetStyle());
        ImGui::GetIO().KeyMap[ImGuiKey_A] = 'A';
    }
    void TearDown() override { ImGui::DestroyContext(context_); }

    // One frame; whether the button reported a change in it.
    bool frame() {
        ImGui::GetIO().DeltaTime = 1.0f / 60;
        ImGui::NewFrame();
        trace.clear();
        set_widget_trace(&trace);
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(300, 200));
        ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoMove);
        const bool changed = colour_button("text-colour", "Choose text color", colour);
        ImGui::End();
        set_widget_trace(nullptr);
        ImGui::Render();
        return changed;
    }
    const TraceItem* find(std::string_view id) const {
        auto it = std::ranges::find_if(trace, [&](const TraceItem& i) { return i.id == id; });
        return it == trace.end() ? nullptr : &*it;
    }
    void click_at(float x, float y) {
        ImGui::GetIO().MousePos = ImVec2(x, y);
        frame();
        ImGui::GetIO().MouseDown[0] = true;
        frame();
        ImGui::GetIO().MouseDown[0] = false;
        frame();
    }
    // A click, then one more frame: a window that opened lays itself out in its first frame.
    void click(std::string_view id) {
        const TraceItem* item = find(id);
        ASSERT_TRUE(item) << id;
        click_at(item->rect.x + item->rect.w / 2, item->rect.y + item->rect.h / 2);
        frame();
    }
    // Selects the focused field's text, then types `text` in one frame; whether that frame
    // reported a change.
    bool replace_typed(const char* text) {
        ImGuiIO& io = ImGui::GetIO();
        io.KeyCtrl = true;
        io.KeysDown['A'] = true;
        frame();
        io.KeysDown['A'] = false;
        io.KeyCtrl = false;
        frame();
        io.AddInputCharactersUTF8(text);
        return frame();
    }

    ImGuiContext* context_ = nullptr;
    config::Colour colour{128, 128, 128};
    std::vector<TraceItem> trace;
};

TEST_F(ColourButton, SwatchOpensAndClosesItsWindow) {
    frame();
    const TraceItem* swatch = find("text-colour");
    ASSERT_TRUE(swatch);
    EXPECT_GE(swatch->rect.w, 38);
    EXPECT_GE(swatch->rect.h, 20);
    EXPECT_EQ(swatch->text, "#808080");
    EXPECT_FALSE(find("text-colour-window"));
    click("text-colour");
    const TraceItem* window = find("text-colour-window");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->text, "Choose text color");
    // Its top-right corner sits 12 left of the screen's right edge and 60 below its top.
    EXPECT_NEAR(window->rect.x + window->rect.w, 1120 - 12, 1);
    EXPECT_NEAR(window->rect.y, 60, 1);
    EXPECT_EQ(find("text-colour-hex")->text, "#808080");
    click("text-colour");
    EXPECT_FALSE(find("text-colour-window"));
    // "Close" closes it as well; looking never changed the colour.
    click("text-colour");
    click("text-colour-close");
    EXPECT_FALSE(find("text-colour-window"));
    EXPECT_EQ(colour, (config::Colour{128, 128, 128}));
}

TEST_F(ColourButton, HexFieldTakesColourTextsAsTyped) {
    frame();
    click("text-colour");
    click("text-colour-hex");
    struct Case {
        const char* typed;
        config::Colour after;
        bool changed;
    };
    const Case cases[] = {
        {"#00ff00", {0, 255, 0}, true},
        {"#00ff", {0, 255, 0}, false},  // no colour: left as it was
        {"RED", {220, 50, 47}, true},  // the colour names are the terminal palette's
        {"#0000FF", {0, 0, 255}, true},
        {"nonsense", {0, 0, 255}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(replace_typed(c.typed), c.changed) << c.typed;
        EXPECT_EQ(colour, c.after) << c.typed;
        EXPECT_EQ(find("text-colour-hex")->text, c.typed) << "the field keeps what is typed while it has the keyboard";
    }
    // Focus lost: the field shows the colour again, six lower-case digits.
    const TraceItem* window = find("text-colour-window");
    click_at(window->rect.x + 8, window->rect.y + window->rect.h - 4);
    frame();
    EXPECT_EQ(find("text-colour-hex")->text, "#0000ff");
    EXPECT_EQ(find("text-colour")->text, "#0000ff");
}

}  // namespace
}  // namespace tarnwick::ui

/*
 * Draws one RDP tab's view each frame: a toolbar row, then a desktop area holding the remote image
 * and, depending on the worker's state, a centred status line, a certificate or log-in panel, or a
 * reconnect panel. The image is uploaded into a texture the renderer keeps per tab, whole or by
 * its changed rectangle. While the tab and worker are both connected, the frame's input events
 * become RDP input ops, clipboard text is offered ahead of them, and held keys are released when
 * focus goes. State that must outlive a frame lives in the session's view state and the renderer's
 * slot.
 */
#include "ui/rdp_view.hpp"

#include "app/clipboard.hpp"
#include "app/session_actions.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "rdp/rdp_session.hpp"
#include "rdp/rdp_view_layout.hpp"
#include "ui/gl_texture.hpp"
#include "ui/platform/window.hpp"
#include "ui/rdp_widgets.hpp"
#include "ui/style.hpp"
#include "ui/widgets.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <map>

namespace tarnwick::ui {

// Releases both textures the view made for this tab: the desktop image and the server's pointer
// shape.
RdpDesktopTexture::~RdpDesktopTexture() {
    delete_texture(texture);
    delete_texture(pointer_texture);
}

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The desktop area starts toolbar height plus gap below the tab area: for an area 600 points high
// it gets 600 - 26 - 2 = 572.
constexpr float kRdpToolbarHeight = 26, kToolbarGap = 2;
constexpr float kPanelMargin = 16;
constexpr ImU32 kAreaFill = IM_COL32(0x26, 0x29, 0x2C, 255);
constexpr ImU32 kStatusColour = IM_COL32(0xDC, 0xDC, 0xDC, 255);
constexpr ImU32 kHintColour = IM_COL32(0xA0, 0xA0, 0xA0, 255);
const ImVec4 kWarningColour{0xB9 / 255.f, 0x32 / 255.f, 0x2D / 255.f, 1};
// After a clipboard read ran into its limit the owner is taken to hang: asking it every half
// second would freeze the window for a second each time.
constexpr std::chrono::milliseconds kClipboardPoll = 500ms, kSlowClipboardPoll = 10s;

// The scale is the wanted size over the current font size, so a 14-point body font asked for 17
// gets 17/14; it is reset to 1 afterwards, or every later widget in the window would stay scaled.
// A wrap position of 0 wraps at the window's content edge.
void text_at_size(std::string_view id, std::string_view text, float size, bool wrap = true) {
    ImGui::SetWindowFontScale(size / ImGui::GetFontSize());
    if (wrap) ImGui::PushTextWrapPos(0);
    label(id, text);
    if (wrap) ImGui::PopTextWrapPos();
    ImGui::SetWindowFontScale(1.0f);
}

// The pop checks the bold face again so that push and pop stay paired even when the atlas lacks
// it.
void heading(std::string_view id, std::string_view text) {
    if (ImFont* bold = ui_font(UiFont::Bold)) ImGui::PushFont(bold);
    text_at_size(id, text, 17);
    if (ui_font(UiFont::Bold)) ImGui::PopFont();
}

// Callers pass the wanted space minus ItemSpacing.y, because the dummy is itself followed by item
// spacing: gap(6 - spacing) leaves 6 points between the items around it.
void gap(float points) { ImGui::Dummy({0, points}); }

// Wraps at the desk width less 40 but never below 50 points, measures the wrapped block and
// centres it both ways; the rectangle is recorded under "rdp-status".
void centred_status(const Rect& desk, const std::string& text) {
    ImFont* font = ImGui::GetFont();
    const float size = 15;
    const float wrap = std::max(desk.w - 40, 50.0f);
    const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, wrap, text.data(), text.data() + text.size());
    const ImVec2 at{desk.x + (desk.w - extent.x) / 2, desk.y + (desk.h - extent.y) / 2};
    ImGui::GetWindowDrawList()->AddText(font, size, at, kStatusColour, text.data(), text.data() + text.size(), wrap);
    record_area("label", "rdp-status", Rect{at.x, at.y, extent.x, extent.y}, text);
}

// The framed box of a question, centred in the desktop area; its height follows what it held
// last frame.
template <typename Fn>
void panel(const char* id, const Rect& desk, Fn&& content) {
    // Heights persist across frames per ImGui ID, so a panel is sized from what its content
    // measured the frame before; on its first frame it takes the largest height the desk allows,
    // and it never exceeds that.
    static std::map<ImGuiID, float> heights;
    const rdp::RdpPanelSize size = rdp::rdp_panel_size(desk.w, desk.h);
    const ImGuiID key = ImGui::GetID(id);
    float& height = heights[key];
    const float h = std::min(height > 0 ? height : size.max_height, size.max_height);
    ImGui::SetCursorScreenPos({desk.x + (desk.w - size.width) / 2, desk.y + (desk.h - h) / 2});
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 6);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 1);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {kPanelMargin, kPanelMargin});
    ImGui::PushStyleColor(ImGuiCol_Border, IM_COL32(0xAA, 0xAA, 0xAA, 255));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(kPanelFill.r, kPanelFill.g, kPanelFill.b, 255));
    // EndChild must follow BeginChild even when it returns false; the pops match the two colours
    // and three style vars pushed above.
    if (ImGui::BeginChild(id, {size.width, h}, true)) {
        const ImVec2 at = ImGui::GetWindowPos();
        record_area("panel", id, Rect{at.x, at.y, size.width, h});
        ImGui::PushTextWrapPos(size.width - 2 * kPanelMargin);
        content();
        ImGui::PopTextWrapPos();
        // The measured height is the cursor after the content, less the spacing the last item
        // left, plus the bottom margin: a cursor at 230 with spacing 4 and margin 16 gives 242, so
        // the next frame's box is 242 high and re-centred.
        height = ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y + kPanelMargin;
    }
    ImGui::EndChild();
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(3);
}

// The certificate's details come from the worker's question; Yes and No both go straight to the
// session as its answer.
void certificate_prompt(rdp::RdpSession& session, const rdp::RdpCertificateInfo& info, const Rect& desk) {
    panel("rdp-certificate-panel", desk, [&] {
        heading("rdp-certificate-heading", "Check the server certificate");
        gap(6 - ImGui::GetStyle().ItemSpacing.y);
        text_at_size("rdp-certificate-text",
                     "The certificate of " + info.server +
                         " is not known yet. Make sure the fingerprint matches the server's certificate before you "
                         "trust it.",
                     ImGui::GetFontSize());
        gap(8 - ImGui::GetStyle().ItemSpacing.y);
        draw_rdp_certificate_grid(info.fingerprint, info.subject, info.issuer, info.validity, info.security);
        if (info.warning) {
            gap(6 - ImGui::GetStyle().ItemSpacing.y);
            ImGui::PushStyleColor(ImGuiCol_Text, kWarningColour);
            text_at_size("rdp-certificate-warning", *info.warning, ImGui::GetFontSize());
            ImGui::PopStyleColor();
        }
        gap(10 - ImGui::GetStyle().ItemSpacing.y);
        label("rdp-certificate-question", "Trust this certificate and connect?");
        // rdp_certificate_buttons
        if (button("rdp-certificate-yes", "Yes", 80, 28)) session.answer_certificate(true);
        ImGui::SameLine();
        if (button("rdp-certificate-no", "No", 80, 28)) session.answer_certificate(false);
    });
}

void login_prompt(rdp::RdpSession& session, const rdp::RdpWorkerState::LoginQuestion& question,
                  const std::string& title, const Rect& desk) {
    rdp::RdpViewState& view = session.view();
    // The form is refilled once per connection attempt: user and domain from the question,
    // password emptied. Within an attempt the fields keep what the user typed across frames.
    if (view.form_attempt != session.attempt()) {
        view.form_attempt = session.attempt();
        view.form_user = question.user;
        view.form_domain = question.domain;
        view.form_password.clear();
    }
    // The grid may also set connect; both flags are acted on only after the panel is closed, and
    // only one of them, connect first.
    bool connect = false, cancel = false;
    panel("rdp-login-panel", desk, [&] {
        heading("rdp-login-heading", "Log in to " + title);
        gap(8 - ImGui::GetStyle().ItemSpacing.y);
        draw_rdp_login_grid(view.form_user, view.form_password, view.form_domain, connect);
        if (!question.note.empty()) {
            gap(4 - ImGui::GetStyle().ItemSpacing.y);
            text_at_size("rdp-login-note", question.note, 12);
        }
        gap(4 - ImGui::GetStyle().ItemSpacing.y);
        text_at_size("rdp-login-password-note",
                     "The password is not saved. To keep one, use a credential (Session Options > RDP).", 12);
        gap(8 - ImGui::GetStyle().ItemSpacing.y);
        // rdp_login_buttons
        if (button("rdp-login-connect", "Connect", 90, 28)) connect = true;
        ImGui::SameLine();
        if (button("rdp-login-cancel", "Cancel", 80, 28)) cancel = true;
    });
    if (connect) {
        // User and domain are trimmed; exchanging the password moves it into the credentials and
        // leaves the form field empty, so the view keeps no copy after submitting.
        rdp::RdpCredentials credentials{std::string(base::trim_unicode(view.form_user)),
                                        std::exchange(view.form_password, {}),
                                        std::string(base::trim_unicode(view.form_domain))};
        session.submit_login(std::move(credentials));
    } else if (cancel) {
        view.form_password.clear();
        // Cancel also clears the password, and an empty optional tells the session no credentials
        // were given.
        session.submit_login(std::nullopt);
    }
}

// The status line is shown only when it says more than the heading does; the return value is
// whether Reconnect was clicked this frame.
bool reconnect_prompt(const std::string& status, const Rect& desk) {
    bool clicked = false;
    panel("rdp-reconnect-panel", desk, [&] {
        heading("rdp-reconnect-heading", "Disconnected");
        if (status != "Disconnected") {
            gap(6 - ImGui::GetStyle().ItemSpacing.y);
            text_at_size("rdp-reconnect-status", status, ImGui::GetFontSize());
        }
        gap(10 - ImGui::GetStyle().ItemSpacing.y);
        clicked = button("rdp-reconnect", "Reconnect", 100, 28);
    });
    return clicked;
}

// Uploads what changed of the desktop since the window last looked; all of it for a texture
// that is new to this window, a new size or a new attempt.
RdpDesktopTexture* update_rdp_desktop_texture(rdp::RdpSession& session, std::uint64_t tab_id,
                                              TerminalRenderer& renderer) {
    // The slot is made on the tab's first visit. A zero-sized frame leaves the texture as it was.
    auto& slot = renderer.rdp_desktops[tab_id];
    if (!slot) slot = std::make_unique<RdpDesktopTexture>();
    RdpDesktopTexture& t = *slot;
    session.with_frame([&](const rdp::RdpFrameView& frame) {
        if (frame.width == 0 || frame.height == 0) return;
        // A missing texture, a new size or a new attempt gets a fresh texture of the whole frame,
        // so a new attempt's changes are never patched onto the previous attempt's image.
        if (!t.texture || t.width != frame.width || t.height != frame.height || t.attempt != session.attempt()) {
            delete_texture(t.texture);
            t.texture = make_rgba_texture(frame.pixels, frame.width, frame.height, Sampling::Linear, PixelOrder::Bgra);
            t.width = frame.width;
            t.height = frame.height;
            t.attempt = session.attempt();
        } else if (frame.dirty) {
            const rdp::RdpRect& r = frame.dirty_rect;
            // Only the dirty rectangle is uploaded: left 10, right 110 sends a column 100 pixels
            // wide starting at x 10.
            update_rgba_rect(t.texture, frame.pixels, frame.width, r.left, r.top, r.right - r.left, r.bottom - r.top,
                             PixelOrder::Bgra);
        }
    });
    // Null until a frame with a nonzero size has been uploaded.
    return t.texture ? &t : nullptr;
}

// The server's pointer where the remote side last saw ours.
void draw_server_pointer(rdp::RdpSession& session, RdpDesktopTexture& t, const rdp::RdpViewRect& image) {
    // Scales desktop pixels to points by the image's width: a 1920-pixel desktop shown 960 points
    // wide gives 0.5, so a pointer at pixel (400, 300) is drawn 200 and 150 points from the
    // image's corner. Without a shape ImGui's own arrow stands in.
    const auto& last = session.view().pointer.last_pointer;
    const rdp::RdpSession::PointerView pointer = session.pointer();
    if (!last.valid || pointer.hidden || t.width == 0) return;
    const float scale = image.w / float(t.width);
    const ImVec2 at{image.x + float(last.x) * scale, image.y + float(last.y) * scale};
    ImDrawList* draw = ImGui::GetWindowDrawList();
    if (!pointer.shape) {
        ImGui::RenderMouseCursor(draw, at, 1.0f, ImGuiMouseCursor_Arrow, IM_COL32_WHITE, IM_COL32_BLACK,
                                 IM_COL32(0, 0, 0, 48));
        return;
    }
    const rdp::RdpPointerImage& shape = *pointer.shape;
    if (shape.width == 0 || shape.height == 0) return;
    // The pointer texture is rebuilt only when the session's pointer serial changes; nearest
    // sampling keeps the shape's edges sharp when scaled.
    if (!t.pointer_texture || t.pointer_serial != pointer.serial) {
        delete_texture(t.pointer_texture);
        t.pointer_texture = make_rgba_texture(shape.pixels, shape.width, shape.height, Sampling::Nearest,
                                              PixelOrder::Bgra);
        t.pointer_serial = pointer.serial;
    }
    // The shape is shifted by its scaled hot spot so that point, not the corner, sits where the
    // pointer is.
    const ImVec2 top_left{at.x - float(shape.hot_x) * scale, at.y - float(shape.hot_y) * scale};
    draw->AddImage(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(t.pointer_texture)), top_left,
                   {top_left.x + float(shape.width) * scale, top_left.y + float(shape.height) * scale});
}

}  // namespace

void show_rdp_view(const Rect& area, app::TabEntry& entry, const TerminalViewInputs& inputs,
                   app::ToolkitContext& toolkit, TerminalRenderer& renderer,
                   const std::function<void()>& toggle_full_screen) {
    if (!entry.tab || !entry.tab->rdp) return;
    tab::Tab& t = *entry.tab;
    // When the tab's rdp object is not an RdpSession, only the toolbar and an empty area are drawn
    // and the function returns after recording the area.
    auto* session = dynamic_cast<rdp::RdpSession*>(t.rdp.get());
    ImGuiIO& io = ImGui::GetIO();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // A framebuffer scale of zero or less falls back to 1.
    const float ppp = io.DisplayFramebufferScale.x > 0 ? io.DisplayFramebufferScale.x : 1.0f;
    const config::SessionProfile& profile = t.profile;
    const bool tab_connected = t.connection_state == tab::ConnectionState::Connected;
    const bool external = session && session->switches().external;
    const rdp::RdpWorkerState state = session ? session->worker_state() : rdp::RdpWorkerState{};
    const bool worker_connected = std::holds_alternative<rdp::RdpWorkerState::Connected>(state.value);
    // Input is live only when the worker reports connected and the tab does too.
    const bool live = worker_connected && tab_connected;

    // 1: the title of the log-in panel.
    const std::string title = fmt::format("{}:{}", profile.hostname, profile.port == 0 ? 3389 : profile.port);

    // 2: the toolbar row.
    ImGui::SetCursorScreenPos({area.x + 4, area.y + 2});
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {8, 3});
    draw_rdp_key_buttons(session && live && !external, [session](std::vector<rdp::RdpInputOp> ops) {
        session->send_input(std::move(ops));
    });
    ImGui::SameLine();
    if (button("rdp-full-screen", "Full screen") && toggle_full_screen) toggle_full_screen();
    ImGui::SameLine(0, 4);
    ImGui::AlignTextToFramePadding();
    ImGui::TextDisabled("F11");
    ImGui::PopStyleVar();
    ImGui::SameLine(0, 16);
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(kHintColour));
    text_at_size("rdp-hint",
                 external ? "The remote desktop is in the system RDP program's own window."
                          : "Keys go to the remote computer. Use the menus with the mouse; F11 is full screen.",
                 11.5f, false);
    ImGui::PopStyleColor();

    // 3: the desktop area.
    const Rect desk{area.x, area.y + kRdpToolbarHeight + kToolbarGap, area.w,
                    std::max(area.h - kRdpToolbarHeight - kToolbarGap, 1.0f)};
    draw->AddRectFilled({desk.x, desk.y}, {desk.x + desk.w, desk.y + desk.h}, kAreaFill);
    ImGui::SetCursorScreenPos({desk.x, desk.y});
    // The invisible button covers the desk and accepts all three mouse buttons, so hover and
    // clicks on the desktop are this item's and not the window's beneath.
    ImGui::InvisibleButton("rdp-desktop", {std::max(desk.w, 1.0f), desk.h},
                           ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                               ImGuiButtonFlags_MouseButtonMiddle);
    const bool hovered = ImGui::IsItemHovered();
    const bool clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left) || ImGui::IsItemClicked(ImGuiMouseButton_Right) ||
                         ImGui::IsItemClicked(ImGuiMouseButton_Middle);
    record_area("rdp-desktop", "rdp-desktop", desk);
    if (!session) return;
    rdp::RdpViewState& view = session->view();

    // 4: the desktop follows the area.
    if (profile.rdp_fit && !external) {
        const rdp::RdpSizeRequest request = rdp::rdp_fit_request(desk.w, desk.h, ppp);
        session->request_resize(request.width, request.height, request.scale);
    }

    // 5: the image.
    RdpDesktopTexture* texture = nullptr;
    rdp::RdpViewRect image{};
    if (!external) {
        texture = update_rdp_desktop_texture(*session, entry.id, renderer);
        // The image is drawn only while connected or ended; during connecting and the questions
        // the texture pointer is cleared so the input branch below never runs. Once the tab is not
        // connected the image is dimmed with translucent black.
        const bool shown = worker_connected || std::holds_alternative<rdp::RdpWorkerState::Ended>(state.value);
        if (texture && shown) {
            image = rdp::rdp_image_placement({desk.x, desk.y, desk.w, desk.h}, texture->width, texture->height, ppp);
            const ImVec2 a{image.x, image.y}, b{image.x + image.w, image.y + image.h};
            draw->AddImage(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture->texture)), a, b);
            record_area("rdp-image", "rdp-image", Rect{image.x, image.y, image.w, image.h});
            if (!tab_connected) draw->AddRectFilled(a, b, IM_COL32(0, 0, 0, 150));
        } else {
            texture = nullptr;
        }
    }

    // 6: by the worker's state.
    bool handled_input = false, reconnect = false;
    if (std::holds_alternative<rdp::RdpWorkerState::Connecting>(state.value)) {
        centred_status(desk, t.status_text);
    } else if (auto* question = std::get_if<rdp::RdpWorkerState::CertificateQuestion>(&state.value)) {
        certificate_prompt(*session, question->info, desk);
    } else if (auto* login = std::get_if<rdp::RdpWorkerState::LoginQuestion>(&state.value)) {
        login_prompt(*session, *login, title, desk);
    } else if (worker_connected) {
        if (external) {
            centred_status(desk, t.status_text);
        } else if (tab_connected && texture) {
            handled_input = true;
            // 2 of the input handling: the focus, as a terminal tab's view takes it.
            const bool taking_focus = clicked || (inputs.take_focus && !inputs.modal);
            if (taking_focus && io.WantTextInput) ImGui::ClearActiveID();
            const bool focused =
                inputs.events && inputs.focused_pane && !inputs.modal && (!io.WantTextInput || taking_focus);
            rdp::RdpInputFrame frame;
            frame.rect = {image.x, image.y, image.x + image.w, image.y + image.h};
            frame.width = texture->width;
            frame.height = texture->height;
            frame.hovered = hovered;
            // Pointer containment uses the image rectangle, so the letterboxed margins around it
            // count as outside.
            frame.pointer_inside = frame.rect.contains(io.MousePos.x, io.MousePos.y);
            frame.focused = focused;
            frame.button_held = io.MouseDown[0] || io.MouseDown[1] || io.MouseDown[2] || io.MouseDown[3] ||
                                io.MouseDown[4];
            frame.modifiers = inputs.modifiers;
            // 3: our pointer gives way to the server's over the image.
            if (hovered && frame.pointer_inside) ImGui::SetMouseCursor(ImGuiMouseCursor_None);
            std::vector<rdp::RdpInputOp> ops;
            std::vector<tab::InputEvent> none;
            // Without events an empty vector stands in, so the keyboard and pointer state still
            // advance.
            collect_rdp_input(inputs.events ? *inputs.events : none, frame, view.keyboard, view.pointer, ops);
            rdp::take_rdp_wheel(view.pointer, ops);
            // 6: the clipboard goes before the keys, so the remote side finds the text at Ctrl+V.
            if (auto pasted = std::exchange(view.pointer.pending_paste, std::nullopt)) {
                session->offer_clipboard_text(*pasted);
            } else if (focused && session->switches().clipboard) {
                const auto now = Clock::now();
                if (now - view.last_clipboard_poll >= (view.clipboard_owner_slow ? kSlowClipboardPoll : kClipboardPoll)) {
                    const std::string text = toolkit.read_clipboard_native();
                    const auto after = Clock::now();
                    view.clipboard_owner_slow = after - now >= app::kInProcessClipboardLimit;
                    view.last_clipboard_poll = after;
                    if (!text.empty()) session->offer_clipboard_text(text);
                }
            }
            session->send_input(std::move(ops));
            // Keys are released on the step from focused to unfocused, or when the pointer code
            // flagged a focus loss; the keyboard state is reset with them.
            if ((view.had_focus && !focused) || std::exchange(view.pointer.focus_lost, false)) {
                session->release_keys();
                view.keyboard = {};
            }
            view.had_focus = focused;
            // While focused, frames keep coming at least every half second, which the clipboard
            // poll needs since it only runs inside a frame.
            if (focused) toolkit.request_repaint(500ms);
            if (hovered && frame.pointer_inside) draw_server_pointer(*session, *texture, image);
        }
    } else {
        reconnect = reconnect_prompt(t.status_text, desk);
    }
    // Whenever no input was handled, the focus memory is cleared, so returning to a live image
    // unfocused does not count as a focus loss.
    if (!handled_input) view.had_focus = false;

    // 7.
    if (reconnect) app::reconnect_entry(entry);

    // 8: progress shows without input.
    const bool asking = !worker_connected && !std::holds_alternative<rdp::RdpWorkerState::Ended>(state.value);
    if (t.connection_state == tab::ConnectionState::Connecting || asking) toolkit.request_repaint(100ms);
}

}  // namespace tarnwick::ui

// The RDP tab in place of the terminal: a toolbar, the remote desktop, and the panels that ask
// about the certificate, the log-in and reconnecting.
#pragma once

#include "ui/terminal_view.hpp"

#include <functional>

namespace tarnwick::ui {

// Draws the tab's RDP view into `area`; it has no terminal actions. `toggle_full_screen`
// switches the window that shows the tab. A tab whose link is not an `RdpSession` shows an
// empty area.
void show_rdp_view(const Rect& area, app::TabEntry& entry, const TerminalViewInputs& inputs,
                   app::ToolkitContext& toolkit, TerminalRenderer& renderer,
                   const std::function<void()>& toggle_full_screen);

}  // namespace tarnwick::ui

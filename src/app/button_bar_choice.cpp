/*
 * Picks the session's own button bar, or the global one, by id; null for "none", no match, or no
 * buttons.
 */
#include "app/button_bar_choice.hpp"

namespace tarnwick::app {

const config::ButtonBar* choose_button_bar(const config::Settings& settings, const config::SessionProfile& session) {
    if (session.button_bar == "none") return nullptr;
    const std::string& id = session.button_bar.empty() ? settings.global_button_bar : session.button_bar;
    for (const auto& bar : settings.button_bars) {
        // A matching bar without buttons ends the search with null; a later bar with the same id
        // is not tried.
        if (bar.id == id) return bar.buttons.empty() ? nullptr : &bar;
    }
    return nullptr;
}

}  // namespace tarnwick::app

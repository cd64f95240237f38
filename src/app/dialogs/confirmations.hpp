// The yes/no questions: their wording, built afresh from the stored question and the saved
// sessions, and what a yes does.
#pragma once

#include "app/app_state.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::app {

struct ConfirmationWording {
    std::string title;
    std::string action;  // the yes button
    std::string message;
};

// What the question window shows for `question`. A paste's count and preview are worked out
// once per question and kept in `state.paste_question`.
ConfirmationWording confirmation_wording(AppState& state, const Confirmation& question);

// The names of the saved sessions whose id is in `ids`, in saved order; unknown ids add nothing.
std::vector<std::string> collect_session_names_by_ids(const std::vector<config::SessionProfile>& sessions,
                                                      const std::vector<std::uint64_t>& ids);
// The first ten names, a line each, then "… and {} more" for the rest.
std::string format_short_list(const std::vector<std::string>& names);
void remove_sessions_by_ids(std::vector<config::SessionProfile>& sessions, const std::vector<std::uint64_t>& ids);
std::vector<config::SessionProfile> collect_profiles_by_ids(const std::vector<config::SessionProfile>& sessions,
                                                            const std::vector<std::uint64_t>& ids);

// The answer of the frame: the pending question goes, and on yes its action runs.
void answer_confirmation(AppState& state, bool yes);

}  // namespace tarnwick::app

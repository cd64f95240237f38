// Files of scripts/ compiled into the program as text.
#pragma once

#include <string_view>

namespace tarnwick::script {

// The text of the embedded file with that file name ("tarnwick.py"); empty when there is none.
std::string_view embedded_text(std::string_view name);

}  // namespace tarnwick::script

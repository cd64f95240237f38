// Small shell programs that stand in for a key tool where the real one cannot show a case (a
// tool that hangs, fails, or writes an odd file), or that wrap the real one to record what it
// was given. Each test says which it uses.
#pragma once

#include "support/fixtures.hpp"

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace tarnwick::testing {

// Writes an executable "#!/bin/sh" script below the folder and returns its path.
inline std::filesystem::path write_script(const TempDir& dir, const std::string& name, const std::string& body) {
    auto path = dir.write(name, "#!/bin/sh\n" + body);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

// Script lines that append each argument on a line of its own, then the line "@@", to the file
// `record`: one block per call.
inline std::string record_arguments(const std::filesystem::path& record) {
    return "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + record.string() + "'; done; echo @@ >> '" +
           record.string() + "'\n";
}

// The calls a script recorded: one list of arguments per call.
inline std::vector<std::vector<std::string>> recorded_calls(const std::filesystem::path& record) {
    std::vector<std::vector<std::string>> calls;
    std::istringstream in(read_text(record));
    std::vector<std::string> call;
    for (std::string line; std::getline(in, line);) {
        if (line == "@@") {
            calls.push_back(std::move(call));
            call.clear();
        } else {
            call.push_back(line);
        }
    }
    return calls;
}

}  // namespace tarnwick::testing

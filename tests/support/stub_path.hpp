// Stand-ins for desktop programs that cannot run here (pkexec, xdg-open, a restarted program):
// shell scripts in a private folder put first on PATH. Each records its process id and appends
// its arguments (one per line, then "--") to a log, then behaves as the test says.
#pragma once

#include "support/fixtures.hpp"
#include "support/scoped_env.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/types.h>

namespace tarnwick::testing {

struct StubPath {
    TempDir dir;
    ScopedEnv path{"PATH", dir.path().string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "")};
    std::filesystem::path log = dir / "calls.log";

    std::filesystem::path stub(const std::string& name, const std::string& behaviour) {
        const std::filesystem::path file =
            dir.write(name, "#!/bin/sh\necho $$ > '" + (dir / (name + ".pid")).string() + "'\nfor a in \"$@\"; do echo \"$a\"; done >> '" +
                                log.string() + "'\necho -- >> '" + log.string() + "'\n" + behaviour + "\n");
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
        return file;
    }
    std::string calls() const { return read_text(log); }
    pid_t pid(const std::string& name) const { return std::stoi(read_text(dir / (name + ".pid"))); }
};

}  // namespace tarnwick::testing

/*
 * Runs the password store's command-line tool once per operation on one credential, each item
 * keyed by the same application attribute and the credential name. Each call builds its arguments
 * with item_arguments and wraps them in a spec that carries the vault time limit as read at that
 * moment. Store feeds the password on standard input; lookup reads it from standard output.
 */
#include "keys/vault.hpp"

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "keys/tool_run.hpp"

#include <cstdlib>
#include <vector>

namespace tarnwick::keys {

namespace {

// Every credential is one item with these two attributes. GLib reads options anywhere on the
// command line, so "--" ends them: a credential named "--help" or "--label=x" stays a value.
std::vector<std::string> item_arguments(const std::string& command, const std::string& name,
                                        std::vector<std::string> options = {}) {
    // Options go before "--", so store's label stays an option while the attribute pairs and the
    // name after it are always values.
    std::vector<std::string> argv{secret_tool_path(), command};
    for (auto& option : options) argv.push_back(std::move(option));
    for (const char* word : {"--", "application", "tarnwick", "credential"}) argv.emplace_back(word);
    argv.push_back(name);
    return argv;
}

// The limit is read at each call, so set_tool_limits takes effect on the next run.
base::ProcessSpec vault_spec(std::vector<std::string> argv) { return tool_spec(std::move(argv), tool_limits().vault); }

}  // namespace

std::string secret_tool_path() {
    if (const char* tool = std::getenv("TARNWICK_SECRET_TOOL"); tool && base::is_valid_utf8(tool)) return tool;
    return "secret-tool";
}

bool vault_available() {
    // secret-tool has no "--version" and answers it with its usage and status 2: having started
    // is what counts.
    return base::run_process(vault_spec({secret_tool_path(), "--version"})).has_value();
}

std::expected<void, std::string> vault_store(const std::string& name, const std::string& password) {
    // Only the label carries the name as text; the password never enters argv.
    base::ProcessSpec spec = vault_spec(item_arguments("store", name, {"--label=Tarnwick Terminal credential " + name}));
    spec.stdin_bytes = password;
    auto result = base::run_process(spec);
    // Three failures are told apart: the tool not starting, running out of time, and finishing
    // unsuccessfully, in which case its standard error is shown.
    if (!result)
        return std::unexpected("Cannot use the password store (" + start_failure_reason(spec.argv[0], result.error()) +
                               "). Install libsecret-tools.");
    if (result->timed_out) {
        base::logger("keys::vault")->warn("storing the password of credential \"{}\" ran out of time", name);
        return std::unexpected(timed_out_text(spec.argv[0]));
    }
    if (!result->success()) {
        base::logger("keys::vault")->warn("the password store refused the password of credential \"{}\"", name);
        return std::unexpected("The password store refused the password: " + tool_text(result->err));
    }
    return {};
}

std::optional<std::string> vault_lookup(const std::string& name) {
    base::ProcessSpec spec = vault_spec(item_arguments("lookup", name));
    auto result = base::run_process(spec);
    // Only a timed-out lookup is logged; every other failure returns nothing silently.
    if (!result || !result->success()) {
        if (result && result->timed_out)
            base::logger("keys::vault")->warn("looking up the password of credential \"{}\" ran out of time", name);
        return std::nullopt;
    }
    // Invalid bytes in the output are replaced rather than refused.
    std::string password = base::decode_utf8_lossy(result->out);
    while (!password.empty() && password.back() == '\n') password.pop_back();
    return password;
}

void vault_clear(const std::string& name) { (void)base::run_process(vault_spec(item_arguments("clear", name))); }

}  // namespace tarnwick::keys

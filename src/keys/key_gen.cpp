/*
 * Creates a new SSH key pair by running ssh-keygen. generate_ssh_key checks the RSA length and the
 * path, refuses when anything exists at either key path, and creates the folder. It passes a
 * non-empty passphrase through an askpass folder and the environment rather than the argument
 * list, and runs the tool under the time limit for the key type. It then narrows the private key's
 * mode and reads the public key back to check its shape. Every failure is returned as a sentence
 * for the user.
 */
#include "keys/key_gen.hpp"

#include "base/askpass.hpp"
#include "base/atomic_file.hpp"
#include "base/paths.hpp"
#include "base/process.hpp"
#include "base/utf8.hpp"
#include "keys/tool_run.hpp"

#include <cerrno>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <vector>

namespace tarnwick::keys {

namespace fs = std::filesystem;

namespace {

// The path's names without empty ones, so "a//b/" and "a/b" compare equal.
std::vector<std::string> components(const fs::path& path) {
    std::vector<std::string> names;
    for (const auto& part : path)
        if (!part.empty() && part != ".") names.push_back(part.string());
    return names;
}

bool is_home_ssh_folder(const fs::path& folder) {
    const std::string home = base::home_folder();
    // Without a home folder no folder counts as ~/.ssh, so nothing there gets its mode changed.
    if (home.empty()) return false;
    return components(folder) == components(fs::path(home) / ".ssh");
}

// The first `limit` characters of UTF-8 text.
std::string first_characters(const std::string& text, std::size_t limit) {
    std::size_t pos = 0;
    // next_code_point advances pos by one code point, so a cut never splits a multi-byte
    // character.
    for (std::size_t count = 0; pos < text.size() && count < limit; ++count) base::next_code_point(text, pos);
    return text.substr(0, pos);
}

bool exists_at(const std::string& path) {
    struct stat st {};
    // A dangling link is something at that path too: ssh-keygen would write through it.
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::expected<GeneratedKey, std::string> generate_ssh_key(const std::string& path, bool rsa, std::uint32_t rsa_bits,
                                                          const std::string& passphrase, const std::string& comment) {
    // 3072 passes; 3000 fails because 3000 % 256 is 184.
    if (rsa && (rsa_bits % 256 != 0 || rsa_bits < 1024 || rsa_bits > 16384))
        return std::unexpected("RSA key length must be a multiple of 256 from 1024 through 16384 bits.");
    if (path.empty()) return std::unexpected("Choose a private-key filename.");
    const std::string public_path = base::public_key_path(path);
    // Either file already existing is enough to refuse, even when the other is missing.
    if (exists_at(path) || exists_at(public_path))
        return std::unexpected(
            "A key already exists at that location. Choose a new filename; existing keys are never overwritten.");
    const fs::path folder = fs::path(path).parent_path();
    // A bare name such as "id_test" has no parent folder and is refused.
    if (folder.empty()) return std::unexpected("Choose a key location.");

    std::error_code ec;
    // Existence is recorded before creating, because create_directories on an existing folder
    // succeeds too, and only a new folder or ~/.ssh is narrowed to 0700.
    const bool folder_existed = fs::exists(folder, ec);
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected("Cannot create the key folder: " + base::os_error_text(ec.value()));
    if (!folder_existed || is_home_ssh_folder(folder)) ::chmod(folder.c_str(), 0700);  // best effort

    base::ProcessSpec spec = tool_spec({"ssh-keygen", "-q", "-f", path, "-C", comment},
                                       rsa ? tool_limits().keygen_rsa : tool_limits().keygen_ed25519);
    // ssh-keygen takes the path and the comment as option values, so a leading "-" in either
    // is never read as an option.
    std::optional<AskpassFolder> askpass;  // removed on every way out of this function
    if (passphrase.empty()) {
        // An empty -N value lets ssh-keygen finish without asking for a passphrase.
        spec.argv.insert(spec.argv.end(), {"-N", ""});
    } else {
        auto made = AskpassFolder::make();
        if (!made) return std::unexpected(made.error());
        askpass.emplace(std::move(*made));
        // The passphrase reaches ssh-keygen through the askpass environment; the folder must
        // outlive run_process, which the optional ensures.
        spec.env = base::askpass_environment(askpass->path(), passphrase);
    }
    if (rsa) spec.argv.insert(spec.argv.end(), {"-t", "rsa", "-b", std::to_string(rsa_bits)});
    else spec.argv.insert(spec.argv.end(), {"-t", "ed25519"});

    auto result = base::run_process(spec);
    if (!result)
        return std::unexpected("Could not start ssh-keygen: " + start_failure_reason("ssh-keygen", result.error()) +
                               ". Install OpenSSH client tools.");
    if (result->timed_out) return std::unexpected("Key generation failed: " + timed_out_text("ssh-keygen"));
    // ssh-keygen's error text is cut to 600 characters for the message.
    if (!result->success()) return std::unexpected("Key generation failed: " + first_characters(tool_text(result->err), 600));

    // The private key is set to 0600 after the tool ran; a failure here is reported as a failed
    // generation.
    if (::chmod(path.c_str(), 0600) != 0) return std::unexpected("Cannot protect the private key: " + base::os_error_text(errno));
    auto text = base::read_file(public_path);
    if (!text) return std::unexpected("Cannot read the public key: " + text.error());
    // Text that is not valid UTF-8 is reported with the system's text for EILSEQ.
    if (!base::is_valid_utf8(*text)) return std::unexpected("Cannot read the public key: " + base::os_error_text(EILSEQ));
    // Between 4 bytes and 64 KiB, beginning "ssh-" as both the ed25519 and RSA public lines do.
    if (text->size() < 4 || text->size() > 65536 || !text->starts_with("ssh-"))
        return std::unexpected("The generated public key has an unexpected format.");
    return GeneratedKey{path, std::move(*text)};
}

}  // namespace tarnwick::keys

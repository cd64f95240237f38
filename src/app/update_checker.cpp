/*
 * Checks for and installs new releases by running curl as a child process. fetch_latest_release
 * downloads and parses the JSON manifest. download_and_install_update fetches the package into a
 * .part file in the user cache folder, checks its SHA-256 against the manifest and its Ed25519
 * signature against the built-in public key, and renames it only after both pass. install_package
 * hands the file to apt-get under pkexec, or starts a Windows setup program. start_update_check
 * and start_update_install run these steps on detached threads, deliver one result through a
 * channel, and then request a repaint so the UI picks the result up.
 */
#include "app/update_checker.hpp"

#include "app/release_key.hpp"
#include "base/hooks.hpp"
#include "base/text.hpp"
#include "base/thread.hpp"
#include "base/utf8.hpp"
#include "base/version.hpp"
#include "records/release_json.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::app {

namespace fs = std::filesystem;

namespace {

constexpr const char* kManifestPath = "/tarnwick/latest.json";
constexpr const char* kPagePath = "/tarnwick/";

// Only WindowsSetup has its own key; every other kind maps to linux-deb, so
// download_and_install_update rejects NoPackage before asking.
std::string_view package_key(InstallKind kind) {
    return kind == InstallKind::WindowsSetup ? "windows-setup" : "linux-deb";
}

std::string system_error(int err) { return base::os_error_text(err); }

// curl with the user agent and the address last, after "--url" so that an address starting
// with "-" is never read as an option.
base::ProcessSpec curl_spec(std::vector<std::string> options, std::string_view address) {
    base::ProcessSpec spec;
    spec.argv = {"curl"};
    spec.argv.insert(spec.argv.end(), options.begin(), options.end());
    spec.argv.insert(spec.argv.end(), {"-A", update_user_agent(), "--url", std::string(address)});
    return spec;
}

// Runs curl; the error text when it cannot start or ends unsuccessfully.
std::expected<base::ProcessResult, std::string> run_curl(const base::ProcessSpec& spec) {
    // A missing curl is reported with ENOENT's text without trying to start it.
    if (!base::find_program("curl")) return std::unexpected(curl_start_failure(system_error(ENOENT)));
    auto run = base::run_process(spec);
    if (!run) return std::unexpected(curl_start_failure(run.error()));
    return run;
}

// Errors are ignored; a leftover .part file is replaced by curl's -o on the next attempt.
void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

// Deleters that let unique_ptr free the OpenSSL objects on every early return.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// A file mapped for reading; an empty file maps to nothing.
class MappedFile {
public:
    // ok_ means a regular file was opened and, if it has any bytes, mapped. An empty regular file
    // is ok without a mapping, because mmap rejects a length of 0. The descriptor is closed right
    // away, since a mapping stays valid after close.
    explicit MappedFile(const fs::path& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            size_ = static_cast<std::size_t>(st.st_size);
            ok_ = true;
            if (size_ > 0) {
                void* at = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
                if (at == MAP_FAILED) ok_ = false;
                else data_ = static_cast<const unsigned char*>(at);
            }
        }
        ::close(fd);
    }
    ~MappedFile() {
        if (data_) ::munmap(const_cast<unsigned char*>(data_), size_);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    bool ok() const { return ok_; }
    // Never null, so an empty file still gives OpenSSL a valid pointer with size 0.
    const unsigned char* data() const { return data_ ? data_ : reinterpret_cast<const unsigned char*>(""); }
    std::size_t size() const { return data_ ? size_ : 0; }

private:
    const unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
    bool ok_ = false;
};

}  // namespace

std::string update_user_agent() {
    // The platform in the user agent is always linux.
    return fmt::format("Tarnwick-Terminal/{} ({})", base::PROGRAM_VERSION, "linux");
}

std::string builtin_manifest_address() { return std::string("https://") + TARNWICK_UPDATE_HOST + kManifestPath; }
std::string builtin_download_page() { return std::string("https://") + TARNWICK_UPDATE_HOST + kPagePath; }

std::string_view release_public_key() { return kReleasePublicKey; }

// XDG_CACHE_HOME is used only when it is an absolute path. Otherwise the folder is .cache under
// HOME, then under USERPROFILE, and finally .cache relative to the working directory. HOME=/home/u
// gives /home/u/.cache/tarnwick/updates.
fs::path update_folder() {
    fs::path cache;
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg && *xdg == '/') {
        cache = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home) home = std::getenv("USERPROFILE");
        cache = home ? fs::path(home) / ".cache" : fs::path(".cache");
    }
    return cache / "tarnwick" / "updates";
}

base::Receiver<CheckResult> start_update_check() {
    auto [sender, receiver] = base::channel<CheckResult>();
    try {
        base::spawn_detached("update-check", [sender = std::move(sender)]() mutable {
            (void)sender.send(fetch_latest_release());
            sender.reset();
            base::request_repaint();
        });
    } catch (const std::exception&) {
        // Not started: the receiver finds its sender gone.
    }
    return std::move(receiver);
}

base::Receiver<InstallResult> start_update_install(config::Release release, InstallKind kind) {
    auto [sender, receiver] = base::channel<InstallResult>();
    try {
        base::spawn_detached("update-install", [sender = std::move(sender), release = std::move(release), kind]() mutable {
            InstallResult result;
            // A download or verification error becomes the result without running the installer;
            // both outcomes reach the receiver as a single message.
            auto path = download_and_install_update(release, kind, release_public_key());
            if (!path) result = std::unexpected(path.error());
            else result = install_package(*path, kind);
            (void)sender.send(std::move(result));
            sender.reset();
            base::request_repaint();
        });
    } catch (const std::exception&) {
    }
    return std::move(receiver);
}

CheckResult fetch_latest_release() {
    std::string address = builtin_manifest_address();
    // TARNWICK_UPDATE_URL replaces the built-in address only when it is valid UTF-8, and --proto
    // =https still limits it to https.
    if (const char* env = std::getenv("TARNWICK_UPDATE_URL"); env && base::is_valid_utf8(env)) address = env;
    base::ProcessSpec spec = curl_spec({"--proto", "=https", "-fsSL", "--max-time", "20"}, address);
    spec.max_output = kManifestLimit;
    auto run = run_curl(spec);
    if (!run) return std::unexpected(run.error());
    // Output beyond kManifestLimit is reported as too large before the exit status is looked at.
    if (run->output_overflow)
        return std::unexpected(fmt::format("The version information is not valid: it is larger than {} KiB",
                                           kManifestLimit / 1024));
    if (!run->success()) return std::unexpected(curl_failure_text(*run));
    auto release = records::read_release_json(run->out);
    if (!release) return std::unexpected("The version information is not valid: " + release.error());
    // A manifest is refused if no version numbers can be read from its version.
    if (config::version_numbers(release->version).empty())
        return std::unexpected(std::string("The version information has no version number"));
    return release;
}

InstallKind is_package_install_at(const fs::path& executable, const fs::path& package_list) {
    std::error_code ec;
    // Only an executable at exactly that /usr/bin path, with the dpkg file list present, counts as
    // a deb install. An error from exists counts as the list being absent.
    if (executable.empty() || !(executable == fs::path("/usr/bin/tarnwick"))) return InstallKind::NoPackage;
    return fs::exists(package_list, ec) ? InstallKind::LinuxDeb : InstallKind::NoPackage;
}

InstallKind is_package_install() {
    std::error_code ec;
    // The running binary is found through /proc/self/exe; if the link cannot be read, the copy
    // counts as not installed from a package.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return InstallKind::NoPackage;
    return is_package_install_at(exe, "/var/lib/dpkg/info/tarnwick.list");
}

// A missing key, or anything other than exactly 64 hex digits after trimming, is refused before
// any download. Either letter case passes here, and the later comparison ignores case.
std::expected<std::string, std::string> expected_sha256(const config::Release& release, const std::string& key) {
    const auto it = release.sha256.find(key);
    const std::string_view sum = it == release.sha256.end() ? std::string_view() : base::trim_unicode(it->second);
    const bool hex = sum.size() == 64 && std::ranges::all_of(sum, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
    if (!hex)
        return std::unexpected(
            fmt::format("The new version has no checksum for the {} download, so it was not downloaded.", key));
    return std::string(sum);
}

std::expected<fs::path, std::string> download_and_install_update(const config::Release& release, InstallKind kind,
                                                                 std::string_view public_key_pem) {
    if (kind == InstallKind::NoPackage) return std::unexpected(std::string("No package for this kind of installation"));
    const std::string key(package_key(kind));
    const auto found = release.downloads.find(key);
    if (found == release.downloads.end())
        return std::unexpected(fmt::format("The new version has no {} download", key));
    const std::string& address = found->second;
    // The package address itself must be https, and --proto with --proto-redir keep any redirects
    // on https as well.
    if (!address.starts_with("https://"))
        return std::unexpected(std::string("The download address is not https, so it was not downloaded."));
    auto expected = expected_sha256(release, key);
    if (!expected) return std::unexpected(expected.error());
    auto name = download_file_name(address);
    if (!name) return std::unexpected(name.error());

    const fs::path folder = update_folder();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(fmt::format("Could not create {}: {}", folder.string(), system_error(ec.value())));
    // The download goes to name.part and takes the final name only after both checks, so the final
    // name never holds a file that has not passed them.
    const fs::path part = folder / (*name + ".part");
    const fs::path final_path = folder / *name;

    const std::vector<std::string> https_only = {"--proto", "=https", "--proto-redir", "=https", "-fsSL"};
    std::vector<std::string> options = https_only;
    options.insert(options.end(), {"--max-time", "900", "-o", part.string()});
    auto run = run_curl(curl_spec(options, address));
    if (!run) return std::unexpected(run.error());
    if (!run->success()) {
        remove_quietly(part);
        return std::unexpected(curl_failure_text(*run));
    }
    auto sum = sha256_file_hex(part);
    if (!sum) return std::unexpected(sum.error());
    // Compared ignoring case, so a manifest that gives upper-case hex still matches.
    if (!std::ranges::equal(*sum, *expected, [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
        remove_quietly(part);
        return std::unexpected(std::string("The download is damaged (checksum does not match). Try again later."));
    }

    // The sum only says the file arrived whole as the manifest describes it; the signature says
    // it was released by us, before it is installed as root.
    options = https_only;
    options.insert(options.end(), {"--max-time", "60"});
    // The signature is fetched from the package address with .sig appended. Its output is capped
    // at kSignatureSize, and it must be exactly that many bytes. Any failure, including curl not
    // starting, deletes the .part file and returns the one not-signed message.
    base::ProcessSpec signature_spec = curl_spec(options, address + ".sig");
    signature_spec.max_output = kSignatureSize;
    auto signature = run_curl(signature_spec);
    if (!signature || !signature->success() || signature->out.size() != kSignatureSize ||
        !verify_release_signature(part, signature->out, public_key_pem)) {
        remove_quietly(part);
        return std::unexpected(std::string(kNotSignedText));
    }

    // A failed rename returns the OS error text and leaves the verified .part file in place.
    fs::rename(part, final_path, ec);
    if (ec) return std::unexpected(system_error(ec.value()));
    return final_path;
}

InstallResult install_package(const fs::path& path, InstallKind kind) {
    if (kind == InstallKind::NoPackage) return std::unexpected(std::string("This copy was not installed from a package"));
    if (kind == InstallKind::WindowsSetup) {
        base::ProcessSpec spec;
        spec.argv = {path.string()};
        // A Windows setup is started without waiting for it, so success only means it was
        // launched.
        if (auto started = base::start_unwaited(spec); !started)
            return std::unexpected("Could not start the installer: " + started.error());
        return {};
    }
    // No "--allow-downgrades": apt then refuses an older package, so a replayed old release
    // (validly signed, with known faults) cannot be installed over a newer one.
    base::ProcessSpec spec;
    spec.argv = {"pkexec", "apt-get", "install", "-y", path.string()};
    // Output is not captured, so whatever pkexec and apt-get print goes to the inherited streams.
    spec.capture_stdout = false;
    spec.capture_stderr = false;
    if (!base::find_program("pkexec")) return std::unexpected("Could not run pkexec: " + system_error(ENOENT));
    auto run = base::run_process(spec);
    if (!run) return std::unexpected("Could not run pkexec: " + run.error());
    if (run->success()) return {};
    // pkexec uses 126 and 127 when authorization is dismissed or not obtained. Without a
    // terminating signal, both read as a cancelled password request. Any other failure reports its
    // exit status.
    if (run->term_signal == 0 && (run->exit_code == 126 || run->exit_code == 127))
        return std::unexpected(std::string("Installing was cancelled (no administrator password given)."));
    return std::unexpected(fmt::format("apt-get could not install the package ({}).", exit_status_text(*run)));
}

void open_download_page(std::string_view address) {
    base::ProcessSpec spec;
    // An address that is not https is replaced with the built-in download page. Whether xdg-open
    // started is ignored.
    spec.argv = {"xdg-open", address.starts_with("https://") ? std::string(address) : builtin_download_page()};
    (void)base::start_unwaited(std::move(spec));
}

// The PEM key must parse and be an Ed25519 key, and the signature must have exactly kSignatureSize
// bytes. Ed25519 signs the message itself, so no digest is named and the whole mapped file is
// verified in one EVP_DigestVerify call. Any failure along the way returns false.
bool verify_release_signature(const fs::path& file, std::string_view signature, std::string_view public_key_pem) {
    if (signature.size() != kSignatureSize) return false;
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(public_key_pem.data(), static_cast<int>(public_key_pem.size())),
                                                  &BIO_free);
    if (!bio) return false;
    std::unique_ptr<EVP_PKEY, PkeyFree> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) return false;
    MappedFile mapped(file);
    if (!mapped.ok()) return false;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            mapped.data(), mapped.size()) == 1;
}

std::string curl_start_failure(std::string_view error) { return fmt::format("Could not run curl: {}", error); }

std::string exit_status_text(const base::ProcessResult& run) {
    if (run.term_signal != 0) {
        // sigabbrev_np gives the name without its SIG prefix: signal 15 reads "signal: 15
        // (SIGTERM)", and a normal exit 1 reads "exit status: 1".
        const char* name = sigabbrev_np(run.term_signal);
        return name ? fmt::format("signal: {} (SIG{})", run.term_signal, name) : fmt::format("signal: {}", run.term_signal);
    }
    return fmt::format("exit status: {}", run.exit_code);
}

std::string curl_failure_text(const base::ProcessResult& run) {
    // curl's stderr, decoded lossily and trimmed, is the message when it has any text (-sS makes
    // curl print its error there); otherwise the exit status is described.
    const std::string err = base::decode_utf8_lossy(run.err);
    const std::string_view trimmed = base::trim_unicode(err);
    if (!trimmed.empty()) return std::string(trimmed);
    return fmt::format("curl failed ({})", exit_status_text(run));
}

std::expected<std::string, std::string> sha256_file_hex(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(system_error(errno));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    // Reads 1 MiB at a time and retries reads interrupted by a signal.
    std::vector<unsigned char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            return std::unexpected(system_error(err));
        }
        if (n == 0) break;
        EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest {};
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest.data(), &length);
    // SHA-256 gives a 32-byte digest, which hex_encode turns into 64 characters to compare with
    // the manifest's sum.
    return base::hex_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), length));
}

}  // namespace tarnwick::app

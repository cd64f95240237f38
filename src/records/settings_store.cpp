#include "records/settings_store.hpp"

#include "base/atomic_file.hpp"
#include "base/paths.hpp"
#include "base/process.hpp"
#include "config/settings_store.hpp"
#include "records/extra_kinds.hpp"
#include "records/settings_json.hpp"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::records {

namespace fs = std::filesystem;
using config::Settings;

namespace {

constexpr const char* kFileName = "settings.json";

// Creates the folder and any missing parents (0777 before the umask).
std::expected<void, std::string> create_folder(const fs::path& folder) {
    if (folder.empty()) return {};
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(base::os_error_text(ec.value()));
    return {};
}

// Copies the legacy file to `target`, which must not exist yet: it is created exclusively,
// without following a link planted at its name, and removed again when the copy fails.
void copy_legacy_file(const fs::path& legacy, const fs::path& target) {
    auto bytes = base::read_file(legacy);
    if (!bytes) return;
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    bool ok = base::write_all(fd, *bytes) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok) ::unlink(target.c_str());
}

void copy_from_legacy_folder(const fs::path& folder, const fs::path& settings_path) {
    struct stat st {};
    if (::stat(settings_path.c_str(), &st) == 0) return;
    fs::path parent = folder.parent_path();
    if (parent.empty()) return;
    fs::path legacy = parent / "vantorelle" / kFileName;
    if (::stat(legacy.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if (!create_folder(folder)) return;
    copy_legacy_file(legacy, settings_path);
}

bool file_is_missing(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

void repair(Settings& settings) {
    if (settings.version <= 1) {
        for (auto& session : settings.sessions) config::repair_version1_profile(session);
        config::repair_version1_profile(settings.default_session);
    }
    settings.version = config::kSettingsVersion;
    config::ensure_record_uids(settings);
}

std::string temp_name() { return "." + std::string(kFileName) + "." + std::to_string(::getpid()) + ".tmp"; }

}  // namespace

std::pair<Settings, std::optional<std::string>> load_settings() {
    const fs::path folder = config::config_dir();
    const fs::path path = folder / kFileName;
    if (std::getenv("TARNWICK_CONFIG") == nullptr) copy_from_legacy_folder(folder, path);

    if (file_is_missing(path)) {
        Settings settings = config::default_settings();
        config::ensure_record_uids(settings);
        return {std::move(settings), std::nullopt};
    }
    auto bytes = base::read_file(path);
    if (!bytes) {
        Settings settings = config::default_settings();
        settings.load_error = path.string() + " could not be read (" + bytes.error() + ")";
        return {std::move(settings),
                "Could not read " + path.string() + ": " + bytes.error() +
                    ". Defaults are in use, and changes will not be saved until the file can be read and "
                    "Tarnwick Terminal is restarted."};
    }
    auto read = read_settings_json_text(*bytes);
    if (read) {
        repair(*read);
        return {std::move(*read), std::nullopt};
    }
    const std::string& error = read.error();
    const fs::path backup = folder / ("settings.json.bad-" + config::local_timestamp_text());
    Settings settings = config::default_settings();
    // The copy is written like a save: a link at its name is replaced, never followed, and it
    // counts only once every byte is on the disk.
    if (base::write_file_atomic(backup, *bytes)) {
        return {std::move(settings), "The settings file could not be read (" + error + "). It was kept as " +
                                         backup.string() + " and defaults are in use."};
    }
    // Without a copy the file is the only one of the user's sessions: keep it from being
    // overwritten by the defaults.
    settings.load_error = path.string() + " could not be read (" + error + ")";
    return {std::move(settings), "The settings file could not be read (" + error +
                                     "); defaults are in use, and changes will not be saved until the file can be "
                                     "read and Tarnwick Terminal is restarted."};
}

std::expected<void, std::string> save_settings(const Settings& settings) {
    const fs::path folder = config::config_dir();
    if (settings.load_error)
        return std::unexpected("Settings were not saved: " + *settings.load_error + ". Restart once it can be read.");
    if (auto made = create_folder(folder); !made)
        return std::unexpected("Cannot create " + folder.string() + ": " + made.error());
    std::string text;
    PrettyWriter writer{text};
    write_settings_json_pretty(settings, writer);
    // A leftover of our temporary name (an earlier run with this process id, or a link someone
    // planted) is removed, never written through; the new one is created exclusively.
    // Two saves in one process share the temporary name: one at a time, so that neither
    // removes the other's file.
    static std::mutex one_save_at_a_time;
    std::lock_guard lock(one_save_at_a_time);
    const std::string temp = temp_name();
    ::unlink((folder.empty() ? fs::path(temp) : folder / temp).c_str());
    auto written = base::write_file_atomic(folder / kFileName, text, temp);
    if (!written) return std::unexpected("Settings were not saved: " + written.error());
    return {};
}

config::WindowState read_saved_window_state() {
    auto bytes = base::read_file(config::config_dir() / kFileName);
    if (!bytes) return {};
    // Walk the top-level object without building it, remembering where the last "window"
    // value stands; only that value is read as a record.
    JsonReader reader(*bytes);
    if (reader.peek() != '{') return {};
    std::optional<std::pair<std::size_t, std::size_t>> window;
    bool ok = read_object_members(reader, [&](std::string_view key) {
        const bool is_window = key == "window";
        reader.peek();
        std::size_t start = reader.offset();
        if (!reader.skip_value()) return false;
        if (is_window) window = std::pair{start, reader.offset()};
        return true;
    });
    if (!ok) return {};
    if (!reader.finish() || !window) return {};
    auto state = read_json_document<config::WindowState>(
        std::string_view(*bytes).substr(window->first, window->second - window->first),
        [](JsonReader& r) { return read_window_state_json(r); });
    return state ? *state : config::WindowState{};
}

}  // namespace tarnwick::records

// One Copy Key to Server window: the key files it offers, the key check shown under the path,
// the job it starts and follows, and the answers it passes to the job's logins. The user
// interface draws it; every decision of a frame is made here.
#pragma once

#include "config/session_profile.hpp"
#include "keys/copy_key.hpp"

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::keys {

struct CopyKeyOutcome {
    bool done = false;  // Done with the summary, else Failed with the error
    std::string text;
};

// The last check of the key path, kept while the file's path, size and time stay the same.
struct KeyCheckCache {
    std::string path;
    bool exists = false;
    std::uintmax_t size = 0;
    std::timespec mtime{};
    std::expected<CheckedPublicKey, std::string> result = std::unexpected(std::string());
};

struct CopyKeyWindow {
    std::optional<CopyKeyOutcome> outcome;
    std::optional<base::Receiver<CopyKeyEvent>> events;
    std::string target;
    config::SessionProfile session;
    std::vector<std::filesystem::path> candidates;
    std::string key_path;
    std::string remote_folder;
    std::string transcript;
    std::string answer;
    std::string progress;
    SharedAnswerSlot answer_slot;
    std::uint64_t window_id = 0;
    bool open = true;
    std::optional<KeyCheckCache> check;

    CopyKeyWindow() = default;
    CopyKeyWindow(CopyKeyWindow&&) = default;
    CopyKeyWindow& operator=(CopyKeyWindow&&) = default;
    // A window that goes (closed, or the program ends) ends a login waiting for its answer.
    ~CopyKeyWindow();
};

CopyKeyWindow prepare_copy_key_window(std::uint64_t window_id, const config::SessionProfile& session,
                                      const std::optional<std::string>& key_path);

bool is_public_key_file(const std::filesystem::path& path);
std::vector<std::filesystem::path> list_public_key_files(const std::filesystem::path& folder);
bool path_list_contains(const std::filesystem::path& path, const std::vector<std::filesystem::path>& list);

// "Copy Public Key — " + target.
std::string copy_key_title(const CopyKeyWindow& window);
// Where the window first opens: a cascade of six.
float copy_key_window_offset(std::uint64_t window_id);
// The key list's closed face: the key path's file name, or "Choose…".
std::string copy_key_face(const std::string& key_path);

// Takes every waiting event of the job without blocking.
void take_copy_key_events(CopyKeyWindow& window);

// The check shown under the path field: none for an empty path (the window asks for a key),
// else the key or the reason. Checked again only when the path, size or time of the file
// changed since the last frame.
std::optional<std::expected<CheckedPublicKey, std::string>> current_key_check(CopyKeyWindow& window);

enum class PromptKind { None, Secret, Visible };
// Whether the transcript ends in a question, and whether its answer may be shown.
PromptKind transcript_prompt(std::string_view transcript);

// "Send": takes the answer out of the field, sends it with a carriage return to the login that
// waits, and adds a line feed to the transcript. The answer is wiped after sending.
void send_copy_key_answer(CopyKeyWindow& window);

// "Copy Key to Server": checks the file again and starts the job on its own thread.
void start_copy_key_job(CopyKeyWindow& window);

// "Try Again": back to the form with the same key path.
void copy_key_try_again(CopyKeyWindow& window);

// Any close: a login that waits for an answer ends at once instead of waiting for the server
// to give up.
void close_copy_key_window(CopyKeyWindow& window);

// A job runs and the window must keep looking for its news.
bool copy_key_job_running(const CopyKeyWindow& window);

// The private key next to a ".pub" path, when it is a regular file.
std::optional<std::string> private_key_beside(const std::string& public_key_path);

}  // namespace tarnwick::keys

/*
 * Runs SSH key generation for the key-pair form off the main thread and brings the result back. On
 * Generate, the passphrases are checked and a shared KeygenJob tagged with the form's serial is
 * created; a detached thread then stores its result under the job's mutex. poll_keygen_job, called
 * on each pass, moves a finished result into the form only if the serials still match. It writes
 * the new key path into the options editor only if that editor is the one the form was opened
 * from.
 */
#include "app/dialogs/key_generator.hpp"

#include "app/shortcut_actions.hpp"
#include "base/hooks.hpp"
#include "base/paths.hpp"
#include "base/thread.hpp"
#include "base/utf8.hpp"

#include <memory>

namespace tarnwick::app {

namespace {

void start_generation(AppState& state, KeyGenForm& form) {
    // A mismatch clears both fields so they are typed again, and no job starts.
    if (form.passphrase != form.confirm_passphrase) {
        form.message = "The passphrases do not match.";
        wipe_secret(form.passphrase);
        wipe_secret(form.confirm_passphrase);
        return;
    }
    auto job = std::make_shared<KeygenJob>();
    job->form_serial = form.serial;
    form.generating = true;
    form.message.clear();
    state.keygen_job = job;
    // The thread gets copies of the path, type, size, passphrase and comment, and the job through
    // a shared_ptr, so a form closed meanwhile does not affect it. key_type 1 selects RSA.
    base::spawn_detached("key-gen", [job, path = base::expand_tilde(form.key_path), rsa = form.key_type == 1,
                                     bits = form.rsa_bits, passphrase = form.passphrase, comment = form.comment]() mutable {
        auto result = keys::generate_ssh_key(path, rsa, bits, passphrase, comment);
        // The thread's own copy of the passphrase is wiped as soon as the tool returns.
        wipe_secret(passphrase);
        {
            std::lock_guard lock(job->mutex);
            job->result = std::move(result);
        }
        // A repaint is requested so a pass runs and collects the result.
        base::request_repaint();
    });
}

// The session Copy to Server logs in to: the editor's working copy while it is the one the form
// was opened from, else the copy kept at opening.
config::SessionProfile copy_key_session(const AppState& state, const KeyGenForm& form) {
    if (state.options_editor.serial == form.editor_serial) return state.options_editor.profile;
    return form.session;
}

}  // namespace

// For example, the name "Al's box" gives "tarnwick-Al-s box". Bytes above 0x7f pass unchanged, so
// UTF-8 names stay intact.
std::string key_comment_for(std::string_view name) {
    const std::string_view trimmed = base::trim_unicode(name);
    if (trimmed.empty()) return "tarnwick";
    std::string comment = "tarnwick-";
    for (char c : trimmed) {
        const auto byte = static_cast<unsigned char>(c);
        comment += (c == '\'' || c == '\\' || byte < 0x20 || byte == 0x7f) ? '-' : c;
    }
    return comment;
}

void apply_keygen_requests(AppState& state, ToolkitContext& toolkit, const KeygenRequests& requests) {
    if (!state.key_gen_form) return;
    KeyGenForm& form = *state.key_gen_form;
    // Generate is ignored while a run is going or once a public key exists.
    if (requests.generate && !form.generating && form.public_key.empty()) start_generation(state, form);
    if (requests.copy_public_key && !form.public_key.empty()) {
        toolkit.copy_text(form.public_key);
        set_status(state, "Public key copied. Add it to the server's authorized_keys file.");
    }
    if (requests.copy_to_server && !form.generated_key_path.empty())
        add_copy_key_window(state, copy_key_session(state, form), base::public_key_path(form.generated_key_path));
    if (requests.close && state.key_gen_form) {
        wipe_secret(state.key_gen_form->passphrase);
        wipe_secret(state.key_gen_form->confirm_passphrase);
        state.key_gen_form.reset();
    }
}

bool poll_keygen_job(AppState& state) {
    if (!state.keygen_job) return false;
    std::optional<std::expected<keys::GeneratedKey, std::string>> result;
    {
        std::lock_guard lock(state.keygen_job->mutex);
        // The tool is still running: the job is kept and true is returned.
        if (!state.keygen_job->result) return true;
        result = std::move(state.keygen_job->result);
    }
    const std::uint64_t serial = state.keygen_job->form_serial;
    // The job is dropped before the serial check, so a result for a closed or newer form is simply
    // discarded.
    state.keygen_job.reset();
    if (!state.key_gen_form || state.key_gen_form->serial != serial) return false;
    KeyGenForm& form = *state.key_gen_form;
    form.generating = false;
    if (!*result) {
        form.message = result->error();
        return false;
    }
    form.generated_key_path = (*result)->private_key_path;
    form.public_key = std::move((*result)->public_key);
    // Into the editor the form was opened from only; a later editor holds another session.
    if (state.options_editor.serial == form.editor_serial) state.options_editor.profile.identity_file = form.generated_key_path;
    // After a success the passphrases are no longer needed and are wiped.
    wipe_secret(form.passphrase);
    wipe_secret(form.confirm_passphrase);
    form.message.clear();
    return false;
}

}  // namespace tarnwick::app

/*
 * Posts worker events to the window and builds the small texts shared by both sides: transfer
 * summaries, `ls`-style permission strings and joined remote paths.
 */
#include "sftp/messages.hpp"

#include "base/hooks.hpp"

#include <fmt/format.h>

namespace tarnwick::sftp {

void EventPoster::post(SftpEvent event) const {
    (void)sender_.send(std::move(event));
    base::request_repaint();
    base::wake_background();
}

std::string transfer_summary(std::string_view verb, const TransferStats& stats, std::string_view destination) {
    std::string text = fmt::format("{} {} file(s){}", verb, stats.files, destination);
    if (stats.resumed > 0) text += fmt::format(" ({} resumed)", stats.resumed);
    if (stats.links_skipped > 0) text += fmt::format("; {} link(s) to folders skipped", stats.links_skipped);
    return text;
}

std::string format_permissions(std::uint32_t mode, bool is_dir) {
    std::string text(1, is_dir ? 'd' : '-');
    static constexpr char kLetters[] = {'r', 'w', 'x'};
    // Walks from bit 8 (owner read) down to bit 0, and `(8 - bit) % 3` cycles r, w, x; e.g. mode
    // 0750 gives "rwxr-x---".
    for (int bit = 8; bit >= 0; --bit) text += (mode >> bit) & 1 ? kLetters[(8 - bit) % 3] : '-';
    return text;
}

std::string join_remote_path(std::string_view folder, std::string_view name) {
    std::string path(folder);
    // An empty folder gives "/" + name, and "/" with "a" gives "/a".
    if (!path.ends_with('/')) path += '/';
    path += name;
    return path;
}

}  // namespace tarnwick::sftp

/*
 * Runs the desktop's file chooser over D-Bus and turns its answer into local paths. run_chooser
 * opens a session bus connection of its own and subscribes to the Response signal on the request
 * path it expects the portal to use. It then calls OpenFile or SaveFile with options built from
 * the request, and pumps the connection until the signal arrives, checking each second that the
 * portal still owns its bus name. A nonzero response code, or an answer without a usable file URI,
 * counts as no choice. Exceptions are caught at the public entry point, logged and returned as the
 * error text.
 */
#include "ui/platform/portal_chooser.hpp"

#include "base/log.hpp"

#include <sdbus-c++/sdbus-c++.h>

#include <atomic>
#include <chrono>
#include <map>

#include <poll.h>

namespace tarnwick::ui {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kChooserInterface = "org.freedesktop.portal.FileChooser";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
// How often the wait loop asks the bus daemon whether the portal's name still has an owner.
constexpr std::chrono::seconds kOwnerCheck{1};

using Options = std::map<std::string, sdbus::Variant>;
using Pattern = sdbus::Struct<std::uint32_t, std::string>;
using Filter = sdbus::Struct<std::string, std::vector<Pattern>>;

std::string next_token() {
    // The counter is process-wide and atomic, so choosers run at the same time on different
    // threads still name different request objects.
    static std::atomic<unsigned> counter{0};
    return "tarnwick" + std::to_string(++counter);
}

// The portal names its request object after our unique bus name: ":1.42" becomes "1_42".
std::string request_path(const std::string& unique_name, const std::string& token) {
    // For example, ":1.42" with the token "tarnwick3" gives
    // "/org/freedesktop/portal/desktop/request/1_42/tarnwick3".
    std::string sender = unique_name.starts_with(':') ? unique_name.substr(1) : unique_name;
    for (char& c : sender)
        if (c == '.') c = '_';
    return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

Options chooser_options(const ChooserRequest& request, const std::string& token) {
    Options options;
    // Sending handle_token is what makes the request path predictable before the call returns.
    options["handle_token"] = sdbus::Variant(token);
    options["modal"] = sdbus::Variant(true);
    // "multiple" is left out for Save requests; Folder requests send it along with "directory".
    if (request.kind != ChooserRequest::Kind::Save) options["multiple"] = sdbus::Variant(request.multiple);
    if (request.kind == ChooserRequest::Kind::Folder) options["directory"] = sdbus::Variant(true);
    if (request.kind == ChooserRequest::Kind::Save && !request.proposed_name.empty())
        options["current_name"] = sdbus::Variant(request.proposed_name);
    if (request.start_dir) {
        // A byte string ending in NUL, as the portal wants it.
        std::vector<std::uint8_t> bytes(request.start_dir->begin(), request.start_dir->end());
        bytes.push_back(0);
        options["current_folder"] = sdbus::Variant(bytes);
    }
    if (!request.filters.empty()) {
        std::vector<Filter> filters;
        for (const FileFilter& f : request.filters) {
            std::vector<Pattern> patterns;
            // Each extension becomes the pattern "*." plus the extension, so "lua" gives "*.lua".
            for (const std::string& ext : f.extensions) patterns.emplace_back(0u, "*." + ext);
            filters.emplace_back(f.name, std::move(patterns));
        }
        options["filters"] = sdbus::Variant(filters);
    }
    return options;
}

struct Response {
    // The code defaults to a nonzero value, which run_chooser treats as "no choice".
    std::uint32_t code = 2;
    Options results;
};

// A fresh proxy to the bus daemon is made on each check; only the returned flag is used.
bool portal_has_owner(sdbus::IConnection& connection) {
    auto bus = sdbus::createProxy(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    bool owned = false;
    bus->callMethod("NameHasOwner").onInterface("org.freedesktop.DBus").withArguments(std::string(kPortalName)).storeResultsTo(owned);
    return owned;
}

std::expected<std::optional<std::vector<std::string>>, std::string> run_chooser(const ChooserRequest& request,
                                                                             const std::optional<std::string>& address) {
    // The connection is private to this call, and the loop below drives it directly, so the signal
    // does not depend on any other event loop.
    auto connection = address ? sdbus::createSessionBusConnectionWithAddress(*address) : sdbus::createSessionBusConnection();
    std::string token = next_token();
    std::optional<Response> response;
    // The handler captures `response` by reference. The returned proxy must stay alive until the
    // loop ends, or the subscription goes with it.
    auto listen = [&](const std::string& path) {
        auto proxy = sdbus::createProxy(*connection, kPortalName, path);
        proxy->uponSignal("Response").onInterface(kRequestInterface).call([&](std::uint32_t code, const Options& results) {
            response = Response{code, results};
        });
        proxy->finishRegistration();
        return proxy;
    };
    // Listening before the call, so an answer that comes at once is not missed.
    auto expected_path = request_path(connection->getUniqueName(), token);
    auto request_proxy = listen(expected_path);

    auto portal = sdbus::createProxy(*connection, kPortalName, kPortalPath);
    sdbus::ObjectPath handle;
    const char* method = request.kind == ChooserRequest::Kind::Save ? "SaveFile" : "OpenFile";
    portal->callMethod(method)
        .onInterface(kChooserInterface)
        .withArguments(request.parent_window, request.title, chooser_options(request, token))
        .storeResultsTo(handle);
    // Older portals choose the path themselves.
    if (handle != expected_path) request_proxy = listen(handle);

    auto next_check = std::chrono::steady_clock::now() + kOwnerCheck;
    while (!response) {
        // A true result means a message was handled and more may be queued, so the loop polls only
        // once the queue is drained.
        if (connection->processPendingRequest()) continue;
        auto poll_data = connection->getEventLoopPollData();
        pollfd pfd{poll_data.fd, poll_data.events, 0};
        ::poll(&pfd, 1, 250);
        // A portal that went away will never answer: that counts as no chooser.
        if (std::chrono::steady_clock::now() >= next_check) {
            if (!portal_has_owner(*connection)) return std::unexpected(std::string("the desktop portal went away"));
            next_check = std::chrono::steady_clock::now() + kOwnerCheck;
        }
    }
    // Only code 0 means the user chose something.
    if (response->code != 0) return std::nullopt;  // 1: cancelled, 2: ended otherwise
    std::vector<std::string> paths;
    // Only URIs that path_of_file_uri accepts are kept. A result without "uris", or with no
    // acceptable URI, is treated as a cancel.
    if (auto it = response->results.find("uris"); it != response->results.end()) {
        for (const std::string& uri : it->second.get<std::vector<std::string>>())
            if (auto path = path_of_file_uri(uri)) paths.push_back(std::move(*path));
    }
    if (paths.empty()) return std::nullopt;
    return paths;
}

// Gives -1 for any character that is not a hexadecimal digit.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::string> path_of_file_uri(const std::string& uri) {
    constexpr std::string_view kScheme = "file://";
    if (!uri.starts_with(kScheme)) return std::nullopt;
    std::string_view rest = std::string_view(uri).substr(kScheme.size());
    // "file://localhost/x" names the same file as "file:///x".
    if (rest.starts_with("localhost/")) rest.remove_prefix(9);
    if (!rest.starts_with('/')) return std::nullopt;
    std::string path;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            path.push_back(rest[i]);
            continue;
        }
        // A '%' needs two more characters after it: "/a%2" is rejected here.
        if (i + 2 >= rest.size()) return std::nullopt;
        int hi = hex_value(rest[i + 1]), lo = hex_value(rest[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        char c = char(hi * 16 + lo);
        if (c == '\0') return std::nullopt;
        path.push_back(c);
        i += 2;
    }
    return path;
}

std::expected<std::optional<std::vector<std::string>>, std::string> run_portal_chooser(
    const ChooserRequest& request, const std::optional<std::string>& bus_address) {
    // Any exception from the bus calls, or from reading the result's variant types, ends up here,
    // so callers only ever see the expected.
    try {
        return run_chooser(request, bus_address);
    } catch (const sdbus::Error& e) {
        base::logger("ui")->warn("file chooser: {}: {}", e.getName(), e.getMessage());
        return std::unexpected(e.getMessage());
    } catch (const std::exception& e) {
        base::logger("ui")->warn("file chooser: {}", e.what());
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace tarnwick::ui

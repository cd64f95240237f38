// The BBS directory's operations: its window, its state as the file writes it, its entries and
// lists, and connecting or saving an entry. The request's tab is never looked at.
#include "app/api_dispatch.hpp"
#include "app/api_ops.hpp"
#include "app/bbs_connect.hpp"
#include "base/utf8.hpp"
#include "bbs/list_download.hpp"
#include "bbs/list_merge.hpp"
#include "records/bbs_json.hpp"

namespace tarnwick::app {

namespace {

using script::ApiRequest;
using nlohmann::json;
using api_ops::fail;
using api_ops::reply;

constexpr const char* kBbsNeedsNameAndAddress = "A BBS needs a name and an address.";
constexpr const char* kNoSuchBbs = "No such BBS in the directory.";

// The entry a request means: its exact "id" when one has it, else the first whose name matches
// "name" without regard to case or surrounding blanks.
std::optional<std::string> find_bbs_entry_for_api(const bbsdir::BbsDirectory& directory, const json& params) {
    // An id that names no entry falls back to the name, so a stale id with a matching name still
    // finds its entry.
    const std::string id = param_text(params, "id");
    if (!id.empty() && bbsdir::get_bbs_entry(directory, id)) return id;
    return bbsdir::find_bbs_entry_by_name(directory, param_text(params, "name"));
}

void api_op_bbs_state(bbsdir::BbsDirectoryWindow& window, ApiRequest& request) {
    // Finished list downloads are folded in first, so the reply shows them.
    bbsdir::apply_bbs_list_downloads(window);
    json lists = json::array();
    for (const bbsdir::ListSource& list : window.directory.lists) lists.push_back(records::write_list_source_value(list));
    // "busy" is true while a list download has a receiver.
    reply(request, {{"visible", window.is_open},
                    {"busy", bool(window.downloads.receiver)},
                    {"status", window.notice},
                    {"lists", std::move(lists)},
                    {"entries", bbs_rows_to_api_values(bbsdir::group_bbs_entries(window.directory))}});
}

void api_op_bbs_add(bbsdir::BbsDirectoryWindow& window, ApiRequest& request) {
    bbsdir::BbsEntry entry;
    // An absent or unreadable "entry" leaves the default-built entry, which the name and address
    // check below then judges like any other.
    if (const auto member = request.params.find("entry"); member != request.params.end())
        if (auto read = records::read_bbs_entry_value(*member)) entry = std::move(*read);
    // Blanks alone do not count as a name or an address.
    if (base::trim_unicode(entry.name).empty() || base::trim_unicode(entry.host).empty()) {
        fail(request, kBbsNeedsNameAndAddress);
        return;
    }
    std::string id = bbsdir::add_bbs_entry(window.directory, std::move(entry));
    // The directory is saved before the reply carries the new id.
    bbsdir::save_bbs_directory_or_report(window);
    reply(request, {{"id", std::move(id)}});
}

// "bbsdir.remove" and "bbsdir.accept": ok only when the entry changed (and was saved).
void api_op_bbs_change(bbsdir::BbsDirectoryWindow& window, ApiRequest& request,
                       bool (*change)(bbsdir::BbsDirectory&, std::string_view)) {
    const std::optional<std::string> id = find_bbs_entry_for_api(window.directory, request.params);
    // No matching entry, or a change that returns false, gives {"ok": false} and no save.
    const bool changed = id && change(window.directory, *id);
    if (changed) bbsdir::save_bbs_directory_or_report(window);
    reply(request, {{"ok", changed}});
}

void api_op_bbs_connect(AppState& state, ApiRequest& request, bool save) {
    const std::optional<std::string> id = find_bbs_entry_for_api(state.bbs_directory.directory, request.params);
    if (!id) {
        fail(request, kNoSuchBbs);
        return;
    }
    // The request's "via" and "username" pass through as text, empty when absent.
    BbsResult result = connect_bbs_entry(state, *id, save, param_text(request.params, "via"),
                                         param_text(request.params, "username"));
    // A failure is still a normal reply, with ok false and the message. On success the message is
    // sent only for "bbsdir.save".
    if (!result) reply(request, {{"ok", false}, {"message", std::move(result.error())}});
    else reply(request, {{"ok", true}, {"message", save ? std::move(*result) : std::string()}});
}

}  // namespace

// Each row's entry record gets the row's group label added under "group".
json bbs_rows_to_api_values(const std::vector<bbsdir::GroupedBbsRow>& rows) {
    json values = json::array();
    for (const bbsdir::GroupedBbsRow& row : rows) {
        json value = records::write_bbs_entry_value(*row.entry);
        value["group"] = row.label;
        values.push_back(std::move(value));
    }
    return values;
}

bool run_bbs_directory_op(AppState& state, ApiRequest& request) {
    const std::string& op = request.op;
    // Every "bbsdir." operation is claimed here, known or not, so an unknown one is answered with
    // an error and never reaches the tab operations.
    if (!op.starts_with("bbsdir.")) return false;
    bbsdir::BbsDirectoryWindow& window = state.bbs_directory;
    // The directory is loaded before each operation, even an unknown one.
    bbsdir::load_bbs_directory(window);
    if (op == "bbsdir.open") {
        window.is_open = true;
        reply(request, json::object());
    } else if (op == "bbsdir.state") api_op_bbs_state(window, request);
    else if (op == "bbsdir.update") {
        bbsdir::start_bbs_list_update(window);
        reply(request, json::object());
    } else if (op == "bbsdir.add") api_op_bbs_add(window, request);
    else if (op == "bbsdir.remove") api_op_bbs_change(window, request, bbsdir::remove_bbs_entry);
    else if (op == "bbsdir.accept") api_op_bbs_change(window, request, bbsdir::accept_bbs_entry_update);
    else if (op == "bbsdir.connect") api_op_bbs_connect(state, request, false);
    else if (op == "bbsdir.save") api_op_bbs_connect(state, request, true);
    else script::send_api_error_text(std::move(request.reply), kUnknownBbsdirRequest);
    return true;
}

}  // namespace tarnwick::app

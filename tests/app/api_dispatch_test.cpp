// Request dispatch without a window: routing, the tab selector, held "stream" requests on a
// stepped clock, and the script dialogs' order and answers.
#include "app/api_dispatch.hpp"

#include "action_fixture.hpp"
#include "app/script_host.hpp"

#include <gtest/gtest.h>

#include <random>

namespace tarnwick::app {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Every request carries this token, and call() hands the same value to decode_api_request as the
// one to accept, so decoding never fails on the token.
const std::string kToken(48, 'f');

// A request as a connection thread posts it, and the end its answer arrives on.
struct Call {
    // The request as dispatch_api_request takes it, holding the sending end of this call's reply
    // channel.
    script::ApiRequest request;
    // The receiving end: try_recv returns nothing until the dispatcher, or a later serve or dialog
    // answer, has sent the reply.
    base::Receiver<script::ApiReply> reply;
};

// Builds the request as a connection thread would: it adds the token, turns params into wire text
// and decodes it, then pairs the decoded op, selector and params with a fresh reply channel. Every
// params object in these tests is expected to decode; a failed decode is reported by the EXPECT.
Call call(json params) {
    // Written last, so it replaces any "token" member the caller put in params.
    params["token"] = kToken;
    // The dump and decode round trip puts "tab" and the other members through the same decoding as
    // text from the socket, so the selector tests see what a real client's values turn into.
    auto decoded = script::decode_api_request(params.dump(), kToken);
    auto* request = std::get_if<script::DecodedRequest>(&decoded);
    EXPECT_NE(request, nullptr);
    // One channel per call, so each reply can be checked against its own request and counted once.
    auto [tx, rx] = base::channel<script::ApiReply>();
    return {script::ApiRequest{std::move(tx), request->op, request->tab, request->params}, std::move(rx)};
}

// The answer now, or "" when none was sent (yet).
std::string answer(Call& c) { return c.reply.try_recv().value_or(""); }

// Both helpers build the exact reply text the dispatcher sends, so the tests compare whole strings
// and not parsed JSON.
std::string error(const std::string& text) { return script::api_error_reply(text); }
std::string result(const json& value) { return script::api_result_reply(value); }

// Adds a hand-stepped monotonic clock to the action fixture, so held stream requests expire only
// when a test moves the clock.
struct ApiDispatch : testing::ActionFixture {
    // A fixed start; the tests change it only with +=, so every wait is measured from a known
    // point.
    SteadyTime clock = SteadyTime{} + 1000s;
    ApiDispatch() {
        // The lambda captures this, so each call reads the clock as it is at that moment and not
        // its value at construction.
        state.services.monotonic_now = [this] { return clock; };
    }
    // Dispatches and reads the reply at once; "" means the request was held (a stream wait or a
    // dialog).
    std::string run(json params) {
        Call c = call(std::move(params));
        // The request, with its reply sender, moves into the dispatcher; the receiving end stays
        // in c.
        dispatch_api_request(state, toolkit, std::move(c.request));
        return answer(c);
    }
    // Like run, but returns the call so the reply can be read after later frames, clock steps or
    // dialog answers.
    Call start(json params) {
        Call c = call(std::move(params));
        dispatch_api_request(state, toolkit, std::move(c.request));
        return c;
    }
};

// With no tabs, "version" and "tabs" are answered, while "stream" and an unknown op both get
// kTabGone: the tab is looked up before an unknown op is reported. Once tabs exist, the unknown op
// is named in the error.
TEST_F(ApiDispatch, RoutesWithAndWithoutTabs) {
    EXPECT_EQ(run({{"op", "version"}}), result({{"version", "1.9.3"}}));
    EXPECT_EQ(run({{"op", "tabs"}}), result({{"tabs", json::array()}}));
    EXPECT_EQ(run({{"op", "stream"}}), error(kTabGone));
    EXPECT_EQ(run({{"op", "nothing.like.it"}}), error(kTabGone));

    // The tab list gives ids as strings, "1" and "2" in the order the tabs were opened, each with
    // its tab's title as caption.
    TabEntry& first = open(raw("first"));
    open(raw("second"));
    EXPECT_EQ(run({{"op", "tabs"}}),
              result({{"tabs", json::array({{{"id", "1"}, {"caption", first.tab->title}},
                                            {{"id", "2"}, {"caption", state.tabs[1].tab->title}}})}}));
    // Op names are matched exactly: empty, differently cased and space-prefixed names are all
    // unknown, and the error repeats the name byte for byte.
    EXPECT_EQ(run({{"op", "nothing.like.it"}}), error("Unknown request: nothing.like.it"));
    EXPECT_EQ(run({{"op", ""}}), error("Unknown request: "));
    EXPECT_EQ(run({{"op", "Tabs"}}), error("Unknown request: Tabs"));
    EXPECT_EQ(run({{"op", " tabs"}}), error("Unknown request:  tabs"));
    // A "bbsdir." op is refused as unknown before its selector is looked at, so tab 999 does not
    // turn it into kTabGone.
    EXPECT_EQ(run({{"op", "bbsdir.whatever"}, {"tab", "999"}}), error(kUnknownBbsdirRequest));
    EXPECT_EQ(run({{"op", "stream"}, {"tab", "999"}}), error(kTabGone));

    // A saved session is listed with its numeric id as a string, its folder, protocol name and
    // host.
    state.settings.sessions = {raw("saved", 7)};
    EXPECT_EQ(run({{"op", "profiles"}}),
              result({{"sessions", json::array({{{"id", "7"}, {"name", "saved"}, {"folder", "Sessions"}, {"protocol", "Raw TCP"},
                                                 {"host", state.settings.sessions[0].hostname}}})}}));
    // Option keys are matched exactly: "host" is known, while "HostName" is refused and named in
    // the error.
    EXPECT_EQ(run({{"op", "config.get"}, {"key", "host"}}), result({{"value", state.tabs[1].tab->profile.hostname}}));
    EXPECT_EQ(run({{"op", "config.get"}, {"key", "HostName"}}), error("Unknown option: HostName"));
}

// Selectors name a tab by its id only. Decimal text with an optional plus or leading zeros works,
// as do plain numbers; fractions, blanks, lone signs, negatives, unknown ids and a value past 64
// bits select nothing; a boolean, no member or "active" falls back to the active tab.
TEST_F(ApiDispatch, SelectorsNameTabsByIdOnly) {
    open(raw("one"));
    open(raw("two"));
    open(raw("three"));  // id 3
    // The active tab is index 0 while id 3 sits at index 2, so a fallback to the active tab cannot
    // be mistaken for a match by id.
    state.active_tab = 0;
    struct Case {
        const char* name;
        json selector;  // null: no "tab" member
        // The tab's index in state.tabs; nullopt when no tab is selected.
        std::optional<std::size_t> tab;
    } cases[] = {
        {"number", 3, 2},          {"text", "3", 2},       {"plus", "+3", 2},      {"leading zero", "03", 2},
        {"text 3.0", "3.0", {}},   {"number 3.5", 3.5, {}}, {"blank", " 3", {}},   {"blank after", "3 ", {}},
        {"minus", "-", {}},        {"plus alone", "+", {}}, {"empty", "", {}},     {"negative", "-3", {}},
        {"boolean", true, 0},      {"none", nullptr, 0},   {"active", "active", 0}, {"unknown id", "9", {}},
        {"overflow", "18446744073709551619", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json params = {{"op", "stream"}};
        // The "none" case leaves the member out instead of sending a JSON null.
        if (!c.selector.is_null()) params["tab"] = c.selector;
        Call made = call(params);
        // resolve_api_tab returns an index into state.tabs, not a tab id.
        EXPECT_EQ(resolve_api_tab(state, made.request.tab), c.tab);
    }
}

// A held stream request is answered when the state's clock passes its deadline; the requested wait
// is capped at one second.
TEST_F(ApiDispatch, StreamWaitsAtMostASecondOnTheStateClock) {
    TabEntry& entry = open(raw());
    // The harness delivers "hello" as received output, so the stream ends at 5.
    harness.data(*entry.tab, "hello");
    // Position 5 is the stream's end: there is nothing new to return.
    const json at_end = {{"op", "stream"}, {"position", 5}};
    // No wait, 0, a negative wait, or output already past the position: answered at once.
    for (json wait : {json(), json(0), json(-1), json("5")}) {
        // A wait given as text ("5") is no number and, like the cases in the comment above, is
        // answered at once.
        json params = at_end;
        if (!wait.is_null()) params["wait"] = wait;
        // Every stream reply carries the text and the byte range it covers; start equals end when
        // nothing new came.
        EXPECT_EQ(run(params), result({{"text", ""}, {"start", 5}, {"end", 5}, {"truncated", false}})) << wait;
    }
    // Output already lies past position 0, so the wait is ignored and all five bytes come back at
    // once.
    EXPECT_EQ(run({{"op", "stream"}, {"position", 0}, {"wait", 5}}),
              result({{"text", "hello"}, {"start", 0}, {"end", 5}, {"truncated", false}}));

    // At the end with a wait: the request is kept in waiting_streams and no reply is sent yet.
    Call held = start({{"op", "stream"}, {"position", 5}, {"wait", 5}});
    EXPECT_EQ(answer(held), "");
    // 999 ms after the request the one-second cap has not passed, so serving leaves it held.
    clock += 999ms;
    serve_waiting_stream_requests(state, toolkit);
    EXPECT_EQ(answer(held), "");
    clock += 1ms;  // a wait of 5 counts as 1 second
    serve_waiting_stream_requests(state, toolkit);
    EXPECT_EQ(answer(held), result({{"text", ""}, {"start", 5}, {"end", 5}, {"truncated", false}}));
    // An answered request leaves the waiting list, so a later serve cannot answer it twice.
    EXPECT_TRUE(state.script_host.waiting_streams.empty());
}

// Besides the timeout, a held stream is answered by new output, by the tab's disconnect, or with
// kTabGone once its tab is closed; the clock is never moved here.
TEST_F(ApiDispatch, HeldStreamsAreReleasedByOutputDisconnectAndClose) {
    TabEntry& entry = open(raw());
    // Position 0 on an empty stream is its end, so the request is held until data arrives.
    Call by_output = start({{"op", "stream"}, {"tab", "1"}, {"position", 0}, {"wait", 1}});
    harness.data(*entry.tab, "new");
    // Output alone answers nothing: the request is released when serve_waiting_stream_requests
    // runs and finds the new bytes.
    serve_waiting_stream_requests(state, toolkit);
    EXPECT_EQ(answer(by_output), result({{"text", "new"}, {"start", 0}, {"end", 3}, {"truncated", false}}));

    // Position 3 is the end after "new", so this one waits.
    Call by_disconnect = start({{"op", "stream"}, {"position", 3}, {"wait", 1}});
    serve_waiting_stream_requests(state, toolkit);
    EXPECT_EQ(answer(by_disconnect), "");
    // Disconnecting answers the waiting request with an empty range at its position, well before
    // the second is up.
    tab::disconnect_tab(*entry.tab);
    serve_waiting_stream_requests(state, toolkit);
    EXPECT_EQ(answer(by_disconnect), result({{"text", ""}, {"start", 3}, {"end", 3}, {"truncated", false}}));

    TabEntry& second = open(raw("second"));
    // Selected by the second tab's id, so closing index 1 affects only this request.
    Call by_close = start({{"op", "stream"}, {"tab", std::to_string(second.id)}, {"position", 0}, {"wait", 1}});
    serve_waiting_stream_requests(state, toolkit);
    EXPECT_EQ(answer(by_close), "");
    // Closing the tab answers the held request with kTabGone instead of leaving it waiting.
    close_tab(state, 1);
    serve_waiting_stream_requests(state, toolkit);
    EXPECT_EQ(answer(by_close), error(kTabGone));
}

// Script dialogs queue in arrival order and each answer_script_dialog answers the front one; it
// returns false when the queue is empty.
TEST_F(ApiDispatch, DialogsQueueInOrderAndAnswerAsTheUserChose) {
    Call first = start({{"op", "dialog.message"}, {"title", "One"}, {"message", "m1"}});
    Call second = start({{"op", "dialog.message"}, {"message", "m2"}});
    ASSERT_EQ(state.script_host.dialogs.size(), 2u);
    EXPECT_EQ(state.script_host.dialogs.front().title, "One");
    // A dialog without a title is shown as "Script".
    EXPECT_EQ(state.script_host.dialogs.back().title, "Script");
    EXPECT_EQ(answer(first), "");
    EXPECT_TRUE(answer_script_dialog(state, ScriptDialogButton::Ok));
    EXPECT_EQ(answer(first), result({{"button", "OK"}}));
    EXPECT_EQ(answer(second), "");
    EXPECT_TRUE(answer_script_dialog(state, ScriptDialogButton::Ok));
    EXPECT_EQ(answer(second), result({{"button", "OK"}}));
    // Both dialogs are answered; a third answer finds nothing and returns false.
    EXPECT_FALSE(answer_script_dialog(state, ScriptDialogButton::Ok));

    struct Case {
        const char* name;
        json params;
        script::ScriptDialogKind kind;
        ScriptDialogButton button;
        // What the user typed into the dialog before pressing the button.
        std::string typed;
        // The result object expected in the reply.
        json expected;
    } cases[] = {
        {"prompt, Enter", {{"op", "dialog.prompt"}, {"default", "d"}}, script::ScriptDialogKind::Prompt,
         ScriptDialogButton::Ok, "typed", {{"cancelled", false}, {"text", "typed"}}},
        {"password prompt, cancelled", {{"op", "dialog.prompt"}, {"password", true}},
         script::ScriptDialogKind::PasswordPrompt, ScriptDialogButton::Cancel, "secret", {{"cancelled", true}, {"text", ""}}},
        {"password as text is a plain prompt", {{"op", "dialog.prompt"}, {"password", "true"}},
         script::ScriptDialogKind::Prompt, ScriptDialogButton::Ok, "", {{"cancelled", false}, {"text", ""}}},
        {"confirm yes", {{"op", "dialog.confirm"}}, script::ScriptDialogKind::Confirm, ScriptDialogButton::Yes, "", {{"yes", true}}},
        {"confirm no", {{"op", "dialog.confirm"}}, script::ScriptDialogKind::Confirm, ScriptDialogButton::No, "", {{"yes", false}}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        Call made = start(c.params);
        // Each case's dialog is alone in the queue, since the loop answers every dialog before
        // starting the next.
        ASSERT_EQ(state.script_host.dialogs.size(), 1u);
        EXPECT_EQ(state.script_host.dialogs.front().kind, c.kind);
        EXPECT_TRUE(answer_script_dialog(state, c.button, c.typed));
        // Cancel returns an empty text even when something was typed; only a boolean true for
        // "password" makes a password prompt.
        EXPECT_EQ(answer(made), result(c.expected));
    }
}

TEST_F(ApiDispatch, AnswersEachRequestOnceForManySeededRequests) {
    // The fuzz build leaves the application out, so a seeded run stands in for a fuzzer here:
    // every request is answered exactly once or kept (held stream, dialog) and answered later.
    TabEntry& entry = open(raw());
    // Output in the stream, so stream requests can be answered or held.
    harness.data(*entry.tab, "abc");
    // A fixed seed makes every run send the same 100000 requests.
    std::mt19937 random(12345);
    // Gives clipboard.get a source to read.
    state.services.read_clipboard = [] { return std::string("clip"); };
    state.settings.sessions = {raw("saved", 1)};
    // Real ops mixed with an empty op and made-up ones.
    const std::vector<std::string> ops = {
        "tabs", "version", "profiles", "stream", "config.get", "dialog.prompt", "dialog.message", "dialog.confirm",
        "bbsdir.open", "info", "", "x", "send", "send.bytes", "clear", "screen.region", "selection", "zmodem.status",
        "caption", "activate", "action", "config.set", "profile.save", "log.stop", "disconnect", "close", "clone",
        "sftp", "zmodem.upload", "zmodem.cancel", "quit", "connect", "dialog.file", "clipboard.get", "clipboard.set"};
    // Values of every JSON type, including 1e300, "active" and selectors that resolve, given to
    // any member at random.
    const std::vector<json> values = {nullptr, true, 3, -1, 2.5, "1", "+1", "active", "", json::array(), json::object(), 1e300,
                                      "clear", "next-tab", "aGk=", "*", json::array({"/nonexistent", 1}),
                                      json::object({{"host", "h"}}), json::object({{"id", 1}}), "host", "fontSize"};
    std::vector<Call> calls;
    for (int i = 0; i < 100000; ++i) {
        json params = {{"op", ops[random() % ops.size()]}};
        // Each member is present with probability one half, so most requests carry several members
        // that do not fit their op.
        for (const char* key : {"tab", "position", "wait", "key", "title", "password", "text", "base64", "top", "left",
                                "bottom", "right", "value", "action", "files", "profileId", "profile"})
            if (random() % 2) params[key] = values[random() % values.size()];
        Call c = call(params);
        const std::size_t tabs_before = state.tabs.size();
        dispatch_api_request(state, toolkit, std::move(c.request));
        // A failed "connect" or "clone" leaves no tab behind.
        if ((params["op"] == "connect" || params["op"] == "clone") && state.tabs.size() > tabs_before) {
            auto reply = c.reply.try_recv();
            ASSERT_TRUE(reply);
            // Such a call is not kept: continue skips both the pending list and the tab trimming
            // for this round.
            EXPECT_TRUE(reply->starts_with("{\"ok\":true")) << *reply;
            continue;
        }
        // Keep the tab list small; reopen one when all are closed.
        while (state.tabs.size() > 6) close_tab(state, 0);
        // A reopened tab gets output again, so stream requests keep having something to read.
        if (state.tabs.empty()) harness.data(*open(raw()).tab, "abc");
        // Lets choosers opened by "dialog.file" or "zmodem.upload" answer, releasing the requests
        // waiting on them.
        poll_chooser(state, toolkit);
        if (i % 100 == 0) {
            // Two seconds is past the one-second cap, so every held stream is answered by the
            // serve that follows.
            clock += 2s;
            serve_waiting_stream_requests(state, toolkit);
            // Answers every queued dialog with OK, releasing held dialog requests.
            while (answer_script_dialog(state, ScriptDialogButton::Ok)) {
            }
        }
        calls.push_back(std::move(c));
        // Over 200 kept calls: release everything that can be held, then check that each call got
        // exactly one reply.
        if (calls.size() > 200) {
            clock += 2s;
            serve_waiting_stream_requests(state, toolkit);
            while (answer_script_dialog(state, ScriptDialogButton::Ok)) {
            }
            for (Call& done : calls) {
                auto reply = done.reply.try_recv();
                ASSERT_TRUE(reply);
                // Result and error replies both carry an "ok" member.
                EXPECT_NE(reply->find("\"ok\""), std::string::npos);
                // A reply contains no newline, so it fits on one line of the wire.
                EXPECT_EQ(reply->find('\n'), std::string::npos);
                // A second reply on the same channel would mean the request was answered twice.
                EXPECT_FALSE(done.reply.try_recv());
            }
            calls.clear();
        }
    }
}

}  // namespace
}  // namespace tarnwick::app

/*
 * Runs rdp_session_loop on the test thread against a FakeStack that plays one scripted pump step
 * per pass, with a SteppedClock so timing is deterministic. LoopRig owns the shared record, the
 * input channel and the connect settings. Tests queue input through its sender before run, and
 * pump steps read or change the shared record under its mutex while the loop is running. The
 * helpers draw, reactivate, quiet and server_says build steps for graphics updates, server
 * reactivations, idle passes and server clipboard messages. Results are read back from RdpShared
 * and from the FakeLog of calls the loop made on the stack.
 */
#include "rdp/rdp_worker.hpp"

#include "fake_stack.hpp"

#include <gtest/gtest.h>

namespace tarnwick::rdp {
namespace {

using namespace std::chrono_literals;
using testing::FakeLog;
using testing::FakeScript;
using testing::FakeStack;
using testing::SteppedClock;

// Runs the session loop on the test's thread against a scripted stack.
struct LoopRig {
    // The receiver becomes the loop's answers. The sender stays in the rig so tests can queue
    // input before run, or reset it to close the channel.
    LoopRig() {
        auto [tx, rx] = base::channel<RdpInput>();
        sender = std::move(tx);
        answers = std::move(rx);
    }

    // Each run makes a new FakeStack that shares the rig's log and clock. Its image is sized
    // before the loop starts, so the first published frame has that size (64x48 unless given).
    // Returns the loop's final text.
    std::string run(FakeScript script, std::uint16_t width = 64, std::uint16_t height = 48) {
        FakeStack stack(std::move(script), log, clock);
        stack.resize_image(width, height);
        return rdp_session_loop(settings, shared, answers, stack, clock);
    }

    // Gathers only Status event texts, in publication order, under the shared mutex.
    std::vector<std::string> statuses() {
        std::lock_guard lock(shared.mutex);
        std::vector<std::string> out;
        for (const auto& e : shared.events)
            if (e.kind == tab::RdpEvent::Kind::Status) out.push_back(e.text);
        return out;
    }

    // Fills in the pending size request the loop polls. A scale of 100 is the default and, per
    // ScaleFactorsSent, goes out as 0.
    void request(std::uint16_t w, std::uint16_t h, std::uint32_t scale = 100) {
        std::lock_guard lock(shared.mutex);
        shared.size_requested = true;
        shared.requested_width = w;
        shared.requested_height = h;
        shared.requested_scale = scale;
    }

    SteppedClock clock;
    std::shared_ptr<FakeLog> log = std::make_shared<FakeLog>();
    RdpShared shared;
    base::Sender<RdpInput> sender;
    RdpAnswers answers;
    RdpConnectSettings settings;
};

// Paints a rectangle into the stack's image and then reports it as a graphics update. The image
// must change before the sink hears of it, or the published copy would miss the pixels.
testing::PumpStep draw(RdpRect rect, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    return [=](FakeStack& stack, SessionSink& sink) -> std::optional<SessionEnd> {
        stack.fill(rect, b, g, r);
        sink.graphics(rect);
        return std::nullopt;
    };
}

// What the FreeRDP form does when the server reactivates at another size.
testing::PumpStep reactivate(std::uint16_t w, std::uint16_t h, std::uint32_t chunk = 1600) {
    // A refusal from check_reactivation ends the session with that text. Only an accepted
    // reactivation resizes the image and then calls reactivated(), which republishes at the new
    // size.
    return [=](FakeStack& stack, SessionSink& sink) -> std::optional<SessionEnd> {
        if (auto problem = sink.check_reactivation(w, h, chunk)) return SessionEnd{SessionEnd::Kind::Final, *problem};
        stack.resize_image(w, h);
        sink.reactivated();
        return std::nullopt;
    };
}

// An idle pass: nothing drawn, nothing ended. Strings of these let clock time pass for the resize
// timing checks.
testing::PumpStep quiet() {
    return [](FakeStack&, SessionSink&) -> std::optional<SessionEnd> { return std::nullopt; };
}

// Even with an empty script that ends at once, start-up publishes a Connected event, a "Connected,
// WxH" status and a full frame. The frame is W*H*4 bytes; each pixel is black with its fourth byte
// set to 255. The end-of-stream text comes last.
TEST(SessionLoop, StartPublishesTheDesktopAndAnnouncesIt) {
    LoopRig rig;
    FakeScript script;
    script.end_when_script_done = true;
    EXPECT_EQ(rig.run(script, 640, 480), "The server closed the connection");
    std::lock_guard lock(rig.shared.mutex);
    ASSERT_GE(rig.shared.events.size(), 2u);
    EXPECT_EQ(rig.shared.events[0].kind, tab::RdpEvent::Kind::Connected);
    EXPECT_EQ(rig.shared.events[1].text, "Connected, 640x480");
    EXPECT_EQ(rig.shared.frame_width, 640);
    EXPECT_EQ(rig.shared.frame.size(), 640u * 480 * 4);
    EXPECT_EQ(rig.shared.frame[3], 255);  // opaque black
    EXPECT_TRUE(std::holds_alternative<RdpWorkerState::Connected>(rig.shared.worker_state.value));
}

TEST(SessionLoop, UpdatesOfOnePassPublishOneRectangleInViewOrder) {
    LoopRig rig;
    FakeScript script;
    script.end_when_script_done = true;
    script.pumps.push_back([&](FakeStack& stack, SessionSink& sink) -> std::optional<SessionEnd> {
        {
            // Clearing dirty stands in for the view taking the first frame, so the next dirty_rect
            // reflects only this pass.
            std::lock_guard lock(rig.shared.mutex);  // the view took the first frame
            rig.shared.dirty = false;
        }
        stack.fill({0, 0, 10, 10}, 1, 2, 3);
        sink.graphics({0, 0, 10, 10});
        stack.fill({100, 50, 120, 60}, 4, 5, 6);
        sink.graphics({100, 50, 120, 60});
        return std::nullopt;
    });
    std::optional<RdpRect> seen;
    script.pumps.push_back([&](FakeStack&, SessionSink&) -> std::optional<SessionEnd> {
        std::lock_guard lock(rig.shared.mutex);
        // Read in the following pass: the two updates of one pass merge into their bounding box
        // {0,0,120,60}. Pixel (110,55) sits at byte (55*200+110)*4 = 44440. It holds the fill
        // bytes in their given order, followed by 255.
        seen = rig.shared.dirty_rect;
        const auto* p = &rig.shared.frame[(55 * 200 + 110) * 4];
        EXPECT_EQ(std::vector<int>(p, p + 4), (std::vector<int>{4, 5, 6, 255}));
        return std::nullopt;
    });
    rig.run(script, 200, 100);
    EXPECT_EQ(seen, (RdpRect{0, 0, 120, 60}));
}

TEST(SessionLoop, ThePointerReachesTheSharedRecord) {
    LoopRig rig;
    FakeScript script;
    script.end_when_script_done = true;
    // A 2x3 image of 2*3*4 bytes, each 9.
    RdpPointerImage arrow{std::vector<std::uint8_t>(2 * 3 * 4, 9), 2, 3, 1, 2};
    script.pumps.push_back([&](FakeStack&, SessionSink& sink) -> std::optional<SessionEnd> {
        sink.pointer(arrow, false);
        return std::nullopt;
    });
    std::uint64_t serial = 0;
    // The second pass checks that the image arrived and notes the serial, then hides the pointer.
    // Afterwards the pointer is empty, the hidden flag is set and the serial has grown, so a view
    // can spot each change by serial alone.
    script.pumps.push_back([&](FakeStack&, SessionSink& sink) -> std::optional<SessionEnd> {
        {
            std::lock_guard lock(rig.shared.mutex);
            EXPECT_EQ(rig.shared.pointer, arrow);
            serial = rig.shared.pointer_serial;
        }
        sink.pointer(std::nullopt, true);
        return std::nullopt;
    });
    rig.run(script);
    EXPECT_FALSE(rig.shared.pointer);
    EXPECT_TRUE(rig.shared.pointer_hidden);
    EXPECT_GT(rig.shared.pointer_serial, serial);
}

// The image is 8x4 with every byte 7. An empty rectangle on a new size resizes the frame, blackens
// it and marks it all dirty. A rectangle wholly outside clamps to empty and leaves dirty false.
// {6,3,65535,65535} clamps to {6,3,8,4}: pixel (7,3) gets the image bytes with alpha forced to
// 255, while pixel (7,2) stays 0. A zero-width rectangle leaves the region alone; {1,1,2,2} widens
// it to {1,1,8,4}.
TEST(PublishRdpFrame, ClampsEverySideAndKeepsTheRegionSound) {
    RdpShared shared;
    std::vector<std::uint8_t> pixels(8 * 4 * 4, 7);
    RdpImage image{pixels.data(), 8 * 4, 8, 4};
    publish_rdp_frame(shared, image, {0, 0, 0, 0});  // a new size: the whole frame, black
    EXPECT_EQ(shared.dirty_rect, (RdpRect{0, 0, 8, 4}));
    shared.dirty = false;
    // Entirely below and right of the image: nothing copied, nothing inverted.
    publish_rdp_frame(shared, image, {20, 10, 65535, 65535});
    EXPECT_FALSE(shared.dirty);
    publish_rdp_frame(shared, image, {6, 3, 65535, 65535});
    EXPECT_TRUE(shared.dirty);
    EXPECT_EQ(shared.dirty_rect, (RdpRect{6, 3, 8, 4}));
    EXPECT_EQ(shared.frame[(3 * 8 + 7) * 4 + 3], 255);
    EXPECT_EQ(shared.frame[(3 * 8 + 7) * 4], 7);
    EXPECT_EQ(shared.frame[(2 * 8 + 7) * 4], 0);
    // An empty rectangle does not widen the region.
    publish_rdp_frame(shared, image, {0, 0, 0, 4});
    EXPECT_EQ(shared.dirty_rect, (RdpRect{6, 3, 8, 4}));
    publish_rdp_frame(shared, image, {1, 1, 2, 2});
    EXPECT_EQ(shared.dirty_rect, (RdpRect{1, 1, 8, 4}));
}

// Each end kind maps to a fixed text. ServerReason and Lost append their detail. Error text goes
// through the same rewording as session errors, so "Logon failure" becomes the refusal sentence.
// Five quiet passes show that idleness ends nothing. No shutdown call is made when the stack
// reports the end itself.
TEST(SessionLoop, FinalTexts) {
    struct Case {
        SessionEnd end;
        const char* want;
    };
    const Case cases[] = {
        {{SessionEnd::Kind::ByUser, {}}, "Disconnected"},
        {{SessionEnd::Kind::ByServer, {}}, "The server ended the session"},
        {{SessionEnd::Kind::ServerReason, "idle too long"}, "The server ended the session: idle too long"},
        {{SessionEnd::Kind::EndOfStream, {}}, "The server closed the connection"},
        {{SessionEnd::Kind::Lost, "Connection reset by peer"}, "The connection was lost: Connection reset by peer"},
        {{SessionEnd::Kind::Error, "[fastpath] bad"}, "RDP error: [fastpath] bad"},
        {{SessionEnd::Kind::Error, "Logon failure"}, "The server refused the user name or password."},
        {{SessionEnd::Kind::Redirect, {}},
         "The server redirected the session to another server; redirection is not supported."},
    };
    for (const auto& c : cases) {
        LoopRig rig;
        FakeScript script;
        for (int i = 0; i < 5; ++i) script.pumps.push_back(quiet());  // a quiet server ends nothing
        script.pumps.push_back([end = c.end](FakeStack&, SessionSink&) { return std::optional(end); });
        EXPECT_EQ(rig.run(script), c.want);
        EXPECT_EQ(rig.log->shutdowns, 0);
    }
}

// A stop flag set in the shared record and a dropped sender both end with "Disconnected". Unlike
// ends reported by the stack, these make exactly one shutdown call.
TEST(SessionLoop, StopOrAClosedChannelEndsGracefully) {
    {
        LoopRig rig;
        FakeScript script;
        script.pumps.push_back([&](FakeStack&, SessionSink&) -> std::optional<SessionEnd> {
            std::lock_guard lock(rig.shared.mutex);
            rig.shared.stop = true;
            return std::nullopt;
        });
        EXPECT_EQ(rig.run(script), "Disconnected");
        EXPECT_EQ(rig.log->shutdowns, 1);
    }
    {
        LoopRig rig;
        FakeScript script;
        script.pumps.push_back([&](FakeStack&, SessionSink&) -> std::optional<SessionEnd> {
            // Dropping the only sender closes the channel the loop reads as answers.
            rig.sender.reset();
            return std::nullopt;
        });
        EXPECT_EQ(rig.run(script), "Disconnected");
        EXPECT_EQ(rig.log->shutdowns, 1);
    }
}

// Everything is queued before the loop starts. The certificate and login answers arrive after
// connecting and are dropped. The ops go out in order. ReleaseAll then lifts what is still down:
// key 0x1D and the right button, but not 0x53, which was already released. The local text yields
// one format offer.
TEST(SessionLoop, InputInOrderReleaseAllAndLateAnswersDropped) {
    LoopRig rig;
    using K = RdpInputOp::Kind;
    auto key = [](K kind, std::uint8_t code, bool ext = false) {
        RdpInputOp op;
        op.kind = kind;
        op.scancode = code;
        op.extended = ext;
        return op;
    };
    RdpInputOp press;
    press.kind = K::ButtonDown;
    press.button = RdpInputOp::Button::Right;
    rig.sender.send(RdpInput{RdpInput::CertificateAnswer{true}});
    rig.sender.send(RdpInput{RdpInput::Ops{{key(K::KeyDown, 0x1D), key(K::KeyDown, 0x53, true), press,
                                            key(K::KeyUp, 0x53, true)}}});
    rig.sender.send(RdpInput{RdpInput::LoginAnswer{}});
    rig.sender.send(RdpInput{RdpInput::ReleaseAll{}});
    rig.sender.send(RdpInput{RdpInput::LocalClipboard{"copied"}});
    FakeScript script;
    script.end_when_script_done = true;
    rig.run(script);
    RdpInputOp release;
    release.kind = K::ButtonUp;
    release.button = RdpInputOp::Button::Right;
    EXPECT_EQ(rig.log->inputs, (std::vector<RdpInputOp>{key(K::KeyDown, 0x1D), key(K::KeyDown, 0x53, true), press,
                                                        key(K::KeyUp, 0x53, true), key(K::KeyUp, 0x1D), release}));
    EXPECT_EQ(rig.log->clipboard, std::vector<std::string>{"formats 13"});
}

// Once input_error is set, the ops queued in the next pass fail. The loop ends with the stack's
// text exactly, with no "RDP error: " prefix.
TEST(SessionLoop, AnInputErrorEndsWithTheStacksText) {
    LoopRig rig;
    rig.sender.send(RdpInput{RdpInput::Ops{{RdpInputOp{}}}});
    FakeScript script;
    script.pumps.push_back([](FakeStack& stack, SessionSink&) -> std::optional<SessionEnd> {
        stack.input_error = "[input] the input could not be sent";
        return std::nullopt;
    });
    script.pumps.push_back([&](FakeStack&, SessionSink&) -> std::optional<SessionEnd> {
        rig.sender.send(RdpInput{RdpInput::Ops{{RdpInputOp{}}}});
        return std::nullopt;
    });
    EXPECT_EQ(rig.run(script), "[input] the input could not be sent");
}

// Requests go out every 7 passes at widths 800, 807, …, 863; the last comes at i = 63. None stands
// 400 ms until 863, so that is the only size of the run sent. The later 1000x700 request at scale
// 150 must wait until 800 ms after the first layout. Each layout gets exactly one "Resizing"
// status, and the second of each pair is the scale sent.
TEST(SessionLoop, ResizeWaitsForASettledSizeAndSpacesRequests) {
    LoopRig rig;
    FakeScript script;
    // A tab whose size changes every 100 ms (about 7 passes of 15 ms) for a second.
    for (int i = 0; i < 70; ++i)
        script.pumps.push_back([&, i](FakeStack&, SessionSink&) -> std::optional<SessionEnd> {
            if (i % 7 == 0) rig.request(static_cast<std::uint16_t>(800 + i), 600);
            return std::nullopt;
        });
    // Then it settles; later it settles again on another size at once.
    for (int i = 0; i < 40; ++i) script.pumps.push_back(quiet());
    script.pumps.push_back([&](FakeStack&, SessionSink&) -> std::optional<SessionEnd> {
        rig.request(1000, 700, 150);
        return std::nullopt;
    });
    for (int i = 0; i < 80; ++i) script.pumps.push_back(quiet());
    script.end_when_script_done = true;
    auto start = rig.clock.now();
    rig.run(script);
    ASSERT_EQ(rig.log->layouts.size(), 2u);
    EXPECT_EQ(rig.log->layouts[0].first, (std::pair<std::uint16_t, std::uint16_t>{863, 600}));
    EXPECT_EQ(rig.log->layouts[0].second, 0u);
    EXPECT_EQ(rig.log->layouts[1].first, (std::pair<std::uint16_t, std::uint16_t>{1000, 700}));
    EXPECT_EQ(rig.log->layouts[1].second, 150u);
    // The first only once 863 had stood for 400 ms; the two at least 800 ms apart.
    EXPECT_GE(rig.log->layout_times[0] - start, 63 * 15ms + 400ms);
    EXPECT_GE(rig.log->layout_times[1] - rig.log->layout_times[0], 800ms);
    auto statuses = rig.statuses();
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "Resizing the remote desktop to 863x600"), 1);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "Resizing the remote desktop to 1000x700"), 1);
}

TEST(SessionLoop, ScaleFactorsSent) {
    // 100 goes out as 0, 101 and 150 as given, and 900 becomes 500.
    for (auto [scale, want] : {std::pair{100u, 0u}, {101u, 101u}, {150u, 150u}, {900u, 500u}}) {
        LoopRig rig;
        rig.request(1024, 768, scale);
        FakeScript script;
        for (int i = 0; i < 40; ++i) script.pumps.push_back(quiet());
        script.end_when_script_done = true;
        rig.run(script);
        ASSERT_EQ(rig.log->layouts.size(), 1u);
        EXPECT_EQ(rig.log->layouts[0].second, want) << scale;
    }
}

// No layout and no "Resizing" status when the request equals the current 64x48 image, when
// settings fix the desktop size, or when there is no display-control channel. 200 passes (3 s)
// leave ample time for a send that would otherwise happen.
TEST(SessionLoop, NoResizeRequestWhenNothingWouldChange) {
    struct Case {
        const char* name;
        std::uint16_t w, h;
        bool fixed;
        bool channel;
    };
    const Case cases[] = {
        {"the current size", 64, 48, false, true},
        {"fixed desktop size", 1024, 768, true, true},
        {"no display-control channel", 1024, 768, false, false},
    };
    for (const auto& c : cases) {
        LoopRig rig;
        if (c.fixed) rig.settings.fixed_size = std::pair<std::uint16_t, std::uint16_t>{64, 48};
        rig.request(c.w, c.h);
        FakeScript script;
        script.display_channel = c.channel;
        for (int i = 0; i < 200; ++i) script.pumps.push_back(quiet());
        script.end_when_script_done = true;
        rig.run(script);
        EXPECT_TRUE(rig.log->layouts.empty()) << c.name;
        for (const auto& s : rig.statuses()) EXPECT_FALSE(s.starts_with("Resizing")) << c.name;
    }
}

// The request waits through 100 passes without the channel. It is sent once the channel appears,
// without being asked again.
TEST(SessionLoop, AChannelThatOpensLaterGetsTheWaitingSize) {
    LoopRig rig;
    rig.request(1024, 768);
    FakeScript script;
    script.display_channel = false;
    for (int i = 0; i < 100; ++i) script.pumps.push_back(quiet());
    script.pumps.push_back([](FakeStack& stack, SessionSink&) -> std::optional<SessionEnd> {
        stack.set_script_display_channel(true);
        return std::nullopt;
    });
    for (int i = 0; i < 60; ++i) script.pumps.push_back(quiet());
    script.end_when_script_done = true;
    rig.run(script);
    ASSERT_EQ(rig.log->layouts.size(), 1u);
    EXPECT_EQ(rig.log->layouts[0].first, (std::pair<std::uint16_t, std::uint16_t>{1024, 768}));
}

// 300 passes (4.5 s, well past the 800 ms spacing) still give one layout, so a size already sent
// is not repeated.
TEST(SessionLoop, TheSizeLastAskedForIsNotAskedAgain) {
    LoopRig rig;
    rig.request(1024, 768);
    FakeScript script;
    for (int i = 0; i < 300; ++i) script.pumps.push_back(quiet());
    script.end_when_script_done = true;
    rig.run(script);
    EXPECT_EQ(rig.log->layouts.size(), 1u);
}

// After reactivation to 100x80 the frame is resized, wholly dirty and black with alpha 255; the
// earlier drawing of 9s is not carried over. The last status announces the new size.
TEST(SessionLoop, ReactivationShowsTheNewDesktop) {
    LoopRig rig;
    FakeScript script;
    script.pumps.push_back(draw({0, 0, 64, 48}, 9, 9, 9));
    script.pumps.push_back(reactivate(100, 80));
    std::vector<std::uint8_t> frame_after;
    script.pumps.push_back([&](FakeStack&, SessionSink&) -> std::optional<SessionEnd> {
        std::lock_guard lock(rig.shared.mutex);
        EXPECT_EQ(rig.shared.frame_width, 100);
        EXPECT_EQ(rig.shared.frame_height, 80);
        EXPECT_EQ(rig.shared.dirty_rect, (RdpRect{0, 0, 100, 80}));
        frame_after = rig.shared.frame;
        return std::nullopt;
    });
    script.end_when_script_done = true;
    rig.run(script);
    ASSERT_EQ(frame_after.size(), 100u * 80 * 4);
    EXPECT_EQ(frame_after[0], 0);
    EXPECT_EQ(frame_after[3], 255);
    auto statuses = rig.statuses();
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), "Connected, 100x80");
}

// Widths or heights above 8192, and channel chunk values outside 1600 to 16256, are refused. The
// size refusal carries the "RDP error: " prefix; the chunk refusal is a plain sentence. The
// boundary case 8192x8 with 16256 is accepted and runs to end of stream.
TEST(SessionLoop, ReactivationRefusals) {
    struct Case {
        std::uint16_t w, h;
        std::uint32_t chunk;
        std::string want;
    };
    const Case cases[] = {
        {65535, 65535, 1600, "RDP error: the server's desktop of 65535x65535 pixels is outside 1 to 8192 pixels each way"},
        {8193, 600, 1600, "RDP error: the server's desktop of 8193x600 pixels is outside 1 to 8192 pixels each way"},
        {800, 600, 0, "The server sent an invalid channel setting after a resize."},
        {800, 600, 1599, "The server sent an invalid channel setting after a resize."},
        {800, 600, 16257, "The server sent an invalid channel setting after a resize."},
    };
    for (const auto& c : cases) {
        LoopRig rig;
        FakeScript script;
        script.pumps.push_back(reactivate(c.w, c.h, c.chunk));
        EXPECT_EQ(rig.run(script), c.want);
    }
    LoopRig rig;
    FakeScript script;
    script.pumps.push_back(reactivate(8192, 8, 16256));
    script.end_when_script_done = true;
    EXPECT_EQ(rig.run(script), "The server closed the connection");
}

// Optionally sets the channel's ready flag, then queues server clipboard messages for the loop to
// handle.
testing::PumpStep server_says(std::vector<ClipboardMessage> messages, std::optional<bool> ready = std::nullopt) {
    return [=](FakeStack& stack, SessionSink&) -> std::optional<SessionEnd> {
        if (ready) stack.clip_ready = *ready;
        for (const auto& m : messages) stack.clip_queue.push(m);
        return std::nullopt;
    };
}

// calls lists what the loop sent to the server; to_local lists Clipboard events for the tab.
// Advertise with no local text sends an empty list. A local text is offered on arrival and again
// on Advertise. A remote list is requested from only if it holds 13. Requests before any local
// text, or for another format, get an error. Local LF goes out as CR LF. Server text reaches the
// tab and serves later requests, while an absent or empty Data keeps nothing.
TEST(SessionLoop, ClipboardExchanges) {
    using M = ClipboardMessage;
    struct Case {
        const char* name;
        std::optional<std::string> local;  // sent by the tab before the loop starts
        std::vector<M> server;
        std::vector<std::string> calls;
        std::vector<std::string> to_local = {};
    };
    const std::vector<Case> cases{
        {"ready without a local text: an empty list", {}, {M{M::Advertise{}}}, {"formats none"}},
        {"a local text is offered at once and again when asked", "x", {M{M::Advertise{}}},
         {"formats 13", "formats 13"}},
        {"a format list with text is asked for", {}, {M{M::RemoteFormats{{2, 13}}}}, {"request 13"}},
        {"a format list without text is not", {}, {M{M::RemoteFormats{{2, 8, 49161}}}}, {}},
        {"a request before any local text fails", {}, {M{M::DataRequest{13}}}, {"error"}},
        {"a request for another format fails", "x", {M{M::DataRequest{1}}}, {"formats 13", "error"}},
        {"the local text goes with CR LF", "a\nb", {M{M::DataRequest{13}}},
         {"formats 13", "data 61000d000a0062000000"}},
        {"server text reaches the tab and answers later requests", {},
         {M{M::Data{"srv"}}, M{M::DataRequest{13}}}, {"data 7300720076000000"}, {"srv"}},
        {"an error answer or empty text changes nothing", {}, {M{M::Data{}}, M{M::Data{""}}, M{M::DataRequest{13}}},
         {"error"}},
    };
    for (const auto& c : cases) {
        LoopRig rig;
        if (c.local) rig.sender.send(RdpInput{RdpInput::LocalClipboard{*c.local}});
        FakeScript script;
        script.pumps.push_back(server_says(c.server));
        script.end_when_script_done = true;
        rig.run(script);
        EXPECT_EQ(rig.log->clipboard, c.calls) << c.name;
        std::vector<std::string> to_local;
        for (const auto& e : rig.shared.events)
            if (e.kind == tab::RdpEvent::Kind::Clipboard) to_local.push_back(e.text);
        EXPECT_EQ(to_local, c.to_local) << c.name;
    }
}

// First, the local text arrives while the channel is not ready. It is not offered, but a queued
// request still receives it.
TEST(SessionLoop, ClipboardTextWaitsForTheChannelAndStaysOffWhenSwitchedOff) {
    LoopRig rig;
    rig.sender.send(RdpInput{RdpInput::LocalClipboard{"early"}});
    FakeScript script;
    script.pumps.push_back([](FakeStack& stack, SessionSink&) -> std::optional<SessionEnd> {
        stack.clip_ready = false;
        return std::nullopt;
    });
    script.end_when_script_done = true;
    {
        // Built directly rather than through run, so the channel is unready and the request is
        // already queued before the first pass.
        FakeStack stack(script, rig.log, rig.clock);
        stack.clip_ready = false;
        stack.resize_image(8, 8);
        stack.clip_queue.push({ClipboardMessage::DataRequest{13}});
        rdp_session_loop(rig.settings, rig.shared, rig.answers, stack, rig.clock);
    }
    // Not offered while the channel was not ready; a request still finds the text.
    EXPECT_EQ(rig.log->clipboard, std::vector<std::string>{"data 6500610072006c0079000000"});

    // With clipboard switched off in settings, local text, Advertise and server data all cause no
    // calls and no Clipboard events.
    LoopRig off;
    off.settings.clipboard = false;
    off.sender.send(RdpInput{RdpInput::LocalClipboard{"x"}});
    FakeScript quiet_script;
    quiet_script.pumps.push_back(server_says({{ClipboardMessage::Advertise{}}, {ClipboardMessage::Data{"srv"}}}));
    quiet_script.end_when_script_done = true;
    off.run(quiet_script);
    EXPECT_TRUE(off.log->clipboard.empty());
    for (const auto& e : off.shared.events) EXPECT_NE(e.kind, tab::RdpEvent::Kind::Clipboard);
}

// A failing clipboard send ends the session with the stack's text as is.
TEST(SessionLoop, AClipboardSendFailureEndsTheSession) {
    LoopRig rig;
    FakeScript script;
    script.pumps.push_back([](FakeStack& stack, SessionSink&) -> std::optional<SessionEnd> {
        stack.clipboard_error = "[clipboard] the clipboard message could not be sent (0x00000005)";
        stack.clip_queue.push({ClipboardMessage::Advertise{}});
        return std::nullopt;
    });
    EXPECT_EQ(rig.run(script), "[clipboard] the clipboard message could not be sent (0x00000005)");
}

}  // namespace
}  // namespace tarnwick::rdp

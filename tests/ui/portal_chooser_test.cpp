// The desktop-portal file chooser against a stand-in portal: no desktop portal runs here, so a
// small service in this process answers as org.freedesktop.portal.Desktop does, on a private
// session bus of a real dbus-daemon.
#include "support/fixtures.hpp"
#include "ui/platform/portal_chooser.hpp"

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <csignal>
#include <cstdio>
#include <map>
#include <mutex>

#include <signal.h>
#include <unistd.h>

namespace tarnwick::ui {
namespace {

using Options = std::map<std::string, sdbus::Variant>;

// A dbus-daemon of our own, ended with the fixture.
class PrivateBus {
public:
    bool start() {
        pipe_ = popen("exec dbus-daemon --session --nofork --print-address=1 --print-pid=1", "r");
        if (!pipe_) return false;
        char line[512] = {};
        if (!fgets(line, sizeof line, pipe_)) return false;
        address_ = line;
        while (!address_.empty() && address_.back() == '\n') address_.pop_back();
        if (!fgets(line, sizeof line, pipe_)) return false;
        pid_ = std::atoi(line);
        return !address_.empty() && pid_ > 0;
    }
    ~PrivateBus() {
        if (pid_ > 0) kill(pid_, SIGTERM);
        if (pipe_) pclose(pipe_);
    }
    const std::string& address() const { return address_; }

private:
    FILE* pipe_ = nullptr;
    pid_t pid_ = -1;
    std::string address_;
};

// Answers OpenFile and SaveFile with a fixed response and remembers what it was asked.
class StandInPortal {
public:
    StandInPortal(const std::string& address, std::uint32_t code, std::vector<std::string> uris)
        : code_(code), uris_(std::move(uris)) {
        connection_ = sdbus::createSessionBusConnectionWithAddress(address);
        connection_->requestName("org.freedesktop.portal.Desktop");
        object_ = sdbus::createObject(*connection_, "/org/freedesktop/portal/desktop");
        for (const char* method : {"OpenFile", "SaveFile"}) {
            object_->registerMethod(method)
                .onInterface("org.freedesktop.portal.FileChooser")
                .implementedAs([this, method](const std::string& parent, const std::string& title, const Options& options) {
                    return answer(method, parent, title, options);
                });
        }
        object_->finishRegistration();
        connection_->enterEventLoopAsync();
    }
    ~StandInPortal() { connection_->leaveEventLoop(); }

    struct Call {
        std::string method, parent, title;
        bool multiple = false, directory = false;
        std::string folder, name;
        std::size_t filters = 0;
    };
    std::vector<Call> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    sdbus::ObjectPath answer(const std::string& method, const std::string& parent, const std::string& title,
                             const Options& options) {
        Call call;
        call.method = method;
        call.parent = parent;
        call.title = title;
        auto get = [&](const char* key) { return options.find(key); };
        if (auto it = get("multiple"); it != options.end()) call.multiple = it->second.get<bool>();
        if (auto it = get("directory"); it != options.end()) call.directory = it->second.get<bool>();
        if (auto it = get("current_name"); it != options.end()) call.name = it->second.get<std::string>();
        if (auto it = get("current_folder"); it != options.end()) {
            auto bytes = it->second.get<std::vector<std::uint8_t>>();
            call.folder.assign(bytes.begin(), bytes.end());
        }
        if (auto it = get("filters"); it != options.end())
            call.filters = it->second.get<std::vector<sdbus::Struct<std::string, std::vector<sdbus::Struct<std::uint32_t, std::string>>>>>().size();
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(call);
        }
        std::string sender = object_->getCurrentlyProcessedMessage()->getSender().substr(1);
        for (char& c : sender)
            if (c == '.') c = '_';
        std::string token = get("handle_token")->second.get<std::string>();
        sdbus::ObjectPath path("/org/freedesktop/portal/desktop/request/" + sender + "/" + token);
        // The user's answer comes as a signal of the request object, before the reply here.
        request_ = sdbus::createObject(*connection_, path);
        request_->registerSignal("Response").onInterface("org.freedesktop.portal.Request").withParameters<std::uint32_t, Options>();
        request_->finishRegistration();
        Options results;
        results["uris"] = sdbus::Variant(uris_);
        request_->emitSignal("Response").onInterface("org.freedesktop.portal.Request").withArguments(code_, results);
        return path;
    }

    std::uint32_t code_;
    std::vector<std::string> uris_;
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IObject> object_;
    std::unique_ptr<sdbus::IObject> request_;
    std::mutex mutex_;
    std::vector<Call> calls_;
};

class PeerPortalChooser : public ::testing::Test {
protected:
    void SetUp() override {
        if (testing::require_program("dbus-daemon", "dbus").empty()) GTEST_SKIP();
        ASSERT_TRUE(bus.start());
    }
    PrivateBus bus;
};

TEST_F(PeerPortalChooser, ChosenFilesComeBackAsPaths) {
    StandInPortal portal(bus.address(), 0, {"file:///tmp/a%20b.txt", "file:///srv/c", "https://example.org/x"});
    ChooserRequest request;
    request.title = "The remote system is ready to receive files (Zmodem)";
    request.multiple = true;
    request.start_dir = "/tmp";
    request.parent_window = "x11:1a";
    auto chosen = run_portal_chooser(request, bus.address());
    ASSERT_TRUE(chosen) << chosen.error();
    ASSERT_TRUE(*chosen);
    EXPECT_EQ(**chosen, (std::vector<std::string>{"/tmp/a b.txt", "/srv/c"}));
    auto calls = portal.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "OpenFile");
    EXPECT_EQ(calls[0].title, request.title);
    EXPECT_EQ(calls[0].parent, "x11:1a");
    EXPECT_TRUE(calls[0].multiple);
    EXPECT_EQ(calls[0].folder, std::string("/tmp\0", 5));
}

TEST_F(PeerPortalChooser, SaveAndFolderRequestsCarryTheirOptions) {
    StandInPortal portal(bus.address(), 0, {"file:///home/u/recording.lua"});
    ChooserRequest save;
    save.kind = ChooserRequest::Kind::Save;
    save.proposed_name = "recording.lua";
    save.filters = {{"Lua script", {"lua"}}, {"Python script", {"py"}}};
    auto saved = run_portal_chooser(save, bus.address());
    ASSERT_TRUE(saved && *saved) << (saved ? "cancelled" : saved.error());
    EXPECT_EQ(**saved, std::vector<std::string>{"/home/u/recording.lua"});
    ChooserRequest folder;
    folder.kind = ChooserRequest::Kind::Folder;
    ASSERT_TRUE(run_portal_chooser(folder, bus.address()));
    auto calls = portal.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].method, "SaveFile");
    EXPECT_EQ(calls[0].name, "recording.lua");
    EXPECT_EQ(calls[0].filters, 2u);
    EXPECT_EQ(calls[1].method, "OpenFile");
    EXPECT_TRUE(calls[1].directory);
}

TEST_F(PeerPortalChooser, CancelledChooserGivesNothingAndNoPortalAnError) {
    {
        StandInPortal portal(bus.address(), 1, {});
        auto chosen = run_portal_chooser({}, bus.address());
        ASSERT_TRUE(chosen) << chosen.error();
        EXPECT_FALSE(*chosen);
    }
    // The stand-in has left the bus: nobody owns the portal's name any more.
    auto none = run_portal_chooser({}, bus.address());
    EXPECT_FALSE(none);
}

TEST(PortalChooser, FileUrisToPaths) {
    const struct {
        std::string uri;
        std::optional<std::string> path;
    } cases[] = {
        {"file:///a%20b/%C3%A9", "/a b/\xC3\xA9"},
        {"file://localhost/etc/x", "/etc/x"},
        {"file:///x%2", std::nullopt},
        {"file:///x%zz", std::nullopt},
        {"file:///x%00y", std::nullopt},
        {"file://host/x", std::nullopt},
        {"sftp:///x", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(path_of_file_uri(c.uri), c.path) << c.uri;
}

}  // namespace
}  // namespace tarnwick::ui

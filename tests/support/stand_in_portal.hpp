// A stand-in for the desktop portal's file chooser: no desktop portal runs here, so a small
// service in the test process answers as org.freedesktop.portal.Desktop does, on a private
// session bus of a real dbus-daemon.
#pragma once

#include <sdbus-c++/sdbus-c++.h>

#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <map>
#include <thread>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <signal.h>
#include <unistd.h>

namespace tarnwick::testing {

using Options = std::map<std::string, sdbus::Variant>;

// A dbus-daemon of our own, ended with the fixture.
class PrivateBus {
public:
    // Reads the daemon's two printed lines in order, the bus address and then its process id, and
    // strips the address's trailing newline; false if either line is missing, the address is empty
    // or the id is not positive.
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
    // The daemon is signalled first because pclose waits for the child to end, and with --nofork
    // the daemon would otherwise keep running.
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
    // From the end of this constructor the event loop runs on a thread of its own, so answer()
    // runs there while the test thread may read calls(); OpenFile and SaveFile are routed to the
    // same handler and differ only in the method name it records.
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
    // The loop stops here in the body, before the objects and connection that its handlers use are
    // destroyed as members.
    ~StandInPortal() { connection_->leaveEventLoop(); }
    // How long the stand-in "user" keeps the chooser open before answering.
    void hold_answer(std::chrono::milliseconds hold) { hold_ = hold; }

    // Options the caller left out keep these defaults; filters holds only how many filter groups
    // came, not their contents.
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
    // Records the call, then derives the request path from the caller's unique name and its
    // handle_token, e.g. sender ":1.42" with token "t1" gives
    // /org/freedesktop/portal/desktop/request/1_42/t1.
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
            // current_folder arrives as an array of bytes and is copied into the string byte for
            // byte.
            auto bytes = it->second.get<std::vector<std::uint8_t>>();
            call.folder.assign(bytes.begin(), bytes.end());
        }
        if (auto it = get("filters"); it != options.end())
            call.filters = it->second.get<std::vector<sdbus::Struct<std::string, std::vector<sdbus::Struct<std::uint32_t, std::string>>>>>().size();
        {
            // Locked because calls() may copy the list from the test thread at the same moment.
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
        // Sleeping here blocks the event-loop thread, which delays both the Response signal and
        // the method's reply.
        if (hold_.count() > 0) std::this_thread::sleep_for(hold_);
        Options results;
        results["uris"] = sdbus::Variant(uris_);
        // The Response carries code_ and a results map whose only entry is uris.
        request_->emitSignal("Response").onInterface("org.freedesktop.portal.Request").withArguments(code_, results);
        return path;
    }

    std::uint32_t code_;
    std::vector<std::string> uris_;
    // Zero answers at once.
    std::chrono::milliseconds hold_{0};
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IObject> object_;
    std::unique_ptr<sdbus::IObject> request_;
    std::mutex mutex_;
    std::vector<Call> calls_;
};

}  // namespace tarnwick::testing

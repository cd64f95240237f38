// Received bytes per second from the reader thread to the tab's event channel, over Raw TCP
// and Telnet, beside socat copying the same stream from the same in-bench server to /dev/null.
#include "base/process.hpp"
#include "connection/connection_thread.hpp"

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <benchmark/benchmark.h>

namespace {

using namespace tarnwick;
using connection::Bytes;

// 256 MiB (268,435,456 bytes) is the server's send limit, the receiver's stop point and the byte
// count behind each reported rate.
constexpr std::size_t kTotal = 256u << 20;

// Sends kTotal bytes of letters (no Telnet command bytes) to every client, then closes.
class StreamServer {
public:
    // The address's port is left at zero, so the kernel picks a free loopback port, read back with
    // getsockname; the acceptor starts last, after port_ is set.
    StreamServer() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(listener_, 8);
        socklen_t len = sizeof addr;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        acceptor_ = std::thread([this] { serve(); });
    }
    // The order matters: stop_ is set, then shutdown wakes the blocked accept4, which fails so
    // serve returns; the join comes before close. Sending threads are detached and not waited for.
    ~StreamServer() {
        stop_ = true;
        shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        close(listener_);
    }
    int port() const { return port_; }

private:
    void serve() {
        while (!stop_) {
            int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            std::thread([client] {
                Bytes block(1 << 16);
                // Only the letters a to z, so no byte is a Telnet command and the Telnet
                // connection passes all of them on, keeping its received count equal to kTotal.
                for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>('a' + i % 26);
                std::size_t sent = 0;
                while (sent < kTotal) {
                    // The min caps the last send so exactly kTotal bytes go out; MSG_NOSIGNAL
                    // turns a vanished reader into an error return instead of SIGPIPE, and any n
                    // of zero or less ends the sending.
                    ssize_t n = send(client, block.data(), std::min(block.size(), kTotal - sent), MSG_NOSIGNAL);
                    if (n <= 0) break;
                    sent += static_cast<std::size_t>(n);
                }
                // Shutting down the write side tells the reader the stream has ended; the socket
                // is then drained until the far side closes.
                shutdown(client, SHUT_WR);
                // Leave the far side time to read what is buffered before the socket goes.
                char sink[4096];
                while (recv(client, sink, sizeof sink, 0) > 0) {
                }
                close(client);
            }).detach();
        }
    }
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_ = false;
    std::thread acceptor_;
};

// One server, built on first use, serves every benchmark in the process.
StreamServer& server() {
    static StreamServer instance;
    return instance;
}

void through_connection(benchmark::State& state, config::Protocol protocol) {
    for (auto _ : state) {
        connection::ConnectRequest request;
        request.profile.protocol = protocol;
        request.profile.hostname = "127.0.0.1";
        request.profile.port = static_cast<std::uint16_t>(server().port());
        auto [tab, events] = base::channel<connection::ConnectionEvent>();
        connection::start_connection(std::move(request), std::move(tab));
        std::size_t received = 0;
        std::optional<connection::ConnectionHandle> handle;
        // The loop ends on the first event that is neither Connected nor Data, or when recv yields
        // nothing.
        while (auto event = events.recv()) {
            if (auto* connected = std::get_if<connection::Connected>(&*event)) {
                handle = std::move(connected->handle);
            } else if (auto* data = std::get_if<connection::Data>(&*event)) {
                received += data->bytes.size();
                // Stopping at kTotal rather than waiting for the close keeps connection teardown
                // out of the timed work.
                if (received >= kTotal) break;
            } else {
                break;
            }
        }
        if (received != kTotal) state.SkipWithError("the stream ended early");
    }
    // With UseRealTime the rate is iterations times kTotal over wall time, since the work runs on
    // other threads.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

void BM_RawTcpToTabChannel(benchmark::State& state) { through_connection(state, config::Protocol::Raw); }
void BM_TelnetToTabChannel(benchmark::State& state) { through_connection(state, config::Protocol::Telnet); }

void BM_SocatToDevNull(benchmark::State& state) {
    for (auto _ : state) {
        base::ProcessSpec spec;
        // socat -u copies in one direction only, from its own connection to the same server into
        // /dev/null, and runs until the server closes.
        spec.argv = {"socat", "-u", "TCP:127.0.0.1:" + std::to_string(server().port()), "/dev/null"};
        auto result = base::run_process(spec);
        if (!result || !result->success()) state.SkipWithError("socat failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

// Fixed at five iterations on wall time, since socat's work happens in a child process.
BENCHMARK(BM_SocatToDevNull)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawTcpToTabChannel)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TelnetToTabChannel)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

/*
 * Carries the Telnet side of a session. telnet_filter runs a byte-by-byte state machine over each
 * read, passing data through and removing commands. answer_option and finish_subnegotiation gather
 * replies in the state's answers buffer, which is queued to the writer once per read. The sent_*
 * and *_enabled bitsets record what has been said about each of the 256 options, so each change is
 * answered only once. connect_telnet starts the writer first, queues the opening offers under the
 * shared lock, and then starts the reader thread, which runs telnet_filter under the same lock for
 * every read.
 */
#include "connection/telnet.hpp"

#include "base/thread.hpp"
#include "connection/io_threads.hpp"
#include "connection/tcp.hpp"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>
#include <utility>

namespace tarnwick::connection {

namespace {

constexpr std::uint8_t kIac = static_cast<std::uint8_t>(TelnetCommand::Iac);
constexpr std::uint8_t kSb = static_cast<std::uint8_t>(TelnetCommand::Sb);
constexpr std::uint8_t kSe = static_cast<std::uint8_t>(TelnetCommand::Se);
constexpr std::uint8_t kWill = static_cast<std::uint8_t>(TelnetCommand::Will);
constexpr std::uint8_t kWont = static_cast<std::uint8_t>(TelnetCommand::Wont);
constexpr std::uint8_t kDo = static_cast<std::uint8_t>(TelnetCommand::Do);
constexpr std::uint8_t kDont = static_cast<std::uint8_t>(TelnetCommand::Dont);

constexpr std::uint8_t option(TelnetOption o) { return static_cast<std::uint8_t>(o); }

// Answers are gathered and queued once per read: one buffer per command would cost far more
// memory than the bytes it holds.
void send_answer(TelnetState& state, std::span<const std::uint8_t> bytes) {
    state.answers.insert(state.answers.end(), bytes.begin(), bytes.end());
}

void send_command(TelnetState& state, std::uint8_t verb, std::uint8_t opt) {
    const std::uint8_t command[] = {kIac, verb, opt};
    send_answer(state, command);
}

void flush_answers(TelnetState& state) {
    if (state.answers.empty()) return;
    // std::exchange leaves answers empty, so the next read starts a fresh batch.
    send_to_host(state.writer, state.queue.get(), std::exchange(state.answers, Bytes()), true);
}

// A size byte of 255 would read as IAC inside the subnegotiation, so it is doubled. For example,
// width 255 is sent as 0x00 0xFF 0xFF.
void put_size_byte(Bytes& out, std::uint8_t byte) {
    out.push_back(byte);
    if (byte == kIac) out.push_back(kIac);
}

// WILL and DO are accepted only for the options tested below. A refused option gets one DONT or
// WONT, recorded in sent_dont or sent_wont, so later repeats of the same request go unanswered.
void answer_option(TelnetState& state, std::uint8_t verb, std::uint8_t o) {
    switch (verb) {
        case kWill: {
            bool accepted = o == option(TelnetOption::Binary) || o == option(TelnetOption::Echo) ||
                            (o == option(TelnetOption::SuppressGoAhead) && state.sga_allowed);
            if (accepted) {
                if (!state.remote_enabled[o]) {
                    state.remote_enabled[o] = true;
                    // No DO is sent when we asked first, since the host's WILL is then its reply.
                    // For example, the opening DO SGA followed by the host's WILL SGA sends
                    // nothing more.
                    if (!state.sent_do[o]) send_command(state, kDo, o);
                }
            } else if (!state.sent_dont[o]) {
                state.sent_dont[o] = true;
                send_command(state, kDont, o);
            }
            break;
        }
        case kWont:
            // DONT is sent only if the option was on or we had asked for it. Otherwise it is
            // already off and nothing is sent.
            if (state.remote_enabled[o] || state.sent_do[o]) {
                state.remote_enabled[o] = false;
                state.sent_do[o] = false;
                send_command(state, kDont, o);
            }
            break;
        case kDo: {
            bool accepted = o == option(TelnetOption::Binary) || o == option(TelnetOption::TerminalType) ||
                            (o == option(TelnetOption::SuppressGoAhead) && state.sga_allowed) ||
                            (o == option(TelnetOption::Naws) && state.naws_allowed);
            if (accepted) {
                // A DO for an option already on changes nothing and is not answered: a host
                // repeating it would otherwise get a size report for every three bytes.
                if (!state.local_enabled[o]) {
                    state.local_enabled[o] = true;
                    if (!state.sent_will[o]) send_command(state, kWill, o);
                    // The window size follows WILL NAWS only when NAWS turns on. An 80x24 session
                    // sends IAC SB NAWS 0 80 0 24 IAC SE.
                    if (o == option(TelnetOption::Naws)) send_answer(state, telnet_naws_message(state.width, state.height));
                }
            } else if (!state.sent_wont[o]) {
                state.sent_wont[o] = true;
                send_command(state, kWont, o);
            }
            break;
        }
        case kDont:
            if (state.local_enabled[o] || state.sent_will[o]) {
                state.local_enabled[o] = false;
                state.sent_will[o] = false;
                send_command(state, kWont, o);
            }
            break;
        default:
            break;
    }
}

// Only TERMINAL-TYPE SEND is answered; subneg holds the option byte and then the command. Any
// other subnegotiation, or one shorter than two bytes, is dropped. The reply is IAC SB TTYPE IS,
// then the reported type, then IAC SE.
void finish_subnegotiation(TelnetState& state) {
    if (state.subneg.size() < 2 || state.subneg[0] != option(TelnetOption::TerminalType) ||
        state.subneg[1] != kTtypeSend)
        return;
    Bytes answer{kIac, kSb, option(TelnetOption::TerminalType), kTtypeIs};
    answer.insert(answer.end(), state.reported_type.begin(), state.reported_type.end());
    answer.push_back(kIac);
    answer.push_back(kSe);
    send_answer(state, answer);
}

}  // namespace

Bytes telnet_reported_type(const std::string& terminal_type) {
    // Upper-casing covers ASCII letters only, so "xterm-256color" becomes "XTERM-256COLOR" and
    // bytes above 127 stay unchanged.
    if (terminal_type == "ansi-bbs") return Bytes{'A', 'N', 'S', 'I'};
    Bytes out(terminal_type.begin(), terminal_type.end());
    for (auto& byte : out)
        if (byte >= 'a' && byte <= 'z') byte = static_cast<std::uint8_t>(byte - 'a' + 'A');
    return out;
}

TelnetState make_telnet_state(const ConnectRequest& request, base::Sender<Bytes> writer,
                              std::shared_ptr<WriteQueue> queue) {
    TelnetState state;
    state.writer = std::move(writer);
    state.queue = std::move(queue);
    state.reported_type = telnet_reported_type(request.profile.terminal_type);
    state.width = request.columns;
    state.height = request.rows;
    state.naws_allowed = request.profile.naws;
    state.sga_allowed = request.profile.telnet_sga;
    return state;
}

// Each offer is recorded in sent_will or sent_do before it is sent. When the host then answers DO
// NAWS, DO TTYPE or WILL SGA, answer_option does not repeat the command.
void send_telnet_offers(TelnetState& state) {
    if (state.naws_allowed) {
        state.sent_will[option(TelnetOption::Naws)] = true;
        send_command(state, kWill, option(TelnetOption::Naws));
    }
    state.sent_will[option(TelnetOption::TerminalType)] = true;
    send_command(state, kWill, option(TelnetOption::TerminalType));
    if (state.sga_allowed) {
        state.sent_do[option(TelnetOption::SuppressGoAhead)] = true;
        send_command(state, kDo, option(TelnetOption::SuppressGoAhead));
    }
    flush_answers(state);
}

Bytes telnet_filter(TelnetState& state, std::span<const std::uint8_t> received) {
    // Filtering never adds bytes: IAC IAC yields one byte for two. So the output fits in the
    // input's size, and write always stays at or behind the read position.
    Bytes out(received.size());
    std::uint8_t* write = out.data();
    const std::uint8_t* in = received.data();
    const std::size_t size = received.size();
    for (std::size_t i = 0; i < size; ++i) {
        if (state.parse_state == TelnetParse::Normal && in[i] != kIac) {
            // Plain data runs up to the next IAC; only a NUL right after CR is looked at.
            const void* iac = std::memchr(in + i, kIac, size - i);
            const std::size_t end = iac ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(iac) - in) : size;
            // In binary mode the host's NULs are data, so the CR NUL rule is skipped.
            const bool keep_nul = state.remote_enabled[option(TelnetOption::Binary)];
            // after_cr lives in the state, so a CR that ends one read and the NUL that starts the
            // next are still treated as a pair.
            bool after_cr = state.after_cr;
            while (i < end) {
                // The NUL of a CR NUL pair is dropped: "a\r\0b" yields "a\rb". Any other byte
                // after CR is kept.
                if (after_cr && in[i] == 0 && !keep_nul) {
                    ++i;
                    after_cr = false;
                    continue;
                }
                const void* cr = std::memchr(in + i, '\r', end - i);
                const std::size_t stop =
                    cr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(cr) - in) + 1 : end;
                // Copies up to and including the next CR in one block, or the rest of the run if
                // no CR is found.
                std::memcpy(write, in + i, stop - i);
                write += stop - i;
                after_cr = cr != nullptr;  // the last byte copied was that CR
                i = stop;
            }
            state.after_cr = after_cr;
            // If the run stopped at an IAC, i now points at it, and the switch below handles that
            // byte.
            if (i == size) break;
        }
        const std::uint8_t byte = in[i];
        switch (state.parse_state) {
            case TelnetParse::Normal:  // only IAC reaches here
                state.parse_state = TelnetParse::AfterIac;
                // A command between CR and NUL breaks the pair, so a NUL after the command is
                // kept.
                state.after_cr = false;
                break;
            case TelnetParse::AfterIac:
                state.parse_state = TelnetParse::Normal;
                // Will to Dont are 251 to 254, so one range test takes all four verbs. IAC IAC
                // gives a data byte 255. Any other byte after IAC is dropped.
                if (byte >= kWill && byte <= kDont) {
                    state.verb = byte;
                    state.parse_state = TelnetParse::AfterVerb;
                } else if (byte == kSb) {
                    state.subneg.clear();
                    state.parse_state = TelnetParse::InSub;
                } else if (byte == kIac) {
                    *write++ = kIac;
                }
                break;
            case TelnetParse::AfterVerb:
                state.parse_state = TelnetParse::Normal;
                answer_option(state, state.verb, byte);
                break;
            case TelnetParse::InSub:
                if (byte == kIac) state.parse_state = TelnetParse::InSubIac;
                else if (state.subneg.size() < kTelnetSubnegLimit) state.subneg.push_back(byte);
                break;
            case TelnetParse::InSubIac:
                if (byte == kSe) {
                    state.parse_state = TelnetParse::Normal;
                    finish_subnegotiation(state);
                } else {
                    // IAC IAC inside a subnegotiation stands for a data 255. IAC followed by
                    // anything other than SE or IAC drops both bytes and goes back to collecting.
                    if (byte == kIac && state.subneg.size() < kTelnetSubnegLimit) state.subneg.push_back(kIac);
                    state.parse_state = TelnetParse::InSub;
                }
                break;
        }
    }
    // The output is trimmed to the bytes written. Answers are queued only after the whole read has
    // been parsed, in a single batch.
    out.resize(static_cast<std::size_t>(write - out.data()));
    flush_answers(state);
    return out;
}

Bytes telnet_naws_message(std::uint16_t width, std::uint16_t height) {
    Bytes out{kIac, kSb, option(TelnetOption::Naws)};
    put_size_byte(out, static_cast<std::uint8_t>(width >> 8));
    put_size_byte(out, static_cast<std::uint8_t>(width & 0xFF));
    put_size_byte(out, static_cast<std::uint8_t>(height >> 8));
    put_size_byte(out, static_cast<std::uint8_t>(height & 0xFF));
    out.push_back(kIac);
    out.push_back(kSe);
    return out;
}

Bytes telnet_escape_text(std::span<const std::uint8_t> bytes, bool transparent) {
    Bytes out;
    out.reserve(bytes.size() + 8);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::uint8_t byte = bytes[i];
        out.push_back(byte);
        if (byte == kIac) out.push_back(kIac);
        else if (byte == '\r' && !transparent && (i + 1 == bytes.size() || bytes[i + 1] != '\n')) out.push_back(0);
    }
    return out;
}

Bytes telnet_escape_iac(std::span<const std::uint8_t> bytes) {
    Bytes out;
    out.reserve(bytes.size() + 8);
    for (std::uint8_t byte : bytes) {
        out.push_back(byte);
        if (byte == kIac) out.push_back(kIac);
    }
    return out;
}

namespace {

void run_telnet_reader(UniqueFd socket, EventSender events, std::shared_ptr<SharedTelnetState> shared,
                       std::shared_ptr<WakeFd> close_wake, std::shared_ptr<WriteQueue> queue) {
    Bytes buffer(kReadChunk);
    // Interrupted receives are retried: a signal is no reason to end the session. Reads that
    // hold only negotiation post no data, so the data budget never slows them: the bound on
    // queued answers does.
    while (auto n = read_for_reader(socket.get(), buffer, close_wake.get(), events.budget().get(), queue.get())) {
        // A read of zero bytes means the host closed the connection.
        if (*n == 0) {
            events.send(Disconnected{"Disconnected"});
            return;
        }
        Bytes data;
        {
            // The state is shared through the handle, so it is changed only under its mutex. The
            // lock is held for the filtering alone, not while data is posted.
            std::lock_guard lock(shared->mutex);
            data = telnet_filter(shared->state, std::span(buffer.data(), *n));
        }
        // Reads that held only negotiation post nothing. A failed post ends the reader.
        if (!data.empty() && !events.send_data(std::move(data))) return;
    }
}

}  // namespace

TransportResult connect_telnet(const ConnectRequest& request, const EventSender& events) {
    auto socket = tcp_connect(request.profile);
    if (!socket) return std::unexpected(socket.error());
    // The writer starts before the reader, so the offers queued below already have a writer to
    // carry them.
    auto for_writer = duplicate_fd(socket->get());
    if (!for_writer.fd.valid()) return std::unexpected(for_writer.error);
    auto queue = std::make_shared<WriteQueue>();
    base::Sender<Bytes> writer = spawn_connection_writer(std::move(for_writer.fd), {}, queue);

    auto shared = std::make_shared<SharedTelnetState>();
    shared->state = make_telnet_state(request, writer, queue);
    {
        std::lock_guard lock(shared->mutex);
        send_telnet_offers(shared->state);
    }
    auto for_reader = duplicate_fd(socket->get());
    if (!for_reader.fd.valid()) {
        // shutdown acts on the connection behind every duplicate, so the writer's copy stops as
        // well. Closing only the original would not do that.
        shutdown(socket->get(), SHUT_RDWR);
        return std::unexpected(for_reader.error);
    }
    auto wake = std::make_shared<WakeFd>();
    try {
        // The descriptor sits in a shared_ptr so the lambda can be copied into the thread. The
        // reader moves it out once it runs.
        auto source = std::make_shared<UniqueFd>(std::move(for_reader.fd));
        base::spawn_detached("telnet-reader", [source, events, shared, wake, queue]() mutable {
            run_telnet_reader(std::move(*source), std::move(events), std::move(shared), std::move(wake),
                              std::move(queue));
        });
    } catch (const std::system_error& error) {
        shutdown(socket->get(), SHUT_RDWR);
        return std::unexpected(system_error_text(error.code().value()));
    }
    ConnectionHandle handle = make_socket_handle(std::move(*socket), std::move(writer));
    handle.telnet = std::move(shared);
    // make_socket_handle sets raw_cr to true. For Telnet the profile decides it instead.
    handle.raw_cr = request.profile.bare_cr;
    // The handle's own wake is replaced with the one the reader thread waits on, so closing the
    // handle wakes that reader.
    handle.close_wake = std::move(wake);
    handle.queue = std::move(queue);
    return handle;
}

}  // namespace tarnwick::connection

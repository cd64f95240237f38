// The body of an "rdp" worker: the connection sequence, the certificate step, the questions
// put to the tab, and the active-session loop.
#pragma once

#include "base/channel.hpp"
#include "config/session_profile.hpp"
#include "rdp/rdp_shared.hpp"
#include "rdp/rdp_stack.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarnwick::rdp {

using RdpAnswers = base::Receiver<RdpInput>;

// What a worker needs besides its attempt's records; tests put a fake stack and clock in.
struct RdpWorkerServices {
    RdpStackFactory make_stack;
    RdpClock* clock = nullptr;
    // The value of HOSTNAME, or nothing when unset.
    std::optional<std::string> hostname;
    // Runs the system RDP program; empty: not available.
    std::function<std::string(const config::SessionProfile&, const RdpConnectSettings&, RdpShared&, RdpAnswers&)>
        run_external;
};

RdpWorkerServices default_rdp_worker_services();

std::optional<RdpCredentials> wait_for_rdp_credentials(RdpShared& shared, RdpAnswers& answers, std::string user,
                                                       std::string domain, std::string note);

enum class CertificateAnswer : std::uint8_t { Accepted, Refused, Stopped };
CertificateAnswer wait_for_certificate_answer(RdpShared& shared, RdpAnswers& answers);

// "TLS with Network Level Authentication (CredSSP)" and the like, from the selected protocol.
std::string rdp_security_description(std::uint32_t selected_protocol);

// The whole connection; ends in the session loop, whose final text it returns.
std::string rdp_connect(const RdpConnectSettings& settings, RdpShared& shared, RdpAnswers& answers, bool& connected,
                        RdpStack& stack, RdpClock& clock, const std::optional<std::string>& hostname);

std::string rdp_session_loop(const RdpConnectSettings& settings, RdpShared& shared, RdpAnswers& answers,
                             RdpStack& stack, RdpClock& clock);

struct RdpThreadStart {
    RdpConnectSettings settings;
    std::optional<config::SessionProfile> external_profile;
    std::shared_ptr<RdpShared> shared;
    RdpAnswers answers;
};

// Runs one attempt to its end: state ended, then one finished event.
void run_rdp_thread(RdpThreadStart start, const RdpWorkerServices& services);

}  // namespace tarnwick::rdp

// The Telnet filter over any bytes, cut into random pieces, must give the same data and the
// same answers as over the whole input, keep at most 4096 subnegotiation bytes, and refuse
// each option it cannot accept at most once.
#include "connection/telnet.hpp"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <vector>

namespace {

using namespace tarnwick::connection;

struct Run {
    Bytes data;
    Bytes answers;  // every answer queued, in order
};

Run filter(const uint8_t* data, size_t size, bool naws, bool sga, const std::vector<size_t>& cuts) {
    auto [sender, receiver] = tarnwick::base::channel<Bytes>();
    ConnectRequest request;
    request.profile.naws = naws;
    request.profile.telnet_sga = sga;
    request.columns = 255;
    request.rows = 24;
    TelnetState state = make_telnet_state(request, std::move(sender));
    send_telnet_offers(state);
    Run run;
    size_t start = 0;
    for (size_t cut : cuts) {
        Bytes piece = telnet_filter(state, std::span(data + start, cut - start));
        run.data.insert(run.data.end(), piece.begin(), piece.end());
        if (state.subneg.size() > kTelnetSubnegLimit) std::abort();
        start = cut;
    }
    while (auto answer = receiver.try_recv()) run.answers.insert(run.answers.end(), answer->begin(), answer->end());
    return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const bool naws = data[0] & 1, sga = data[0] & 2;
    const uint8_t step = data[1];
    data += 2;
    size -= 2;

    std::vector<size_t> cuts;
    for (size_t at = 0; step && at < size;) {
        at += 1 + (data[at] ^ step) % 64;
        cuts.push_back(at < size ? at : size);
    }
    if (cuts.empty() || cuts.back() != size) cuts.push_back(size);
    Run whole = filter(data, size, naws, sga, {size});
    Run pieces = filter(data, size, naws, sga, cuts);
    if (whole.data != pieces.data || whole.answers != pieces.answers) std::abort();
    if (whole.data.size() > size) std::abort();

    // The answers are commands (IAC verb option) and subnegotiations (IAC SB ... IAC SE).
    std::map<Bytes, int> refusals;
    const Bytes& sent = whole.answers;
    for (size_t at = 0; at + 2 < sent.size();) {
        if (sent[at] != 255) std::abort();
        if (sent[at + 1] == 250) {
            size_t end = at + 2;
            while (end + 1 < sent.size() && !(sent[end] == 255 && sent[end + 1] == 240)) end += sent[end] == 255 ? 2 : 1;
            at = end + 2;
            continue;
        }
        const Bytes answer(sent.begin() + static_cast<long>(at), sent.begin() + static_cast<long>(at) + 3);
        at += 3;
        const uint8_t o = answer[2];
        const bool will_ok = o == 0 || o == 1 || (o == 3 && sga);
        const bool do_ok = o == 0 || o == 24 || (o == 3 && sga) || (o == 31 && naws);
        if ((answer[1] == 254 && !will_ok) || (answer[1] == 252 && !do_ok)) {
            if (++refusals[answer] > 1) std::abort();
        }
    }
    return 0;
}

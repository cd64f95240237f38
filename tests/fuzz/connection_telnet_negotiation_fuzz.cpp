// Telnet negotiation from any bytes against a model of the answers: a host's request is
// answered only when it changes the option's state (or, for an option the program refuses, the
// first time), so every option is answered at most once per state change and a host repeating
// requests gets nothing back. The model reads the commands itself and predicts every answer
// byte; the filter, fed the same bytes in random pieces, must send exactly those, and the
// writer queue must count them all as answers.
#include "connection/telnet.hpp"

#include <bitset>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using namespace tarnwick::connection;

constexpr uint8_t kIac = 255, kSb = 250, kSe = 240, kWill = 251, kWont = 252, kDo = 253, kDont = 254;

struct Model {
    bool naws = false, sga = false;
    std::bitset<256> local, remote, sent_will, sent_do, sent_wont, sent_dont;
    Bytes expected;
    Bytes type;  // the reported terminal type
    // The model's own reading of the stream.
    int state = 0;  // 0 data, 1 after IAC, 2 after verb, 3 in SB, 4 IAC in SB
    uint8_t verb = 0;
    Bytes sub;

    void send(std::initializer_list<uint8_t> bytes) { expected.insert(expected.end(), bytes); }

    void command(uint8_t v, uint8_t o) {
        const bool will_ok = o == 0 || o == 1 || (o == 3 && sga);
        const bool do_ok = o == 0 || o == 24 || (o == 3 && sga) || (o == 31 && naws);
        if (v == kWill && will_ok) {
            if (remote[o]) return;  // already on: no change, no answer
            remote[o] = true;
            if (!sent_do[o]) send({kIac, kDo, o});
        } else if (v == kWill) {
            if (sent_dont[o]) return;
            sent_dont[o] = true;
            send({kIac, kDont, o});
        } else if (v == kWont) {
            if (!remote[o] && !sent_do[o]) return;
            remote[o] = sent_do[o] = false;
            send({kIac, kDont, o});
        } else if (v == kDo && do_ok) {
            if (local[o]) return;
            local[o] = true;
            if (!sent_will[o]) send({kIac, kWill, o});
            if (o == 31) {
                Bytes size = telnet_naws_message(80, 24);
                expected.insert(expected.end(), size.begin(), size.end());
            }
        } else if (v == kDo) {
            if (sent_wont[o]) return;
            sent_wont[o] = true;
            send({kIac, kWont, o});
        } else if (v == kDont) {
            if (!local[o] && !sent_will[o]) return;
            local[o] = sent_will[o] = false;
            send({kIac, kWont, o});
        }
    }

    void feed(uint8_t b) {
        switch (state) {
            case 0:
                if (b == kIac) state = 1;
                break;
            case 1:
                state = 0;
                if (b >= kWill && b <= kDont) {
                    verb = b;
                    state = 2;
                } else if (b == kSb) {
                    sub.clear();
                    state = 3;
                }
                break;
            case 2:
                state = 0;
                command(verb, b);
                break;
            case 3:
                if (b == kIac) state = 4;
                else if (sub.size() < 2) sub.push_back(b);  // only the first two bytes matter here
                break;
            case 4:
                if (b == kSe) {
                    state = 0;
                    if (sub.size() == 2 && sub[0] == 24 && sub[1] == 1) {
                        send({kIac, kSb, 24, 0});
                        expected.insert(expected.end(), type.begin(), type.end());
                        send({kIac, kSe});
                    }
                } else {
                    if (b == kIac && sub.size() < 2) sub.push_back(kIac);
                    state = 3;
                }
                break;
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const bool naws = data[0] & 1, sga = data[0] & 2, offers = data[0] & 4;
    const uint8_t step = data[1];
    data += 2;
    size -= 2;

    auto [sender, receiver] = tarnwick::base::channel<Bytes>();
    auto queue = std::make_shared<WriteQueue>();
    ConnectRequest request;
    request.profile.naws = naws;
    request.profile.telnet_sga = sga;
    request.profile.terminal_type = "vt100";
    TelnetState state = make_telnet_state(request, std::move(sender), queue);

    Model model;
    model.naws = naws;
    model.sga = sga;
    model.type = telnet_reported_type("vt100");
    if (offers) {
        send_telnet_offers(state);
        while (receiver.try_recv()) {
        }
        model.sent_will[24] = true;
        model.sent_will[31] = naws;
        model.sent_do[3] = sga;
    }
    const std::size_t offered = queue->answers();

    for (size_t at = 0; at < size;) {
        const size_t piece = step ? 1 + (data[at] ^ step) % 64 : size;
        const size_t end = at + piece < size ? at + piece : size;
        telnet_filter(state, std::span(data + at, end - at));
        for (size_t i = at; i < end; ++i) model.feed(data[i]);
        at = end;
    }
    Bytes answers;
    while (auto answer = receiver.try_recv()) answers.insert(answers.end(), answer->begin(), answer->end());
    if (answers != model.expected) std::abort();
    if (queue->answers() != offered + answers.size()) std::abort();
    return 0;
}

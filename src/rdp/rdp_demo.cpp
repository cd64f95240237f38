// The still RDP sessions of screenshot runs: a desktop painted in code and a certificate made
// with OpenSSL at start, so that the pictures show the real view without a server.
#include "rdp/rdp_session.hpp"

#include "rdp/rdp_worker.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <vector>

namespace tarnwick::rdp {

namespace {

// Both the canvas size and the resolution named in the status text.
constexpr std::uint16_t kDemoWidth = 1280, kDemoHeight = 800;
constexpr std::string_view kDemoServer = "office.example.net:3389";

struct Colour {
    std::uint8_t r, g, b;
};

class Canvas {
public:
    // Four bytes a pixel, rows packed with no padding, so the stride is width * 4; 1280x800 takes
    // 4,096,000 bytes.
    Canvas(std::uint16_t width, std::uint16_t height) : width_(width), height_(height), pixels_(std::size_t{width} * height * 4) {}

    void fill(int x, int y, int w, int h, Colour c) {
        // The loops clip the rectangle to the canvas, so parts off any edge, negative coordinates
        // included, are skipped.
        for (int row = std::max(y, 0); row < std::min(y + h, int{height_}); ++row)
            for (int col = std::max(x, 0); col < std::min(x + w, int{width_}); ++col) {
                std::uint8_t* p = &pixels_[(std::size_t(row) * width_ + std::size_t(col)) * 4];
                // Stored blue, green, red, then an opaque alpha.
                p[0] = c.b;
                p[1] = c.g;
                p[2] = c.r;
                p[3] = 255;
            }
    }
    // A window: title bar, body and a few lines standing for its text.
    void window(int x, int y, int w, int h, Colour title, Colour body, Colour lines, int line_count) {
        // The dark frame is painted first, one pixel larger all round, and the bar and body cover
        // all but its edge.
        fill(x - 1, y - 1, w + 2, h + 2, {0x10, 0x14, 0x18});
        fill(x, y, w, 30, title);
        fill(x + w - 26, y + 8, 14, 14, {0xE8, 0x6B, 0x5F});
        fill(x, y + 30, w, h - 30, body);
        for (int i = 0; i < line_count; ++i) {
            const int length = (w - 48) * (5 + (i * 7) % 5) / 9;
            fill(x + 24, y + 52 + i * 24, length, 10, lines);
        }
    }
    // Points into pixels_, so it is valid only while this canvas lives unchanged.
    RdpImage image() const { return {pixels_.data(), std::uint32_t(width_) * 4, width_, height_}; }

private:
    std::uint16_t width_, height_;
    std::vector<std::uint8_t> pixels_;
};

// A calm desktop: a gradient, three icons, a document window, a console window and a taskbar.
Canvas paint_demo_desktop() {
    Canvas c(kDemoWidth, kDemoHeight);
    for (int row = 0; row < kDemoHeight; ++row) {
        // t runs from 0 on the top row to 255 on the last, blending each channel linearly between
        // its top and bottom value.
        const int t = row * 255 / (kDemoHeight - 1);
        c.fill(0, row, kDemoWidth, 1,
               {std::uint8_t(0x1F + (0x2E - 0x1F) * t / 255), std::uint8_t(0x4E + (0x8B - 0x4E) * t / 255),
                std::uint8_t(0x79 + (0x9A - 0x79) * t / 255)});
    }
    for (int i = 0; i < 3; ++i) {
        c.fill(28, 28 + i * 96, 48, 48, {0xF2, 0xC1, 0x4E});
        c.fill(20, 84 + i * 96, 64, 8, {0xEE, 0xEE, 0xEE});
    }
    // Painted in order, so the console window overlaps the document window and the taskbar covers
    // both.
    c.window(180, 110, 700, 440, {0x3B, 0x6E, 0xA5}, {0xF3, 0xF3, 0xF3}, {0xB8, 0xBE, 0xC6}, 14);
    c.window(640, 300, 560, 400, {0x44, 0x48, 0x4E}, {0x10, 0x14, 0x18}, {0x4E, 0xC9, 0x6B}, 12);
    c.fill(0, kDemoHeight - 44, kDemoWidth, 44, {0x20, 0x24, 0x28});
    c.fill(10, kDemoHeight - 36, 28, 28, {0x3B, 0x8E, 0xD0});
    for (int i = 0; i < 4; ++i) c.fill(60 + i * 52, kDemoHeight - 36, 40, 28, {0x4A, 0x50, 0x58});
    return c;
}

// A self-signed certificate for the server, valid from yesterday for a year; its DER bytes.
std::string make_demo_certificate() {
    // Any failure gives an empty string, which read_rdp_certificate rejects, and the session then
    // shows its error as a status event.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
    if (!key || !cert) return {};
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24L * 3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 24 * 3600);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Example Office"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("office.example.net"), -1,
                               -1, 0);
    // Issuer equal to subject and signed with its own key: self-signed.
    X509_set_issuer_name(cert.get(), name);
    X509_set_pubkey(cert.get(), key.get());
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) return {};
    unsigned char* der = nullptr;
    const int length = i2d_X509(cert.get(), &der);
    if (length <= 0) return {};
    std::string bytes(reinterpret_cast<const char*>(der), std::size_t(length));
    OPENSSL_free(der);
    return bytes;
}

}  // namespace

// The shared state is filled directly here, rather than by a connection.
std::unique_ptr<RdpSession> open_demo_rdp_session(bool certificate_question) {
    auto session = std::make_unique<RdpSession>(std::nullopt, std::filesystem::path(), nullptr);
    session->still_ = true;
    session->attempt_ = 1;
    RdpShared& shared = *session->shared_;
    // Either the certificate question alone or the connected desktop, never both.
    if (certificate_question) {
        auto read = read_rdp_certificate(make_demo_certificate(), kDemoServer, std::time(nullptr));
        if (read) {
            read->info.security = rdp_security_description(0x2);
            set_rdp_worker_state(shared, RdpWorkerState{RdpWorkerState::CertificateQuestion{std::move(read->info)}});
        } else {
            push_rdp_event(shared, tab::RdpEvent{tab::RdpEvent::Kind::Status, read.error(), false});
        }
        return session;
    }
    const Canvas desktop = paint_demo_desktop();
    // The frame is published before the Connected state and event are set.
    publish_rdp_frame(shared, desktop.image(), RdpRect{0, 0, kDemoWidth, kDemoHeight});
    set_rdp_worker_state(shared, RdpWorkerState{RdpWorkerState::Connected{}});
    push_rdp_event(shared, tab::RdpEvent{tab::RdpEvent::Kind::Connected, {}, false});
    post_rdp_status(shared, fmt::format("Connected, {}x{}", kDemoWidth, kDemoHeight));
    return session;
}

}  // namespace tarnwick::rdp

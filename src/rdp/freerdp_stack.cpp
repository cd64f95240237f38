// The protocol stack over FreeRDP 2.11. FreeRDP's and winpr's headers (with macros such as TRUE,
// DELETE and INFINITE) stay in this file.
#include "rdp/rdp_stack.hpp"

#include "base/process.hpp"
#include "base/text.hpp"

#include <freerdp/channels/disp.h>
#include <freerdp/client/channels.h>
#include <freerdp/client/cliprdr.h>
#include <freerdp/client/cmdline.h>
#include <freerdp/client/disp.h>
#include <freerdp/error.h>
#include <freerdp/event.h>
#include <freerdp/freerdp.h>
#include <freerdp/codec/color.h>
#include <freerdp/gdi/gdi.h>
#include <freerdp/graphics.h>
#include <freerdp/input.h>
#include <freerdp/scancode.h>
#include <freerdp/settings.h>
#include <winpr/synch.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/types.h>

namespace tarnwick::rdp {

namespace {

// The settings every connection sets alike: TLS or NLA only (never Standard RDP Security), our own
// certificate checks, a plain software desktop without audio, drives or multitransport.
struct FlagSetting {
    // A FreeRDP settings key, passed to freerdp_settings_set_bool by connect.
    std::size_t id;
    bool on;
};
// Applied by connect after the per-connection values, and the same for every connection.
constexpr FlagSetting kFixedFlags[] = {
    {FreeRDP_RdpSecurity, false},
    {FreeRDP_UseRdpSecurityLayer, false},
    {FreeRDP_TlsSecurity, true},
    {FreeRDP_NlaSecurity, true},
    {FreeRDP_ExtSecurity, true},
    {FreeRDP_NegotiateSecurityLayer, true},
    {FreeRDP_ExternalCertificateManagement, true},
    {FreeRDP_IgnoreCertificate, false},
    {FreeRDP_DisableFullWindowDrag, true},
    {FreeRDP_DisableMenuAnims, true},
    {FreeRDP_AllowFontSmoothing, true},
    {FreeRDP_AutoLogonEnabled, false},
    {FreeRDP_AudioPlayback, false},
    {FreeRDP_RemoteConsoleAudio, false},
    {FreeRDP_CompressionEnabled, false},
    {FreeRDP_SupportGraphicsPipeline, false},
    {FreeRDP_DeviceRedirection, false},
    {FreeRDP_NetworkAutoDetect, false},
    {FreeRDP_SupportHeartbeatPdu, false},
    {FreeRDP_SupportMultitransport, false},
    {FreeRDP_AutoReconnectionEnabled, false},
    {FreeRDP_SupportDisplayControl, true},
    {FreeRDP_SupportDynamicChannels, true},
    {FreeRDP_SoftwareGdi, true},
};
struct NumberSetting {
    std::size_t id;
    UINT32 value;
};
// Written with freerdp_settings_set_uint32 by connect, right after the flags.
constexpr NumberSetting kFixedNumbers[] = {
    {FreeRDP_TcpConnectTimeout, 10000},
    {FreeRDP_TcpAckTimeout, 30000},
    {FreeRDP_ClientBuild, 0},
    {FreeRDP_KeyboardType, 4},
    {FreeRDP_KeyboardSubType, 0},
    {FreeRDP_KeyboardFunctionKey, 12},
    {FreeRDP_KeyboardLayout, 0},
    {FreeRDP_PerformanceFlags, 0x86},
    {FreeRDP_ConnectionType, 6},
    {FreeRDP_RdpVersion, 0x00080004},
};

class FreeRdpStack;

// rdpClientContext must stay first: FreeRDP allocates ContextSize bytes and hands the block out as
// rdpContext*, and stack_of casts that pointer back to reach self.
struct StackContext {
    rdpClientContext common;
    FreeRdpStack* self;
};

// Valid only for contexts made by the constructor, which sets self right after allocation.
FreeRdpStack* stack_of(rdpContext* context) { return reinterpret_cast<StackContext*>(context)->self; }

// Nothing to set up or tear down per context; the stack object holds all its own state.
BOOL client_new(freerdp*, rdpContext*) { return TRUE; }
void client_free(freerdp*, rdpContext*) {}

std::string error_text(rdpContext* context) {
    UINT32 code = freerdp_get_last_error(context);
    const char* text = freerdp_get_last_error_string(code);
    // When FreeRDP has no text for the last error code, the code itself is shown as eight hex
    // digits.
    return text && *text ? text : fmt::format("error 0x{:08X}", code);
}

// The first certificate of a PEM text, as the DER bytes it was made from.
std::string pem_to_der(std::string_view pem) {
    constexpr std::string_view begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
    // Only the first certificate counts; a missing marker or a failed decode yields an empty
    // string.
    size_t from = pem.find(begin);
    if (from == std::string_view::npos) return {};
    from += begin.size();
    size_t to = pem.find(end, from);
    if (to == std::string_view::npos) return {};
    return base::base64_decode(pem.substr(from, to - from)).value_or(std::string());
}

// Drives one FreeRDP client context. connect runs the connection with hooks_ set, so the
// certificate and post-connect callbacks can consult the caller. pump is then called repeatedly to
// wait on FreeRDP's event handles and process them with sink_ set, so paint, pointer and resize
// callbacks reach the caller only during a pass. Channel callbacks fill the atomic channel
// pointers, and clipboard traffic is queued in clip_queue_ for take_clipboard_messages.
class FreeRdpStack final : public RdpStack {
public:
    FreeRdpStack() {
        RDP_CLIENT_ENTRY_POINTS entry{};
        entry.Size = sizeof(entry);
        entry.Version = RDP_CLIENT_INTERFACE_VERSION;
        entry.ContextSize = sizeof(StackContext);
        entry.ClientNew = client_new;
        entry.ClientFree = client_free;
        context_ = freerdp_client_context_new(&entry);
        // A failed allocation leaves context_ null; usable then reports false and no callback is
        // installed.
        if (!context_) return;
        // Set before any callback can run, since every static callback finds the object through
        // stack_of.
        reinterpret_cast<StackContext*>(context_)->self = this;
        instance_ = context_->instance;
        instance_->PreConnect = pre_connect;
        instance_->PostConnect = post_connect;
        instance_->VerifyX509Certificate = verify_certificate;
    }

    // The session ends before the desktop image is freed, and the channel subscriptions are
    // dropped before the context that holds them.
    ~FreeRdpStack() override {
        if (!context_) return;
        if (connected_) freerdp_disconnect(instance_);
        // The desktop image and its caches are ours to free once the session is over.
        if (context_->gdi) gdi_free(instance_);
        PubSub_UnsubscribeChannelConnected(context_->pubSub, channel_connected);
        PubSub_UnsubscribeChannelDisconnected(context_->pubSub, channel_disconnected);
        freerdp_client_context_free(context_);
    }

    bool usable() const { return context_ != nullptr; }

    // Only checks that the name resolves for a stream socket; the addresses are dropped, because
    // connect hands FreeRDP the host name. With EAI_SYSTEM the real reason is in errno.
    std::expected<void, std::string> resolve(const std::string& host, std::uint16_t port) override {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        std::string service = std::to_string(port);
        int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
        if (rc != 0) return std::unexpected(rc == EAI_SYSTEM ? base::os_error_text(errno) : gai_strerror(rc));
        bool any = found != nullptr;
        freeaddrinfo(found);
        // A lookup that succeeds without any address is reported with an empty reason.
        if (!any) return std::unexpected(std::string());
        return {};
    }

    // Blocks until FreeRDP finishes the connection. hooks_ is set only while freerdp_connect runs,
    // so the certificate and session checks consult the caller then and are skipped afterwards.
    std::expected<void, StackFailure> connect(const StackConfig& config, ConnectHooks& hooks) override {
        rdpSettings* s = context_->settings;
        hooks_ = &hooks;
        config_ = config;
        // By host name: FreeRDP reconnects through what it was given, so no borrowed socket.
        freerdp_settings_set_string(s, FreeRDP_ServerHostname, config.host.c_str());
        freerdp_settings_set_uint32(s, FreeRDP_ServerPort, config.port);
        freerdp_settings_set_string(s, FreeRDP_Username, config.user.c_str());
        freerdp_settings_set_string(s, FreeRDP_Password, config.password.c_str());
        // An empty domain is passed as null rather than as an empty string.
        freerdp_settings_set_string(s, FreeRDP_Domain, config.domain.empty() ? nullptr : config.domain.c_str());
        freerdp_settings_set_string(s, FreeRDP_ClientHostname, config.client_name.c_str());
        freerdp_settings_set_uint32(s, FreeRDP_DesktopWidth, config.desktop.width);
        freerdp_settings_set_uint32(s, FreeRDP_DesktopHeight, config.desktop.height);
        for (const auto& [id, on] : kFixedFlags) freerdp_settings_set_bool(s, id, on ? TRUE : FALSE);
        for (const auto& [id, value] : kFixedNumbers) freerdp_settings_set_uint32(s, id, value);
        freerdp_settings_set_uint16(s, FreeRDP_TLSMinVersion, 0x0303);
        freerdp_settings_set_string(s, FreeRDP_ClientDir, "C:\\Windows\\System32\\mstscax.dll");
        freerdp_settings_set_bool(s, FreeRDP_RedirectClipboard, config.clipboard ? TRUE : FALSE);

        // Subscribed before connecting, so the channel interfaces are captured as the channels
        // come up.
        PubSub_SubscribeChannelConnected(context_->pubSub, channel_connected);
        PubSub_SubscribeChannelDisconnected(context_->pubSub, channel_disconnected);

        BOOL ok = freerdp_connect(instance_);
        hooks_ = nullptr;
        if (ok) {
            connected_ = true;
            return {};
        }
        // A failed attempt is torn down here; connected_ stays false, so neither shutdown nor the
        // destructor disconnects again.
        freerdp_disconnect(instance_);
        // A redirect refused in verify_certificate outranks whatever error code it left.
        if (redirected_) return std::unexpected(StackFailure{StackFailure::Stage::Redirect, {}});
        UINT32 code = freerdp_get_last_error(context_);
        StackFailure failure;
        failure.text = error_text(context_);
        // certificate_seen_ splits failures into those before the certificate and those after it.
        // Before it, a transport failure is a TCP failure and any other error a connection
        // failure; after it, an error no earlier case names is taken as a login failure.
        if (code == FREERDP_ERROR_CONNECT_CANCELLED) failure.stage = StackFailure::Stage::Aborted;
        else if (code == FREERDP_ERROR_SECURITY_NEGO_CONNECT_FAILED) failure.stage = StackFailure::Stage::Security;
        else if (code == FREERDP_ERROR_TLS_CONNECT_FAILED) failure.stage = StackFailure::Stage::Tls;
        else if (!certificate_seen_ && code == FREERDP_ERROR_CONNECT_TRANSPORT_FAILED)
            failure.stage = StackFailure::Stage::Tcp;
        else if (!certificate_seen_) failure.stage = StackFailure::Stage::Connect;
        else failure.stage = StackFailure::Stage::Login;
        return std::unexpected(failure);
    }

    // Makes a blocked freerdp_connect give up; connect then maps FREERDP_ERROR_CONNECT_CANCELLED
    // to Stage::Aborted.
    void abort_connect() override { freerdp_abort_connect(instance_); }

    // No copy is made: the image points straight into FreeRDP's desktop buffer, and it is empty
    // before gdi_init has run.
    RdpImage image() override {
        RdpImage out;
        rdpGdi* gdi = context_->gdi;
        if (!gdi || !gdi->primary_buffer) return out;
        out.pixels = gdi->primary_buffer;
        out.stride = gdi->stride;
        out.width = static_cast<std::uint16_t>(gdi->width);
        out.height = static_cast<std::uint16_t>(gdi->height);
        return out;
    }

    // One pass: wait up to `wait` for any event handle, hand over a pointer shape left from the
    // connection, then let FreeRDP process its events with sink_ set so its callbacks can reach
    // the sink.
    std::optional<SessionEnd> pump(std::chrono::milliseconds wait, SessionSink& sink) override {
        HANDLE handles[MAXIMUM_WAIT_OBJECTS] = {};
        DWORD count = freerdp_get_event_handles(context_, handles, MAXIMUM_WAIT_OBJECTS);
        if (count == 0) return SessionEnd{SessionEnd::Kind::Error, "[session] no connection to wait on"};
        // Looked up once and kept; until a stream socket is found, the search repeats on each
        // pass.
        if (socket_ < 0) socket_ = find_socket(handles, count);
        // The wait's result is ignored: a timeout and a signalled handle lead to the same
        // processing.
        WaitForMultipleObjects(count, handles, FALSE, static_cast<DWORD>(wait.count()));
        sink_ = &sink;
        if (pending_pointer_) {
            auto [shape, hidden] = std::move(*pending_pointer_);
            pending_pointer_.reset();
            sink.pointer(std::move(shape), hidden);
        }
        BOOL ok = freerdp_check_event_handles(context_);
        sink_ = nullptr;
        // An end set by a callback during processing (desktop_resize) takes precedence over
        // FreeRDP's own state.
        if (end_) return std::exchange(end_, std::nullopt);
        if (ok && !freerdp_shall_disconnect(instance_)) return std::nullopt;
        return classify_end();
    }

    std::expected<void, std::string> send_input(const RdpInputOp& op) override {
        rdpInput* input = context_->input;
        BOOL ok = TRUE;
        using K = RdpInputOp::Kind;
        switch (op.kind) {
        case K::KeyDown:
        case K::KeyUp:
            // MAKE_RDP_SCANCODE folds the extended flag into the scancode value.
            ok = freerdp_input_send_keyboard_event_ex(input, op.kind == K::KeyDown ? TRUE : FALSE,
                                                      MAKE_RDP_SCANCODE(op.scancode, op.extended));
            break;
        case K::UnicodeDown:
        case K::UnicodeUp: {
            UINT16 flags = op.kind == K::UnicodeUp ? KBD_FLAGS_RELEASE : 0;
            char32_t cp = op.code_point;
            // Code points above the basic plane go as a surrogate pair: 0x1F600 minus 0x10000 is
            // 0xF600, giving 0xD800 + 0x3D = 0xD83D, then 0xDC00 + 0x200 = 0xDE00.
            if (cp > 0xFFFF) {
                cp -= 0x10000;
                ok = freerdp_input_send_unicode_keyboard_event(input, flags, static_cast<UINT16>(0xD800 + (cp >> 10)));
                // The low half is sent only if the high half went out.
                if (ok)
                    ok = freerdp_input_send_unicode_keyboard_event(input, flags,
                                                                   static_cast<UINT16>(0xDC00 + (cp & 0x3FF)));
            } else {
                ok = freerdp_input_send_unicode_keyboard_event(input, flags, static_cast<UINT16>(cp));
            }
            break;
        }
        case K::Move:
            // Remembered so that button and wheel events, which carry no position, are sent at the
            // last move.
            x_ = op.x;
            y_ = op.y;
            ok = freerdp_input_send_mouse_event(input, PTR_FLAGS_MOVE, x_, y_);
            break;
        case K::ButtonDown:
        case K::ButtonUp: {
            const bool down = op.kind == K::ButtonDown;
            using B = RdpInputOp::Button;
            if (op.button == B::X1 || op.button == B::X2) {
                UINT16 flags = (op.button == B::X1 ? PTR_XFLAGS_BUTTON1 : PTR_XFLAGS_BUTTON2) | (down ? PTR_XFLAGS_DOWN : 0);
                ok = freerdp_input_send_extended_mouse_event(input, flags, x_, y_);
            } else {
                // Any button other than Left, Right, X1 and X2 is sent as the third button.
                UINT16 flags = op.button == B::Left    ? PTR_FLAGS_BUTTON1
                               : op.button == B::Right ? PTR_FLAGS_BUTTON2
                                                       : PTR_FLAGS_BUTTON3;
                ok = freerdp_input_send_mouse_event(input, static_cast<UINT16>(flags | (down ? PTR_FLAGS_DOWN : 0)),
                                                    x_, y_);
            }
            break;
        }
        case K::Wheel: {
            // Rotation is clamped to -255..255 and kept in a 9-bit two's-complement field: -120
            // becomes 0x188, 120 stays 0x078.
            int value = std::clamp<int>(op.rotation, -255, 255);
            UINT16 flags = static_cast<UINT16>((op.extended ? PTR_FLAGS_HWHEEL : PTR_FLAGS_WHEEL) | (value & 0x1FF));
            ok = freerdp_input_send_mouse_event(input, flags, x_, y_);
            break;
        }
        }
        if (!ok) return std::unexpected(std::string("[input] the input could not be sent"));
        return {};
    }

    // Drains what the clipboard callbacks queued during pump.
    std::vector<ClipboardMessage> take_clipboard_messages() override { return clip_queue_.take_all(); }

    // True only once the channel is connected and the server's monitor-ready has been answered.
    bool clipboard_ready() override { return cliprdr_.load() && clip_ready_.load(); }

    std::expected<void, std::string> clipboard_send_formats(bool text) override {
        CliprdrClientContext* clip = cliprdr_.load();
        // Without a clipboard channel each clipboard call succeeds and sends nothing.
        if (!clip) return {};
        CLIPRDR_FORMAT format{kRdpUnicodeTextFormat, nullptr};
        CLIPRDR_FORMAT_LIST list{};
        list.msgType = CB_FORMAT_LIST;
        // With text false an empty format list is sent.
        list.numFormats = text ? 1 : 0;
        list.formats = text ? &format : nullptr;
        return clip_result(clip->ClientFormatList(clip, &list));
    }

    std::expected<void, std::string> clipboard_request_data(std::uint32_t format) override {
        CliprdrClientContext* clip = cliprdr_.load();
        if (!clip) return {};
        CLIPRDR_FORMAT_DATA_REQUEST request{};
        request.msgType = CB_FORMAT_DATA_REQUEST;
        request.requestedFormatId = format;
        return clip_result(clip->ClientFormatDataRequest(clip, &request));
    }

    std::expected<void, std::string> clipboard_send_data(const std::optional<std::vector<std::uint8_t>>& data) override {
        CliprdrClientContext* clip = cliprdr_.load();
        if (!clip) return {};
        CLIPRDR_FORMAT_DATA_RESPONSE response{};
        response.msgType = CB_FORMAT_DATA_RESPONSE;
        // No data answers with a failure response and zero bytes.
        response.msgFlags = data ? CB_RESPONSE_OK : CB_RESPONSE_FAIL;
        response.dataLen = data ? static_cast<UINT32>(data->size()) : 0;
        response.requestedFormatData = data ? data->data() : nullptr;
        return clip_result(clip->ClientFormatDataResponse(clip, &response));
    }

    std::expected<Layout, std::string> send_monitor_layout(std::uint16_t width, std::uint16_t height,
                                                           std::uint32_t desktop_scale) override {
        DispClientContext* disp = disp_.load();
        // NoChannel until the display-control channel is connected and its capabilities have
        // arrived.
        if (!disp || !disp_ready_.load()) return Layout::NoChannel;
        DISPLAY_CONTROL_MONITOR_LAYOUT layout{};
        layout.Flags = DISPLAY_CONTROL_MONITOR_PRIMARY;
        layout.Width = width;
        layout.Height = height;
        layout.Orientation = ORIENTATION_LANDSCAPE;
        // Both factors or neither: a desktop factor alone is ignored by servers.
        layout.DesktopScaleFactor = desktop_scale ? desktop_scale : 100;
        // desktop_scale 0 sends 100 and 100; 150 sends 150 and 140; 200 sends 200 and 180.
        layout.DeviceScaleFactor = desktop_scale < 120 ? 100 : desktop_scale < 160 ? 140 : 180;
        UINT rc = disp->SendMonitorLayout(disp, 1, &layout);
        if (rc != CHANNEL_RC_OK) return std::unexpected(fmt::format("[display control] error 0x{:X}", rc));
        return Layout::Sent;
    }

    // A second call does nothing, and the destructor then skips its own disconnect.
    void shutdown() override {
        if (connected_) freerdp_disconnect(instance_);
        connected_ = false;
    }

private:
    static BOOL pre_connect(freerdp* instance) {
        rdpContext* context = instance->context;
        // Only what the settings ask for: the display-control channel (over drdynvc) and,
        // with the clipboard switch on, cliprdr.
        return freerdp_client_load_addins(context->channels, context->settings);
    }

    // Runs inside freerdp_connect once the server's desktop size and channel chunk size are known;
    // returning FALSE fails the connection.
    static BOOL post_connect(freerdp* instance) {
        FreeRdpStack* self = stack_of(instance->context);
        rdpSettings* s = instance->context->settings;
        auto width = freerdp_settings_get_uint32(s, FreeRDP_DesktopWidth);
        auto height = freerdp_settings_get_uint32(s, FreeRDP_DesktopHeight);
        auto chunk = freerdp_settings_get_uint32(s, FreeRDP_VirtualChannelChunkSize);
        // Sizes above 65535 are passed to check_session as 65535.
        if (self->hooks_) {
            // Checked before gdi_init allocates the desktop; 2.11 also loops forever on a
            // channel chunk size of 0.
            if (self->hooks_->check_session(static_cast<std::uint16_t>(std::min<UINT32>(width, 65535)),
                                            static_cast<std::uint16_t>(std::min<UINT32>(height, 65535)), chunk))
                return FALSE;
        }
        // The desktop buffer is BGRA, 4 bytes per pixel, and image() exposes it unchanged.
        if (!gdi_init(instance, PIXEL_FORMAT_BGRA32)) return FALSE;
        rdpPointer pointer{};
        pointer.size = sizeof(rdpPointer);
        pointer.New = pointer_new;
        pointer.Free = pointer_free;
        pointer.Set = pointer_set;
        pointer.SetNull = pointer_set_null;
        pointer.SetDefault = pointer_set_default;
        pointer.SetPosition = pointer_set_position;
        graphics_register_pointer(instance->context->graphics, &pointer);
        instance->update->BeginPaint = begin_paint;
        instance->update->EndPaint = end_paint;
        instance->update->DesktopResize = desktop_resize;
        return TRUE;
    }

    // Returns 0 to refuse the certificate and 1 to accept it; with no hooks, outside connect,
    // every certificate is refused.
    static int verify_certificate(freerdp* instance, const BYTE* data, size_t length, const char*, UINT16,
                                  DWORD flags) {
        FreeRdpStack* self = stack_of(instance->context);
        self->certificate_seen_ = true;
        // A redirect is marked and refused, so connect reports Stage::Redirect instead of an
        // error.
        if (flags & VERIFY_CERT_FLAG_REDIRECT) {
            self->redirected_ = true;
            return 0;
        }
        if (!self->hooks_) return 0;
        // data is read as PEM text; if that fails check_certificate receives an empty string.
        std::string der = pem_to_der(std::string_view(reinterpret_cast<const char*>(data), length));
        auto protocol = freerdp_settings_get_uint32(instance->context->settings, FreeRDP_SelectedProtocol);
        auto desktop = self->hooks_->check_certificate(der, protocol);
        // An accepted certificate comes with the desktop the caller wants, replacing the size and
        // scale set in connect.
        if (!desktop) return 0;
        rdpSettings* s = instance->context->settings;
        freerdp_settings_set_uint32(s, FreeRDP_DesktopWidth, desktop->width);
        freerdp_settings_set_uint32(s, FreeRDP_DesktopHeight, desktop->height);
        freerdp_settings_set_uint32(s, FreeRDP_DesktopScaleFactor, desktop->desktop_scale);
        freerdp_settings_set_uint32(s, FreeRDP_DeviceScaleFactor, desktop->device_scale);
        return 1;
    }

    // Pointers are not kept as objects; only the shape handed to pointer_set is used.
    static BOOL pointer_new(rdpContext*, rdpPointer*) { return TRUE; }
    static void pointer_free(rdpContext*, rdpPointer*) {}
    static BOOL pointer_set_position(rdpContext*, UINT32, UINT32) { return TRUE; }

    static BOOL pointer_set(rdpContext* context, const rdpPointer* pointer) {
        // Large pointers go up to 384 x 384; anything beyond is not a pointer.
        if (pointer->width == 0 || pointer->height == 0 || pointer->width > 384 || pointer->height > 384)
            return TRUE;
        RdpPointerImage image;
        image.width = static_cast<std::uint16_t>(pointer->width);
        image.height = static_cast<std::uint16_t>(pointer->height);
        // The hot spot is kept inside the image: width 32 with xPos 40 gives 31.
        image.hot_x = static_cast<std::uint16_t>(std::min<UINT32>(pointer->xPos, pointer->width - 1));
        image.hot_y = static_cast<std::uint16_t>(std::min<UINT32>(pointer->yPos, pointer->height - 1));
        // One zeroed BGRA pixel per cell: 32 x 32 gives 4096 bytes.
        image.pixels.assign(std::size_t{image.width} * image.height * 4, 0);
        const gdiPalette* palette = context->gdi ? &context->gdi->palette : nullptr;
        // A shape that cannot be converted is dropped and nothing reaches the sink.
        if (!freerdp_image_copy_from_pointer_data(image.pixels.data(), PIXEL_FORMAT_BGRA32, image.width * 4u, 0, 0,
                                                  image.width, image.height, pointer->xorMaskData,
                                                  pointer->lengthXorMask, pointer->andMaskData,
                                                  pointer->lengthAndMask, pointer->xorBpp, palette))
            return TRUE;
        stack_of(context)->set_pointer(std::move(image), false);
        return TRUE;
    }
    // A hidden pointer is no shape with hidden true; the default pointer is no shape with hidden
    // false.
    static BOOL pointer_set_null(rdpContext* context) {
        stack_of(context)->set_pointer(std::nullopt, true);
        return TRUE;
    }
    static BOOL pointer_set_default(rdpContext* context) {
        stack_of(context)->set_pointer(std::nullopt, false);
        return TRUE;
    }

    // Shapes set while no pass runs (during the connection) wait for the next one.
    void set_pointer(std::optional<RdpPointerImage> shape, bool hidden) {
        // Only the last shape set before a pass is kept.
        if (sink_) sink_->pointer(std::move(shape), hidden);
        else pending_pointer_ = std::pair{std::move(shape), hidden};
    }

    // Marks the invalid region empty so that end_paint sees only what this paint touched.
    static BOOL begin_paint(rdpContext* context) {
        if (context->gdi && context->gdi->primary) context->gdi->primary->hdc->hwnd->invalid->null = TRUE;
        return TRUE;
    }

    // Turns FreeRDP's invalid region into one rectangle with exclusive right and bottom (x 10, w
    // 20 gives left 10, right 30); sums are taken in 64 bits and clamped to 0..65535.
    static BOOL end_paint(rdpContext* context) {
        FreeRdpStack* self = stack_of(context);
        rdpGdi* gdi = context->gdi;
        if (!gdi || !gdi->primary) return TRUE;
        HGDI_RGN invalid = gdi->primary->hdc->hwnd->invalid;
        if (invalid->null) return TRUE;
        RdpRect rect;
        auto clamp16 = [](INT64 v) { return static_cast<std::uint16_t>(std::clamp<INT64>(v, 0, 65535)); };
        rect.left = clamp16(invalid->x);
        rect.top = clamp16(invalid->y);
        rect.right = clamp16(INT64{invalid->x} + invalid->w);
        rect.bottom = clamp16(INT64{invalid->y} + invalid->h);
        // Cleared even without a sink, so paints outside a pass are never reported later.
        invalid->null = TRUE;
        gdi->primary->hdc->hwnd->ninvalid = 0;
        if (self->sink_) self->sink_->graphics(rect);
        return TRUE;
    }

    // Runs when the server resizes the desktop during processing. check_reactivation may end the
    // session with Kind::Final; otherwise the buffer is resized, zeroed and the sink is told.
    // Returning FALSE with end_ set makes pump return that end; without a sink the resize is
    // accepted untouched.
    static BOOL desktop_resize(rdpContext* context) {
        FreeRdpStack* self = stack_of(context);
        rdpSettings* s = context->settings;
        auto width = freerdp_settings_get_uint32(s, FreeRDP_DesktopWidth);
        auto height = freerdp_settings_get_uint32(s, FreeRDP_DesktopHeight);
        auto chunk = freerdp_settings_get_uint32(s, FreeRDP_VirtualChannelChunkSize);
        if (!self->sink_) return TRUE;
        if (auto problem = self->sink_->check_reactivation(static_cast<std::uint16_t>(std::min<UINT32>(width, 65535)),
                                                           static_cast<std::uint16_t>(std::min<UINT32>(height, 65535)),
                                                           chunk)) {
            self->end_ = SessionEnd{SessionEnd::Kind::Final, *problem};
            return FALSE;
        }
        if (!gdi_resize(context->gdi, width, height)) {
            self->end_ = SessionEnd{SessionEnd::Kind::Error, "[resize] the desktop image could not be allocated"};
            return FALSE;
        }
        // Zeroed so no pixels left over from the old size show.
        std::memset(context->gdi->primary_buffer, 0, size_t{context->gdi->stride} * context->gdi->height);
        self->sink_->reactivated();
        return TRUE;
    }

    // The capability values are ignored; their arrival alone enables send_monitor_layout.
    static UINT answer_caps(DispClientContext* disp, UINT32, UINT32, UINT32) {
        auto* self = static_cast<FreeRdpStack*>(disp->custom);
        if (self) self->disp_ready_ = true;
        return CHANNEL_RC_OK;
    }

    static std::expected<void, std::string> clip_result(UINT rc) {
        if (rc == CHANNEL_RC_OK) return {};
        return std::unexpected(fmt::format("[clipboard] the clipboard message could not be sent (0x{:08X})", rc));
    }

    // The clipboard backend: the stack calls these inside its processing, where nothing may be
    // sent but the answers it expects at once, so everything else is queued for the loop.
    static FreeRdpStack* clip_owner(CliprdrClientContext* clip) { return static_cast<FreeRdpStack*>(clip->custom); }

    // Capabilities go out at most once per stack object, even if the channel comes up again; every
    // monitor-ready marks the channel ready and asks the loop to advertise the local formats.
    static UINT clip_monitor_ready(CliprdrClientContext* clip, const CLIPRDR_MONITOR_READY*) {
        FreeRdpStack* self = clip_owner(clip);
        if (!std::exchange(self->clip_caps_sent_, true)) {
            // No file streams, file paths or data locking.
            CLIPRDR_GENERAL_CAPABILITY_SET general{};
            general.capabilitySetType = CB_CAPSTYPE_GENERAL;
            general.capabilitySetLength = 12;
            general.version = CB_CAPS_VERSION_2;
            general.generalFlags = 0;
            CLIPRDR_CAPABILITIES caps{};
            caps.cCapabilitiesSets = 1;
            caps.capabilitySets = reinterpret_cast<CLIPRDR_CAPABILITY_SET*>(&general);
            // A failed send leaves the channel not ready and returns the error code to FreeRDP.
            if (UINT rc = clip->ClientCapabilities(clip, &caps); rc != CHANNEL_RC_OK) return rc;
        }
        self->clip_ready_ = true;
        self->clip_queue_.push({ClipboardMessage::Advertise{}});
        return CHANNEL_RC_OK;
    }

    static UINT clip_ignore_caps(CliprdrClientContext*, const CLIPRDR_CAPABILITIES*) { return CHANNEL_RC_OK; }
    static UINT clip_ignore_list_response(CliprdrClientContext*, const CLIPRDR_FORMAT_LIST_RESPONSE*) {
        return CHANNEL_RC_OK;
    }

    static UINT clip_server_formats(CliprdrClientContext* clip, const CLIPRDR_FORMAT_LIST* list) {
        ClipboardMessage::RemoteFormats formats;
        // Only format ids are kept; format names are dropped.
        for (UINT32 i = 0; i < list->numFormats; ++i) formats.formats.push_back(list->formats[i].formatId);
        clip_owner(clip)->clip_queue_.push({std::move(formats)});
        // The channel leaves the acknowledgement to its user.
        CLIPRDR_FORMAT_LIST_RESPONSE response{};
        response.msgType = CB_FORMAT_LIST_RESPONSE;
        response.msgFlags = CB_RESPONSE_OK;
        return clip->ClientFormatListResponse(clip, &response);
    }

    // Answered later from the loop through clipboard_send_data.
    static UINT clip_data_request(CliprdrClientContext* clip, const CLIPRDR_FORMAT_DATA_REQUEST* request) {
        clip_owner(clip)->clip_queue_.push({ClipboardMessage::DataRequest{request->requestedFormatId}});
        return CHANNEL_RC_OK;
    }

    static UINT clip_data_response(CliprdrClientContext* clip, const CLIPRDR_FORMAT_DATA_RESPONSE* response) {
        ClipboardMessage::Data data;
        // A failed or empty response still queues a Data message, with text left unset.
        if ((response->msgFlags & CB_RESPONSE_OK) && response->requestedFormatData)
            data.text = decode_rdp_clipboard_text({response->requestedFormatData, response->dataLen});
        clip_owner(clip)->clip_queue_.push({std::move(data)});
        return CHANNEL_RC_OK;
    }

    // Called through FreeRDP's pubsub as each channel comes up: the interface is wired to this
    // object through `custom`, then published in the atomics that the clipboard and layout calls
    // read.
    static void channel_connected(void* context, ChannelConnectedEventArgs* e) {
        FreeRdpStack* self = stack_of(static_cast<rdpContext*>(context));
        if (std::strcmp(e->name, CLIPRDR_SVC_CHANNEL_NAME) == 0) {
            auto* clip = static_cast<CliprdrClientContext*>(e->pInterface);
            clip->custom = self;
            clip->MonitorReady = clip_monitor_ready;
            clip->ServerCapabilities = clip_ignore_caps;
            clip->ServerFormatList = clip_server_formats;
            clip->ServerFormatListResponse = clip_ignore_list_response;
            clip->ServerFormatDataRequest = clip_data_request;
            clip->ServerFormatDataResponse = clip_data_response;
            self->cliprdr_ = clip;
        }
        if (std::strcmp(e->name, DISP_DVC_CHANNEL_NAME) == 0) {
            auto* disp = static_cast<DispClientContext*>(e->pInterface);
            disp->custom = self;
            disp->DisplayControlCaps = answer_caps;
            self->disp_ = disp;
        }
    }

    // Clearing readiness along with the pointer makes later clipboard and layout calls behave as
    // if no channel existed.
    static void channel_disconnected(void* context, ChannelDisconnectedEventArgs* e) {
        FreeRdpStack* self = stack_of(static_cast<rdpContext*>(context));
        if (std::strcmp(e->name, CLIPRDR_SVC_CHANNEL_NAME) == 0) {
            self->cliprdr_ = nullptr;
            self->clip_ready_ = false;
        }
        if (std::strcmp(e->name, DISP_DVC_CHANNEL_NAME) == 0) {
            self->disp_ = nullptr;
            self->disp_ready_ = false;
        }
    }

    // The first handle whose descriptor reports SO_TYPE as a stream socket is taken as the
    // connection's socket; -1 when none does.
    static int find_socket(HANDLE* handles, DWORD count) {
        for (DWORD i = 0; i < count; ++i) {
            int fd = GetEventFileDescriptor(handles[i]);
            int type = 0;
            socklen_t size = sizeof type;
            if (fd >= 0 && getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0 && type == SOCK_STREAM) return fd;
        }
        return -1;
    }

    SessionEnd classify_end() {
        UINT32 info = freerdp_error_info(instance_);
        if (info == ERRINFO_LOGOFF_BY_USER || info == ERRINFO_RPC_INITIATED_DISCONNECT_BY_USER)
            return {SessionEnd::Kind::ByUser, {}};
        if (info == ERRINFO_RPC_INITIATED_DISCONNECT || info == ERRINFO_RPC_INITIATED_LOGOFF)
            return {SessionEnd::Kind::ByServer, {}};
        // Any other server error info is reported with FreeRDP's text, or the code in hex.
        if (info != ERRINFO_SUCCESS && info != ERRINFO_NONE) {
            const char* text = freerdp_get_error_info_string(info);
            return {SessionEnd::Kind::ServerReason, text ? text : fmt::format("0x{:08X}", info)};
        }
        // FreeRDP says only that the transport failed; the socket tells an orderly close from a loss.
        if (socket_ >= 0) {
            char byte;
            // Peeks without waiting: 0 bytes means an orderly close and an error other than
            // would-block means a lost connection; pending data or would-block falls through to
            // FreeRDP's last error.
            ssize_t n = ::recv(socket_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            if (n == 0) return {SessionEnd::Kind::EndOfStream, {}};
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return {SessionEnd::Kind::Lost, base::os_error_text(errno)};
        }
        UINT32 code = freerdp_get_last_error(context_);
        // A bare transport failure also counts as a plain end of stream.
        if (code == FREERDP_ERROR_SUCCESS || code == FREERDP_ERROR_CONNECT_TRANSPORT_FAILED)
            return {SessionEnd::Kind::EndOfStream, {}};
        return {SessionEnd::Kind::Error, "[session] " + error_text(context_)};
    }

    rdpContext* context_ = nullptr;
    freerdp* instance_ = nullptr;
    // Non-null only while connect runs.
    ConnectHooks* hooks_ = nullptr;
    // Non-null only while pump processes events.
    SessionSink* sink_ = nullptr;
    StackConfig config_;
    // Set by desktop_resize and taken by the next pump return.
    std::optional<SessionEnd> end_;
    // A pointer shape and its hidden flag waiting for the next pass.
    std::optional<std::pair<std::optional<RdpPointerImage>, bool>> pending_pointer_;
    std::atomic<DispClientContext*> disp_{nullptr};
    std::atomic<bool> disp_ready_{false};
    std::atomic<CliprdrClientContext*> cliprdr_{nullptr};
    std::atomic<bool> clip_ready_{false};
    // Never reset, so capabilities are sent once per object.
    bool clip_caps_sent_ = false;
    ClipboardQueue clip_queue_;
    bool connected_ = false;
    bool certificate_seen_ = false;
    bool redirected_ = false;
    // -1 until find_socket finds the stream socket.
    int socket_ = -1;
    // The position of the last Move, used by button and wheel events.
    UINT16 x_ = 0, y_ = 0;
};

}  // namespace

// Null when FreeRDP could not allocate the client context.
std::unique_ptr<RdpStack> make_freerdp_stack() {
    auto stack = std::make_unique<FreeRdpStack>();
    if (!stack->usable()) return nullptr;
    return stack;
}

}  // namespace tarnwick::rdp

/*
 * The worker's writers into an attempt's shared record. Each one holds the record's mutex only for
 * its own change, and the event and state writers ask for a repaint and wake the background thread
 * once the lock is released. `publish_rdp_frame` copies a changed region of the stack's image into
 * the frame buffer the view reads. It rebuilds that buffer when the image size changes and keeps a
 * single dirty rectangle covering every region published since the view last cleared it.
 */
#include "rdp/rdp_shared.hpp"

#include "base/hooks.hpp"

#include <algorithm>
#include <cstring>

namespace tarnwick::rdp {

namespace {
void announce() {
    base::request_repaint();
    base::wake_background();
}
}  // namespace

void push_rdp_event(RdpShared& shared, tab::RdpEvent event) {
    {
        std::lock_guard lock(shared.mutex);
        shared.events.push_back(std::move(event));
    }
    // This runs after the lock's scope has closed, so the repaint and wake hooks never run while
    // the record's mutex is held.
    announce();
}

void post_rdp_status(RdpShared& shared, std::string text) {
    push_rdp_event(shared, tab::RdpEvent{tab::RdpEvent::Kind::Status, std::move(text), false});
}

void set_rdp_worker_state(RdpShared& shared, RdpWorkerState state) {
    {
        std::lock_guard lock(shared.mutex);
        shared.worker_state = std::move(state);
    }
    announce();
}

bool rdp_stop_requested(RdpShared& shared) {
    std::lock_guard lock(shared.mutex);
    return shared.stop;
}

void publish_rdp_frame(RdpShared& shared, const RdpImage& image, RdpRect rect) {
    std::lock_guard lock(shared.mutex);
    const size_t width = image.width, height = image.height;
    // A new size replaces the buffer with opaque black and marks the whole image dirty; for
    // example, 1280 x 800 gives 4,096,000 bytes. A zero-sized image leaves `dirty` false because
    // there is nothing to show.
    if (shared.frame_width != image.width || shared.frame_height != image.height) {
        shared.frame_width = image.width;
        shared.frame_height = image.height;
        shared.frame.assign(width * height * 4, 0);
        for (size_t i = 3; i < shared.frame.size(); i += 4) shared.frame[i] = 255;
        shared.dirty_rect = RdpRect{0, 0, image.width, image.height};
        shared.dirty = width && height;
        shared.frame_news = true;
    }
    // All four sides are clamped: a rectangle starting beyond the image is empty, not inverted.
    rect.left = std::min(rect.left, image.width);
    rect.right = std::min(rect.right, image.width);
    rect.top = std::min(rect.top, image.height);
    rect.bottom = std::min(rect.bottom, image.height);
    // With no pixels, only the resize above takes effect.
    if (rect.empty() || !image.pixels) return;
    const size_t row_bytes = (rect.right - rect.left) * size_t{4};
    for (size_t row = rect.top; row < rect.bottom; ++row) {
        // The source rows are `stride` bytes apart and may be padded, while the destination rows
        // are exactly `width` pixels. The source's unused fourth byte is overwritten below so that
        // every pixel stays opaque.
        const std::uint8_t* from = image.pixels + row * image.stride + rect.left * size_t{4};
        std::uint8_t* to = shared.frame.data() + (row * width + rect.left) * 4;
        std::memcpy(to, from, row_bytes);
        for (size_t i = 3; i < row_bytes; i += 4) to[i] = 255;
    }
    // This unions with an earlier region the view has not taken yet: {10,10,20,20} and
    // {50,5,60,15} give {10,5,60,20}. When nothing is pending, the new rectangle replaces the old
    // one.
    if (shared.dirty && !shared.dirty_rect.empty()) {
        shared.dirty_rect.left = std::min(shared.dirty_rect.left, rect.left);
        shared.dirty_rect.top = std::min(shared.dirty_rect.top, rect.top);
        shared.dirty_rect.right = std::max(shared.dirty_rect.right, rect.right);
        shared.dirty_rect.bottom = std::max(shared.dirty_rect.bottom, rect.bottom);
    } else {
        shared.dirty_rect = rect;
    }
    shared.dirty = true;
    shared.frame_news = true;
}

}  // namespace tarnwick::rdp

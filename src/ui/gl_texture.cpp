/*
 * Wraps the OpenGL calls that turn RGBA or BGRA pixel buffers into 2D textures, update rows or
 * rectangles of them, and copy a texture to the bound draw framebuffer through a read framebuffer.
 * Pictures larger than the driver's limit are box-filtered down before upload. Each call saves the
 * texture or read-framebuffer binding it changes and restores it afterwards, so surrounding
 * rendering state is left as it was. Textures and framebuffers are handed out as plain names,
 * where 0 means none, and are freed with the matching delete call.
 */
#include "ui/gl_texture.hpp"

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <vector>

namespace tarnwick::ui {

namespace {

// Box-filters a picture down to (w, h), both no larger than the source.
std::vector<uint8_t> shrink(std::span<const uint8_t> rgba, uint32_t sw, uint32_t sh, uint32_t w, uint32_t h) {
    // Each output pixel averages the source block [x0,x1) × [y0,y1), which is always at least one
    // pixel wide and high. For sw 5000 and w 2048, x 0 covers source columns 0–1 and x 1 covers
    // columns 2–3.
    std::vector<uint8_t> out(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y) {
        // The products are taken in 64 bits so that y × sh cannot overflow 32 bits for large
        // pictures.
        const uint32_t y0 = uint32_t(uint64_t(y) * sh / h), y1 = std::max(y0 + 1, uint32_t(uint64_t(y + 1) * sh / h));
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t x0 = uint32_t(uint64_t(x) * sw / w),
                           x1 = std::max(x0 + 1, uint32_t(uint64_t(x + 1) * sw / w));
            uint64_t sum[4] = {};
            for (uint32_t yy = y0; yy < y1; ++yy)
                for (uint32_t xx = x0; xx < x1; ++xx)
                    for (int c = 0; c < 4; ++c) sum[c] += rgba[(size_t(yy) * sw + xx) * 4 + c];
            const uint64_t n = uint64_t(y1 - y0) * (x1 - x0);
            // Integer division truncates, so averages round down.
            for (int c = 0; c < 4; ++c) out[(size_t(y) * w + x) * 4 + c] = uint8_t(sum[c] / n);
        }
    }
    return out;
}

}  // namespace

int max_texture_size() {
    GLint size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    // Falls back to 2048 when the query yields nothing, for example when no context is current.
    return size > 0 ? size : 2048;
}

GLenum gl_format(PixelOrder order) { return order == PixelOrder::Bgra ? GL_BGRA : GL_RGBA; }

uint32_t make_rgba_texture(std::span<const uint8_t> rgba, uint32_t width, uint32_t height, Sampling sampling,
                           PixelOrder order) {
    // Rejects empty pictures and buffers shorter than width × height × 4 bytes, returning 0 as "no
    // texture".
    if (width == 0 || height == 0 || rgba.size() < size_t(width) * height * 4) return 0;
    const uint32_t limit = uint32_t(max_texture_size());
    std::vector<uint8_t> scaled;
    if (width > limit || height > limit) {
        // The longer side is scaled to exactly the limit and the aspect ratio is kept. A 6000×3000
        // picture with a 4096 limit gives f ≈ 0.683, which yields 4096×2048.
        const double f = double(limit) / std::max(width, height);
        const uint32_t w = std::max(1u, uint32_t(width * f)), h = std::max(1u, uint32_t(height * f));
        scaled = shrink(rgba, width, height, w, h);
        // The span now points into `scaled`, which must outlive the upload below.
        rgba = scaled;
        width = w;
        height = h;
    }
    // The caller's binding is saved here and restored at the end, so code that expects its own
    // texture bound is unaffected.
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    const GLint filter = sampling == Sampling::Nearest ? GL_NEAREST : GL_LINEAR;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // With only level 0 declared, the texture is complete without mipmaps.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    // Rows are read tightly packed and exactly `width` pixels long, overriding any unpack state
    // left by other code.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // Unsized, so the driver may store the pixels in their own order.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, GLsizei(width), GLsizei(height), 0, gl_format(order), GL_UNSIGNED_BYTE,
                 rgba.data());
    glBindTexture(GL_TEXTURE_2D, GLuint(previous));
    return texture;
}

void update_rgba_rows(uint32_t texture, std::span<const uint8_t> rgba, uint32_t width, uint32_t first_row,
                      uint32_t rows, PixelOrder order) {
    if (texture == 0 || rows == 0) return;
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // The source pointer is advanced to first_row, so the buffer holds the whole picture and not
    // only the changed rows.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, GLint(first_row), GLsizei(width), GLsizei(rows), gl_format(order),
                    GL_UNSIGNED_BYTE, rgba.data() + size_t(first_row) * width * 4);
    glBindTexture(GL_TEXTURE_2D, GLuint(previous));
}

void update_rgba_rect(uint32_t texture, std::span<const uint8_t> rgba, uint32_t width, uint32_t x, uint32_t y,
                      uint32_t w, uint32_t h, PixelOrder order) {
    // The rectangle must lie within the picture's width, and the buffer must reach the end of row
    // y + h.
    if (texture == 0 || w == 0 || h == 0 || x + w > width || rgba.size() < (size_t(y) + h) * width * 4) return;
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // With ROW_LENGTH set to the full picture width, GL steps one whole picture row between
    // rectangle rows. For width 100, x 10 and y 5, reading starts at byte (5 × 100 + 10) × 4 =
    // 2040.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(width));
    glTexSubImage2D(GL_TEXTURE_2D, 0, GLint(x), GLint(y), GLsizei(w), GLsizei(h), gl_format(order), GL_UNSIGNED_BYTE,
                    rgba.data() + (size_t(y) * width + x) * 4);
    // Unpack state is global, so it is reset for later uploads that assume packed rows.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glBindTexture(GL_TEXTURE_2D, GLuint(previous));
}

uint32_t make_read_framebuffer(uint32_t texture) {
    if (texture == 0) return 0;
    GLint previous = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    // An incomplete framebuffer is deleted and 0 is returned, so callers must fall back to drawing
    // the texture.
    const bool complete = glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(previous));
    if (!complete) {
        glDeleteFramebuffers(1, &framebuffer);
        return 0;
    }
    return framebuffer;
}

void delete_framebuffer(uint32_t framebuffer) {
    if (framebuffer == 0) return;
    GLuint f = framebuffer;
    glDeleteFramebuffers(1, &f);
}

void copy_to_target(uint32_t framebuffer, int src_x, int src_y, int w, int h, int x, int y, int target_height) {
    if (framebuffer == 0 || w <= 0 || h <= 0) return;
    GLint previous = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
    // Blits are clipped by the scissor test, so it is switched off for the copy and switched back
    // on only if it was on before.
    const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    // The texture's first row is the grid's top one, the target's rows count upwards: the copy
    // turns the rows over, which is how both are laid out in memory, so no row moves.
    glBlitFramebuffer(src_x, src_y, src_x + w, src_y + h, x, target_height - y, x + w, target_height - y - h,
                      GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(previous));
    if (scissor) glEnable(GL_SCISSOR_TEST);
}

void delete_texture(uint32_t texture) {
    // Name 0 is ignored, so a failed make_rgba_texture result can be passed here unchanged.
    if (texture == 0) return;
    GLuint t = texture;
    glDeleteTextures(1, &t);
}

}  // namespace tarnwick::ui

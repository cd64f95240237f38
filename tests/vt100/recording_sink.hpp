// A parser sink that writes every callback as one line of text, so parser cases read as
// "bytes in, lines out". Adjacent prints (and adjacent puts) are merged into one line, which
// makes the record the same however the input was split.
#pragma once

#include "vt100/parser.hpp"

#include <fmt/format.h>

#include <string>
#include <vector>

namespace tarnwick::vt100::testing {

// Printable ASCII as it is; anything else as <XX> (a byte) or <U+XXXX> (a character).
inline std::string show_bytes(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && c != '<') out.push_back(static_cast<char>(c));
        else out += fmt::format("<{:02X}>", c);
    }
    return out;
}

inline std::string show_params(const Params& params) {
    std::string out;
    for (size_t i = 0; i < params.size(); ++i) {
        if (i) out += ';';
        bool first = true;
        for (uint16_t v : params.group(i)) {
            if (!first) out += ':';
            out += std::to_string(v);
            first = false;
        }
    }
    return out;
}

class RecordingSink : public ParserSink {
public:
    std::vector<std::string> lines;

    // Printable ASCII reads the same whether it came by `print`, `print_run` or `print_chars`.
    void print(char32_t ch) override {
        if (ch >= 0x20 && ch < 0x7F) text(show_bytes(std::string(1, static_cast<char>(ch))));
        else text(fmt::format("<U+{:04X}>", static_cast<uint32_t>(ch)));
    }
    void print_run(std::string_view ascii) override { text(show_bytes(ascii)); }
    void execute(uint8_t byte) override { lines.push_back(fmt::format("exec {:02X}", byte)); }
    void csi_dispatch(const Params& params, std::string_view inter, bool ignore, char final) override {
        lines.push_back(fmt::format("csi {}|{}|{}{}", show_bytes(inter), show_params(params), final,
                                    ignore ? " ignore" : ""));
    }
    void esc_dispatch(std::string_view inter, bool ignore, uint8_t final) override {
        lines.push_back(fmt::format("esc {}|{}{}", show_bytes(inter),
                                    show_bytes(std::string_view(reinterpret_cast<const char*>(&final), 1)),
                                    ignore ? " ignore" : ""));
    }
    void osc_dispatch(std::span<const std::string_view> params, bool bell_terminated) override {
        std::string out = "osc ";
        for (size_t i = 0; i < params.size(); ++i) out += (i ? "|" : "") + show_bytes(params[i]);
        lines.push_back(out + (bell_terminated ? " bel" : ""));
    }
    void hook(const Params& params, std::string_view inter, bool ignore, char action) override {
        lines.push_back(fmt::format("hook {}|{}|{}{}", show_bytes(inter), show_params(params), action,
                                    ignore ? " ignore" : ""));
    }
    void put(uint8_t byte) override {
        auto shown = show_bytes(std::string_view(reinterpret_cast<const char*>(&byte), 1));
        if (!lines.empty() && lines.back().starts_with("put ")) lines.back() += shown;
        else lines.push_back("put " + shown);
    }
    void unhook() override { lines.push_back("unhook"); }

private:
    void text(const std::string& shown) {
        if (!lines.empty() && lines.back().starts_with("print ")) lines.back() += shown;
        else lines.push_back("print " + shown);
    }
};

}  // namespace tarnwick::vt100::testing

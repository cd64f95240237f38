/*
 * Turns a command line into words by shell quoting rules, and quotes a word so it reads back
 * unchanged. split_words walks the text once, building the word in current. in_word records that a
 * word has begun, so a bare '' or "" still yields an empty word. quote_word leaves a word bare
 * when every byte comes from a small set of characters a shell reads literally, and otherwise
 * wraps it in single quotes.
 */
#include "base/words.hpp"

namespace tarnwick::base {

std::expected<std::vector<std::string>, std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    std::string current;
    bool in_word = false;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        char c = text[i];
        // A blank ends a word only if one has begun, so runs of blanks add nothing.
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (in_word) {
                words.push_back(std::move(current));
                current.clear();
                in_word = false;
            }
            ++i;
        } else if (c == '\'') {
            size_t end = text.find('\'', i + 1);
            if (end == std::string_view::npos) return std::unexpected("Unterminated single quote.");
            // Nothing inside single quotes is special, so 'a\b' gives the three bytes a\b.
            current.append(text.substr(i + 1, end - i - 1));
            in_word = true;
            i = end + 1;
        } else if (c == '"') {
            in_word = true;
            ++i;
            bool closed = false;
            while (i < n) {
                char d = text[i];
                if (d == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                // Any other backslash inside double quotes stays together with the byte after it.
                // A backslash just before the end is kept, and the missing closing quote then
                // fails the split.
                if (d == '\\' && i + 1 < n) {
                    char e = text[i + 1];
                    if (e == '$' || e == '`' || e == '"' || e == '\\') {
                        current.push_back(e);
                        i += 2;
                        continue;
                    }
                    if (e == '\n') {
                        i += 2;
                        continue;
                    }
                }
                current.push_back(d);
                ++i;
            }
            if (!closed) return std::unexpected("Unterminated double quote.");
        } else if (c == '\\') {
            if (i + 1 >= n) {
                // As a shell reads it: a backslash with nothing after it stands for itself.
                current.push_back('\\');
                in_word = true;
                ++i;
                continue;
            }
            // An unquoted backslash-newline vanishes without starting a word.
            if (text[i + 1] == '\n') {
                i += 2;
                continue;
            }
            current.push_back(text[i + 1]);
            in_word = true;
            i += 2;
        } else {
            current.push_back(c);
            in_word = true;
            ++i;
        }
    }
    // The last word has no blank after it, so it is flushed here.
    if (in_word) words.push_back(std::move(current));
    return words;
}

std::string quote_word(std::string_view word) {
    // An empty word becomes '' so split_words yields it as an empty word rather than dropping it.
    if (word.empty()) return "''";
    bool plain = true;
    for (char c : word) {
        bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.' || c == '/' || c == ',' || c == ':' || c == '=' ||
                    c == '@' || c == '+' || c == '%';
        if (!safe) {
            plain = false;
            break;
        }
    }
    if (plain) return std::string(word);
    std::string out = "'";
    for (char c : word) {
        // A quote is closed, written escaped, then reopened: it's becomes 'it'\''s'.
        if (c == '\'') out += "'\\''";
        else out.push_back(c);
    }
    out += "'";
    return out;
}

}  // namespace tarnwick::base

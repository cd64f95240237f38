// Shell-style word splitting (POSIX quoting rules, no expansions).
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::base {

// Splits at unquoted blanks. Single quotes keep everything literally; double quotes keep
// everything but a backslash before $ ` " \ or a line feed; an unquoted backslash quotes the
// next character (and a backslash-newline pair vanishes). "" and '' make an empty word.
// A backslash at the very end stands for itself, as in a shell. An unterminated quote is an
// error, never a guess.
std::expected<std::vector<std::string>, std::string> split_words(std::string_view text);

// Quotes one word so that split_words (and /bin/sh) reads it back unchanged.
std::string quote_word(std::string_view word);

}  // namespace tarnwick::base

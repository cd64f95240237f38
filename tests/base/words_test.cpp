/*
 * Checks split_words, a shell-like word splitter, against a table of inputs, and checks that
 * quote_word's output for each listed sample splits back into exactly that one word.
 */
#include "base/words.hpp"

#include <gtest/gtest.h>

using namespace tarnwick::base;

TEST(SplitWords, Table) {
    using W = std::vector<std::string>;
    struct Case {
        std::string in;
        std::optional<W> out;  // nullopt: an error
    };
    const Case cases[] = {
        {"", W{}},
        {"   \t ", W{}},
        {"a b  c", W{"a", "b", "c"}},
        {"'a b' c", W{"a b", "c"}},
        {"\"a  b\"c", W{"a  bc"}},
        {"a\\ b", W{"a b"}},
        {"''", W{""}},
        {"a \"\" b", W{"a", "", "b"}},
        {"\"\\$HOME \\\" \\\\ \\x\"", W{"$HOME \" \\ \\x"}},
        {"'\\n'", W{"\\n"}},
        {"ab\\\ncd", W{"abcd"}},
        {"-o 'ProxyCommand ssh -W %h:%p jump'", W{"-o", "ProxyCommand ssh -W %h:%p jump"}},
        {"'unterminated", std::nullopt},
        {"\"unterminated", std::nullopt},
        {"trailing\\", W{"trailing\\"}},
        {"a \\", W{"a", "\\"}},
    };
    for (const auto& c : cases) {
        auto r = split_words(c.in);
        if (!c.out) {
            EXPECT_FALSE(r.has_value()) << "input: " << c.in;
        } else {
            // ASSERT ends the test here, so a failed split is never dereferenced on the next line.
            ASSERT_TRUE(r.has_value()) << "input: " << c.in << " error: " << r.error();
            EXPECT_EQ(*r, *c.out) << "input: " << c.in;
        }
    }
}

TEST(QuoteWord, SplitsBackUnchanged) {
    // The samples hold the characters a quoter must protect: spaces, quotes, a dollar sign, a tab
    // and a backslash.
    for (const std::string& w : std::vector<std::string>{"", "plain", "two words", "it's", "a\"b", "$HOME", "tab\there", "back\\slash"}) {
        auto r = split_words(quote_word(w));
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(*r, std::vector<std::string>{w});
    }
}

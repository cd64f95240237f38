// The text of JSON scalars as the writers and the reading errors print them.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick::records {

// A JSON string: text bytes copied unchanged in runs; only the quotation mark, the backslash
// and characters below U+0020 are escaped (\b \t \n \f \r, else \u00XX in lower case).
void append_json_string(std::string& out, std::string_view text);

// The shortest decimal that reads back as the same value: ".0" on whole values, an exponent
// ("1e21", "1.5e-7") only outside 1e-5 <= |x| < 1e16, "null" when not finite.
void append_json_number(std::string& out, double value);
void append_json_number(std::string& out, float value);
std::string format_json_number(double value);

}  // namespace tarnwick::records

// A text written as a JSON string: in quotes, the quote and the backslash
// escaped, line feed, carriage return and tab as their short escapes, other
// control characters as \u escapes, every other byte as it is (UTF-8 stays
// UTF-8). For the small JSON texts the program writes by hand.
#pragma once

#include <string>

namespace kiv {

void json_append_quoted(std::string &out, const std::string &text);

}  // namespace kiv

/*
 * Appends a quoted JSON string to the caller's buffer byte by byte, keeping what it already holds.
 */
#include "data/jsonquote.h"

#include <cstdio>

namespace kiv {

void json_append_quoted(std::string &out, const std::string &text) {
    out += '"';
    // Unsigned, so that UTF-8 bytes from 0x80 up do not count as below 0x20.
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += char(c);
                }
        }
    }
    out += '"';
}

}  // namespace kiv

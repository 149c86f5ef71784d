// The one way text from outside the program becomes a UI-library string.
// It lives in the platform layer's folder, below every room that takes text
// from outside, and is included only by the rooms built on the UI library.
//
// The UI library's own conversions (juce::String::fromUTF8 and the UTF-8
// pointer constructors) measure and copy assuming well-formed UTF-8, and read
// past their buffer otherwise. Text from files, messages, the clipboard,
// sockets and plug-ins goes through utf8_string instead: well-formed bytes are
// taken as they are, every invalid sequence becomes one U+FFFD.
#pragma once

#include <juce_core/juce_core.h>

#include <cstring>
#include <string>

#include "os/utf8.h"
#include "os/utf8string.h"

namespace kiv {

// The UI-library string of length bytes of UTF-8 text (length < 0: up to the
// text's zero byte); a null text gives an empty string.
inline juce::String utf8_string(const char *text, long length = -1) {
    if (!text) return {};
    size_t n = length < 0 ? std::strlen(text) : size_t(length);
    std::string repaired;
    if (!os::utf8_repair(text, n, &repaired)) {
        text = repaired.data();
        n = repaired.size();
    }
    if (n == 0) return {};
    return juce::String(juce::CharPointer_UTF8(text), juce::CharPointer_UTF8(text + n));
}

inline juce::String utf8_string(const std::string &text) { return utf8_string(text.data(), long(text.size())); }

}  // namespace kiv

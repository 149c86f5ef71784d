// The `caption` object: one caption label beside a toolbar item or a box.
#pragma once

namespace juce {
class Component;
}

namespace kiv {
void caption_install();
// The caption a `caption` object shows now, or null.
juce::Component *caption_shown(void *caption);
// Whether some `caption` object shows this text (any text when null).
bool caption_showing(const char *text);
}  // namespace kiv

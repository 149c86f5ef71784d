// The URL request class's stream opener, for callers that read a web
// address themselves.
#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace kiv {

// Opens an input stream for an http or https address (null for any other
// scheme, or when no connection could be made). With post set the URL's POST
// data is sent; a non-empty content type is sent as "Content-Type: <type>"; the
// response headers go to headers when given; timeout_ms bounds the
// connection (0: the UI library's default).
std::unique_ptr<juce::WebInputStream> jurl_openstream(const juce::URL &url, bool post,
                                                      const juce::String &contenttype,
                                                      juce::StringPairArray *headers, int timeout_ms);

// The most body a request keeps: a longer response counts as failed.
constexpr size_t kJurlMaxBody = 64u << 20;
// Freeing a request object waits this long at most for its request to end.
constexpr int kJurlFreeWaitMs = 5000;

}  // namespace kiv

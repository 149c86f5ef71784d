// Process messages on the wire between the runtime and a page's process.
#pragma once

#include <glib.h>

#include <string>
#include <utility>
#include <vector>

#include "os/webengine/cef_app.h"

// The message as the parameters of a WebKit user message: "(say)".
GVariant *cefmessage_to_variant(const CefProcessMessage &message);
// A message read back from a user message's name and parameters.
CefRefPtr<CefProcessMessage> cefmessage_from_variant(const char *name, GVariant *params);
// The same for a frame below the main one: "(stsay)", the message's name,
// the frame's identifier and address, and the arguments.
GVariant *cefmessage_to_variant_for_frame(const CefProcessMessage &message, uint64_t frame, const std::string &url);
// The frame a message's parameters name: 0 (the main frame) for the plain form.
uint64_t cefmessage_variant_frame(GVariant *params, std::string *url);

// Messages sent in one pass cross together: a user message of this name whose
// parameters are "a(sv)", each element a message's name and parameters.
constexpr const char *kCefBatchName = "kiv.batch";
// Calls fn(name, params) for each message of a batch, in order.
template <typename F>
void cefbatch_each(GVariant *batch, F fn) {
    if (!batch || !g_variant_is_of_type(batch, G_VARIANT_TYPE("a(sv)"))) return;
    const gsize n = g_variant_n_children(batch);
    for (gsize i = 0; i < n; ++i) {
        const char *name = nullptr;
        GVariant *params = nullptr;
        g_variant_get_child(batch, i, "(&sv)", &name, &params);
        fn(name ? name : "", params);
        if (params) g_variant_unref(params);
    }
}
// An outgoing queue of messages (name, parameters held): one user message's
// name and parameters for the lot (a single message goes as itself).
struct CefOutbox {
    std::vector<std::pair<std::string, GVariant *>> items;
    void add(const std::string &name, GVariant *params) { items.emplace_back(name, g_variant_ref_sink(params)); }
    // The name and parameters (held: unref them once sent) for the queue, emptying it; false when empty.
    bool take(std::string *name, GVariant **params) {
        if (items.empty()) return false;
        if (items.size() == 1) {
            *name = items[0].first;
            *params = items[0].second;  // the held reference goes with it
        } else {
            GVariantBuilder b;
            g_variant_builder_init(&b, G_VARIANT_TYPE("a(sv)"));
            for (auto &item : items) {
                g_variant_builder_add(&b, "(sv)", item.first.c_str(), item.second);
                g_variant_unref(item.second);
            }
            *name = kCefBatchName;
            *params = g_variant_ref_sink(g_variant_builder_end(&b));
        }
        items.clear();
        return true;
    }
    void clear() {
        for (auto &item : items) g_variant_unref(item.second);
        items.clear();
    }
    ~CefOutbox() { clear(); }
};

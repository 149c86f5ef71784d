// Process messages and the command line: shared by the runtime and the
// page's process. A message crosses as a GVariant "(sav)": its name and its
// arguments, each in the wire form of cef_values.
#include <glib.h>

#include "os/webengine/cef_app.h"
#include "os/webengine/cef_wire.h"

bool CefCommandLine::HasSwitch(const CefString &name) const {
    std::string n = name.ToString();
    for (const std::string &s : switches_) {
        std::string bare = s.rfind("--", 0) == 0 ? s.substr(2) : s;
        std::string key = bare.substr(0, bare.find('='));
        if (key == n || "--" + key == n) return true;
    }
    return false;
}

CefString CefCommandLine::GetSwitchValue(const CefString &name) const {
    std::string n = name.ToString();
    if (n.rfind("--", 0) == 0) n = n.substr(2);
    for (const std::string &s : switches_) {
        std::string bare = s.rfind("--", 0) == 0 ? s.substr(2) : s;
        size_t eq = bare.find('=');
        if (eq != std::string::npos && bare.compare(0, eq, n) == 0 && eq == n.size()) return bare.substr(eq + 1);
    }
    return {};
}

CefRefPtr<CefProcessMessage> CefProcessMessage::Create(const CefString &name) {
    CefRefPtr<CefProcessMessage> m(new CefProcessMessage);
    m->name_ = name.ToString();
    return m;
}

CefRefPtr<CefProcessMessage> CefProcessMessage::Copy() const {
    CefRefPtr<CefProcessMessage> m = Create(name_);
    m->args_ = args_->Copy();
    return m;
}

GVariant *cefmessage_to_variant(const CefProcessMessage &message) {
    CefRefPtr<CefListValue> args = message.GetArgumentList();
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("av"));
    for (size_t i = 0; i < args->GetSize(); ++i) g_variant_builder_add(&b, "v", cefvalue_to_variant(*args->GetValue(i)));
    return g_variant_new("(sav)", message.GetName().c_str(), &b);
}

CefRefPtr<CefProcessMessage> cefmessage_from_variant(const char *name, GVariant *params) {
    CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create(name ? name : "");
    if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(sav)"))) return m;
    GVariant *list = g_variant_get_child_value(params, 1);
    gsize n = g_variant_n_children(list);
    CefRefPtr<CefListValue> args = m->GetArgumentList();
    args->SetSize(n);
    for (gsize i = 0; i < n; ++i) {
        GVariant *child = g_variant_get_child_value(list, i);
        GVariant *inner = g_variant_get_variant(child);
        args->SetValue(i, cefvalue_from_variant(inner));
        g_variant_unref(inner);
        g_variant_unref(child);
    }
    g_variant_unref(list);
    return m;
}

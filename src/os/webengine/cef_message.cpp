// Process messages and the command line: shared by the runtime and the
// page's process. A message crosses as a GVariant "(say)": its name and its
// argument list in the byte form of cef_values.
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
    CefRefPtr<CefValue> args = CefValue::Create();
    args->SetList(message.GetArgumentList());
    return g_variant_new("(s@ay)", message.GetName().c_str(), cefvalue_to_variant(*args));
}

CefRefPtr<CefProcessMessage> cefmessage_from_variant(const char *name, GVariant *params) {
    CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create(name ? name : "");
    if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(say)"))) return m;
    GVariant *bytes = g_variant_get_child_value(params, 1);
    CefRefPtr<CefValue> args = cefvalue_from_variant(bytes);
    g_variant_unref(bytes);
    // The list read is the message's own (nothing else holds it): its items
    // stay in their wire form until asked for.
    if (CefRefPtr<CefListValue> list = args->GetList()) m->args_ = list;
    return m;
}

// Process messages and the command line: shared by the runtime and the
// page's process. A message crosses as a GVariant "(say)": its name and its
// argument list in the byte form of cef_values.
#include <glib.h>

#include "os/webengine/cef_app.h"
#include "os/webengine/cef_wire.h"

// Looks up command line switches and turns process messages into GVariants and back. Sending wraps
// the argument list in a CefValue, which cefvalue_to_variant makes into bytes;
// cefmessage_from_variant undoes this. There are two layouts, (say) with name and arguments and
// (stsay) with a frame number and an address between them, told apart by their type. HasSwitch
// takes a name with or without dashes, so --lang=en answers to both lang and --lang.
bool CefCommandLine::HasSwitch(const CefString &name) const {
    std::string n = name.ToString();
    for (const std::string &s : switches_) {
        std::string bare = s.rfind("--", 0) == 0 ? s.substr(2) : s;
        std::string key = bare.substr(0, bare.find('='));
        if (key == n || "--" + key == n) return true;
    }
    return false;
}

// The first switch of that name with an '=' wins; one without it is passed over and reads as
// empty, like an absent one. The split is at the first '=', so --a=b=c gives b=c.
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

GVariant *cefmessage_to_variant_for_frame(const CefProcessMessage &message, uint64_t frame, const std::string &url) {
    CefRefPtr<CefValue> args = CefValue::Create();
    args->SetList(message.GetArgumentList());
    // The cast gives "t" the exact 64-bit type that varargs need; "@ay" takes over the floating
    // variant.
    return g_variant_new("(sts@ay)", message.GetName().c_str(), guint64(frame), url.c_str(), cefvalue_to_variant(*args));
}

uint64_t cefmessage_variant_frame(GVariant *params, std::string *url) {
    // On 0 from this test, url is left untouched.
    if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(stsay)"))) return 0;
    guint64 frame = 0;
    const char *address = nullptr;
    g_variant_get_child(params, 1, "t", &frame);
    // "&s" borrows the text from params, hence the copy below.
    g_variant_get_child(params, 2, "&s", &address);
    if (url) *url = address ? address : "";
    return uint64_t(frame);
}

CefRefPtr<CefProcessMessage> cefmessage_from_variant(const char *name, GVariant *params) {
    CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create(name ? name : "");
    const bool framed = params && g_variant_is_of_type(params, G_VARIANT_TYPE("(stsay)"));
    if (!params || (!framed && !g_variant_is_of_type(params, G_VARIANT_TYPE("(say)")))) return m;
    GVariant *bytes = g_variant_get_child_value(params, framed ? 3 : 1);
    CefRefPtr<CefValue> args = cefvalue_from_variant(bytes);
    // The child came with its own reference. It can go now, as cefvalue_read copied the bytes it
    // keeps.
    g_variant_unref(bytes);
    // The list read is the message's own (nothing else holds it): its items
    // stay in their wire form until asked for.
    if (CefRefPtr<CefListValue> list = args->GetList()) m->args_ = list;
    return m;
}

// The runtime's half of the page channels (see browserbridge.h).
#include "webview/browserbridge.h"

#include <cstring>
#include <vector>

#include "app/filedialogs.h"
#include "app/sysabout.h"
#include "kiv/console.h"
#include "kiv/dictobj.h"
#include "kiv/linklist.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/themes.h"
#include "webview/kivcefclient.h"
#include "webview/urlmessage.h"
#include "webview/webvalues.h"

namespace kiv {

// Serves the requests that a web page sends as CEF process messages, and carries runtime messages
// and theme changes back to the page. dispatchMessage offers a message to the query router first,
// then compares its name with the calls it knows. Dictionary access, file dialogs and dragged
// files go through allowed, which judges the URL chosen by requestOrigin. In the other direction,
// deliverMessage sends to a bound inlet's callback and to the page's general handler. The inlet
// bindings are shared under a lock and cleared when a page starts.
void cef_sendprocessmessage(CefRefPtr<CefBrowser> browser, CefProcessId target,
                            CefRefPtr<CefProcessMessage> message) {
    if (!browser || !message) return;
    // The message goes to the main frame and is dropped if there is none, so an answer meant for a
    // subframe must be sent through that frame directly.
    if (CefRefPtr<CefFrame> frame = browser->GetMainFrame()) frame->SendProcessMessage(target, message);
}

bool webbridge_trusted(void *owner, const std::string &url) {
    // A nonzero attribute on the owner settles the question for any URL; the URL itself is judged
    // only without it.
    if (owner && object_attr_getlong(owner, gensym("trusted")) != 0) return true;
    return webview_url_trusted(url.c_str());
}

namespace {

std::string frame_url(CefRefPtr<CefFrame> frame) { return frame ? frame->GetURL().ToString() : std::string(); }

void answer(CefRefPtr<CefBrowser> browser, int id, bool remove, CefRefPtr<CefValue> value) {
    CefRefPtr<CefProcessMessage> m = cef_process_message_create("kiv_v8_callback");
    CefRefPtr<CefListValue> args = m->GetArgumentList();
    args->SetSize(3);
    args->SetInt(0, id);
    // True for one-time answers; false for a theme subscription, whose callback must outlive the
    // call.
    args->SetBool(1, remove);
    args->SetValue(2, value);
    cef_sendprocessmessage(browser, PID_RENDERER, m);
}

void answer_text(CefRefPtr<CefBrowser> browser, int id, const std::string &text) {
    CefRefPtr<CefValue> v = cef_value_create();
    v->SetString(text);
    answer(browser, id, true, v);
}

void answer_dict(CefRefPtr<CefBrowser> browser, int id, CefRefPtr<CefDictionaryValue> dict) {
    CefRefPtr<CefValue> v = cef_value_create();
    v->SetDictionary(dict);
    answer(browser, id, true, v);
}

// The registered dictionary's content, or null when none bears the name.
CefRefPtr<CefDictionaryValue> read_registered(const std::string &name) {
    // A dictionary found here is retained and needs one matching release. When none is found there
    // is nothing to release.
    dictionary *d = dictobj_findregistered_retain(gensym(name.c_str()));
    if (!d) return nullptr;
    CefRefPtr<CefDictionaryValue> out = cef_dictionary_value_create();
    cefdict_fromdictionary(d, out);
    dictobj_release(d);
    return out;
}

// Replaces the registered dictionary's content; false when none bears the name.
bool write_registered(const std::string &name, CefRefPtr<CefDictionaryValue> value) {
    dictionary *d = dictobj_findregistered_retain(gensym(name.c_str()));
    if (!d) return false;
    cefdict_todictionary(value, d);
    dictobj_release(d);
    return true;
}

// Sends the atoms with a selector to the object in the owner's "owner" attribute.
void to_owner_owner(void *owner, const char *selector, long argc, atom *argv, bool with_id, int64_t id) {
    if (!owner || argc <= 0 || !argv) return;
    void *target = object_attr_getobj(owner, gensym("owner"));
    if (!target) return;
    // The id goes in front of the count, so a "retval" method receives id, argc, argv, while a
    // "send" method receives argc, argv.
    if (with_id)
        object_method_imp(target, gensym(selector), reinterpret_cast<void *>(intptr_t(id)),
                          reinterpret_cast<void *>(intptr_t(argc)), argv, nullptr, nullptr, nullptr, nullptr, nullptr);
    else
        object_method_imp(target, gensym(selector), reinterpret_cast<void *>(intptr_t(argc)), argv, nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr);
}

// Packs four characters with the first in the highest byte: 0x66, 0x6F, 0x6C and 0x64 make
// 0x666F6C64. fileDialog compares item types with it.
constexpr uint32_t kFolderType = (uint32_t('f') << 24) | (uint32_t('o') << 16) | (uint32_t('l') << 8) | 'd';

}  // namespace

// ---- window.KivAPI queries ----------------------------------------------------------------------

bool KivAPIQueryRouter::handleProcessMessage(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                             CefProcessId, CefRefPtr<CefProcessMessage> message) {
    // False tells dispatchMessage to go on with its own names. Past this test a query is answered
    // and reported as handled, whatever its outcome.
    if (!message || message->GetName().ToString() != "sendQueryToBrowser") return false;
    CefRefPtr<CefListValue> in = message->GetArgumentList();
    int64_t id = in->GetInt(0);
    std::string request = in->GetString(1).ToString();
    CefRefPtr<CefValue> value = in->GetValue(2);
    // A missing value leaves args null, which the request handlers accept and deal with
    // themselves.
    CefRefPtr<CefListValue> args = value ? value->GetList() : nullptr;
    CefRefPtr<CefValue> result;
    bool ok = false;
    if (request == "outlet") {
        ok = outlet(args, result);
    } else if (request == "post") {
        ok = post(args, result);
    } else if (request == "getDict" || request == "setDict") {
        // The URL is judged before the dictionary is touched. A refusal still produces an answer,
        // with ok false and a text naming the request.
        if (bridge_->allowed(request.c_str(), bridge_->requestOrigin(browser, frame)))
            ok = request == "getDict" ? getDict(args, result) : setDict(args, result);
        else {
            result = cef_value_create();
            result->SetString(request + ": not allowed from this page");
        }
    }
    // An unknown request reaches this line without a result; the page then gets an empty value
    // with ok false.
    if (!result) result = cef_value_create();
    CefRefPtr<CefProcessMessage> m = cef_process_message_create("sendQueryToRenderer");
    CefRefPtr<CefListValue> out = m->GetArgumentList();
    out->SetSize(3);
    out->SetInt(0, id);
    out->SetBool(1, ok);
    out->SetValue(2, result);
    // The answer goes to the frame that asked (its context holds the query).
    if (frame && !frame->IsMain())
        frame->SendProcessMessage(PID_RENDERER, m);
    else
        cef_sendprocessmessage(browser, PID_RENDERER, m);
    return true;
}

bool KivAPIQueryRouter::outlet(CefRefPtr<CefListValue> args, CefRefPtr<CefValue> &result) {
    result = cef_value_create();
    if (!args || args->GetSize() == 0) return false;
    long argc = 0;
    atom *argv = nullptr;
    ceflist_toatoms(args, &argc, &argv);
    // Expansion may change both the count and the array, hence the addresses, the fresh test of
    // argc below and the release with the final pair.
    webatoms_expandobjects(&argc, &argv);
    if (void *owner = bridge_->client_->owner())
        if (argc > 0)
            object_method_imp(owner, gensym("v8_outlet"), reinterpret_cast<void *>(intptr_t(argc)), argv, nullptr,
                              nullptr, nullptr, nullptr, nullptr, nullptr);
    webatoms_free(argc, argv);
    // True means that the arguments were accepted; it is also returned when there is no owner to
    // receive them.
    return true;
}

bool KivAPIQueryRouter::post(CefRefPtr<CefListValue> args, CefRefPtr<CefValue> &result) {
    result = cef_value_create();
    std::string text;
    if (!args) {
        // No list is posted as "[]", a single argument as its bare value, and none or several as a
        // list.
        text = "[]";
    } else if (args->GetSize() == 1) {
        text = cefvalue_totext(args->GetValue(0));
    } else {
        text = ceflist_totext(args);
    }
    object_poststring(nullptr, POSTKIND_POST, 0, text.c_str());  // never taken as a format
    return true;
}

bool KivAPIQueryRouter::getDict(CefRefPtr<CefListValue> args, CefRefPtr<CefValue> &result) {
    result = cef_value_create();
    // Size and type are tested before the name is read, so a wrong call gets an explanation
    // instead of a lookup under a wrong name.
    if (!args || args->GetSize() < 1 || args->GetType(0) != VTYPE_STRING) {
        result->SetString("getDict: bad argument");
        return false;
    }
    std::string name = args->GetString(0).ToString();
    CefRefPtr<CefDictionaryValue> d = read_registered(name);
    if (!d) {
        result->SetString("unknown dictionary " + name);
        return false;
    }
    result->SetDictionary(d);
    return true;
}

bool KivAPIQueryRouter::setDict(CefRefPtr<CefListValue> args, CefRefPtr<CefValue> &result) {
    result = cef_value_create();
    if (!args || args->GetSize() < 2 || args->GetType(0) != VTYPE_STRING || args->GetType(1) != VTYPE_DICTIONARY) {
        result->SetString("setDict: bad arguments, needs name and dictionary value");
        return false;
    }
    std::string name = args->GetString(0).ToString();
    if (!write_registered(name, args->GetDictionary(1))) {
        result->SetString("unknown dictionary " + name);
        return false;
    }
    // The answer is read back from the registered dictionary, so the page sees the content as
    // stored rather than an echo of what it sent.
    result->SetDictionary(read_registered(name));
    return true;
}

// ---- the kiv object's calls ---------------------------------------------------------------------

bool KivBrowserBridge::allowed(const char *what, const std::string &url) {
    if (webbridge_trusted(client_->owner(), url)) return true;
    // Only the error message is limited. Later requests are still refused, but silently, until
    // pageStarted clears the flag.
    if (!refused_) {
        refused_ = true;  // once per page
        object_error(client_->owner(), "%s not allowed from %s", what, url.empty() ? "this page" : url.c_str());
    }
    return false;
}

std::string KivBrowserBridge::requestOrigin(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) {
    if (!frame || frame->IsMain() || !browser) return frame_url(frame);
    // A frame below the main one is no more trusted than the page that holds it.
    const std::string main = frame_url(browser->GetMainFrame());
    // Returning the main page's URL makes the later check fail for the subframe too. If the main
    // page passes, the subframe's own URL is judged, so both must pass.
    if (!webbridge_trusted(client_->owner(), main)) return main;
    return frame_url(frame);
}

void KivBrowserBridge::pageStarted() {
    std::lock_guard<std::mutex> hold(inletsLock_);
    // The ids belong to callbacks bound by the page before; kept, they would make deliverMessage
    // address callbacks the new page never bound.
    boundInlets_.clear();
    refused_ = false;
}

int KivBrowserBridge::boundInlet(const std::string &name) {
    // The lock covers only the lookup. The id is returned by value, so deliverMessage sends
    // without holding it; -1 means not bound.
    std::lock_guard<std::mutex> hold(inletsLock_);
    auto it = boundInlets_.find(name);
    return it == boundInlets_.end() ? -1 : it->second;
}

std::string KivBrowserBridge::fileDialog(bool folders) {
    // Builds JSON text by hand. One file gives [ { "kind" : "file","path" : "/a/b.txt"} ], and a
    // cancelled dialog gives "[  ]" with two spaces.
    std::string text = "[ ";
    linklist *list = nullptr;
    // A cancelled folder dialog answers at once (no file dialog follows it).
    if (filedialog_shownative(&list, folders ? 0x22 : 0x12) == 0 && list) {
        bool first = true;
        for (long i = 0, n = linklist_getsize(list); i < n; ++i) {
            auto *item = static_cast<filedialog_item *>(linklist_getindex(list, i));
            // Items without a path, or whose full name cannot be built, are left out. The comma
            // therefore depends on first and not on the index, or a skipped first item would leave
            // a stray one.
            if (!item || item->path == 0) continue;
            char full[PATH_NAME_MAX] = {0}, conformed[PATH_NAME_MAX] = {0};
            if (path_topotentialname(item->path, item->name, full, 1) != 0) continue;
            path_nameconform(full, conformed, 0, 10);
            if (!first) text += ", ";
            first = false;
            text += item->type == kFolderType ? "{ \"kind\" : \"folder\"," : "{ \"kind\" : \"file\",";
            text += "\"path\" : \"";
            text += conformed;
            text += "\"}";
        }
    }
    // Stands outside the success branch so that a list set by a failed or cancelled dialog is
    // freed as well.
    if (list) object_free(list);
    return text + " ]";
}

bool KivBrowserBridge::dispatchMessage(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                       CefProcessId source, CefRefPtr<CefProcessMessage> message) {
    if (!message) return false;
    if (queryRouter_.handleProcessMessage(browser, frame, source, message)) return true;
    const std::string name = message->GetName().ToString();
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    const size_t n = args->GetSize();
    // Worked out once for the whole message, so the permission checks below judge the same URL.
    const std::string url = requestOrigin(browser, frame);

    if (name == "kiv_getDict_call") {
        if (n < 2 || args->GetType(0) != VTYPE_INT || args->GetType(1) != VTYPE_STRING) return true;
        int id = int(args->GetInt(0));
        CefRefPtr<CefDictionaryValue> d;
        if (allowed("getDict", url)) d = read_registered(args->GetString(1).ToString());
        // A refused request and an unknown name both answer with an empty dictionary, so the
        // page's callback still runs. Malformed arguments above get no answer.
        answer_dict(browser, id, d ? d : cef_dictionary_value_create());
        return true;
    }
    if (name == "kiv_setDict_call") {
        if (n < 2) return true;
        // Without a dictionary value there is nothing to write.
        CefRefPtr<CefDictionaryValue> d = args->GetDictionary(1);
        if (d && allowed("setDict", url)) write_registered(args->GetString(0).ToString(), d);
        return true;
    }
    if (name == "kiv_outlet_call" || name == "kiv_send_call") {
        if (n < 1) return true;
        long argc = 0;
        atom *argv = nullptr;
        ceflist_toatoms(args, &argc, &argv);
        void *owner = client_->owner();
        if (owner && argc > 0) {
            // An outlet call goes to the owner itself, a send call to the object in the owner's
            // "owner" attribute.
            if (name == "kiv_outlet_call")
                object_method_imp(owner, gensym("v8_outlet"), reinterpret_cast<void *>(intptr_t(argc)), argv,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
            else
                to_owner_owner(owner, "send", argc, argv, false, 0);
        }
        webatoms_free(argc, argv);
        // A send call has been carried out by now although it returns false, so the result does
        // not tell whether anything was done.
        return name == "kiv_outlet_call";
    }
    if (name == "kiv_bindInlet_call") {
        if (n < 2) return true;
        std::lock_guard<std::mutex> hold(inletsLock_);
        // The id comes first in the message and the name second. Binding a name again replaces its
        // earlier id.
        boundInlets_[args->GetString(1).ToString()] = int(args->GetInt(0));
        return true;
    }
    if (name == "kiv_getKivVersion_call") {
        if (n < 1) return true;
        char text[512] = {0};
        kiv_versionstring(text, sizeof text);
        answer_text(browser, int(args->GetInt(0)), text);
        return true;
    }
    if (name == "kiv_getDraggedFiles_call" || name == "kiv_getDroppedFiles_call") {
        if (n != 1) return false;
        bool drop = name == "kiv_getDroppedFiles_call";
        std::string text;
        // A refused request leaves the text empty but is still answered. The dropped variant uses
        // takeDraggedFiles, the dragged one draggedFiles.
        if (allowed(drop ? "getDroppedFiles" : "getDraggedFiles", url))
            text = drop ? client_->takeDraggedFiles() : client_->draggedFiles();
        answer_text(browser, int(args->GetInt(0)), text);
        return true;
    }
    if (name == "kiv_openFileDialog_call" || name == "kiv_openFolderDialog_call") {
        if (n < 1) return true;
        bool folders = name == "kiv_openFolderDialog_call";
        int id = int(args->GetInt(0));
        // The dialog opens only after the check passes. The refusal text equals that of a
        // cancelled dialog, so the page can parse both alike.
        answer_text(browser, id, allowed(folders ? "openFolderDialog" : "openFileDialog", url)
                                     ? fileDialog(folders)
                                     : std::string("[  ]"));
        return true;
    }
    if (name == "kiv_v8_message_return_value") {
        if (n < 2 || args->GetType(0) != VTYPE_INT) return false;
        long argc = 0;
        atom *argv = nullptr;
        // Conversion starts at index 1 because the id at index 0 travels separately, as the first
        // argument of "retval".
        ceflist_toatoms(args, 1, &argc, &argv);
        to_owner_owner(client_->owner(), "retval", argc, argv, true, args->GetInt(0));
        webatoms_free(argc, argv);
        return false;
    }
    if (name == "kiv_getTheme_call") {
        if (n != 1) return true;
        deliverTheme(browser, int(args->GetInt(0)), true);
        return true;
    }
    if (name == "kiv_onThemeChange_call") {
        // There is one subscription at a time. The old callback is removed from the page before
        // its id is overwritten; a call without arguments only removes it and ends the
        // subscription.
        if (themeSubscribed_) {
            CefRefPtr<CefProcessMessage> m = cef_process_message_create("kiv_remove_v8_callback");
            m->GetArgumentList()->SetInt(0, themeCallbackId_);
            cef_sendprocessmessage(browser, PID_RENDERER, m);
        }
        if (n == 0) {
            themeSubscribed_ = false;
        } else {
            themeCallbackId_ = int(args->GetInt(0));
            themeSubscribed_ = true;
        }
        return false;
    }
    return false;
}

void KivBrowserBridge::deliverTheme(CefRefPtr<CefBrowser> browser, int callback_id, bool remove) {
    CefRefPtr<CefDictionaryValue> d = cef_dictionary_value_create();
    // Without a theme dictionary the callback still runs, with an empty one. A dictionary returned
    // here belongs to this method and is freed after conversion.
    if (dictionary *theme = themecolors_todictionary()) {
        cefdict_fromdictionary(theme, d);
        object_free(theme);
    }
    CefRefPtr<CefValue> v = cef_value_create();
    v->SetDictionary(d);
    answer(browser, callback_id, remove, v);
}

// The subscription's callback stays in the page and runs at every change.
void KivBrowserBridge::themeChanged() {
    if (themeSubscribed_) deliverTheme(client_->getBrowser(), themeCallbackId_, false);
}

void KivBrowserBridge::deliverMessage(symbol *selector, long argc, const atom *argv) {
    CefRefPtr<CefBrowser> browser = client_->getBrowser();
    if (!browser || !selector) return;
    if (argc < 0) argc = 0;
    int bound = boundInlet(selector->name);
    // A bound inlet does not end the delivery. With "level" bound to 7, the atoms 1 2 are sent as
    // 7, false, 1, 2 and then again to "OnAnything" as "level", 1, 2.
    if (bound >= 0) {
        CefRefPtr<CefProcessMessage> m = cef_process_message_create("kiv_v8_callback");
        CefRefPtr<CefListValue> args = m->GetArgumentList();
        args->SetSize(size_t(argc) + 2);
        args->SetInt(0, bound);
        args->SetBool(1, false);
        // The bound callback gets the atoms as they came; dictionaries are resolved only for the
        // general message below. Index 2 leaves room for the id and the flag.
        ceflist_fromatoms(argc, argv, args, 2);
        cef_sendprocessmessage(browser, PID_RENDERER, m);
    }
    long count = argc;
    atom *copy = nullptr;
    if (argc > 0) {
        copy = const_cast<atom *>(argv);
        // This step has to leave copy pointing at an array of its own, because copy is freed at
        // the end while argv belongs to the caller.
        webatoms_resolvedictionaries(&count, &copy);
    }
    CefRefPtr<CefProcessMessage> m = cef_process_message_create("OnAnything");
    CefRefPtr<CefListValue> args = m->GetArgumentList();
    args->SetSize(size_t(count) + 1);
    args->SetString(0, selector->name);
    ceflist_fromatoms(count, copy, args, 1);
    cef_sendprocessmessage(browser, PID_RENDERER, m);
    // Tests argc and not count, matching the condition under which the array was made, even if
    // resolving changed the count.
    if (argc > 0) webatoms_free(count, copy);
}

}  // namespace kiv

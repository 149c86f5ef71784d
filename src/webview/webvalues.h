// The one set of conversions between the web engine's values and the
// kernel's atoms, atom arrays and dictionaries, and the console text of an
// engine value. A dictionary crosses into a kernel message as the two
// symbols `dictionary` and its registered name (a dictionary pair).
#pragma once

#include <string>

#include "kiv/kiv.h"
#include "os/webengine/cef_values.h"

namespace kiv {

atom ceflist_getatom(CefRefPtr<CefListValue> list, size_t index);
atom cefdict_getatom(CefRefPtr<CefDictionaryValue> dict, const CefString &key);
// Elements from start on; the array is the caller's (free with webatoms_free).
void ceflist_toatoms(CefRefPtr<CefListValue> list, size_t start, long *count, atom **atoms);
void ceflist_toatoms(CefRefPtr<CefListValue> list, long *count, atom **atoms);
void ceflist_fromatoms(long count, const atom *atoms, CefRefPtr<CefListValue> list, size_t start);
void cefdict_todictionary(CefRefPtr<CefDictionaryValue> from, dictionary *to);
void cefdict_fromdictionary(dictionary *from, CefRefPtr<CefDictionaryValue> to);
std::string cefvalue_totext(CefRefPtr<CefValue> value);
std::string ceflist_totext(CefRefPtr<CefListValue> list);
std::string cefdict_totext(CefRefPtr<CefDictionaryValue> dict);

long webatoms_countcontainers(long count, const atom *atoms);
void webatoms_expandobjects(long *count, atom **atoms);
void webatoms_resolvedictionaries(long *count, atom **atoms);
void webatoms_free(long count, atom *atoms);

}  // namespace kiv

// The values a page's process sends to the program: the input is the byte
// form of a message's argument list as it crosses from the page (what a user
// message's "ay" carries). It is read as the program reads a message's list,
// converted into atoms straight from its bytes (the box's outlet path:
// containers expanded into registered dictionaries, then freed), and read
// again as engine values and written as console text. A readable list must
// give one atom per item and write back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kiv/kiv.h"
#include "os/webengine/cef_values.h"
#include "support/fuzzsupport.h"
#include "webview/webvalues.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kiv::fuzz::start();
    if (size > 512 * 1024) return 0;
    // As a message takes its arguments: a list read, else an empty one.
    CefRefPtr<CefValue> args = cefvalue_read(reinterpret_cast<const char *>(data), size);
    CefRefPtr<CefListValue> list = args->GetList();
    if (!list) list = CefListValue::Create();

    long count = 0;
    atom *atoms = nullptr;
    kiv::ceflist_toatoms(list, &count, &atoms);
    if (size_t(count) != list->GetSize())
        kiv::fuzz::fail("one atom per item", std::to_string(list->GetSize()), std::to_string(count));
    kiv::webatoms_expandobjects(&count, &atoms);
    kiv::webatoms_free(count, atoms);

    // The values themselves: text for the console, and their bytes again.
    kiv::ceflist_totext(list);
    CefRefPtr<CefValue> read = cefvalue_read(reinterpret_cast<const char *>(data), size);
    if (read->GetType() == VTYPE_LIST) {
        std::string written;
        cefvalue_write(*read, written);
        CefRefPtr<CefValue> again = cefvalue_read(written.data(), written.size());
        std::string rewritten;
        cefvalue_write(*again, rewritten);
        if (rewritten != written) kiv::fuzz::fail("the same bytes written twice", written, rewritten);
    }
    kiv::fuzz::drop_posts();
    return 0;
}

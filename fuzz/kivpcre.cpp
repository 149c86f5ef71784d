// The kivpcre class: the input up to its first zero byte is the pattern, the
// next part (up to another zero byte) the subject, the rest the substitution
// template. Every match is read within the subject, and a global search has
// a time budget, so no input reads outside its memory or stalls.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kiv/atomarray.h"
#include "kiv/kiv.h"
#include "kiv/string.h"
#include "support/fuzzsupport.h"

namespace {

std::string part(const std::string &all, size_t *pos) {
    if (*pos > all.size()) return "";
    size_t end = all.find('\0', *pos);
    if (end == std::string::npos) end = all.size();
    std::string out = all.substr(*pos, end - *pos);
    *pos = end + 1;
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kiv::fuzz::start();
    if (size > 8192) return 0;
    std::string all = kiv::fuzz::text_of(data, size);
    size_t pos = 0;
    std::string pattern = part(all, &pos);
    std::string subject = part(all, &pos);
    bool has_template = pos <= all.size();
    std::string templ = part(all, &pos);
    void *x = object_new(gensym("nobox"), gensym("kivpcre"), pattern.c_str(), has_template ? templ.c_str() : nullptr);
    if (x) {
        atomarray *results = nullptr;
        ::string *out = nullptr;
        object_method(x, gensym("execute"), subject.c_str(), &results, &out);
        if (results) object_free(results);
        if (out) object_free(out);
        object_free(x);
    }
    kiv::fuzz::drop_posts();
    return 0;
}

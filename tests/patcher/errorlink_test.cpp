// Message-bar links: only documentation messages reach the kiv object.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/kiv.h"
#include "patcher/errorlink.h"
#include "patcherfixture.h"
#include "support/support.h"

namespace kiv::test {
namespace {

// Only the object header is needed, since the handler never touches its object and records into
// g_got.
struct fakekiv {
    object_header header;
};
std::vector<std::string> g_got;
class_record *g_fake = nullptr;

// Joins the message name and its symbol arguments with spaces, so `openhelp` with `metro` is kept
// as "openhelp metro". Arguments of other types leave no trace.
void fake_any(fakekiv *, symbol *s, long argc, atom *argv) {
    std::string t = s->name;
    for (long i = 0; i < argc; i++)
        if (atom_gettype(&argv[i]) == atomtype_sym) t += std::string(" ") + atom_getsym(&argv[i])->name;
    g_got.push_back(t);
}

TEST(ErrorLinkTest, OnlyDocumentationMessagesRun) {
    patcherfixture_start();
    // The class stays registered for the whole process, so a repeated run reuses it.
    if (!g_fake) {
        g_fake = class_new("fakekivlink", nullptr, nullptr, long(sizeof(fakekiv)), nullptr, 0);
        // `quit` and `launchbrowser` have working methods too, so their absence from g_got means
        // the link was refused, not that the object could not answer.
        for (const char *m : {"openhelp", "opendoc", "quit", "launchbrowser"})
            class_addmethod(g_fake, as_method(&fake_any), m, atomtype_gimme, 0);
        class_register(gensym("nobox"), g_fake);
    }
    void *fake = object_alloc(g_fake);
    symbol *k = gensym("kiv");
    void *saved = k->thing;
    // Binds the fake as the receiver behind the symbol `kiv`. The old binding must return before
    // the fake is freed, or the symbol would point at a dead object.
    k->thing = fake;
    g_got.clear();
    clear_posts();
    const struct {
        const char *text;
        long sent;
    } cases[] = {
        {"kiv:openhelp metro", 1},
        {"kiv:quit", 0},
        {"kiv:launchbrowser http://example.invalid", 0},
        {"https://example.invalid", 0},
        {"kiv:", 0},
        {"kiv:1 2", 0},
    };
    for (const auto &c : cases) EXPECT_EQ(jpatcher_openerrorlink(nullptr, c.text), c.sent) << c.text;
    EXPECT_EQ(g_got, (std::vector<std::string>{"openhelp metro"}));
    bool refused = false;
    for (const auto &p : drain_posts()) refused |= p.text.find("link not allowed: quit") != std::string::npos;
    EXPECT_TRUE(refused);
    k->thing = saved;
    object_free(fake);
}

}  // namespace
}  // namespace kiv::test

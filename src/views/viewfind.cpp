// Find in a patcher view: the find bar of the root view's frame talks to the
// view with the find messages; the view searches its patcher (the patcher's
// `find`) on a queue element, so that any number of keystrokes makes one
// search, shows the counts in the bar's labels, and steps through, selects
// or tinges the matches, or opens a subpatcher that has some. A locked view
// hands the bar to its find master, when it has one, and never searches.
#include <string>

#include "app/preferences.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "kiv/qelem.h"
#include "patcher/boxqueries.h"
#include "patcher/patcherqueries.h"
#include "shell/popupmenu.h"
#include "views/canvas/patchercomponent.h"
#include "views/findcomponent.h"
#include "views/frame.h"
#include "views/tabs.h"
#include "views/viewinternal.h"
#include "os/utf8string.h"

namespace kiv::views {
namespace {

using V = t_patcherview;

symbol *S(const char *s) { return gensym(s); }
void *R(long v) { return reinterpret_cast<void *>(v); }
juce::String tr(const char *t) { return kiv::utf8_string(str_tr(t)); }

// Null when the view has no root or the root has no frame. The message handlers below test this
// first, so a view outside a window ignores the find messages.
FindComponent *bar_of(V *x) {
    V *root = root_view(x);
    return root && root->frame ? root->frame->findBar() : nullptr;
}

// The view keeps both result arrays as untyped pointers, though they hold atoms. Read them through
// these two casts so that indexing goes by atom size.
atom *matches_of(V *x) { return reinterpret_cast<atom *>(x->matches); }
atom *subs_of(V *x) { return reinterpret_cast<atom *>(x->subpatcherMatches); }

// Clears the pointers and the counts together, because the loops elsewhere trust the counts and
// would otherwise read freed memory.
void release_results(V *x) {
    if (x->matches) sysmem_freeptr(x->matches);
    if (x->subpatcherMatches) sysmem_freeptr(x->subpatcherMatches);
    x->matches = x->subpatcherMatches = nullptr;
    x->matchCount = x->subpatcherMatchCount = 0;
}

void open_bar(V *x) {
    V *root = root_view(x);
    if (!root || !root->frame) return;
    void *target = x;
    if (x->locked) {
        long shows = 0;
        // A locked view gets no bar unless its find master is still a valid object, has a showfind
        // method and sets shows to nonzero through the pointer.
        if (!x->findmaster || !object_is_valid(x->findmaster) || !zgetfn(x->findmaster, S("showfind"))) return;
        object_method(x->findmaster, S("showfind"), &shows);
        if (!shows) return;
        target = x->findmaster;
    }
    // The method is looked up before it is called, so a target without find_enableselectall simply
    // counts as false.
    const bool results = zgetfn(target, S("find_enableselectall")) && object_method(target, S("find_enableselectall"));
    root->frame->showFindBar(true, results);
    x->findActive = 1;
    // The locked state has its own flag, because m_find_active answers from one flag or the other
    // according to whether the view is locked at that moment.
    if (x->locked) x->findActiveLocked = 1;
    root->frame->findBar()->setOwner(target);
}

// The box of match i (the patcher answers box ids).
void *match_box(V *x, long i) {
    jpatcher *p = view_patcher(x);
    if (!p || i < 0 || i >= x->matchCount || !x->matches) return nullptr;
    const atom &a = matches_of(x)[i];
    // A symbol atom is a box id and is looked up now, so a box deleted since the search is not
    // reached through an old pointer. Other atoms are read as the object itself.
    return a.tag == atomtype_sym ? static_cast<void *>(jpatcher_getboxbyid(p, a.value.s)) : atom_getobj(&a);
}

// Matches whose box can't be found are left out. If none remain, the present selection is left as
// it was.
void select_matches(V *x, long from, long count) {
    std::vector<atom> sel;
    for (long i = from; i < from + count; i++)
        if (void *b = match_box(x, i)) {
            atom a;
            atom_setobj(&a, b);
            sel.push_back(a);
        }
    if (sel.empty()) return;
    object_attr_setvalueof(x, S("selectedboxes"), long(sel.size()), sel.data());
    object_method(x, S("scrollselectedobjectsintoview"), R(1));
}

// Moves by one match and wraps at both ends. With 5 matches, a step of 1 from match 4 gives 5,
// which becomes 0, and a step of -1 from match 0 gives -1, which becomes 4. The upper test also
// catches an index kept from an earlier, longer result: from 7 with 3 matches, 8 becomes 0.
void step(V *x, long by) {
    if (!bar_of(x)) return;
    if (x->matchCount <= 0) {
        // With -1 here, the next forward step that has matches lands on match 0.
        x->currentMatch = -1;
        return;
    }
    long m = x->currentMatch + by;
    if (m >= x->matchCount) m = 0;
    if (m < 0) m = x->matchCount - 1;
    x->currentMatch = m;
    select_matches(x, m, 1);
    if (x->canvas) x->canvas->grabKeyboardFocus();
}

void *m_findnextclicked(V *x) {
    step(x, 1);
    return nullptr;
}
void *m_findprevclicked(V *x) {
    step(x, -1);
    return nullptr;
}

void *m_findselectallclicked(V *x) {
    if (!bar_of(x) || x->matchCount <= 0) return nullptr;
    select_matches(x, 0, x->matchCount);
    if (x->canvas) {
        juce::Component *c = x->canvas->getContent();
        if (c && c->isShowing())
            c->grabKeyboardFocus();
        else
            x->canvas->grabKeyboardFocus();
    }
    return nullptr;
}

void *m_updatefind(V *x) {
    if (bar_of(x) && x->findQelem) qelem_set(x->findQelem);
    return nullptr;
}

// Queues a new search, then tinges the matches already held. Those come from the last finished
// search, since the queued one has yet to run.
void *m_findreturnkeypressed(V *x) {
    if (!bar_of(x)) return nullptr;
    if (x->findQelem) qelem_set(x->findQelem);
    for (long i = 0; i < x->matchCount && x->matches; i++)
        object_method(x, S("tinge"), R(1), &matches_of(x)[i], nullptr, R(0), R(1), R(0));
    return nullptr;
}

void *m_finddoneclicked(V *x) {
    V *root = root_view(x);
    if (!root || !root->frame) return nullptr;
    // Undoes what open_bar set. The results stay in place until the next search releases them.
    x->findActive = 0;
    if (x->locked) x->findActiveLocked = 0;
    root->frame->showFindBar(false, false);
    return nullptr;
}

void *m_executefind(V *x, const char *text) {
    // The bar is tested before open_bar, which returns nothing to say whether it showed the bar.
    // The lock test means a caller must unlock the view first, as m_findresults2clicked does.
    if (!bar_of(x) || x->locked) return nullptr;
    open_bar(x);
    bar_of(x)->setText(kiv::utf8_string(text ? text : ""));
    if (x->findQelem) qelem_set(x->findQelem);
    return nullptr;
}

// Returns a new copy that the caller must free with sysmem_freeptr. Without a bar or memory, *out
// is not written, so callers should set it to null beforehand.
void *m_getfindtext(V *x, char **out) {
    FindComponent *bar = bar_of(x);
    if (!bar || !out) return nullptr;
    const std::string t = bar->getText().toStdString();
    // One byte more for the closing zero: "abc" takes 4 bytes.
    auto *block = static_cast<char *>(sysmem_newptr(long(t.size() + 1)));
    if (!block) return nullptr;
    std::memcpy(block, t.c_str(), t.size() + 1);
    *out = block;
    return block;
}
void *m_setfindtext(V *x, const char *text) {
    if (FindComponent *bar = bar_of(x)) bar->setText(kiv::utf8_string(text ? text : ""));
    return nullptr;
}
void *m_getfindflags(V *x, long *out) {
    if (FindComponent *bar = bar_of(x); bar && out) *out = bar->getFindOptions();
    return nullptr;
}
void *m_setfindflags(V *x, long flags) {
    if (FindComponent *bar = bar_of(x)) bar->setFindOptions(flags);
    return nullptr;
}
void *m_setfindresult1text(V *x, const char *text) {
    if (FindComponent *bar = bar_of(x)) bar->setTopResultsText(kiv::utf8_string(text ? text : ""));
    return nullptr;
}
void *m_setfindresult2text(V *x, const char *text) {
    if (FindComponent *bar = bar_of(x)) bar->setSubpatcherResultsText(kiv::utf8_string(text ? text : ""));
    return nullptr;
}
void *m_setfindenablement(V *x, long on) {
    if (FindComponent *bar = bar_of(x)) bar->setButtonsEnabled(on != 0);
    return nullptr;
}
void *m_find_active(V *x) { return R(x->locked ? x->findActiveLocked : x->findActive); }

// The patcher of a subpatcher key (a symbol, or a string object's text).
jpatcher *sub_patcher(const atom &key) {
    // Stays null for other kinds of atom, and the caller then gets a null patcher.
    symbol *s = nullptr;
    if (key.tag == atomtype_sym)
        s = key.value.s;
    else if (key.tag == atomtype_obj && key.value.o && object_classname(key.value.o) == S("string"))
        s = gensym(static_cast<const char *>(object_method(key.value.o, S("getptr"))));
    return s ? as_patcher(jpatcher_findbyuniquename(s)) : nullptr;
}

// The results are pairs of atoms: the key of subpatcher i is at 2 * i and its number of matches at
// 2 * i + 1. A single subpatcher is opened at once, and several are offered in a menu.
void *m_findresults2clicked(V *x, long sx, long sy) {
    if (!bar_of(x) || x->subpatcherMatchCount <= 0 || !x->subpatcherMatches) return nullptr;
    long chosen = 1;
    if (x->subpatcherMatchCount > 1) {
        juce::PopupMenu menu;
        for (long i = 0; i < x->subpatcherMatchCount; i++) {
            jpatcher *sp = sub_patcher(subs_of(x)[2 * i]);
            // A subpatcher that can't be found gets no item, but the others keep their ids, since
            // these come from i and not from the item's place in the menu.
            if (!sp) continue;
            const long n = long(atom_getlong(&subs_of(x)[2 * i + 1]));
            symbol *title = jpatcher_get_title(sp);
            juce::String item = kiv::utf8_string(title ? title->name : "") +
                                juce::String::formatted(" (%ld match%s)", n, n == 1 ? "" : "es");
            // Ids start at 1 because a popup menu returns 0 when it is dismissed.
            menu.addItem(int(i + 1), item.replace("&", "&&"));
        }
        const auto at = juce::Rectangle<int>(int(sx), int(sy), 1, 1);
        chosen = kiv::shell::popup_show(menu, juce::PopupMenu::Options().withTargetScreenArea(at));
        if (chosen <= 0) return nullptr;
    }
    // Turns the id back into an index: choice 3 reads the key at 4.
    jpatcher *sp = sub_patcher(subs_of(x)[2 * (chosen - 1)]);
    if (!sp) return nullptr;
    // A subpatcher shown as a tab of this window: select its tab; else open its window.
    V *target = nullptr;
    // Only a root view with a frame can hold tabs, so otherwise the subpatcher is opened by its
    // own window.
    PatcherTabbedComponent *tabs = root_view(x) == x && x->frame ? x->frame->getTabbedComponent() : nullptr;
    if (auto *first = static_cast<V *>(jpatcher_get_firstview(sp)); tabs && first && tabs->indexOfView(first) >= 0) {
        tabs->setCurrentTabIndex(tabs->indexOfView(first));
        target = first;
    } else {
        object_method(sp, S("vis"));
        // Asked again after vis, because the patcher may have had no view before it.
        target = static_cast<V *>(jpatcher_get_firstview(sp));
    }
    if (!target || !object_is_valid(target)) return nullptr;
    char *text = nullptr;
    m_getfindtext(x, &text);
    if (!text) return nullptr;
    // Must come before executefind, which does nothing in a locked view.
    patcherview_set_locked(target, 0);
    object_method(target, S("executefind"), text);
    // The text can go now, because m_executefind copies it into the bar and its queued search
    // reads it from there.
    sysmem_freeptr(text);
    return nullptr;
}

void *m_findresults1clicked(V *, long, long) { return nullptr; }

}  // namespace

// The search itself (the task of the view's find queue element).
void find_task(V *x) {
    // The text and options are read when the task runs, not when it was queued, so the search uses
    // the latest input.
    FindComponent *bar = bar_of(x);
    // The lock is tested here because m_updatefind queues the task for locked views too. This
    // return and the next keep the earlier results.
    if (!bar || x->locked) return;
    jpatcher *p = view_patcher(x);
    if (!p) return;
    const std::string text = bar->getText().toStdString();
    const long flags = bar->getFindOptions();
    release_results(x);
    // Starting from zero and null means that a find which writes nothing back counts as no
    // matches.
    long count = 0, subcount = 0;
    atom *ids = nullptr, *pairs = nullptr;
    object_method(p, S("find"), text.c_str(), R(flags), &count, &ids, &subcount, &pairs);
    x->matchCount = count;
    // The view now owns both arrays, and release_results frees them at the next search.
    x->matches = reinterpret_cast<void **>(ids);
    x->subpatcherMatchCount = subcount;
    x->subpatcherMatches = reinterpret_cast<void **>(pairs);
    // Matches that lie only in subpatchers leave the buttons disabled, since stepping and
    // selecting work on this view's own boxes.
    bar->setButtonsEnabled(count != 0);
    bar->setTopResultsText(juce::String::formatted("%ld ", count) + tr(count == 1 ? "match" : "matches"));
    juce::String second;
    // With one subpatcher the label gives the matches inside it, with more it gives the number of
    // subpatchers. One pair holding 4 reads "(4 in a subpatcher)", three pairs read "(3
    // subpatchers have matches)", and none clears the label.
    if (subcount == 1)
        second = juce::String::formatted(tr("(%lld in a subpatcher)"), (long long)atom_getlong(&pairs[1]));
    else if (subcount > 1)
        second = juce::String::formatted(tr("(%ld subpatchers have matches)"), subcount);
    bar->setSubpatcherResultsText(second);
}

// Binds the handlers to the message names that the bar and other views send. The atomtype_cant
// type means arguments are passed as plain C values without checking, so each sender must match
// the handler's signature exactly.
void view_find_install(class_record *c) {
    auto add = [c](method m, const char *name) { class_addmethod(c, m, name, atomtype_cant, 0); };
    add(as_method(&m_updatefind), "updatefind");
    add(as_method(&m_updatefind), "findtextchanged");
    add(as_method(&m_executefind), "executefind");
    add(as_method(&m_findnextclicked), "findnextclicked");
    add(as_method(&m_findprevclicked), "findprevclicked");
    add(as_method(&m_findselectallclicked), "findselectallclicked");
    add(as_method(&m_findreturnkeypressed), "findreturnkeypressed");
    add(as_method(&m_findresults1clicked), "findresults1clicked");
    add(as_method(&m_findresults2clicked), "findresults2clicked");
    add(as_method(&m_finddoneclicked), "finddoneclicked");
    add(as_method(&m_getfindtext), "getfindtext");
    add(as_method(&m_setfindtext), "setfindtext");
    add(as_method(&m_getfindflags), "getfindflags");
    add(as_method(&m_setfindflags), "setfindflags");
    add(as_method(&m_setfindresult1text), "setfindresult1text");
    add(as_method(&m_setfindresult2text), "setfindresult2text");
    add(as_method(&m_setfindenablement), "setfindenablement");
    add(as_method(&m_find_active), "find_active");
}

}  // namespace kiv::views

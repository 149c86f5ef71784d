// The plug-in host object: see pluginwrapper.h.
//
// Examining a plug-in file runs the plug-in's own code (its factory), so it
// happens in a forked child that writes the descriptions it found to a pipe;
// a child that crashes or outlives the time limit (then killed) found
// nothing. Only the instance of a chosen description is made in this process,
// and only from the formats' own folders or a scan-list description.
#include "media/pluginwrapper.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "app/preferences.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/hashtab.h"
#include "kiv/jwind.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/registration.h"
#include "kiv/symbol.h"
#include "kiv/sysfile.h"
#include "kiv/sysmem.h"
#include "media/pluginformats.h"
#include "media/pluginscan.h"
#include "os/os.h"
#include "os/utf8string.h"

namespace kiv::media {

// The owner and this file share these structs by pointer: "timeupdate" hands back a transport, and
// the perform methods take the queues. Pinning the offsets stops the build when a field is
// inserted or resized, where otherwise both sides would quietly read different bytes.
static_assert(offsetof(pluginwrapper_transport, ppq) == 24);
static_assert(offsetof(pluginwrapper_transport, numerator) == 32);
static_assert(offsetof(pluginwrapper_transport, barppq) == 56);
static_assert(offsetof(pluginwrapper_transport, flags) == 76);
static_assert(offsetof(pluginwrapper_transport, bpm) == 96);
static_assert(offsetof(pluginwrapper_midiqueue, items) == 24);

namespace {

// Milliseconds for one whole examination, counted from the fork until the child closes its pipe.
// It is atomic and is read once per examination.
std::atomic<int> g_examine_timeout{10000};
// Goes up once per examination that got its pipe, even if the fork then fails. A plug-in answered
// by the cache leaves it unchanged.
std::atomic<int> g_examinations{0};
class_record *g_class = nullptr;

// Symbols are interned, so equal names give the same pointer. That is why format names can be
// compared with == further down.
symbol *S(const char *s) { return gensym(s); }
symbol *sym(const juce::String &s) { return gensym(s.toRawUTF8()); }

struct t_jpluginwrapper;

// The instance's link back to the owner: as listener it passes on parameter and processor changes,
// as play head it asks the owner for the transport. One is made per wrapper and must outlive its
// registration with the instance. A null owner is allowed, and nothing is reported then.
class WrapperInterface : public juce::AudioProcessorListener, public juce::AudioPlayHead {
public:
    explicit WrapperInterface(void *owner) : owner_(owner) {}
    void audioProcessorParameterChanged(juce::AudioProcessor *, int index, float value) override;
    void audioProcessorChanged(juce::AudioProcessor *, const ChangeDetails &) override;
    juce::Optional<PositionInfo> getPosition() const override;

    // JUCE's LV2 host takes a value the plug-in itself set during a block
    // without telling its listeners; for such a format, after each block the
    // values are compared with the last ones the owner heard, and the owner
    // hears the changed ones. (Main thread, never during a block. Formats
    // that tell their listeners are not compared: a JUCE-made VST3 plug-in
    // brings some two thousand hidden controller parameters.)
    void watch(juce::AudioPluginInstance &p, bool needed) {
        // With watched_ at 0, compare() loops over nothing and the change callback stores nothing,
        // so an old heard_ array does no harm.
        if (!needed) {
            watched_ = 0;
            return;
        }
        const auto &params = p.getParameters();
        // The present values become the baseline, so the first block reports only what changed
        // after this call. watched_ is set last, once each slot up to it has been filled.
        heard_.reset(new std::atomic<float>[size_t(params.size())]);
        for (int i = 0; i < params.size(); ++i) heard_[size_t(i)].store(params[i]->getValue());
        watched_ = params.size();
    }
    // The audio thread, after a block.
    void compare(juce::AudioPluginInstance &p) {
        const auto &params = p.getParameters();
        // The parameter list may have grown or shrunk since watch(). The smaller count keeps the
        // index inside both the list and heard_: with 10 watched and 8 left, only 0 to 7 are
        // compared.
        const int n = std::min(watched_, params.size());
        for (int i = 0; i < n; ++i) {
            const float v = params[i]->getValue();
            // The callback stores the new value in heard_ before it tells the owner, so a change
            // is reported once and not again after the next block. The owner's "parameterchanged"
            // therefore runs on the audio thread here.
            if (v != heard_[size_t(i)].load(std::memory_order_relaxed)) audioProcessorParameterChanged(&p, i, v);
        }
    }

private:
    void *owner_;
    std::unique_ptr<std::atomic<float>[]> heard_;
    int watched_ = 0;
};

// The host object's record. It owns the instance, listener, idtab and textbuffer, and wrapper_free
// releases them. The editor window is held here too, but can also delete itself when the user
// closes it. instance and busy are the two fields with which a running block and wrapper_free
// settle who may use the plug-in.
struct t_jpluginwrapper {
    object_header header;
    symbol *formatname;
    void *owner;
    juce::AudioPluginFormat *format;
    // Set once construction is complete and taken out again at the start of wrapper_free. Methods
    // go through inst() and have to cope with null.
    std::atomic<juce::AudioPluginInstance *> instance;
    WrapperInterface *listener;
    symbol *title;
    void *window;
    // The editor inside window, which owns it. Kept only so that it can be handed out, and cleared
    // together with window.
    juce::Component *component;
    char dirty;
    char acceptsmidi;
    char producesmidi;
    char listwindow;
    char haseditor;
    char issynth;
    int32_t parametercount;
    int32_t programcount;
    int64_t uniqueid;
    int32_t initialdelay;
    // Maps plug-in name to unique id, made only when the examined file held more than one plug-in.
    // Null otherwise, also when the description came from the cache.
    hashtab *idtab;
    void *presetkinds;
    // Nonzero while a block is inside the plug-in. wrapper_free waits for it to drop to 0 before
    // it deletes anything.
    std::atomic<char> busy;
    char savesuserpresets;
    // Set between m_prepare and m_unprepare. Blocks are skipped while it is 0, and it keeps
    // releaseResources from being called on a plug-in that was not prepared.
    char prepared;
    std::string *textbuffer;  // the last parameter value text (see getparametertext)
};

void WrapperInterface::audioProcessorParameterChanged(juce::AudioProcessor *, int index, float value) {
    // Recording the value here as well keeps compare() from reporting a change that the plug-in
    // has already announced. When nothing is watched the range test fails and nothing is stored.
    if (index >= 0 && index < watched_) heard_[size_t(index)].store(value, std::memory_order_relaxed);
    if (!owner_) return;
    method m = object_method_direct_getmethod(owner_, S("parameterchanged"));
    // The method may belong to another object than the owner, in which case that object has to be
    // its first argument; when none is given, the owner is used. The method is called through its
    // exact type because it takes a float. An owner without the method is passed over.
    void *o = object_method_direct_getobject(owner_, S("parameterchanged"));
    if (m) method_as<void (*)(void *, int32_t, float)>(m)(o ? o : owner_, int32_t(index), value);
}

void WrapperInterface::audioProcessorChanged(juce::AudioProcessor *, const ChangeDetails &) {
    if (owner_) object_method(owner_, S("processorchanged"));
}

juce::Optional<juce::AudioPlayHead::PositionInfo> WrapperInterface::getPosition() const {
    if (!owner_) return {};
    pluginwrapper_transport *t = nullptr;
    object_method(owner_, S("timeupdate"), &t);
    // An owner that leaves the pointer null has no transport to offer, and the plug-in is then
    // told that no position is known.
    if (!t) return {};
    PositionInfo info;
    // Tempo, time signature and beat position are each filled in only when their flag bit is set,
    // so the plug-in can tell an unknown value from a zero.
    if (t->flags & 0x08) info.setBpm(t->bpm);
    if (t->flags & 0x04) info.setTimeSignature(TimeSignature{t->numerator, t->denominator});
    info.setTimeInSeconds(0.0);
    info.setTimeInSamples(0);  // formats require it with the time in seconds
    info.setEditOriginTime(0.0);
    if (t->flags & 0x02) {
        info.setPpqPosition(t->ppq);
        // barppq is the distance already covered in the bar, so subtracting it gives the bar's
        // start: at ppq 9.5 with barppq 1.5 the bar began at 8.0.
        info.setPpqPositionOfLastBarStart(t->ppq - t->barppq);
    }
    info.setIsPlaying((t->flags & 0x10) != 0);
    info.setIsRecording(false);
    return info;
}

// The acquire load pairs with the release store at the end of wrapper_new, so whoever sees the
// pointer also sees the finished set-up behind it.
juce::AudioPluginInstance *inst(t_jpluginwrapper *x) { return x->instance.load(std::memory_order_acquire); }

// ---- examining plug-in files in a child process ----

bool write_all(int fd, const char *p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

// The descriptions a child process finds in `location`; none when it crashed,
// failed or ran past the time limit.
void examine(juce::AudioPluginFormat &format, const juce::String &location,
             juce::OwnedArray<juce::PluginDescription> &out) {
    int fds[2];
    if (pipe(fds) != 0) return;
    ++g_examinations;
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return;
    }
    if (pid == 0) {
        // The child keeps only the write end. Everything from here to _exit happens in the child,
        // including the plug-in's own code, so a crash there costs the host nothing but this
        // examination.
        close(fds[0]);
        juce::OwnedArray<juce::PluginDescription> found;
        pluginformats_find_types(format, location, found);
        juce::XmlElement root("DESCRIPTIONS");
        for (auto *d : found) root.addChildElement(d->createXml().release());
        const std::string text = root.toString().toStdString();
        // _exit leaves without running the exit handlers and stream flushes the child inherited
        // from the host. Code 1 tells the parent that the XML did not go through whole.
        _exit(write_all(fds[1], text.data(), text.size()) ? 0 : 1);
    }
    // The parent must give up its copy of the write end, or read() would not report the end of the
    // data after the child exits, and each examination would run to its time limit.
    close(fds[1]);
    std::string text;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_examine_timeout.load());
    bool timedout = false;
    for (;;) {
        // The limit covers the whole examination, so each round waits only for what is left. With
        // 10000 ms allowed and output arriving at 3000 ms, the next poll waits at most 7000 ms. A
        // child that keeps sending small pieces cannot stretch it.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedout = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        const int r = poll(&p, 1, int(left.count()));
        if (r < 0 && errno == EINTR) continue;
        // Nothing to read: the top of the loop works out the time left again and decides whether
        // to stop.
        if (r <= 0) continue;
        char buf[4096];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, size_t(n));
    }
    close(fds[0]);
    // The kill has to come before waitpid, which would otherwise wait for a child that may not end
    // by itself. waitpid then collects it, so no zombie process is left.
    if (timedout) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Output counts only when the child left normally with code 0. After a crash, a kill or a
    // failed write the text may be cut short, so it is dropped unparsed.
    if (timedout || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        cpost("plug-in examination of %s %s\n", location.toRawUTF8(),
              timedout ? "ran past its time limit and was stopped" : "failed");
        return;
    }
    auto xml = juce::parseXML(kiv::utf8_string(text.data(), int(text.size())));
    if (!xml) return;
    for (auto *e : xml->getChildIterator()) {
        auto d = std::make_unique<juce::PluginDescription>();
        // Elements that do not read back as a description are skipped. Ownership of the others
        // passes to out.
        if (d->loadFromXml(*e)) out.add(d.release());
    }
}

// Whether `location` lies inside one of the format's own plug-in folders.
bool in_plugin_folders(juce::AudioPluginFormat &format, const juce::String &location) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Resolving links and ".." first makes the comparison work on real places: a link inside a
    // plug-in folder that points elsewhere counts as elsewhere. The weak form also accepts a path
    // whose last parts do not exist.
    const fs::path p = fs::weakly_canonical(fs::path(location.toStdString()), ec);
    if (ec) return false;
    const juce::FileSearchPath roots = format.getDefaultLocationsToSearch();
    for (int i = 0; i < roots.getNumPaths(); ++i) {
        const fs::path root = fs::weakly_canonical(fs::path(roots[i].getFullPathName().toStdString()), ec);
        if (ec || root.empty()) continue;
        // Folders are compared name by name and not as text, so /usr/lib/vst3 does not match
        // /usr/lib/vst3-old/a.vst3.
        auto r = root.begin();
        auto q = p.begin();
        for (; r != root.end() && q != p.end(); ++r, ++q)
            if (*r != *q) break;
        // Inside means that the root was used up and the path still has parts left. The root
        // folder itself is therefore not inside.
        if (r == root.end() && q != p.end()) return true;
    }
    return false;
}

// The plug-in's location: the text when it names an existing item, else the
// plug-in name in the folder of the path id.
juce::String find_location(const char *text, const char *name, short pathid) {
    // Only an absolute path to something that exists is taken as it stands. Other text falls
    // through to the name and path id, and an empty result means not found.
    if (text && text[0] && juce::File::isAbsolutePath(text) && juce::File(text).exists()) return text;
    char folder[PATH_SYSPATH_MAX] = {};
    if (!name || !name[0] || path_toabsolutesystempath(pathid, name, folder) != 0 || !folder[0]) return {};
    if (!juce::File::isAbsolutePath(folder) || !juce::File(folder).exists()) return {};
    return folder;
}

void post_error(void *owner, const char *fmt, const char *a, const char *b = nullptr, const char *c = nullptr) {
    // Translations apply to the pattern only; the names are put in literally.
    const char *pattern = symbol_tr(S(fmt))->name;
    juce::String text = kiv::utf8_string(pattern);
    for (const char *arg : {a, b, c}) {
        // Arguments fill the "%s" marks from left to right, and the first null one ends the list.
        if (!arg) break;
        const int at = text.indexOf("%s");
        if (at < 0) break;
        text = text.replaceSection(at, 2, kiv::utf8_string(arg));
    }
    if (owner)
        object_error(owner, "%s", text.toRawUTF8());
    else
        error("%s", text.toRawUTF8());
}

// ---- construction and free ----

void *wrapper_new(symbol *formatname, const char *name, intptr_t pathid, void *owner, const char *text,
                  intptr_t uniqueid) {
    void *kinds = nullptr;
    juce::AudioPluginFormat *format = pluginformat_lookup(formatname, &kinds);
    if (!format) {
        post_error(owner, "%s: not a valid plug-in format", formatname ? formatname->name : "");
        return nullptr;
    }
    if (!name) name = "";
    if (!text) text = "";
    // JUCE's unique ids are 32-bit ints, so the argument is cut to its low 32 bits before it is
    // compared. Zero means that the caller does not ask for a particular plug-in.
    const auto uid = int32_t(uniqueid);

    juce::OwnedArray<juce::PluginDescription> found;
    bool cached = false;
    if (text[0]) {
        // A remembered description spares the fork. It is still held to the folder test further
        // down, since it names a file too.
        if (auto d = plugincache_lookup(*format, kiv::utf8_string(text), kiv::utf8_string(name), uid)) {
            found.add(d.release());
            cached = true;
        }
    }
    if (!cached) {
        // LV2 plug-ins are named by URI; the format knows only the plug-ins
        // of its own folders, so a URI never reaches a library elsewhere.
        const bool byuri = formatname == S("LV2") && text[0] && !juce::File::isAbsolutePath(text) &&
                           format->fileMightContainThisPluginType(kiv::utf8_string(text));
        const juce::String location = byuri ? kiv::utf8_string(text) : find_location(text, name, short(pathid));
        // A location outside the format's own folders never loads: text in
        // a patcher must not be able to run a library from anywhere.
        if (location.isEmpty() || (!byuri && !in_plugin_folders(*format, location))) {
            post_error(owner, "%s: plugin file not found", name);
            return nullptr;
        }
        examine(*format, location, found);
    }
    if (found.isEmpty()) {
        post_error(owner, "%s: no format %s exists", name, formatname->name);
        return nullptr;
    }
    // The first description is the default and also stands when no id matches. With ids 11, 22 and
    // 33 in the file, asking for 22 takes the second; asking for 0 or 99 takes the first.
    juce::PluginDescription *chosen = found[0];
    if (uid != 0)
        for (auto *d : found)
            if (d->uniqueId == uid) {
                chosen = d;
                break;
            }
    // Only the chosen description is remembered, so asking for another plug-in of the same file
    // may mean examining it again.
    if (!cached) plugincache_add(*format, *chosen);

    // The description names the file; only a file inside the format's
    // folders (or the format's own identifier) is loaded.
    const juce::String file = chosen->fileOrIdentifier;
    if (juce::File::isAbsolutePath(file) && !in_plugin_folders(*format, file)) {
        post_error(owner, "%s: plugin file not found", name);
        return nullptr;
    }
    cpost("plug-in: loading %s (%s)\n", file.toRawUTF8(), formatname->name);
    juce::String why;
    // Rate and block size are provisional, as the caller's are not known yet. m_prepare gives the
    // real ones before any block runs.
    std::unique_ptr<juce::AudioPluginInstance> instance =
        pluginformats_manager()->createPluginInstance(*chosen, 44100.0, 256, why);
    if (!instance) {
        post_error(owner, "%s (format %s): failed to instantiate, error: %s", name, formatname->name,
                   why.toRawUTF8());
        return nullptr;
    }

    auto *x = static_cast<t_jpluginwrapper *>(object_alloc(g_class));
    if (!x) return nullptr;
    x->formatname = formatname;
    x->owner = owner;
    x->format = format;
    x->presetkinds = kinds;
    x->title = text[0] ? gensym(text) : gensym(name);
    x->listwindow = 1;
    x->textbuffer = new std::string;
    // With several plug-ins in one file the caller can look up their ids by name. The table's
    // values are the ids themselves cast to pointers, not objects, and must not be followed.
    if (found.size() > 1) {
        x->idtab = hashtab_new(0);
        for (auto *d : found) hashtab_storeflags(x->idtab, sym(d->name), reinterpret_cast<void *>(intptr_t(d->uniqueId)), 2);
    }
    x->listener = new WrapperInterface(owner);
    // One object serves as listener and play head. It must be taken off the instance in both roles
    // before it is deleted, as wrapper_free does.
    instance->addListener(x->listener);
    instance->setPlayHead(x->listener);
    x->producesmidi = instance->producesMidi();
    x->acceptsmidi = instance->acceptsMidi();
    x->parametercount = instance->getParameters().size();
    x->programcount = instance->getNumPrograms();
    x->haseditor = instance->hasEditor();
    x->issynth = chosen->isInstrument;
    x->initialdelay = instance->getLatencySamples();
    instance->enableAllBuses();
    x->savesuserpresets = 0;  // VST and VST3 instances never handle preset files themselves
    // Ownership moves from the local pointer to the object only here, after the last step that
    // uses the instance. The release store makes the fields set above visible to a thread that
    // finds the pointer through inst().
    x->instance.store(instance.release(), std::memory_order_release);
    object_register(S("nobox"), symbol_unique(), x);
    return x;
}

void close_editor(t_jpluginwrapper *x);

void wrapper_free(t_jpluginwrapper *x) {
    // Taking the pointer out comes first: a block that sets busy after this finds null and leaves,
    // so only a block already under way has to be waited for.
    juce::AudioPluginInstance *instance = x->instance.exchange(nullptr, std::memory_order_seq_cst);
    // Wait for a block inside the plug-in to end; a stalled audio thread is
    // reported rather than waited on in silence.
    const auto start = std::chrono::steady_clock::now();
    bool reported = false;
    while (x->busy.load(std::memory_order_seq_cst)) {
        std::this_thread::yield();
        if (!reported && std::chrono::steady_clock::now() - start > std::chrono::seconds(2)) {
            cpost("plug-in %s: still waiting for its audio block to end\n", x->title ? x->title->name : "");
            reported = true;
        }
    }
    // The editor refers to the instance, so the window that owns it must be gone before the
    // instance is deleted.
    close_editor(x);
    x->prepared = 0;
    if (instance) {
        // The instance must forget the listener while both still exist, since it may call either
        // role until it is deleted.
        instance->removeListener(x->listener);
        instance->setPlayHead(nullptr);
    }
    delete instance;
    delete x->listener;
    x->listener = nullptr;
    if (x->idtab) object_free(x->idtab);
    x->idtab = nullptr;
    delete x->textbuffer;
    x->textbuffer = nullptr;
}

// ---- block processing ----

void m_prepare(t_jpluginwrapper *x, intptr_t rate, int32_t blocksize, int32_t usedouble) {
    juce::AudioPluginInstance *p = inst(x);
    if (!p) return;
    if (x->prepared) p->releaseResources();
    x->prepared = 0;
    // JUCE expects the precision to be settled before prepareToPlay, where plug-ins size their
    // buffers.
    p->setProcessingPrecision(usedouble ? juce::AudioProcessor::doublePrecision
                                        : juce::AudioProcessor::singlePrecision);
    // The rate arrives as a whole number of which the low 32 bits are used, read as unsigned.
    const double sr = double(uint32_t(rate));
    p->setRateAndBufferSizeDetails(sr, blocksize);
    p->prepareToPlay(sr, blocksize);
    x->parametercount = p->getParameters().size();
    // The baseline is taken after preparing, so values the plug-in changed while preparing are not
    // reported as news. Only LV2 needs the comparison.
    x->listener->watch(*p, x->formatname == S("LV2"));
    x->prepared = 1;
}

// Changes rate and block size but keeps the precision chosen earlier, by handing the current one
// back to m_prepare.
void m_setsamplerateandvectorsize(t_jpluginwrapper *x, intptr_t rate, int32_t blocksize) {
    juce::AudioPluginInstance *p = inst(x);
    if (!p) return;
    m_prepare(x, rate, blocksize, p->getProcessingPrecision() == juce::AudioProcessor::doublePrecision);
}

void m_unprepare(t_jpluginwrapper *x) {
    juce::AudioPluginInstance *p = inst(x);
    if (p && x->prepared) p->releaseResources();
    x->prepared = 0;
}

// Moves the input queue's items into the MIDI buffer at sample 0.
void drain(pluginwrapper_midiqueue *q, juce::MidiBuffer &midi) {
    // The counters are plain 32-bit fields of the shared struct, used as atomics here. Each moves
    // by two per item, one step when a slot is claimed and one when it is finished, so an odd
    // value means a copy is in progress.
    auto *readc = reinterpret_cast<std::atomic<int32_t> *>(&q->read);
    auto *writec = reinterpret_cast<std::atomic<int32_t> *>(&q->write);
    for (;;) {
        const uint32_t r = uint32_t(readc->load(std::memory_order_relaxed));
        const uint32_t w = uint32_t(writec->load(std::memory_order_acquire));
        if (r == w || w - r == 1u) break;  // empty, or an item still being written
        readc->fetch_add(1, std::memory_order_relaxed);
        // Two counter steps make one slot, and the mask wraps it, which needs a power of two as
        // capacity. With capacity 4, r = 6 gives slot 3 and r = 8 gives slot 0 again.
        const uint32_t slot = ((r + 1u) / 2u) & uint32_t(q->capacity - 1);
        unsigned char item[4];
        std::memcpy(item, q->items + slot * 4u, 4);
        // The second step gives the slot back. Release order keeps the copy above ahead of it, so
        // the writer cannot overwrite bytes still being read.
        readc->fetch_add(1, std::memory_order_release);
        // A MIDI message starts with a status byte of 0x80 or more. Anything else is dropped,
        // though its slot has already been freed.
        if (item[0] < 0x80) continue;
        // Program change (0xC0 to 0xCF) and channel pressure (0xD0 to 0xDF) carry one data byte,
        // the other channel messages two.
        const int len = (item[0] >= 0xC0 && item[0] <= 0xDF) ? 2 : 3;
        midi.addEvent(item, len, 0);
    }
}

// The writing half of drain(), with the same two-step counters and slot rule. It puts the block's
// MIDI into the output queue in order; a message that finds the queue full is dropped, because the
// audio thread must not wait.
void fill(pluginwrapper_midiqueue *q, const juce::MidiBuffer &midi) {
    auto *readc = reinterpret_cast<std::atomic<int32_t> *>(&q->read);
    auto *writec = reinterpret_cast<std::atomic<int32_t> *>(&q->write);
    for (const auto m : midi) {
        unsigned char item[4] = {0, 0, 0, 0};
        std::memcpy(item, m.data, size_t(std::min(m.numBytes, 3)));
        const uint32_t w = uint32_t(writec->load(std::memory_order_relaxed));
        const uint32_t r = uint32_t(readc->load(std::memory_order_acquire));
        const uint32_t distance = w - r;  // unsigned: right across counter wrap-around
        // One below full is refused too, as the reader may still be copying the slot that would be
        // written. With capacity 4 and full at 8, w = 8 and r = 1 give a distance of 7, and the
        // slot for w is 0, the one being read.
        if (distance == uint32_t(q->full) || distance == uint32_t(q->full) - 1u) continue;
        writec->fetch_add(1, std::memory_order_relaxed);
        const uint32_t slot = ((w + 1u) / 2u) & uint32_t(q->capacity - 1);
        std::memcpy(q->items + slot * 4u, item, 4);
        // The release step publishes the item: a reader that sees this count also sees the bytes
        // copied above.
        writec->fetch_add(1, std::memory_order_release);
    }
}

// One block in either sample type. The buffer refers to the caller's channels, so the plug-in's
// output replaces its input in place. A block that cannot run returns and leaves the channels as
// they were.
template <class T>
void perform_block(t_jpluginwrapper *x, T **channels, int32_t nchannels, int32_t nsamples,
                   pluginwrapper_midiqueue *in, pluginwrapper_midiqueue *out) {
    if (!inst(x) || !x->prepared || nchannels < 0 || nsamples < 0) return;
    if constexpr (std::is_same_v<T, double>) {
        if (!inst(x)->supportsDoublePrecisionProcessing()) return;
    }
    // This store and the load after it mirror wrapper_free, which empties instance and then reads
    // busy. With sequentially consistent order at least one side sees the other: either this block
    // finds null, or wrapper_free finds busy set and waits.
    x->busy.store(1, std::memory_order_seq_cst);
    juce::AudioPluginInstance *p = x->instance.load(std::memory_order_seq_cst);
    if (!p) {
        x->busy.store(0, std::memory_order_seq_cst);
        return;
    }
    T *stack[31];
    T **table = stack;
    std::unique_ptr<T *[]> heap;
    // The stack table holds up to 31 pointers, which keeps usual blocks free of heap allocation.
    // Only 32 or more channels take one.
    if (nchannels >= 32) {
        heap.reset(new T *[size_t(nchannels) + 1]);
        table = heap.get();
    }
    for (int32_t i = 0; i < nchannels; ++i) table[i] = channels[i];
    juce::AudioBuffer<T> buffer(table, nchannels, nsamples);
    juce::MidiBuffer midi;
    if (in && in->capacity > 0 && in->items) drain(in, midi);
    p->processBlock(buffer, midi);
    // This runs while busy is still set, because it reads the instance's parameters and uses the
    // listener, and wrapper_free deletes both.
    x->listener->compare(*p);
    // processBlock uses one MIDI buffer in both directions: it brings the drained input in, and
    // what it holds afterwards is sent out.
    if (out && out->capacity > 0 && out->items && !midi.isEmpty()) fill(out, midi);
    x->busy.store(0, std::memory_order_seq_cst);
}

void m_perform(t_jpluginwrapper *x, float **ch, int32_t n, int32_t s, pluginwrapper_midiqueue *in,
               pluginwrapper_midiqueue *out) {
    perform_block(x, ch, n, s, in, out);
}
void m_perform64(t_jpluginwrapper *x, double **ch, int32_t n, int32_t s, pluginwrapper_midiqueue *in,
                 pluginwrapper_midiqueue *out) {
    perform_block(x, ch, n, s, in, out);
}

intptr_t m_canperform64(t_jpluginwrapper *x) {
    auto *p = inst(x);
    return p && p->supportsDoublePrecisionProcessing() ? 1 : 0;
}
intptr_t m_usingperform64(t_jpluginwrapper *x) {
    auto *p = inst(x);
    return p && p->getProcessingPrecision() == juce::AudioProcessor::doublePrecision ? 1 : 0;
}
void m_setlatency(t_jpluginwrapper *x, int32_t samples) {
    auto *p = inst(x);
    if (p && p->getLatencySamples() != samples) p->setLatencySamples(samples);
}
void m_setpower(t_jpluginwrapper *) {}

// ---- editor window and editor view ----

// The editor's own top-level window; it belongs to the host object and tells
// it when the user closes it.
class PluginWindow : public juce::DocumentWindow {
public:
    PluginWindow(t_jpluginwrapper *host, const juce::String &title, bool plain, juce::Component *editor)
        : juce::DocumentWindow(title, juce::Colour(0xFFADD8E6u),
                               juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, true),
          host_(host),
          plain_(plain) {
        setUsingNativeTitleBar(true);
        setSize(400, 300);
        // The window takes ownership of the editor and fits itself to the editor's size, so the
        // 400 by 300 above only serves until then.
        setContentOwned(editor, true);
        setTopLeftPosition(100, 100);
        setVisible(true);
        setBroughtToFrontOnMouseClick(true);
    }
    void activeWindowStatusChanged() override {
        // Only gaining focus matters. closing is set by close_editor before it hides the window,
        // so that a focus change during the teardown does not name the host as the active window
        // again.
        if (!isActiveWindow() || closing) return;
        void *k = kivobject_get();
        if (!k) return;
        atom a;
        atom_setobj(&a, host_);
        object_attr_setvalueof(k, gensym("activewindow"), 1, &a);
        object_attr_setvalueof(k, gensym("activenonfloatingwindow"), 1, &a);
    }
    // The original platform's extra style bit (unless plain) has no
    // counterpart here: the document window's flags stand.
    int getDesktopWindowStyleFlags() const override {
        return juce::DocumentWindow::getDesktopWindowStyleFlags();
    }
    void closeButtonPressed() override {
        // The host is told first, so that it drops its pointers to this window while they still
        // work. Since close_editor then finds no window, it is not deleted twice. Nothing may
        // touch a member after the delete.
        object_method(host_, gensym("notifyclose"));
        delete this;
    }

    // Whether the owner asked for a plain window (kept for the style flags).
    bool plain() const { return plain_ != 0; }
    char closing = 0;

private:
    t_jpluginwrapper *host_;
    char plain_;
};

// Closes the window from the program's side; without a window it does nothing, so it may be called
// repeatedly. The host's pointers are cleared before the delete, which also deletes the editor, so
// code run by the destruction finds no half-dead window.
void close_editor(t_jpluginwrapper *x) {
    auto *w = static_cast<PluginWindow *>(x->window);
    if (!w) return;
    jwind_forgetactive(x);
    w->closing = 1;
    w->setVisible(false);
    x->component = nullptr;
    x->window = nullptr;
    delete w;
}

void raise_and_move(PluginWindow *w, int32_t left, int32_t top) {
    w->toFront(true);
    // Zero for both means that no position was asked for, so the window stays where it is. (0, 50)
    // moves it, but (0, 0) cannot be asked for.
    if (left != 0 || top != 0) w->setTopLeftPosition(left, top);
}

intptr_t m_openeditor(t_jpluginwrapper *x, void *, int32_t left, int32_t top) {
    auto *p = inst(x);
    if (!p) return 0;
    // There is one window per object: opening again brings the present one forward and makes no
    // second editor.
    if (auto *w = static_cast<PluginWindow *>(x->window)) {
        raise_and_move(w, left, top);
        return 0;
    }
    juce::Component *editor = p->createEditorIfNeeded();
    // A plug-in without an editor of its own gets JUCE's generic list of parameters, so a window
    // opens for it as well.
    if (!editor) editor = new juce::GenericAudioProcessorEditor(*p);
    const bool plain = x->owner && object_attr_getchar(x->owner, gensym("viewwantslayer")) != 0;
    editor->setBroughtToFrontOnMouseClick(false);
    x->component = editor;
    auto *w = new PluginWindow(x, p->getName(), plain, editor);
    x->window = w;
    if (left != 0 || top != 0) raise_and_move(w, left, top);
    return 0;
}
void m_closeeditor(t_jpluginwrapper *x) { close_editor(x); }
void m_close(t_jpluginwrapper *x, symbol *, long, atom *) { close_editor(x); }
intptr_t m_canclose(t_jpluginwrapper *) { return 1; }
// The user's close button leads here. Those listening are notified while component and window are
// still set, and only afterwards are they cleared. The window deletes itself once this returns.
void m_notifyclose(t_jpluginwrapper *x) {
    object_notify(x, S("windowclosing"), nullptr);
    x->component = nullptr;
    x->window = nullptr;
}

// An editor placed inside another component instead of in its own window. The viewport owns the
// editor and clips it; the two flags say which way it may scroll and are written through setters
// that update the viewport at once.
struct t_editorview {
    object_header header;
    juce::Viewport *viewport;
    char enablehscroll;
    char enablevscroll;
};
class_record *g_viewclass = nullptr;

void *editorview_new(juce::Component *editor) {
    auto *v = static_cast<t_editorview *>(object_alloc(g_viewclass));
    if (!v) {
        // This function takes over the editor in each case, so it has to delete it when no view
        // can be made.
        delete editor;
        return nullptr;
    }
    v->viewport = new juce::Viewport();
    v->viewport->setViewedComponent(editor, true);
    v->viewport->setScrollBarsShown(false, false, false, false);
    return v;
}
void editorview_free(t_editorview *v) {
    if (v->viewport) {
        // Whoever embedded the viewport keeps it as a child, so it is taken out there first.
        // Deleting the viewport then deletes the editor it owns.
        if (auto *parent = v->viewport->getParentComponent()) parent->removeChildComponent(v->viewport);
        delete v->viewport;
        v->viewport = nullptr;
    }
}
void editorview_patchercomponent(t_editorview *v, juce::Component **out) {
    if (out) *out = v->viewport;
}
void editorview_updateoffset(t_editorview *v, double left, double top) {
    if (!v->viewport) return;
    // Scrolls by moving the editor inside the viewport. Fractions are cut towards zero: -40.7
    // becomes -40.
    if (auto *c = v->viewport->getViewedComponent()) c->setTopLeftPosition(int(left), int(top));
}
void editorview_apply(t_editorview *v) {
    if (!v->viewport) return;
    const bool h = v->enablehscroll != 0, vv = v->enablevscroll != 0;
    if (v->viewport->isHorizontalScrollBarShown() != h || v->viewport->isVerticalScrollBarShown() != vv)
        v->viewport->setScrollBarsShown(vv, h, vv, h);
}
kiv_err editorview_set_h(t_editorview *v, void *, long count, atom *atoms) {
    if (count > 0 && atoms) v->enablehscroll = char(atom_getlong(atoms) != 0);
    editorview_apply(v);
    return KIV_ERR_NONE;
}
kiv_err editorview_set_v(t_editorview *v, void *, long count, atom *atoms) {
    if (count > 0 && atoms) v->enablevscroll = char(atom_getlong(atoms) != 0);
    editorview_apply(v);
    return KIV_ERR_NONE;
}

void editorview_classinit() {
    if (g_viewclass) return;
    class_record *c = class_new("jpluginwrapper_editorview", as_method(&editorview_new),
                                as_method(&editorview_free), long(sizeof(t_editorview)), nullptr, atomtype_cant, 0);
    class_addmethod(c, as_method(&editorview_patchercomponent), "patchercomponent", atomtype_cant, 0);
    class_addmethod(c, as_method(&editorview_updateoffset), "updateoffset", atomtype_cant, 0);
    class_addattr(c, attr_offset_new("enablehscroll", S("char"), 0, nullptr, as_method(&editorview_set_h),
                                     long(offsetof(t_editorview, enablehscroll))));
    class_addattr(c, attr_offset_new("enablevscroll", S("char"), 0, nullptr, as_method(&editorview_set_v),
                                     long(offsetof(t_editorview, enablevscroll))));
    class_register(S("nobox"), c);
    g_viewclass = c;
}

// Makes a new generic editor on each call, apart from the one in the editor window. The object
// does not keep the view, so its holder must free it before this object: the editor inside refers
// to the instance.
void *m_geteditor(t_jpluginwrapper *x) {
    auto *p = inst(x);
    if (!p) return nullptr;
    return object_new(S("nobox"), S("jpluginwrapper_editorview"), new juce::GenericAudioProcessorEditor(*p));
}
void *m_getcomponent(t_jpluginwrapper *x, juce::Component **out) {
    if (out) *out = x->component;
    return x->component;
}
intptr_t m_updatecommand(t_jpluginwrapper *) { return 0; }

// ---- parameters and programs ----

juce::AudioProcessorParameter *param(t_jpluginwrapper *x, int32_t i) {
    auto *p = inst(x);
    if (!p || i < 0 || i >= p->getParameters().size()) return nullptr;
    return p->getParameters()[i];
}

void m_getparameter(t_jpluginwrapper *x, int32_t i, double *out) {
    auto *pr = param(x, i);
    if (out) *out = pr ? double(pr->getValue()) : 0.0;
}
void m_setparameter(t_jpluginwrapper *x, int32_t i, double v) {
    // Values are JUCE's normalised ones, from 0 to 1. Setting one this way also notifies the
    // listener, so the owner hears "parameterchanged" for its own change too.
    if (auto *pr = param(x, i)) pr->setValueNotifyingHost(float(v));
}
// Names are interned (a plug-in has few); null without an instance, "" for
// an index that is not a parameter.
template <class F>
void text_out(t_jpluginwrapper *x, int32_t i, const char **out, F f) {
    if (!out) return;
    if (!inst(x)) {
        *out = nullptr;
        return;
    }
    auto *pr = param(x, i);
    *out = pr ? sym(f(pr))->name : S("")->name;
}
void m_getparametername(t_jpluginwrapper *x, int32_t i, const char **out) {
    text_out(x, i, out, [](juce::AudioProcessorParameter *p) { return p->getName(1024); });
}
void m_getparameterlabel(t_jpluginwrapper *x, int32_t i, const char **out) {
    text_out(x, i, out, [](juce::AudioProcessorParameter *p) { return p->getLabel(); });
}
// Value texts change with every move of a parameter, so they are not
// interned: the text lives in the object until its next value text.
void m_getparametertext(t_jpluginwrapper *x, int32_t i, const char **out) {
    if (!out) return;
    if (!inst(x)) {
        *out = nullptr;
        return;
    }
    auto *pr = param(x, i);
    *x->textbuffer = pr ? pr->getCurrentValueAsText().toStdString() : std::string();
    *out = x->textbuffer->c_str();
}
// Searches from the start by exact name, so the first of several parameters with the same name
// wins. -1 means not found, or no instance.
intptr_t m_getparameterindex(t_jpluginwrapper *x, symbol *name) {
    auto *p = inst(x);
    if (!p || !name) return -1;
    const auto wanted = kiv::utf8_string(name->name);
    const auto &params = p->getParameters();
    for (int i = 0; i < params.size(); ++i)
        if (params[i]->getName(1024) == wanted) return i;
    return -1;
}
void m_refreshparameters(t_jpluginwrapper *x) {
    if (auto *p = inst(x)) {
        p->refreshParameterList();
        // The count is copied again because the parametercount attribute reads the field and not
        // the instance.
        x->parametercount = p->getParameters().size();
    }
}
void *m_getidtab(t_jpluginwrapper *x, hashtab **out) {
    if (out) *out = x->idtab;
    return x->idtab;
}
void m_setprogram(t_jpluginwrapper *x, int32_t i) {
    if (auto *p = inst(x)) p->setCurrentProgram(i);
}
void m_getprogramname(t_jpluginwrapper *x, int32_t i, const char **out) {
    if (!out) return;
    auto *p = inst(x);
    *out = p ? sym(p->getProgramName(i))->name : nullptr;
}
void m_setprogramname(t_jpluginwrapper *x, symbol *name) {
    auto *p = inst(x);
    if (p && name) p->changeProgramName(p->getCurrentProgram(), kiv::utf8_string(name->name));
}
void m_getpluginname(t_jpluginwrapper *x, const char **out) {
    if (!out) return;
    auto *p = inst(x);
    *out = p ? sym(p->getName())->name : nullptr;
}

// ---- presets and state ----

// The whole plug-in's state, or (for VST programs) the current program's.
bool whole_state(t_jpluginwrapper *x, int32_t whole) { return whole != 0 || x->formatname == S("VST3"); }

// set_state must be given the same `whole` that was used here: a block holding only the current
// program is not a valid state for the whole plug-in, or the other way round.
juce::MemoryBlock get_state(t_jpluginwrapper *x, juce::AudioPluginInstance *p, int32_t whole) {
    juce::MemoryBlock m;
    if (whole_state(x, whole))
        p->getStateInformation(m);
    else
        p->getCurrentProgramStateInformation(m);
    return m;
}

void set_state(t_jpluginwrapper *x, juce::AudioPluginInstance *p, int32_t whole, const juce::MemoryBlock &m) {
    if (whole_state(x, whole))
        p->setStateInformation(m.getData(), int(m.getSize()));
    else
        p->setCurrentProgramStateInformation(m.getData(), int(m.getSize()));
}

// A preset name names a file of the folder: no separator, no "..", not empty.
bool leaf_name(const char *name) {
    if (!name || !name[0]) return false;
    if (std::strchr(name, '/') || std::strchr(name, '\\')) return false;
    return std::strcmp(name, "..") != 0 && std::strcmp(name, ".") != 0;
}

void m_getpresetname(t_jpluginwrapper *, int32_t, const char **out) {
    // VST and VST3 instances keep no presets of their own.
    if (out) *out = nullptr;
}

// The text goes to the caller as a new block, to be freed with sysmem_freeptr. The length counts
// the closing zero byte, so 100 characters give 101. Without an instance, or when the block cannot
// be allocated, both outputs are left as they were.
void m_getpresetblobbase64(t_jpluginwrapper *x, int32_t whole, intptr_t *length, char **text) {
    auto *p = inst(x);
    if (!p) return;
    const juce::MemoryBlock m = get_state(x, p, whole);
    const std::string t = pluginstate_encode(m.getData(), m.getSize());
    auto *block = static_cast<char *>(sysmem_newptr(t.size() + 1));
    if (!block) return;
    std::memcpy(block, t.c_str(), t.size() + 1);
    if (length) *length = intptr_t(t.size() + 1);
    if (text)
        *text = block;
    else
        sysmem_freeptr(block);
}

void m_setpresetblobbase64(t_jpluginwrapper *x, int32_t whole, const char *text) {
    auto *p = inst(x);
    if (!p) return;
    set_state(x, p, whole, pluginstate_decode(text));
}

// The file name: the name (cut to 2047 bytes) ending in "." + extension.
std::string preset_file_name(const char *name, symbol *extension) {
    std::string n(name, strnlen(name, 2047));
    const std::string e = std::string(".") + (extension ? extension->name : "");
    // A name that already carries the extension stays as it is. Otherwise trailing dots are
    // removed first: with extension "abc", "Lead", "Lead." and "Lead.abc" all become "Lead.abc".
    const size_t at = n.find(e);
    if (at != std::string::npos && at + e.size() == n.size()) return n;
    while (!n.empty() && n.back() == '.') n.pop_back();
    return n + e;
}

intptr_t m_savepresetfile(t_jpluginwrapper *x, const char *name, intptr_t pathid, int32_t bank) {
    auto *p = inst(x);
    if (!p || !name || !name[0]) return -1;
    auto *kinds = static_cast<pluginformat_presetkinds *>(x->presetkinds);
    if (!kinds) return -1;
    const juce::MemoryBlock m = get_state(x, p, bank);
    const uint32_t type = bank ? kinds->banktype : kinds->presettype;
    const std::string file = preset_file_name(name, bank ? kinds->bankextension : kinds->presetextension);
    // The test is made on the finished name, since that is what is joined to the folder below. A
    // separator in the name would let the file land in another folder.
    if (!leaf_name(file.c_str())) {
        object_error(x, "%s: not a preset name", name);
        return -1;
    }
    if (m.getSize() == 0) return 0;  // an empty state writes no file
    // The file is replaced whole: the bytes go to a new file beside it, which
    // is flushed and then renamed over the old one, so a longer old file
    // leaves no tail and a failed save leaves the old file as it was.
    char folder[PATH_SYSPATH_MAX] = {};
    if (short(pathid) > 0 || path_toabsolutesystempath(short(pathid), "", folder) != 0 || !folder[0]) {
        object_error(x, "%s: could not create the preset file", file.c_str());
        return -1;
    }
    std::string target = folder;
    if (target.back() != '/') target += '/';
    target += file;
    std::string temp;
    int fd = -1;
    // Creating only new files means that a leftover or another save's file is not overwritten; a
    // taken name leads to the next number. Other errors stop the search, as a new number would not
    // help. Process 1234 saving Lead.abc tries Lead.abc.kivsave1234-0 first.
    for (int n = 0; n < 100; ++n) {
        temp = target + ".kivsave" + std::to_string(getpid()) + "-" + std::to_string(n);
        const int rc = os::file_open(temp.c_str(), os::file_access_write, os::file_create_new, &fd);
        if (rc == 0 || rc != EEXIST) break;
    }
    if (fd < 0) {
        object_error(x, "%s: could not create the preset file", file.c_str());
        return -1;
    }
    uint64_t done = 0;
    bool ok = os::file_write_at(fd, 0, m.getData(), m.getSize(), &done) == 0 && done == m.getSize() &&
              os::file_sync(fd) == 0;
    // The close stands before `&& ok` so that it also runs after a failed write; the other way
    // round the descriptor would stay open. A failing close counts as a failed save, since it can
    // report lost data.
    ok = os::file_close(fd) == 0 && ok;
    if (!ok || os::file_replace_with(temp.c_str(), target.c_str()) != 0) {
        os::file_remove(temp.c_str());
        object_error(x, "%s: could not write the preset file", file.c_str());
        return -1;
    }
    path_iteminfo info{};
    // By now the preset is in place, so trouble with marking its type does not turn the save into
    // a failure.
    if (path_fileinfo(file.c_str(), short(pathid), &info) == 0) {
        info.type = type;
        path_setfileinfo(file.c_str(), short(pathid), &info);
    }
    return 0;
}

intptr_t m_loadpresetfile(t_jpluginwrapper *x, const char *name, intptr_t pathid, int32_t bank) {
    auto *p = inst(x);
    if (!p) return -1;
    // The name is tested before anything is opened, so a preset can only be read from the given
    // folder itself.
    if (!leaf_name(name)) {
        object_error(x, "%s: not a preset name", name ? name : "");
        return -1;
    }
    sysfile *f = nullptr;
    if (path_opensysfile(name, short(pathid), &f, 1) != 0 || !f) {
        object_error(x, "%s: could not open the preset file", name);
        return -1;
    }
    int64_t size = 0;
    if (sysfile_geteof(f, &size) != KIV_ERR_NONE || size < 0) size = 0;
    juce::MemoryBlock m(size_t(size), true);
    int64_t count = size;
    if (size > 0 && sysfile_read(f, &count, m.getData()) != KIV_ERR_NONE) count = 0;
    sysfile_close(f);
    // Cuts the block to the bytes that were read. It was made at full size and filled with zeros,
    // so after a short read, say 600 of 1000 bytes, the plug-in would take 400 zeros for state.
    m.setSize(size_t(std::max<int64_t>(0, std::min(count, size))));
    set_state(x, p, bank, m);
    return 0;
}

// Fills the caller's arrays, which need room for two entries: the preset kind first, then the bank
// kind for formats that have one. Any of the three outputs may be null.
void *m_presetfiletypes(t_jpluginwrapper *x, uint32_t *types, symbol **extensions, short *count) {
    auto *kinds = static_cast<pluginformat_presetkinds *>(x->presetkinds);
    if (!kinds) {
        if (count) *count = 0;
        return nullptr;
    }
    if (types) types[0] = kinds->presettype;
    if (extensions) extensions[0] = kinds->presetextension;
    short n = 1;
    if (kinds->hasbank) {
        if (types) types[1] = kinds->banktype;
        if (extensions) extensions[1] = kinds->bankextension;
        n = 2;
    }
    if (count) *count = n;
    return kinds;
}

// ---- attributes ----

kiv_err answer_atoms(long *count, atom **atoms, long n) {
    // An array from the caller is used when it is large enough. Otherwise a new one is allocated,
    // which the caller then has to free. count is changed only on success.
    if (!*atoms || *count < n) {
        *atoms = static_cast<atom *>(sysmem_newptr(sizeof(atom) * size_t(n)));
        if (!*atoms) return KIV_ERR_OUT_OF_MEMORY;
    }
    *count = n;
    return KIV_ERR_NONE;
}
kiv_err answer_long(long *count, atom **atoms, int64_t v) {
    if (kiv_err e = answer_atoms(count, atoms, 1)) return e;
    atom_setlong(*atoms, v);
    return KIV_ERR_NONE;
}

#define GETTER(fn) kiv_err fn(t_jpluginwrapper *x, void *, long *count, atom **atoms)
// The expression is evaluated at each request with x in scope, so these attributes follow the
// instance's present state. Those that ask the instance give 0 when there is none.
#define LONG_GETTER(fn, expr) \
    GETTER(fn) { return answer_long(count, atoms, (expr)); }

LONG_GETTER(get_acceptsmidi, inst(x) ? inst(x)->acceptsMidi() : 0)
LONG_GETTER(get_presetcount, (void(x), 0))
LONG_GETTER(get_initialdelay, inst(x) ? inst(x)->getLatencySamples() : 0)
LONG_GETTER(get_numinputs, inst(x) ? inst(x)->getTotalNumInputChannels() : 0)
LONG_GETTER(get_numoutputs, inst(x) ? inst(x)->getTotalNumOutputChannels() : 0)
LONG_GETTER(get_nummaininputs,
            inst(x) && inst(x)->getBusCount(true) > 0 ? inst(x)->getChannelCountOfBus(true, 0) : 0)
LONG_GETTER(get_nummainoutputs,
            inst(x) && inst(x)->getBusCount(false) > 0 ? inst(x)->getChannelCountOfBus(false, 0) : 0)

GETTER(get_windowrect) {
    double r[4] = {0, 0, 0, 0};
    if (auto *w = static_cast<juce::Component *>(x->window)) {
        const auto b = w->getScreenBounds();
        r[0] = b.getX();
        r[1] = b.getY();
        r[2] = b.getWidth();
        r[3] = b.getHeight();
    }
    // With no window, or one not laid out yet, a size of 500 by 200 is given, so a caller that
    // uses the rectangle gets something visible.
    if (r[2] <= 1 && r[3] <= 1) {
        r[2] = 500;
        r[3] = 200;
    }
    if (kiv_err e = answer_atoms(count, atoms, 4)) return e;
    for (int i = 0; i < 4; ++i) atom_setfloat(*atoms + i, r[i]);
    return KIV_ERR_NONE;
}
kiv_err set_windowrect(t_jpluginwrapper *, void *, long count, atom *) {
    return count < 4 ? KIV_ERR_GENERIC : KIV_ERR_NONE;
}

// Sets the channel count of the first input or output bus to n, or the
// largest supported count below it.
kiv_err set_channels(t_jpluginwrapper *x, long count, atom *atoms, bool input) {
    if (count < 1 || !atoms) return KIV_ERR_GENERIC;
    const int64_t n = atom_getlong(atoms);
    auto *p = inst(x);
    if (!p || p->getBusCount(input) == 0) return KIV_ERR_NONE;
    auto *bus = p->getBus(input, 0);
    // A bus that can only have zero channels has nothing to set. The request counts as met, not as
    // an error.
    if (bus->getMaxSupportedChannels(36) == 0 && bus->isNumberOfChannelsSupported(0)) return KIV_ERR_NONE;
    const auto layout = p->getBusesLayout();
    if (layout.inputBuses.size() != p->getBusCount(true) || layout.outputBuses.size() != p->getBusCount(false) ||
        !p->checkBusesLayoutSupported(layout))
        return KIV_ERR_NONE;
    // A running plug-in cannot be asked what it supports (the format then
    // accepts any layout, and blocks would run with channels it lacks), so
    // it is released for the change and prepared again after.
    const bool wasprepared = x->prepared;
    if (wasprepared) p->releaseResources();
    bool done = false;
    if (n > 0) {
        // The wanted count is tried first, then each smaller one until the bus accepts a layout.
        // Asking for 5 on a bus that supports 1 and 2 ends at 2. The cap of 1024 bounds the search
        // for huge requests.
        const auto set = bus->supportedLayoutWithChannels(int(std::min<int64_t>(n, 1024)));
        done = !set.isDisabled() && bus->setCurrentLayout(set);
        for (int64_t c = std::min<int64_t>(n, 1024); !done && c >= 1; --c)
            if (bus->isNumberOfChannelsSupported(int(c))) {
                const auto s = bus->supportedLayoutWithChannels(int(c));
                done = !s.isDisabled() && bus->setCurrentLayout(s);
            }
    }
    // Prepared again whether or not the change worked, with the rate and block size the processor
    // remembers, because prepared still says that blocks may run.
    if (wasprepared) p->prepareToPlay(p->getSampleRate(), p->getBlockSize());
    if (done) return KIV_ERR_NONE;
    cpost("could not set %ld %s\n", long(n), input ? "inputs" : "outputs");
    return KIV_ERR_GENERIC;
}
kiv_err set_numinputs(t_jpluginwrapper *x, void *, long count, atom *atoms) {
    return set_channels(x, count, atoms, true);
}
kiv_err set_numoutputs(t_jpluginwrapper *x, void *, long count, atom *atoms) {
    return set_channels(x, count, atoms, false);
}

// The attribute reads the field at the offset directly, with no function between, so the field has
// to be kept up to date by the methods that change it.
void add_offset_attr(class_record *c, const char *name, const char *type, long flags, size_t offset) {
    class_addattr(c, attr_offset_new(name, S(type), flags, nullptr, nullptr, long(offset)));
}
void add_attr(class_record *c, const char *name, const char *type, long flags, method get, method set) {
    class_addattr(c, attribute_new(name, S(type), flags, get, set));
}

}  // namespace

// Takes effect from the next examination on, as the limit is read when one starts. Zero or less
// makes each examination time out at once.
void pluginwrapper_set_examine_timeout(int milliseconds) { g_examine_timeout.store(milliseconds); }
int pluginwrapper_examinations() { return g_examinations.load(); }

void pluginwrapper_classinit() {
    // A second call would register the classes again, so it returns early.
    if (g_class) return;
    class_record *c = class_new("jpluginwrapper", as_method(&wrapper_new), as_method(&wrapper_free),
                                long(sizeof(t_jpluginwrapper)), nullptr, atomtype_cant, 0);
    struct Entry {
        const char *name;
        method fn;
    };
    // The methods in this table are found by name and called with plain C arguments. A changed
    // signature here therefore has to be matched by each caller, as the table does not carry the
    // types.
    const Entry entries[] = {
        {"prepare", as_method(&m_prepare)},
        {"setsamplerateandvectorsize", as_method(&m_setsamplerateandvectorsize)},
        {"unprepare", as_method(&m_unprepare)},
        {"perform", as_method(&m_perform)},
        {"perform64", as_method(&m_perform64)},
        {"canperform64", as_method(&m_canperform64)},
        {"usingperform64", as_method(&m_usingperform64)},
        {"setlatency", as_method(&m_setlatency)},
        {"setpower", as_method(&m_setpower)},
        {"openeditor", as_method(&m_openeditor)},
        {"closeeditor", as_method(&m_closeeditor)},
        {"canclose", as_method(&m_canclose)},
        {"notifyclose", as_method(&m_notifyclose)},
        {"geteditor", as_method(&m_geteditor)},
        {"getcomponent", as_method(&m_getcomponent)},
        {"updatecommand", as_method(&m_updatecommand)},
        {"getparameter", as_method(&m_getparameter)},
        {"setparameter", as_method(&m_setparameter)},
        {"getparametername", as_method(&m_getparametername)},
        {"getparametertext", as_method(&m_getparametertext)},
        {"getparameterlabel", as_method(&m_getparameterlabel)},
        {"getparameterindex", as_method(&m_getparameterindex)},
        {"refreshparameters", as_method(&m_refreshparameters)},
        {"getidtab", as_method(&m_getidtab)},
        {"setprogram", as_method(&m_setprogram)},
        {"getprogramname", as_method(&m_getprogramname)},
        {"setprogramname", as_method(&m_setprogramname)},
        {"getpluginname", as_method(&m_getpluginname)},
        {"getpresetname", as_method(&m_getpresetname)},
        {"getpresetblobbase64", as_method(&m_getpresetblobbase64)},
        {"setpresetblobbase64", as_method(&m_setpresetblobbase64)},
        {"savepresetfile", as_method(&m_savepresetfile)},
        {"loadpresetfile", as_method(&m_loadpresetfile)},
        {"presetfiletypes", as_method(&m_presetfiletypes)},
    };
    for (const Entry &e : entries) class_addmethod(c, e.fn, e.name, atomtype_cant, 0);
    // Registered apart from the table because it takes a message's symbol, count and atoms, as
    // m_close declares.
    class_addmethod(c, as_method(&m_close), "close", atomtype_gimme, 0);

    add_offset_attr(c, "title", "symbol", 0, offsetof(t_jpluginwrapper, title));
    add_offset_attr(c, "dirty", "char", 0, offsetof(t_jpluginwrapper, dirty));
    add_offset_attr(c, "listwindow", "char", 0, offsetof(t_jpluginwrapper, listwindow));
    add_attr(c, "windowrect", "float64", 0, as_method(&get_windowrect), as_method(&set_windowrect));
    add_attr(c, "acceptsmidi", "char", 0x202, as_method(&get_acceptsmidi), nullptr);
    add_offset_attr(c, "producesmidi", "char", 0x202, offsetof(t_jpluginwrapper, producesmidi));
    add_offset_attr(c, "parametercount", "int32", 0x202, offsetof(t_jpluginwrapper, parametercount));
    add_offset_attr(c, "programcount", "int32", 0x202, offsetof(t_jpluginwrapper, programcount));
    add_attr(c, "presetcount", "int32", 0x202, as_method(&get_presetcount), nullptr);
    add_offset_attr(c, "haseditor", "char", 0x202, offsetof(t_jpluginwrapper, haseditor));
    add_offset_attr(c, "issynth", "char", 0x202, offsetof(t_jpluginwrapper, issynth));
    add_offset_attr(c, "uniqueid", "long", 0x202, offsetof(t_jpluginwrapper, uniqueid));
    add_attr(c, "initialdelay", "int32", 0x202, as_method(&get_initialdelay), nullptr);
    add_attr(c, "numinputs", "int32", 0x202, as_method(&get_numinputs), as_method(&set_numinputs));
    add_offset_attr(c, "savesuserpresets", "char", 0x202, offsetof(t_jpluginwrapper, savesuserpresets));
    add_attr(c, "numoutputs", "int32", 0x202, as_method(&get_numoutputs), as_method(&set_numoutputs));
    add_attr(c, "nummaininputs", "int32", 0x202, as_method(&get_nummaininputs), nullptr);
    add_attr(c, "nummainoutputs", "int32", 0x202, as_method(&get_nummainoutputs), nullptr);
    class_register(S("nobox"), c);
    // wrapper_new allocates from g_class, so no object can be made before this point.
    g_class = c;
    editorview_classinit();
    pluginformats_setup();
    pluginscan_install();
}

}  // namespace kiv::media

// kiv-pluginscan: the helper program the full plug-in scan starts to examine
// plug-in files, so that a plug-in's own code never runs in the program.
//
//   kiv-pluginscan <first> <format> <location> [<format> <location>...]
//
// The pairs are the files to examine, numbered from <first>. Reports go to
// descriptor 3 (what a plug-in prints to its standard output never mixes in):
//   "B <i>\n"              before file i is examined,
//   "D <i> <n>\n<n bytes>" the descriptions found there (XML).
// A format this program does not have finds nothing.
#include <juce_audio_processors/juce_audio_processors.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "media/pluginexamine.h"

namespace {

constexpr int kReportFd = 3;

bool write_all(const char *p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(kReportFd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

bool report(const std::string &s) { return write_all(s.data(), s.size()); }

// An argument as text; one that is not well-formed UTF-8 is empty (it then
// names no format and no file).
juce::String text(const char *arg) {
    const size_t n = std::strlen(arg);
    if (n > 1 << 20 || !juce::CharPointer_UTF8::isValidString(arg, int(n))) return {};
    return juce::String(juce::CharPointer_UTF8(arg), n);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2 || (argc - 2) % 2 != 0) return 2;
    char *end = nullptr;
    errno = 0;
    const unsigned long first = std::strtoul(argv[1], &end, 10);
    if (errno != 0 || !end || *end || argv[1][0] < '0' || argv[1][0] > '9') return 2;
    juce::ScopedJuceInitialiser_GUI juce_running;
    juce::AudioPluginFormatManager formats;
    formats.addDefaultFormats();
    for (int a = 2, i = 0; a + 1 < argc; a += 2, ++i) {
        const unsigned long index = first + static_cast<unsigned long>(i);
        if (!report("B " + std::to_string(index) + "\n")) return 1;
        juce::OwnedArray<juce::PluginDescription> found;
        const juce::String name = text(argv[a]), location = text(argv[a + 1]);
        for (int f = 0; f < formats.getNumFormats(); ++f)
            if (name.isNotEmpty() && location.isNotEmpty() && formats.getFormat(f)->getName() == name)
                kiv::media::pluginformats_find_types(*formats.getFormat(f), location, found);
        juce::XmlElement root("DESCRIPTIONS");
        for (auto *d : found) root.addChildElement(d->createXml().release());
        const std::string text = root.toString().toStdString();
        if (!report("D " + std::to_string(index) + " " + std::to_string(text.size()) + "\n") || !report(text))
            return 1;
    }
    return 0;
}

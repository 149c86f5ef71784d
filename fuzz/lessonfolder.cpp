// A lesson folder as the program meets it: the input is a ".kivlesson" file,
// read as the catalogue reads one (its dictionary, then the lesson made from
// it: steps, times, pages, topics). When the lesson names an html folder of
// one name, that folder is made beside the file with a page for every step
// name that is a plain leaf, and the folder is looked up as the lesson window
// looks it up. Every page name then becomes the file URL the window loads: the
// URL must name that very file (decoded, it gives back the name), whatever
// "#", "?", "%" or blank the names hold.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "kiv/dictionary.h"
#include "kiv/kiv.h"
#include "kiv/path.h"
#include "snapshots/lessons/lesson.h"
#include "snapshots/lessons/lessonwindow.h"
#include "support/fuzzsupport.h"

namespace {

int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The name a file URL stands for, or a text starting with "!" when the URL
// holds a byte that a URL would read as something else than the name.
std::string name_of_url(const std::string &url) {
    const std::string prefix = "file://";
    if (url.compare(0, prefix.size(), prefix) != 0) return "!prefix";
    std::string name;
    for (size_t i = prefix.size(); i < url.size(); ++i) {
        const char c = url[i];
        if (c == '%') {
            if (i + 2 >= url.size() || hexval(url[i + 1]) < 0 || hexval(url[i + 2]) < 0) return "!escape";
            name += char(hexval(url[i + 1]) * 16 + hexval(url[i + 2]));
            i += 2;
        } else if (c == '#' || c == '?' || c == ' ' || static_cast<unsigned char>(c) < 0x21 ||
                   static_cast<unsigned char>(c) > 0x7e) {
            return "!raw";
        } else {
            name += c;
        }
    }
    return name;
}

// A single leaf name a folder may hold.
bool plain_leaf(const std::string &name) {
    return !name.empty() && name != "." && name != ".." && name.size() < 200 &&
           name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

void check_url(const std::string &name) {
    const std::string url = kiv::lessons::lesson_file_url(name.c_str());
    const std::string back = name_of_url(url);
    const std::string expected = name.empty() || name[0] != '/' ? "/" + name : name;
    if (back != expected) kiv::fuzz::fail("the URL names the file", expected, back + " (" + url + ")");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kiv::fuzz::start();
    if (size > 64 * 1024) return 0;
    const short folder = kiv::fuzz::write_file("fuzz.kivlesson", data, size);
    if (!folder) return 0;
    dictionary *d = nullptr;
    if (dictionary_read("fuzz.kivlesson", folder, &d) != KIV_ERR_NONE || !d) {
        kiv::fuzz::drop_posts();
        return 0;
    }
    kiv::lessons::t_lesson *lesson = kiv::lessons::lesson_new("fuzz.kivlesson", folder, 0, d);
    if (!lesson) {
        kiv::fuzz::drop_posts();
        return 0;
    }
    kiv::lessons::lesson_title(lesson);
    kiv::lessons::lesson_id(lesson);
    const std::string files = kiv::fuzz::folder() + "/files";
    const std::string html = lesson->html ? lesson->html->name : "";
    std::string pages = files;
    if (plain_leaf(html)) {
        pages = files + "/" + html;
        mkdir(pages.c_str(), 0700);
        // Found as the window finds it; a name the path system reads another
        // way (a volume, a separator) only shows no pages.
        short found = 0;
        path_getpath(folder, html.c_str(), &found);
    }
    for (const kiv::lessons::LessonStep &step : *lesson->steps) {
        const std::string name = step.name ? step.name->name : "";
        if (!plain_leaf(name)) continue;
        const std::string page = pages + "/" + name;
        if (FILE *f = std::fopen(page.c_str(), "w")) std::fclose(f);
        check_url(page);
        std::remove(page.c_str());
    }
    if (lesson->htmlintro) check_url(pages + "/" + lesson->htmlintro->name);
    if (pages != files) rmdir(pages.c_str());
    object_free(lesson);
    kiv::fuzz::drop_posts();
    return 0;
}

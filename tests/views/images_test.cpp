// Images of a patcher view: export of an empty patcher, the save dialog asked
// for a name, the PNG's size and recorded resolution at 192 and 72 dpi, file
// names that are refused, and the image of one box taken while others are
// selected.
#include <fstream>
#include <iterator>

#include "app/filedialogs.h"
#include "kiv/jgraphics.h"
#include "os/testanswer.h"
#include "support/support.h"
#include "support/tempfolder.h"
#include "viewfixture.h"

namespace kiv::test {
namespace {

// Most cases here export a view to a PNG in a temporary folder and then look at the disk. shown()
// loads nothing itself: it wraps a patcher in a view and makes it visible, after which
// patcherview_exportimage returns 0 for success and something else for a refusal. read_file() and
// png_info() then take the size and resolution from the written bytes, independently of the
// exporter. The dialog case swaps in a global hook that TearDown resets. The last case uses no
// file and compares the pixels of an image surface.
symbol *S(const char *s) { return gensym(s); }

// Binary mode keeps the bytes as they are on every platform. A file that cannot be opened gives an
// empty string, which png_info() reports as all zeros.
std::string read_file(const std::string &name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// PNG stores its integers with the high byte first. The cast to uint8_t has to come before the
// widening, because a signed char such as 0xC8 would otherwise spread ones over the upper bits.
// The caller makes sure that four bytes are there.
uint32_t be32(const std::string &s, size_t at) {
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
           uint32_t(uint8_t(s[at + 3]));
}

// Width, height and the resolution a PNG records (pHYs, pixels per metre, as
// dots per inch rounded; 0 without the chunk).
struct PngInfo {
    uint32_t width = 0, height = 0;
    long dpi = 0;
};
PngInfo png_info(const std::string &bytes) {
    PngInfo info;
    // 33 bytes are the 8-byte signature plus the whole IHDR chunk of 4 + 4 + 13 + 4. IHDR comes
    // first, so the width is at 8 + 8 = 16 and the height at 20.
    if (bytes.size() < 33 || bytes.compare(1, 3, "PNG") != 0) return info;
    info.width = be32(bytes, 16);
    info.height = be32(bytes, 20);
    // Walks the chunks from the end of the signature. Each has a 4-byte length, a 4-byte type, its
    // data and a 4-byte checksum, so the next one starts 12 + len further on.
    for (size_t at = 8; at + 12 <= bytes.size();) {
        const uint32_t len = be32(bytes, at);
        const std::string type = bytes.substr(at + 4, 4);
        // The data starts at at + 8 with the horizontal and vertical densities, and the unit byte
        // follows at at + 16, where 1 means metres. For 192 dpi a file records 7559 pixels per
        // metre, and 7559 * 0.0254 = 191.9986 rounds back to 192.
        if (type == "pHYs" && len >= 9 && bytes[at + 16] == 1)
            info.dpi = std::lround(be32(bytes, at + 8) * 0.0254);
        at += 12 + len;
    }
    return info;
}

class ImagesTest : public ViewTest {
protected:
    // The dialog hooks and the test answers are global, so they are cleared here even when a case
    // stops at a failed assertion.
    void TearDown() override {
        kiv::filedialog_hooks_reset();
        kiv::os::testanswer_clear();
        ViewTest::TearDown();
    }
    t_patcherview *shown(jpatcher *p) {
        t_patcherview *v = view(p);
        object_method(v, S("vis"));
        return v;
    }
};

TEST_F(ImagesTest, AnEmptyPatcherExportsNothing) {
    NEED_DISPLAY();
    TempFolder folder;
    jpatcher *p = load(patcher_text("", {}));
    t_patcherview *v = shown(p);
    const std::string name = folder.file(folder.default_path(), "empty.png");
    // The area itself is not empty, so the refusal has to come from the patcher having no boxes.
    rect r{0, 0, 100, 40};
    clear_posts();
    EXPECT_NE(patcherview_exportimage(v, S(name.c_str()), 96, &r), 0);
    EXPECT_TRUE(has_post(drain_posts(), "export image: nothing to do since patcher is empty"));
    EXPECT_FALSE(folder.exists(folder.default_path(), "empty.png"));
}

TEST_F(ImagesTest, TheResolutionSetsTheSizeAndIsRecorded) {
    NEED_DISPLAY();
    TempFolder folder;
    jpatcher *p = load(patcher_text("", {vbox_json("obj-1", 10, 10)}));
    t_patcherview *v = shown(p);
    // Read once before the exports and compared after each of them, so an export that left its own
    // scale on the view would be noticed.
    const double zoom = object_attr_getfloat(v, S("zoomfactor"));
    // The expected size is the 100 by 40 area times dpi / 96: 192 gives 200 by 80, and 72 gives 75
    // by 30.
    struct Case {
        long dpi;
        uint32_t w, h;
    } cases[] = {{192, 200, 80}, {72, 75, 30}, {96, 100, 40}};
    for (const auto &c : cases) {
        // Each resolution gets a file of its own, so no export here depends on the rule for
        // replacing files.
        const std::string name = folder.file(folder.default_path(), "out" + std::to_string(c.dpi) + ".png");
        rect r{0, 0, 100, 40};
        ASSERT_EQ(patcherview_exportimage(v, S(name.c_str()), c.dpi, &r), 0) << c.dpi;
        const PngInfo info = png_info(read_file(name));
        EXPECT_EQ(info.width, c.w) << c.dpi;
        EXPECT_EQ(info.height, c.h) << c.dpi;
        EXPECT_EQ(info.dpi, c.dpi);
        EXPECT_DOUBLE_EQ(object_attr_getfloat(v, S("zoomfactor")), zoom);
    }
}

TEST_F(ImagesTest, RefusedNamesWriteNothing) {
    NEED_DISPLAY();
    TempFolder folder;
    jpatcher *p = load(patcher_text("", {vbox_json("obj-1", 10, 10)}));
    t_patcherview *v = shown(p);
    const short sub = folder.add_folder("inner");
    rect r{0, 0, 100, 40};
    // The inner folder exists, so this path would resolve to escaped.png in the default folder,
    // which is where the next check looks. The refusal is therefore about the dots and not about a
    // missing folder.
    const std::string dotted = folder.folder(sub) + "/../escaped.png";
    EXPECT_NE(patcherview_exportimage(v, S(dotted.c_str()), 96, &r), 0);
    EXPECT_FALSE(folder.exists(folder.default_path(), "escaped.png"));
    // An existing file is replaced only when it is a PNG.
    folder.write(folder.default_path(), "notes.png", "my notes");
    const std::string notes = folder.file(folder.default_path(), "notes.png");
    EXPECT_NE(patcherview_exportimage(v, S(notes.c_str()), 96, &r), 0);
    EXPECT_EQ(folder.read(folder.default_path(), "notes.png"), "my notes");
    const std::string good = folder.file(folder.default_path(), "good.png");
    ASSERT_EQ(patcherview_exportimage(v, S(good.c_str()), 96, &r), 0);
    EXPECT_EQ(patcherview_exportimage(v, S(good.c_str()), 192, &r), 0);  // a PNG may be replaced
    // The first export was 100 pixels wide, so a width of 200 proves that the second one really
    // replaced the file.
    EXPECT_EQ(png_info(folder.read(folder.default_path(), "good.png")).width, 200u);
}

TEST_F(ImagesTest, WithoutANameTheDialogProposesThePatcherNameInItsFolder) {
    NEED_DISPLAY();
    TempFolder folder;
    jpatcher *p = load(patcher_text("", {vbox_json("obj-1", 10, 10)}));
    const short dir = folder.add_folder("songs");
    // The patcher's folder is what the dialog should start in, and its name with .png added is
    // what it should propose.
    p->path = dir;
    object_attr_setsym(p, S("name"), S("tune"));
    p->name = S("tune");
    t_patcherview *v = shown(p);
    // Static variables can be used in the hook without a capture. The answer is assigned
    // separately below, because a static's initialiser runs only once.
    static kiv::FileDialogRequest asked;
    static std::string answer;
    answer = folder.file(dir, "chosen.png");
    kiv::filedialog_hooks().choose = [](const kiv::FileDialogRequest &rq, std::vector<std::string> *out) {
        asked = rq;
        out->push_back(answer);
        return true;
    };
    rect r{0, 0, 100, 40};
    // A null name is what makes the export ask the dialog.
    ASSERT_EQ(patcherview_exportimage(v, nullptr, 96, &r), 0);
    EXPECT_EQ(asked.kind, kiv::FileDialogRequest::save_file);
    EXPECT_EQ(asked.proposed_name, "tune.png");
    EXPECT_EQ(asked.start_folder, folder.folder(dir));
    EXPECT_TRUE(folder.exists(dir, "chosen.png"));
    // Cancelling writes nothing.
    kiv::filedialog_hooks().choose = [](const kiv::FileDialogRequest &, std::vector<std::string> *) {
        return false;
    };
    // Removes the first export, so the last check can only be about the cancelled one.
    std::remove(folder.file(dir, "chosen.png").c_str());
    EXPECT_NE(patcherview_exportimage(v, nullptr, 96, &r), 0);
    EXPECT_FALSE(folder.exists(dir, "chosen.png"));
    // The folder belongs to the TempFolder of this case, so the patcher does not keep its number
    // after the case.
    p->path = 0;
}

TEST_F(ImagesTest, ABoxImageDrawsNoSelectionFrameAndKeepsTheSelection) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("obj-1", 10, 10), vbox_json("obj-2", 100, 10),
                                        vbox_json("obj-3", 200, 10)}));
    t_patcherview *v = shown(p);
    object_attr_setlong(v, S("locked"), 0);
    const double zoom = object_attr_getfloat(v, S("zoomfactor"));
    rect r{0, 0, 50, 20};
    // Returns the image as packed pixels so that two pictures can be compared with one equality
    // check. The 50 by 20 area comes back as 200 by 80, four pixels per unit. A missing image
    // gives an empty vector, which the caller asserts against.
    auto picture = [&] {
        auto *img = static_cast<jgraphics_surface *>(object_method(v, S("getboximage"), box(p, "obj-2"), &r));
        std::vector<uint32_t> px;
        if (!img) return px;
        EXPECT_EQ(jgraphics_image_surface_get_width(img), 200);
        EXPECT_EQ(jgraphics_image_surface_get_height(img), 80);
        for (long y = 0; y < 80; y++)
            for (long x = 0; x < 200; x++) {
                jrgba c;
                jgraphics_image_surface_get_pixel(img, x, y, &c);
                px.push_back(uint32_t(c.red * 255) << 24 | uint32_t(c.green * 255) << 16 | uint32_t(c.blue * 255) << 8 |
                             uint32_t(c.alpha * 255));
            }
        // The caller owns the returned surface and has to destroy it once the pixels are copied.
        jgraphics_surface_destroy(img);
        return px;
    };
    const auto plain = picture();
    ASSERT_FALSE(plain.empty());
    // Selects the pictured box and a second one, so the count of 2 afterwards shows that the whole
    // selection survived.
    atom sel[2];
    atom_setobj(&sel[0], box(p, "obj-2"));
    atom_setobj(&sel[1], box(p, "obj-3"));
    object_attr_setvalueof(v, S("selectedboxes"), 2, sel);
    EXPECT_EQ(picture(), plain);  // no selection frame
    long ac = 0;
    atom *av = nullptr;
    object_attr_getvalueof(v, S("selectedboxes"), &ac, &av);
    EXPECT_EQ(ac, 2);
    // The attribute call hands back an allocated array, which the caller has to free.
    if (av) sysmem_freeptr(av);
    EXPECT_DOUBLE_EQ(object_attr_getfloat(v, S("zoomfactor")), zoom);
}

}  // namespace
}  // namespace kiv::test

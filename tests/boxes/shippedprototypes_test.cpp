// The object prototypes shipped with the program (resources/object-prototypes):
// each file reads as a prototype holding one box of the class its folder names.
#include <gtest/gtest.h>

#include <string>

#include "boxes/prototypes.h"
#include "boxfixture.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/kiv.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/prototypes.h"

namespace kiv::test {
namespace {

// Scans the shipped prototype folder into the table, then reads back every name of every class
// found there. Each dictionary must hold exactly one box whose "kivclass" is the class the table
// lists it under. The table is emptied before the scan, so leftovers of other tests are not
// checked, and again at the end.
TEST(ShippedPrototypesTest, EachReadsAsOneBoxOfItsClass) {
    boxes_start();
    prototypes_clear();
    short folder = 0;
    char leaf[PATH_NAME_MAX] = {};
    // The last part, "none", only gives the path call a leaf to split off. The folder number is
    // what the scan needs, and leaf is not used again.
    const std::string where = std::string(KIV_SOURCE_DIR) + "/resources/object-prototypes/none";
    ASSERT_EQ(path_frompotentialpathname(where.c_str(), &folder, leaf), 0);
    prototypes_scan({folder});
    const auto classes = prototypes_byclass();
    // Without a lower bound, an empty table would let the loops below pass without checking
    // anything.
    ASSERT_GE(classes.size(), 3u) << "a few classes have prototypes";
    for (const auto &[cls, names] : classes) {
        EXPECT_FALSE(names.empty()) << cls->name;
        for (symbol *name : names) {
            SCOPED_TRACE(std::string(cls->name) + "/" + name->name);
            dictionary *d = nullptr;
            ASSERT_EQ(prototype_readfile(cls, name, &d), KIV_ERR_NONE);
            ASSERT_NE(d, nullptr);
            long n = 0;
            atom *boxes = nullptr;
            ASSERT_EQ(dictionary_getatoms(d, gensym("boxes"), &n, &boxes), KIV_ERR_NONE);
            ASSERT_EQ(n, 1);
            ASSERT_EQ(atom_gettype(&boxes[0]), atomtype_obj);
            void *box = nullptr;
            ASSERT_EQ(dictionary_getdictionary(static_cast<dictionary *>(atom_getobj(&boxes[0])), gensym("box"), &box),
                      KIV_ERR_NONE);
            symbol *kivclass = nullptr;
            dictionary_getsym(static_cast<dictionary *>(box), gensym("kivclass"), &kivclass);
            // Symbols are unique per name, so comparing pointers compares names. A missing entry
            // leaves kivclass null and fails here.
            EXPECT_EQ(kivclass, cls);
            object_free(d);
        }
    }
    prototypes_clear();
}

}  // namespace
}  // namespace kiv::test

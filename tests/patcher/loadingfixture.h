// Helpers for the tests of loading by file type, abstractions, old-format
// text, device files, watching and the help-name table: a temporary folder on
// the search path for the files, a recording text-editor double, an object
// box class that adds one ("addone"), and box dictionaries of object boxes
// and of inlet and outlet boxes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "patcher/loading.h"
#include "patcher/model.h"
#include "patcherfixture.h"
#include "support/tempfolder.h"

namespace kiv::test {

// The files the text-editor double was asked to open, and the texts it was asked to show.
std::vector<std::string> &editor_opened();

// Registers "addone" (namespace "box"): an object with one inlet and one
// outlet that sends out every int it gets plus one (once).
void addone_register();

// The bytes of a fixture file of tests/fixtures/loading/.
std::string loading_fixture(const char *name);

// A box dictionary of an object box with the text given.
std::string objbox_json(const char *id, const std::string &text, double x = 10, double y = 10);
// A box dictionary of a box of the class given (an inlet or outlet box, say).
std::string classbox_json(const char *id, const char *kivclass, double x = 10, double y = 10);

class LoadingTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Keeps a patcher (or any object) to be freed at the end, newest first.
    template <class T>
    T *keep(T *p) {
        if (p) made.push_back(p);
        return p;
    }
    jpatcher *keepp(void *p) { return keep(static_cast<jpatcher *>(p)); }
    // A patcher made from text, as a file would be read (no file).
    jpatcher *load_text(const std::string &text);
    // The box of a patcher with an id.
    jbox *box(jpatcher *p, const char *id);

    TempFolder paths;
    short dir = 0;
    std::vector<void *> made;
};

}  // namespace kiv::test

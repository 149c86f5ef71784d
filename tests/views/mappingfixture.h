// Parameter mapping tests: a dial class with an Int parameter of 0..127
// ("mapdial", registered once in "box"), patchers of dials with their hub,
// and shortcuts to the patcher's mappings record.
#pragma once

#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/parameter.h"
#include "kiv/symbol.h"
#include "parameters/hub.h"
#include "parameters/mapping.h"
#include "parameters/mappingstate.h"
#include "parameters/paramobject.h"
#include "viewfixture.h"

namespace kiv::test {

// Registers "mapdial" (once) after the parameter classes.
void mapdial_start();

// A dial box entry: parameter mode on, with its long name, type and range.
std::string dial_json(const char *id, const char *longname, double x, double y, const std::string &extra = "");

class MappingTest : public ViewTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // A top-level patcher with the dials (id, long name) at 20 + 80 i.
    jpatcher *dials(const std::vector<std::pair<std::string, std::string>> &ids, const std::string &more = "",
                    const char *rect = "[40.0,40.0,400.0,200.0]");
    kiv::params::pmap_record *record(jpatcher *p) { return kiv::params::pmap_getrecord(p, true); }
    // Adds a mapping directly (no undo); answers the stored one.
    kiv::params::parameter_mapping *add(jpatcher *p, const char *source, const char *key, const char *param,
                                        double min = 0, double max = 127, int flags = 2);
    double value(jpatcher *p, const char *param);
    void set(jpatcher *p, const char *param, double v);
    // Posts an event as a source does.
    long post(const char *source, const char *key, long raw, double value);
    std::string json(dictionary *d);
    void advance();
    // Lets the values set reach their owners (writes keep an update limit).
    void settle();  // the next undo step starts clear of the merge window
};

}  // namespace kiv::test

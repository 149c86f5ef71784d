// The category owners of object classes, the WUSP and ploffe clippings, the
// code-generation patchers and the code-generation operators, registered with
// the browser model's registry.
#pragma once

#include <cstddef>

namespace kiv {

void objects_categoryowner_install();
void wusp_categoryowner_install();
void ploffe_categoryowner_install();
void zomdsp_categoryowner_install();
void zomnbl_categoryowner_install();
void zomop_dsp_categoryowner_install();
void zomop_nbl_categoryowner_install();
void objectowners_install();  // all seven

// The operator owners' search test: the text is empty, the candidate starts
// with it, or it has 3 characters or more and the candidate contains it.
bool operator_matches(const char *candidate, const char *text, size_t length);

}  // namespace kiv

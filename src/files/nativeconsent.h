// Native code that arrives with a document (a device, a collective, a zipped
// project, a library file opened by the user) loads only after the user has
// said yes to it. The question is the package question's alert; a yes is
// remembered across runs by the SHA-256 of the library's content (a library
// renamed or moved is still known, a changed one is asked about again); a no
// is remembered for the document and library until the program ends, so that
// the boxes of one class ask once.
#pragma once

#include <string>

namespace kiv {

// True when the library (an absolute file name) may load: the user allowed
// this content before, or says yes now. `document` names what brought it (as
// shown to the user). On a no the refusal is posted, naming both.
bool native_consent(const char *library, const char *document);

// The lower-case hexadecimal SHA-256 of a file's content ("" when it cannot be read).
std::string native_consent_hash(const char *file);

// Forgets what this run was told (the yes list is read again from the
// preferences folder on the next question).
void native_consent_reset();

}  // namespace kiv

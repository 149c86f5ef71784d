// Owners of the save-by-name bar (`projectsave`: Duplicate Project;
// `favoritesave`: Save Snippet), and the project commands that make files.
#pragma once

#include "kiv/atom.h"
#include "projects/project.h"

namespace kiv {

// A bar owner for duplicating the project, shown in the frame (when given) next
// to the command's toolbar item. Null within a second of the last bar's end.
void *projectsave_new(void *caller, void *frame, symbol *command, project *p);
// A bar owner proposing a snippet name for an object (or a box's object).
void *favoritesave_new(void *window, void *frame, symbol *command, long count, atom *object);
// For tests: the process-wide snippet counter, and forgetting the last disappearance times.
void favoritesave_setcounter(long n);
void savebyname_resettimes();

void projectsave_install();
void favoritesave_install();

// Export as a device file: −1 after a refusal (posted), 0 otherwise.
long project_exportakvd(project *p);
// The commands dupeproject, savecoll and exportakvd with their enabling rules.
void project_addsavecommands(void *cls);

}  // namespace kiv

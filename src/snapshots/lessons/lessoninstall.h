// Start-up of the lessons and the guided tour: their classes and the seams
// through which the loader and the global object reach them.
#pragma once

namespace kiv::lessons {

// Registers `lesson` and `headmaster`, and fills the lesson-file opener and
// the global object's `openlesson`.
void lessons_install();
// Registers `tourguide`, `tourholder` and the tour boxes.
void tours_install();

}  // namespace kiv::lessons

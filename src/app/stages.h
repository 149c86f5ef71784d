// The runtime's two ordered start-up stages. Each stage is a table of named
// slots in their fixed order, each with its owner (the subsystem whose code
// fills it); a slot whose function is null is skipped and traced as empty.
// Subsystems built later install their functions into their slots before the
// stages run. The first stage runs the kernel's own start-up (kernel_start,
// with its table of object-system slots) as one of its slots.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kiv {

struct StartupSlot {
    const char *name;
    const char *owner;
    void (*fn)();
};

extern StartupSlot startup_stage1[];
extern const size_t startup_stage1_count;
extern StartupSlot startup_stage2[];
extern const size_t startup_stage2_count;
// The built-in control object classes in their registration order; the
// groups below register them (a group may register many at once), and the
// trace marks every name that is still not a registered box class.
extern const char *const startup_builtinclasses[];
extern const size_t startup_builtinclasses_count;
// The class start-up functions of the built-in object groups, in order.
extern StartupSlot startup_builtin_groups[];
extern const size_t startup_builtin_groups_count;

// A slot by stage (1 or 2) and name; null when there is none.
StartupSlot *startup_slot(int stage, const char *name);

// What the stages need to know about the launch.
struct StartupOptions {
    std::string executable;  // absolute native name of the program (empty: this process's)
    // The audio engine library looked for by absolute name in the resources
    // folder's "support" folder, then the application's folder.
    std::string audio_library = "KivAudio.so";
};
void startup_set_options(const StartupOptions &options);

// The stages: stage 1 answers its last step's result (0), stage 2 answers 0.
long startup_run_stage1();
long startup_run_stage2();
// Registers the built-in control object classes (stage 2's slot).
void startup_run_builtinclasses();

// The trace of the stages run so far: "stage 1: <slot>", " (empty)" for a
// skipped slot, the kernel's object-system slots indented under its slot.
const std::vector<std::string> &startup_trace();
void startup_trace_clear();

// Process-wide flags the stages set.
bool startup_preferences_loaded();
// The audio engine library's handle, or null when it did not load.
void *startup_audio_library();
// Releases it (the quit sequence, after the plug-in libraries).
void startup_audio_release();

}  // namespace kiv

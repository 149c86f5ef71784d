// Start-up of the object system: its slots, in their fixed order.
#pragma once

namespace kiv {

// The class initialisers of the object-system start-up, one per slot in the
// order they run. A slot left null is skipped and traced as empty. Parts built
// later install theirs before kernel_start runs (a part of a higher subsystem
// through a function its own start-up code installs here); the kernel's own
// slots are filled from the start, those of the data and file layers by
// kernel_start (runtime/startup.h).
struct ObjectsStartupSlots {
    void (*method_objects)();
    void (*atom_arrays)();
    void (*attributes)();
    void (*main_scheduler)();
    void (*registration)();
    void (*last_message_lock)();
    void (*object_references)();
    void (*strings)();
    void (*dictionaries)();
    void (*test_class)();
    void (*sketch_images)();
    void (*file_objects)();
    void (*class_information)();
    void (*two_way_maps)();
    void (*symbol_objects)();
    void (*xml_tree)();
    void (*parameters)();
    void (*dependency_graphs)();
    void (*named_dictionary_box)();
    void (*projects)();
};
ObjectsStartupSlots &objects_startup_slots();

// Makes the table of registration namespaces (a step of the object-system
// start-up before the class initialisers); false when it cannot be made, and
// the start-up then fails. The registration layer's function; null skips the step.
extern bool (*objects_registration_namespaces)();

// The test class "obex_tester" and its subclass (the object system's own
// exercise of classes, dispatch and per-object storage). Idempotent.
void obex_tester_classinit();

}  // namespace kiv

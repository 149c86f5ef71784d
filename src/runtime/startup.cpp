// The first start-up stage: the kernel's own start-up with the parts of the
// data, file and console layers that it runs between its steps. The kernel
// reaches those layers only through the slots and hooks installed here.
#include "runtime/startup.h"

#include <atomic>
#include <cstdint>

#include "console/console.h"
#include "data/attrargs.h"
#include "data/binfile_internal.h"
#include "data/charset_internal.h"
#include "data/data_internal.h"
#include "data/dicthelpers.h"
#include "data/dictholder.h"
#include "data/dictionary.h"
#include "data/dictobj.h"
#include "data/json.h"
#include "data/random_internal.h"
#include "data/xmltree.h"
#include "files/path_internal.h"
#include "kernel/attribute.h"
#include "kernel/class_internal.h"
#include "kernel/eventcontext_internal.h"
#include "kernel/kernel.h"
#include "kernel/through.h"
#include "kernel/trace.h"
#include "kernel/typedvalue.h"
#include "kiv/attrstate.h"
#include "kiv/symbol.h"
#include "kiv/systhread.h"
#include "os/os.h"

namespace kiv {
namespace {

// Slots whose part is built from several pieces, in the order they depend on each other.
void dictionaries_slot() {
    dictionary_initclass();
    attrargs_init();     // "@name value" groups into dictionaries
    dictobj_init();      // named dictionaries and the text syntax
    dicthelpers_init();  // attribute and JSON helpers behind dictionary messages
    dictholder_init();   // the holders behind the "dict" boxes
}
void file_objects_slot() { obfile_initclass(); }

}  // namespace

// The first start-up stage, in its fixed order.
void kernel_start() {
    static std::atomic<bool> started{false};
    if (started.exchange(true, std::memory_order_acq_rel)) return;
    systhread_init();    // main thread id, thread-local slots
    symboltable_init();  // predefined symbols
    files_init();        // files by path id behind every file the kernel reads and writes
    // Attributes given by their text (class_attr_addattr_parse and the like)
    // are parsed from here on: the classes the object system's start-up slots
    // register give their attributes such attributes ("save", "default"...),
    // which would otherwise be dropped without a word.
    typedvalue_init();
    attrstate_seams().attribute_new_parse = ::attribute_new_parse;
    attrstate_seams().attribute_new_format_v = attribute_new_format_va;
    // The tick count seeds the process-wide random stream (which draws one
    // value) before the object system starts.
    rerand_seed(static_cast<int32_t>(os::time_ms32() & 0x7FFFFFFFu));
    ObjectsStartupSlots &slots = objects_startup_slots();
    slots.dictionaries = dictionaries_slot;
    slots.file_objects = file_objects_slot;
    slots.xml_tree = xmltree_classinit;
    objects_start();
    console_install_kernel_hooks();
    eventcontext_init();  // freeing an object forgets it in open event contexts
    json_classinit();     // the JSON reader and writer behind dictionary files
    through_classinit();  // named send/receive hubs
    trace_init();         // the message stack for tracing
    charset_init();       // character-set names and the converter class
    binfile_init();       // binary message files behind the message buffers
    eventnotifier_start();
}

}  // namespace kiv

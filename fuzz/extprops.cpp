// Plug-in property sections: the input is a library file (an ELF file whose
// ".t31props" section holds JSON object properties and ".t31version" its
// version), read as data as the loader reads it, without loading it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/extprops.h"
#include "kiv/kiv.h"
#include "support/fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kiv::fuzz::start();
    if (size > 1 << 20) return 0;
    std::string name = kiv::fuzz::folder() + "/files/fuzzed.so";
    if (!kiv::fuzz::write_at(name, data, size)) return 0;
    kiv::externalproperties_reset();
    symbol *file = gensym(name.c_str());
    externalproperties_get(file, 0, gensym("t31factoryexternal"));
    externalproperties_get(file, 0, gensym("description"));
    loader_checkexternalversion(name.c_str(), 0, "fuzzed", 1);
    kiv::fuzz::drop_posts();
    return 0;
}

// The interface definitions the program ships (commands, menus, toolbars,
// theme colours), loaded into a test process from the source tree.
#pragma once

namespace kiv::test {

// Loads "resources/interfaces/kivinterface.json"; 0 when it loads. With
// icons set, the interfaces folder also goes on the search path, so toolbar
// buttons find their pictures as the program finds them.
long load_shipped_interface(bool icons = false);

}  // namespace kiv::test

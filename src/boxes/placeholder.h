// The placeholder classes ("jbogus", "juibogus"): what stands in for an object
// or interface box whose class cannot be made.
#pragma once

namespace kiv {

// The class slot "jbogus, juibogus": registers both classes in the namespace "box".
void placeholder_install();

}  // namespace kiv

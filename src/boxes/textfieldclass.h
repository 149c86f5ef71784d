// The text field class ("textfield"); its C API is kiv/textfield.h.
#pragma once

namespace kiv {

// The class slot "textfield": registers the class in the namespace "nobox".
void textfield_install();

}  // namespace kiv

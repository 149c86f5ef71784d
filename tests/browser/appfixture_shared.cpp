// The application tests' private HOME and XDG_CONFIG_HOME and the global
// object, shared with the browser tests.
#include "app/appfixture.cpp"

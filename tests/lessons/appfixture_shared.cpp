// The application fixture (private HOME and preferences folder) for this binary.
#include "app/appfixture.cpp"

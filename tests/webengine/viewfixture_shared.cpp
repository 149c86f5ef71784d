// The patcher view fixture, shared with the web box tests that show boxes in real windows.
#include "views/viewfixture.cpp"

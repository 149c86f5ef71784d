// The painting settings of the global "kiv" object that the view classes
// handle, without the UI library's headers. Main thread only.
#pragma once

namespace kiv::views {

// Posts "Max of n paint rectangles will be deferred" and stores n.
void patcherview_setmaxdeferredpaintrects(long n);
long patcherview_getmaxdeferredpaintrects();
// Sets the UI library's font-fallback switch to flag != 0.
void patcherview_enablefontfallback(long flag);
bool patcherview_fontfallback();

}  // namespace kiv::views

// "jurl": URL requests (added with the inter-process link's class slot).
#include "app/ipcwrapper.h"

namespace kiv {

void jurl_install() {}

}  // namespace kiv

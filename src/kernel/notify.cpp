// Notification of the objects attached to a sender. Attachment belongs to the
// registration layer, which is not built yet: until it is, nothing is ever
// attached and a notification reaches no one.
#include "kiv/object.h"

kiv_err object_notify(void *, symbol *, void *) { return KIV_ERR_NONE; }

// Registers the expression, condition, regular-expression, thispatcher and
// error-listening classes.
#include "objects/exprobjects.h"

namespace kiv {

void expr_objects_init() {
    static const bool once = [] {
        expr_initclass();
        if_initclass();
        kivpcre_initclass();
        thispatcher_initclass();
        error_initclass();
        return true;
    }();
    (void)once;
}

}  // namespace kiv

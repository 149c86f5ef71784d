// Running an operation with the kernel's allocations failing: every reader
// must either give its whole result or report the failure, and leak nothing.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "kernel/liveset.h"
#include "kernel/sysmem_internal.h"
#include "support/support.h"

namespace kiv::test {

// Which allocations fail in a run: the n-th and every later one, or only the
// n-th (the code after it then goes on with memory to be had, which is where
// a lost part of a result hides behind a success).
enum class fail_mode { from_nth, only_nth };

// Runs op with the n-th kernel block allocation of this thread (and, in the
// default mode, every later one) failing, for every n up to what a whole run
// allocates; check(n) then judges the outcome with allocation working again
// (n = 0: nothing failed). Whatever the outcome, no block may be left over. A
// whole run comes first, so that what it interns (symbols) stays and is not
// counted as a leak.
template <class Op, class Check>
void each_failing_allocation(Op op, Check check, fail_mode mode = fail_mode::from_nth) {
    op();
    check(0);
    sysmem_fail_from(UINT64_MAX);
    op();
    uint64_t total = sysmem_allocations_counted();
    sysmem_fail_from(0);
    check(0);
    ASSERT_GT(total, 0u);
    for (uint64_t n = 1; n <= total; ++n) {
        clear_posts();
        size_t live = liveset_statistics().live;
        if (mode == fail_mode::only_nth)
            sysmem_fail_only(n);
        else
            sysmem_fail_from(n);
        op();
        sysmem_fail_from(0);
        check(n);
        clear_posts();
        EXPECT_EQ(liveset_statistics().live, live) << "allocation " << n;
    }
}

}  // namespace kiv::test

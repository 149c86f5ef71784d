// Internal helpers of the row store: reordering under the store's lock and
// the stable merge sort that every row sort uses.
#pragma once

#include <algorithm>
#include <functional>
#include <vector>

#include "kiv/dataview.h"

namespace kiv {

// Sorts items with first(a, b) answering true when a comes (or may come)
// before b. The sort is stable whether the comparison is strict (a < b) or
// not (a <= b): an element is taken from the right run only when it must come
// first (first(right, left) holds and first(left, right) does not), so equal
// items keep their order. Any comparison, however inconsistent, ends in a
// permutation of the input.
template <class T, class First>
void merge_sort(std::vector<T> &items, First first) {
    const size_t n = items.size();
    if (n < 2) return;
    std::vector<T> buffer(n);
    std::vector<T> *from = &items, *to = &buffer;
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            const size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
            size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) {
                const bool left = first((*from)[i], (*from)[j]) || !first((*from)[j], (*from)[i]);
                (*to)[k++] = left ? (*from)[i++] : (*from)[j++];
            }
            while (i < mid) (*to)[k++] = (*from)[i++];
            while (j < hi) (*to)[k++] = (*from)[j++];
        }
        std::swap(from, to);
    }
    if (from != &items) items.swap(buffer);
}

// Under the store's lock: hands the keys in display order to sorter, which
// may only reorder them, then stores the new order.
void indexmap_reorder(indexmap *x, const std::function<void(std::vector<void *> &)> &sorter);

}  // namespace kiv

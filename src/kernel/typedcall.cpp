// Per-signature call paths for typed dispatch: one trampoline per accepted
// combination of integer-like and float arguments, each calling the method
// through a pointer of its exact type, so a float always travels as a double
// and an integer, symbol or object as a 64-bit value.
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "kernel/class_internal.h"

namespace kiv {
namespace {

// The parameter type of argument I under float mask M.
template <unsigned M, size_t I>
using arg_t = std::conditional_t<((M >> I) & 1u) != 0, double, int64_t>;

template <unsigned M, size_t I>
inline arg_t<M, I> arg_get(const typed_arg *a) {
    if constexpr (((M >> I) & 1u) != 0)
        return a[I].f;
    else
        return a[I].i;
}

using trampoline = void *(*)(method fn, void *receiver, const typed_arg *args);

template <unsigned M, size_t... I>
void *call_with_receiver(method fn, void *receiver, const typed_arg *args, std::index_sequence<I...>) {
    using exact = void *(*)(void *, arg_t<M, I>...);
    (void)args;
    return method_as<exact>(fn)(receiver, arg_get<M, I>(args)...);
}

template <unsigned M, size_t... I>
void *call_without_receiver(method fn, void *, const typed_arg *args, std::index_sequence<I...>) {
    using exact = void *(*)(arg_t<M, I>...);
    (void)args;
    return method_as<exact>(fn)(arg_get<M, I>(args)...);
}

template <bool R, size_t N, unsigned M>
void *trampoline_for(method fn, void *receiver, const typed_arg *args) {
    if constexpr (R)
        return call_with_receiver<M>(fn, receiver, args, std::make_index_sequence<N>{});
    else
        return call_without_receiver<M>(fn, receiver, args, std::make_index_sequence<N>{});
}

// Slots: count 0..4 take every float mask (1 + 2 + 4 + 8 + 16 = 31 slots),
// counts 5..8 only the all-integer mask (4 slots).
constexpr size_t mixed_limit = 4;
constexpr size_t slot_count = 31 + 4;

constexpr size_t slot_of(size_t count, unsigned mask) {
    return count <= mixed_limit ? ((size_t(1) << count) - 1) + mask : 31 + (count - 5);
}

template <bool R, size_t N, unsigned... M>
constexpr void fill_masks(trampoline *table, std::integer_sequence<unsigned, M...>) {
    ((table[slot_of(N, M)] = &trampoline_for<R, N, M>), ...);
}

template <bool R>
constexpr auto make_table() {
    struct Table {
        trampoline slots[slot_count]{};
    } t{};
    fill_masks<R, 0>(t.slots, std::make_integer_sequence<unsigned, 1>{});
    fill_masks<R, 1>(t.slots, std::make_integer_sequence<unsigned, 2>{});
    fill_masks<R, 2>(t.slots, std::make_integer_sequence<unsigned, 4>{});
    fill_masks<R, 3>(t.slots, std::make_integer_sequence<unsigned, 8>{});
    fill_masks<R, 4>(t.slots, std::make_integer_sequence<unsigned, 16>{});
    t.slots[slot_of(5, 0)] = &trampoline_for<R, 5, 0>;
    t.slots[slot_of(6, 0)] = &trampoline_for<R, 6, 0>;
    t.slots[slot_of(7, 0)] = &trampoline_for<R, 7, 0>;
    t.slots[slot_of(8, 0)] = &trampoline_for<R, 8, 0>;
    return t;
}

constexpr auto table_with_receiver = make_table<true>();
constexpr auto table_without_receiver = make_table<false>();

}  // namespace

long typed_signature_code(int count, unsigned floatmask) {
    long code = 0;
    for (int k = 0; k < count; k++) code += (((floatmask >> k) & 1u) ? 2L : 1L) << (4 * k);
    return code;
}

bool typed_call(method fn, void *receiver, bool with_receiver, int count, unsigned floatmask,
                const typed_arg *args, void **result) {
    if (count < 0 || count > typed_max_args) return false;
    floatmask &= (1u << count) - 1u;
    if (size_t(count) > mixed_limit && floatmask != 0) return false;
    size_t slot = slot_of(size_t(count), floatmask);
    trampoline t = with_receiver ? table_with_receiver.slots[slot] : table_without_receiver.slots[slot];
    void *r = t(fn, receiver, args);
    if (result) *result = r;
    return true;
}

}  // namespace kiv

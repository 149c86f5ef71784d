/* Argument kinds of direct method calls, for the check that compares what a
   caller of object_method passes with what the called method takes.

   object_method passes every argument as one pointer-sized value, so the
   compiler cannot see that a caller hands a symbol to a method that reads a
   C string, or an int pointer to one that writes a long. When the program is
   built with KIV_CHECK_METHOD_TYPES (debug builds), object_method written in
   C++ records the kind of each argument at the call site, and the kernel
   compares it with the kinds of the method's own parameters, recorded when
   the method was registered (object_method_kinds, kiv/object.h).

   A kind is one character:
     i  integer, enum or bool          d  double        g  float
     n  null pointer constant          v  void pointer  c  char pointer (text)
     s  symbol pointer                 a  atom pointer  o  pointer to another type
     1 2 4 8  pointer to an integer of that many bytes
     D  pointer to double              G  pointer to float
     S  symbol **   A  atom **   C  char **   P  pointer to another pointer
     ?  anything the check does not judge (functions, members, classes) */
#ifndef KIV_METHODCHECK_H
#define KIV_METHODCHECK_H

#ifdef __cplusplus
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "kiv/types.h"

namespace kiv_methodcheck {

template <class T>
constexpr char kind_of() {
    using V = std::remove_cv_t<std::remove_reference_t<T>>;
    if constexpr (std::is_same_v<V, std::nullptr_t>) {
        return 'n';
    } else if constexpr (std::is_integral_v<V> || std::is_enum_v<V>) {
        return 'i';
    } else if constexpr (std::is_same_v<V, float>) {
        return 'g';
    } else if constexpr (std::is_floating_point_v<V>) {
        return 'd';
    } else if constexpr (std::is_pointer_v<V>) {
        using P = std::remove_cv_t<std::remove_pointer_t<V>>;
        if constexpr (std::is_void_v<P>) {
            return 'v';
        } else if constexpr (std::is_function_v<P>) {
            return '?';
        } else if constexpr (std::is_same_v<P, char>) {
            return 'c';
        } else if constexpr (std::is_same_v<P, symbol>) {
            return 's';
        } else if constexpr (std::is_same_v<P, atom>) {
            return 'a';
        } else if constexpr (std::is_same_v<P, float>) {
            return 'G';
        } else if constexpr (std::is_floating_point_v<P>) {
            return 'D';
        } else if constexpr (std::is_integral_v<P> || std::is_enum_v<P>) {
            return sizeof(P) == 1 ? '1' : sizeof(P) == 2 ? '2' : sizeof(P) == 4 ? '4' : '8';
        } else if constexpr (std::is_pointer_v<P>) {
            using Q = std::remove_cv_t<std::remove_pointer_t<P>>;
            if constexpr (std::is_same_v<Q, symbol>) return 'S';
            else if constexpr (std::is_same_v<Q, atom>) return 'A';
            else if constexpr (std::is_same_v<Q, char>) return 'C';
            else return 'P';
        } else {
            return 'o';
        }
    } else {
        return '?';
    }
}

/* The kinds of a list of types, as a C string. */
template <class... A>
struct kinds_of {
    static constexpr char value[sizeof...(A) + 1] = {kind_of<A>()..., '\0'};
};

/* The kinds of a function's parameters after the first (the receiver); known
   is false for a variadic function, whose parameters cannot be told. */
template <class F>
struct signature {
    static constexpr bool known = false;
    static constexpr const char *params = nullptr;
};
template <class R>
struct signature<R (*)()> {
    static constexpr bool known = true;
    static constexpr const char *params = kinds_of<>::value;
};
template <class R, class X, class... P>
struct signature<R (*)(X, P...)> {
    static constexpr bool known = true;
    static constexpr const char *params = kinds_of<P...>::value;
};
template <class R, class X, class... P>
struct signature<R (*)(X, P...) noexcept> : signature<R (*)(X, P...)> {};

}  // namespace kiv_methodcheck

#endif /* __cplusplus */
#endif /* KIV_METHODCHECK_H */

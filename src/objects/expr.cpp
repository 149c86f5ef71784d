// The expression language: reading a text into tokens, pairing brackets and
// resolving names, rearranging by operator priority into prefix order, and
// evaluating the prefix nodes against the record's nine slots. Compiling keeps
// all of its state in the call, so records may be compiled on several threads
// at once; evaluation touches only its record and the tables it names.
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <vector>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/expr.h"
#include "kiv/kiv.h"
#include "kiv/random.h"
#include "objects/exprlang.h"

namespace kiv {
namespace {

// Operator codes: priority in the upper 16 bits, a distinct number below.
enum : int64_t {
    // A larger upper half binds tighter: OP_MUL (0xc) groups before OP_ADD (0xb). Operators with
    // equal upper halves, such as OP_SUB and OP_ADD, group left to right in ex_parse. The low half
    // keeps them distinct and is the number quoted in evaluation errors.
    OP_SEMI = 0x10001,
    OP_COMMA = 0x20002,
    OP_LOR = 0x30003,
    OP_LAND = 0x40004,
    OP_BOR = 0x50005,
    OP_XOR = 0x60006,
    OP_BAND = 0x70007,
    OP_NE = 0x80008,
    OP_EQ = 0x80009,
    OP_GE = 0x9000a,
    OP_GT = 0x9000b,
    OP_LE = 0x9000c,
    OP_LT = 0x9000d,
    OP_SR = 0xa000e,
    OP_SL = 0xa000f,
    OP_SUB = 0xb0010,
    OP_ADD = 0xb0011,
    OP_MOD = 0xc0012,
    OP_DIV = 0xc0013,
    OP_MUL = 0xc0014,
    OP_NEG = 0xd0015,
    OP_NOT = 0xd0016,  // ~
    OP_LNOT = 0xd0017, // !
    // Brackets travel as operators only between the reader and ex_match, which turns the opening
    // ones into group nodes. The closing ones keep these codes, and later steps rely on that.
    OP_RBRACKET = 0xe0018,
    OP_LBRACKET = 0xe0019,
    OP_RPAREN = 0xe001a,
    OP_LPAREN = 0xe001b,
};

long priority(int64_t op) { return long(op >> 16); }
// A minus is unary only once ex_match has rewritten it to OP_NEG; the reader always produces
// OP_SUB.
bool is_unary(int64_t op) { return op == OP_NEG || op == OP_NOT || op == OP_LNOT; }

// Gives the printed form for ex_print. Null marks an unknown code, which the caller reports.
// OP_SUB and OP_NEG print alike.
const char *op_text(int64_t op) {
    switch (op) {
    case OP_SEMI: return ";";
    case OP_COMMA: return ",";
    case OP_LOR: return "||";
    case OP_LAND: return "&&";
    case OP_BOR: return "|";
    case OP_XOR: return "^";
    case OP_BAND: return "&";
    case OP_NE: return "!=";
    case OP_EQ: return "==";
    case OP_GE: return ">=";
    case OP_GT: return ">";
    case OP_LE: return "<=";
    case OP_LT: return "<";
    case OP_SR: return ">>";
    case OP_SL: return "<<";
    case OP_SUB: return "-";
    case OP_ADD: return "+";
    case OP_MOD: return "%";
    case OP_DIV: return "/";
    case OP_MUL: return "*";
    case OP_NEG: return "-";
    case OP_NOT: return "~";
    case OP_LNOT: return "!";
    case OP_RBRACKET: return "] ";
    case OP_LBRACKET: return "[";
    case OP_RPAREN: return ") ";
    case OP_LPAREN: return "(";
    default: return nullptr;
    }
}

// Posts an error against the record, formatted into 256 characters.
void ex_error(t_expr *x, const char *fmt, ...) KIV_PRINTF(2, 3);
// The formatted text is passed on through "%s", so a percent sign in the user's expression is not
// taken as a format directive. Longer messages are cut at 255 characters.
void ex_error(t_expr *x, const char *fmt, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    object_error(x, "%s", buf);
}

// A double truncated toward zero to a 64-bit integer, without undefined
// behaviour for values outside the range (they saturate; NaN gives 0).
int64_t trunc64(double d) {
    if (std::isnan(d)) return 0;
    // The literal rounds to 2^63 as a double, so the test catches the first value that no longer
    // fits. Below it the cast is defined.
    if (d >= 9223372036854775807.0) return INT64_MAX;
    if (d <= -9223372036854775808.0) return INT64_MIN;
    return int64_t(d);
}
// Keeps the low 32 bits after the 64-bit truncation: 4294967301.0 (2^32 + 5) gives 5. It wraps
// where trunc64 saturates.
int32_t trunc32(double d) { return int32_t(trunc64(d)); }

// Wrapping 64-bit arithmetic.
int64_t wrap_add(int64_t a, int64_t b) { return int64_t(uint64_t(a) + uint64_t(b)); }
int64_t wrap_sub(int64_t a, int64_t b) { return int64_t(uint64_t(a) - uint64_t(b)); }
int64_t wrap_mul(int64_t a, int64_t b) { return int64_t(uint64_t(a) * uint64_t(b)); }

// ---- numbers of a result --------------------------------------------------------------------------

bool is_float(const ex_value &v) { return v.kind == EX_FLOAT; }
// An integer reading: a float truncated, a symbol as the integer that identifies it.
int64_t as_int(const ex_value &v) {
    if (v.kind == EX_FLOAT) return trunc64(v.v.f);
    if (v.kind == EX_SYMBOL) return int64_t(reinterpret_cast<intptr_t>(v.v.s));
    return v.v.l;
}
// A symbol goes through as_int first, so it becomes the double nearest to its address.
double as_float(const ex_value &v) { return v.kind == EX_FLOAT ? v.v.f : double(as_int(v)); }
void set_int(ex_value *r, int64_t l) {
    r->kind = EX_INT;
    r->v.l = l;
}
void set_float(ex_value *r, double f) {
    r->kind = EX_FLOAT;
    r->v.f = f;
}
void set_sym(ex_value *r, symbol *s) {
    r->kind = EX_SYMBOL;
    r->v.s = s;
}

// ---- tables ---------------------------------------------------------------------------------------

struct table_view {
    // Whenever size is above 0, data is not null; callers test size alone before indexing. found
    // separates a missing table from an empty one, which matters for error messages.
    int32_t *data = nullptr;
    long size = 0;
    bool found = false;
};

// Tables are looked up by name at each use and nothing is cached in the nodes, so an expression
// may be compiled before its table exists. A null name or a failed table_get leaves the view not
// found.
table_view table_lookup(symbol *name) {
    table_view t;
    int32_t **h = nullptr;
    long size = 0;
    if (name && table_get(name, &h, &size) == 0) {
        t.found = true;
        t.data = h ? *h : nullptr;
        t.size = t.data ? size : 0;
        if (t.size < 0) t.size = 0;
    }
    return t;
}

// Negative indexes give element 0, and those past the end wrap around: with size 8, index 9 gives
// 1 and -3 gives 0. size must not be 0, which callers check first, as the remainder would divide
// by zero.
long table_index(int64_t i, long size) {
    if (i < 0) return 0;
    return long(i % size);
}

// Sum of elements [a, b) as a 32-bit wrapping sum.
int32_t table_sum(const table_view &t, long a, long b) {
    // The sum is unsigned so that overflow wraps; converting at the end gives the signed 32-bit
    // reading. Both bounds are cut to the table first, so a range outside it adds nothing.
    uint32_t sum = 0;
    if (a < 0) a = 0;
    if (b > t.size) b = t.size;
    for (long i = a; i < b; i++) sum += uint32_t(t.data[i]);
    return int32_t(sum);
}

// ---- the function table ---------------------------------------------------------------------------

using ex_fn = void (*)(long argc, ex_value *argv, ex_value *res, t_expr *x);

}  // namespace

// One row of the function table. args is the exact number of arguments: the parser enforces it,
// and the functions index their argument array without checking argc. It is declared outside the
// unnamed namespace because the nodes hold pointers to this type.
struct ex_func {
    const char *name;
    ex_fn fn;
    long args;
};

namespace {

// Compares as doubles if either argument is a float, else as integers, which keeps large integers
// exact. The chosen argument is copied with its own kind, so min(1, 2.5) is the integer 1. f_max
// works the same way.
void f_min(long, ex_value *a, ex_value *r, t_expr *) {
    bool less = (a[0].kind == EX_FLOAT || a[1].kind == EX_FLOAT) ? as_float(a[0]) < as_float(a[1])
                                                                 : as_int(a[0]) < as_int(a[1]);
    *r = less ? a[0] : a[1];
}
void f_max(long, ex_value *a, ex_value *r, t_expr *) {
    bool more = (a[0].kind == EX_FLOAT || a[1].kind == EX_FLOAT) ? as_float(a[0]) > as_float(a[1])
                                                                 : as_int(a[0]) > as_int(a[1]);
    *r = more ? a[0] : a[1];
}
void f_int(long, ex_value *a, ex_value *r, t_expr *) { set_int(r, as_int(a[0])); }
void f_float(long, ex_value *a, ex_value *r, t_expr *) { set_float(r, as_float(a[0])); }
void f_pow(long, ex_value *a, ex_value *r, t_expr *) {
    // The power is computed in doubles even for integers. Without a float argument the result is
    // truncated and saturated by trunc64: pow(2, 10) is 1024 and pow(2, -1), being 0.5, gives 0.
    double p = std::pow(as_float(a[0]), as_float(a[1]));
    if (a[0].kind != EX_FLOAT && a[1].kind != EX_FLOAT)
        set_int(r, trunc64(p));
    else
        set_float(r, p);
}
template <double (*F)(double)>
void f_unary(long, ex_value *a, ex_value *r, t_expr *) {
    // The result is a float whatever the argument's kind, so round(2) yields 2.0 and makes the
    // surrounding arithmetic floating point.
    set_float(r, F(as_float(a[0])));
}
// The std functions are overloaded; these plain wrappers give the f_unary template one unambiguous
// double function to name.
double d_sqrt(double v) { return std::sqrt(v); }
double d_exp(double v) { return std::exp(v); }
double d_log10(double v) { return std::log10(v); }
double d_log(double v) { return std::log(v); }
double d_sin(double v) { return std::sin(v); }
double d_cos(double v) { return std::cos(v); }
double d_tan(double v) { return std::tan(v); }
double d_asin(double v) { return std::asin(v); }
double d_acos(double v) { return std::acos(v); }
double d_atan(double v) { return std::atan(v); }
double d_sinh(double v) { return std::sinh(v); }
double d_cosh(double v) { return std::cosh(v); }
double d_tanh(double v) { return std::tanh(v); }
// Halves round away from zero, as std::round does: 2.5 gives 3 and -2.5 gives -3.
double d_round(double v) { return std::round(v); }
double d_ceil(double v) { return std::ceil(v); }
double d_floor(double v) { return std::floor(v); }
void f_atan2(long, ex_value *a, ex_value *r, t_expr *) { set_float(r, std::atan2(as_float(a[0]), as_float(a[1]))); }
void f_fmod(long, ex_value *a, ex_value *r, t_expr *) {
    double d = as_float(a[1]);
    // A zero divisor is replaced by 1, where std::fmod would give NaN, so fmod(5.25, 0) is 0.25.
    if (d == 0) d = 1;
    set_float(r, std::fmod(as_float(a[0]), d));
}
// n! wrapping in 64 bits. From 66 on the product holds at least 64 factors of
// two, so it wraps to exactly 0: answered without looping over a huge n.
void f_fact(long, ex_value *a, ex_value *r, t_expr *) {
    // Results are exact up to 20!; 21! is the first that no longer fits in 64 bits and wraps.
    int64_t n = as_int(a[0]);
    if (n < 0) return set_int(r, 0);
    if (n >= 66) return set_int(r, 0);
    uint64_t p = 1;
    for (int64_t i = 2; i <= n; i++) p *= uint64_t(i);
    set_int(r, int64_t(p));
}
void f_random(long, ex_value *a, ex_value *r, t_expr *) {
    int32_t lo = trunc32(as_float(a[0]));
    int32_t hi = trunc32(as_float(a[1]));
    // Integer arguments are read again without the detour through double, which would lose low
    // bits above 2^53.
    if (a[0].kind != EX_FLOAT) lo = int32_t(as_int(a[0]));
    if (a[1].kind != EX_FLOAT) hi = int32_t(as_int(a[1]));
    // Masking gives a value from 0 to 2^31 - 1. Multiplying by the range and shifting right by 31
    // scales it, so the upper bound is not reached: random(0, 10) gives 0 to 9, and a draw of
    // 0x40000000 gives 5. The product is formed in 64 bits because it would overflow 32.
    int64_t rnd = int64_t(rerand()) & 0x7fffffff;
    int32_t range = int32_t(uint32_t(hi) - uint32_t(lo));
    set_int(r, int64_t(lo) + ((rnd * int64_t(range)) >> 31));
}
void f_abs(long, ex_value *a, ex_value *r, t_expr *) {
    if (a[0].kind == EX_FLOAT) return set_float(r, std::fabs(a[0].v.f));
    int64_t v = as_int(a[0]);
    // The most negative integer has no positive counterpart and wraps to itself.
    set_int(r, v < 0 ? wrap_sub(0, v) : v);
}
// Null means the argument is not a symbol. The table functions then post an error and give 0,
// which lets the evaluation go on.
symbol *table_arg(const ex_value &a) { return a.kind == EX_SYMBOL ? a.v.s : nullptr; }
void f_size(long, ex_value *a, ex_value *r, t_expr *x) {
    symbol *s = table_arg(a[0]);
    if (!s) {
        ex_error(x, "size: need a table name");
        return set_int(r, 0);
    }
    set_int(r, table_lookup(s).size);
}
void f_sum(long, ex_value *a, ex_value *r, t_expr *x) {
    symbol *s = table_arg(a[0]);
    if (!s) {
        ex_error(x, "sum: need a table name");
        return set_int(r, 0);
    }
    table_view t = table_lookup(s);
    // A missing table gives 0 without a message, unlike indexing it with brackets, which
    // eval_table reports as an error.
    set_int(r, t.found ? table_sum(t, 0, t.size) : 0);
}
// The range [a, b) of Sum and Avg: a negative a counts as 0; b beyond the size or -1 is the size.
void clamp_range(const table_view &t, int64_t &lo, int64_t &hi) {
    // With a table of 10 elements, the bounds -5 and -1 become 0 and 10. Other negative values of
    // hi stay as they are, so callers test lo < hi before summing.
    if (lo < 0) lo = 0;
    if (hi > t.size || hi == -1) hi = t.size;
}
void f_Sum(long, ex_value *a, ex_value *r, t_expr *x) {
    symbol *s = table_arg(a[0]);
    if (!s) {
        ex_error(x, "Sum: need a table name");
        return set_int(r, 0);
    }
    if (a[1].kind != EX_INT || a[2].kind != EX_INT) {
        ex_error(x, "Sum: boundries have to be int values");
        return set_int(r, 0);
    }
    table_view t = table_lookup(s);
    if (!t.found) return set_int(r, 0);
    int64_t lo = a[1].v.l, hi = a[2].v.l;
    clamp_range(t, lo, hi);
    // The bounds are narrowed to long after the lo < hi test, when both lie between 0 and the
    // table size.
    set_int(r, lo < hi ? table_sum(t, long(lo), long(hi)) : 0);
}
void f_avg(long, ex_value *a, ex_value *r, t_expr *x) {
    symbol *s = table_arg(a[0]);
    if (!s) {
        ex_error(x, "avg: need a table name");
        return set_int(r, 0);
    }
    table_view t = table_lookup(s);
    if (!t.found || t.size == 0) return set_int(r, 0);
    // The 32-bit wrapped sum is widened and then divided as an integer, so elements 3 and 4
    // average to 3. The test for size 0 above keeps the division defined.
    set_int(r, int64_t(table_sum(t, 0, t.size)) / t.size);
}
void f_Avg(long, ex_value *a, ex_value *r, t_expr *x) {
    symbol *s = table_arg(a[0]);
    if (!s) {
        ex_error(x, "Avg: need a table name");
        return set_int(r, 0);
    }
    if (a[1].kind != EX_INT || a[2].kind != EX_INT) {
        ex_error(x, "Avg: boundries have to be int values");
        return set_int(r, 0);
    }
    // Refusing a span below 1 keeps the divisor positive. It is taken from the arguments as given,
    // before they are clamped.
    int64_t span = wrap_sub(a[2].v.l, a[1].v.l);
    table_view t = table_lookup(s);
    if (!t.found || span < 1) return set_int(r, 0);
    int64_t lo = a[1].v.l, hi = a[2].v.l;
    clamp_range(t, lo, hi);
    set_int(r, (lo < hi ? int64_t(table_sum(t, long(lo), long(hi))) : 0) / span);
}
void f_store(long, ex_value *a, ex_value *r, t_expr *x) {
    symbol *s = table_arg(a[0]);
    if (!s) {
        ex_error(x, "store: need a table name");
        return set_int(r, 0);
    }
    if (a[1].kind != EX_INT || a[2].kind != EX_INT) {
        ex_error(x, "store: arguments have to be integer");
        return set_int(r, 0);
    }
    table_view t = table_lookup(s);
    if (t.found && t.size > 0) {
        // The index follows table_index, so one past the end wraps and a negative one writes
        // element 0. The table keeps the low 32 bits, while the call yields the full 64-bit value.
        // table_dirty follows the write to report the change.
        t.data[table_index(a[1].v.l, t.size)] = int32_t(a[2].v.l);
        table_dirty(s);
    }
    set_int(r, a[2].v.l);
}
void f_checksum(long, ex_value *a, ex_value *r, t_expr *x) {
    static symbol *const s_format = gensym("__sxformat__");
    static symbol *const s_checksum = gensym("checksum");
    // The current object is whatever is bound to the "__sxformat__" symbol at the moment of
    // evaluation, so it is fetched on each call; only the symbols themselves are kept static.
    void *o = s_format->thing;
    method m = o ? object_getmethod(o, s_checksum) : nullptr;
    if (!o || !m) {
        ex_error(x, "checksum: no current object");
        return set_int(r, 0);
    }
    unsigned char byte = 0;
    // The method writes its answer through the last pointer and its return value is ignored. byte
    // starts at 0, so the result lies between 0 and 255 even if nothing is written.
    method_as<void *(*)(void *, long, long, long, unsigned char *)>(m)(o, long(as_int(a[0])), long(as_int(a[1])),
                                                                        long(as_int(a[2])), &byte);
    set_int(r, byte);
}
void f_bitfill(long, ex_value *a, ex_value *r, t_expr *) { set_int(r, (as_int(a[0]) & 1) ? 127 : 0); }

// Names are matched exactly, so "sum" and "Sum" are different functions; "ln" and "log" are both
// the natural logarithm. To add a function, give a row whose count equals the arguments it reads
// and does not exceed kMaxFunctionArgs.
const ex_func g_functions[] = {
    {"min", f_min, 2},          {"max", f_max, 2},
    {"int", f_int, 1},          {"float", f_float, 1},
    {"pow", f_pow, 2},          {"sqrt", f_unary<d_sqrt>, 1},
    {"exp", f_unary<d_exp>, 1}, {"log10", f_unary<d_log10>, 1},
    {"ln", f_unary<d_log>, 1},  {"log", f_unary<d_log>, 1},
    {"sin", f_unary<d_sin>, 1}, {"cos", f_unary<d_cos>, 1},
    {"tan", f_unary<d_tan>, 1}, {"asin", f_unary<d_asin>, 1},
    {"acos", f_unary<d_acos>, 1}, {"atan", f_unary<d_atan>, 1},
    {"atan2", f_atan2, 2},      {"sinh", f_unary<d_sinh>, 1},
    {"cosh", f_unary<d_cosh>, 1}, {"tanh", f_unary<d_tanh>, 1},
    {"fact", f_fact, 1},        {"random", f_random, 2},
    {"abs", f_abs, 1},          {"size", f_size, 1},
    {"sum", f_sum, 1},          {"Sum", f_Sum, 3},
    {"avg", f_avg, 1},          {"Avg", f_Avg, 3},
    {"store", f_store, 3},      {"checksum", f_checksum, 3},
    {"bitfill", f_bitfill, 1},  {"round", f_unary<d_round>, 1},
    {"ceil", f_unary<d_ceil>, 1}, {"floor", f_unary<d_floor>, 1},
    {"fmod", f_fmod, 2},
};

// A linear search is enough, as names are resolved while compiling and the node then keeps a
// pointer into the table.
const ex_func *find_function(const char *name) {
    for (const ex_func &f : g_functions)
        if (std::strcmp(f.name, name) == 0) return &f;
    return nullptr;
}

// ---- the reader -----------------------------------------------------------------------------------

// A numeric literal's text copy is bounded: longer literals are refused.
constexpr size_t kMaxNumberText = 320;

struct Reader {
    // The reader needs the record for two things: posting errors against it, and fixing the type
    // of each slot the text mentions.
    t_expr *x;
    const char *pos;                 // the reader position, owned by this compile call
    // A name node points into these strings until ex_match replaces it, so the reader must outlive
    // that pass. A deque does not move its elements when it grows at the end; a vector would.
    std::deque<std::string> names;   // texts of the names read (stable addresses)
};

// Reads a number at r.pos; false after posting "expr: syntax error %s".
bool read_number(Reader &r, ex_node *t) {
    const char *start = r.pos;
    const char *p = start;
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    bool point = false;
    uint64_t acc = 0;
    std::string digits;
    // The range from '.' to 'f' leaves out '+', '-', ',' and the space, so these end a number.
    // Other characters inside it, such as '/', leave through the last branch.
    for (; *p >= '.' && *p <= 'f'; p++) {
        char c = *p;
        bool bad = false;
        if (c == '.') {
            bad = point || base == 16;
            point = true;
            digits += c;
        } else if (c >= '0' && c <= '9') {
            digits += c;
            // Integer digits are accumulated on the fly and wrap beyond 64 bits. They are also
            // kept as text because a literal with a point is converted by strtod from the whole
            // text.
            if (!point) acc = acc * uint64_t(base) + uint64_t(c - '0');
        } else if ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) {
            // Hex letters are accepted only after 0x. In a decimal number they are an error and do
            // not end it, so 12ab and 1e5 are refused.
            bad = base != 16 || point;
            // Setting bit 0x20 makes the letter lower case, so 0x1F accumulates 1 and then 1 * 16
            // + 15 = 31.
            if (!bad) acc = acc * 16u + uint64_t((c | 0x20) - 'a' + 10);
        } else {
            break;
        }
        if (bad || digits.size() > kMaxNumberText) {
            error("expr: syntax error %s", start);
            return false;
        }
    }
    r.pos = p;
    if (point) {
        t->kind = EX_FLOAT;
        t->v.f = std::strtod(digits.c_str(), nullptr);
    } else {
        t->kind = EX_INT;
        t->v.l = int64_t(acc);
    }
    return true;
}

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '#';
}

bool getoken(Reader &r, ex_node *t);

// A slot reference after '$'.
bool read_slot(Reader &r, ex_node *t) {
    const char *dollar = r.pos;
    r.pos++;
    long kind;
    switch (*r.pos) {
    case 'i': case 'I': kind = EX_ISLOT; break;
    case 'f': case 'F': kind = EX_FSLOT; break;
    case 's': case 'S': kind = EX_SSLOT; break;
    case '~': kind = EX_SIGSLOT; break;
    default: ex_error(r.x, "syntax error %s", dollar); return false;
    }
    r.pos++;
    const char *after = r.pos;
    ex_node n{};
    if (!read_number(r, &n)) {
        ex_error(r.x, "syntax error %s", dollar);
        return false;
    }
    if (n.kind == EX_FLOAT) {
        ex_error(r.x, "syntax error %s", after);
        return false;
    }
    // When no digits follow the letter, read_number yields 0, which this range test also rejects.
    if (n.v.l < 1 || n.v.l > 9) {
        ex_error(r.x, "inlet out of range: %s", after);
        return false;
    }
    long idx = long(n.v.l - 1);
    ex_value &slot = r.x->slots[idx];
    // Kind 0 means not mentioned so far, and the first mention fixes the type: $i1 + $i1 is
    // accepted, $i1 + $f1 is not. Slots must be cleared before compiling, or kinds from an earlier
    // text would clash.
    if (slot.kind == 0) {
        slot.kind = kind;
    } else if (slot.kind != kind) {
        ex_error(r.x, "inlets can only have one type: %s", after);
        return false;
    }
    t->kind = kind;
    t->v.l = idx;
    return true;
}

// The quoted content is read as one ordinary token, so only a name or an $s slot may stand between
// the quotes. Text with a space inside, such as "a b", fails at the check for the closing quote.
bool read_quoted(Reader &r, ex_node *t) {
    const char *quote = r.pos;
    r.pos++;
    if (*r.pos == '"' || *r.pos == '\0') {
        ex_error(r.x, "empty symbol: %s", quote);
        return false;
    }
    ex_node inner{};
    if (!getoken(r, &inner)) return false;
    if (inner.kind == EX_NAME) {
        t->kind = EX_SYMBOL;
        // The text is interned here, so the node does not depend on the reader's copy of the name.
        // A quoted $s slot becomes EX_SYMSLOT, the slot's symbol as a value, while a bare one
        // names a table.
        t->v.s = gensym(inner.v.name);
    } else if (inner.kind == EX_SSLOT) {
        t->kind = EX_SYMSLOT;
        t->v.l = inner.v.l;
    } else {
        ex_error(r.x, "bad symbol name: %s", quote);
        return false;
    }
    if (*r.pos != '"') {
        ex_error(r.x, "missing '\"'");
        return false;
    }
    r.pos++;
    return true;
}

void set_op(ex_node *t, int64_t op) {
    t->kind = EX_OP;
    t->v.l = op;
}

// Reads one token at the reader position and advances it; false after posting why.
bool getoken(Reader &r, ex_node *t) {
    if (!r.pos) {
        ex_error(r.x, "getoken: expression string not set\n");
        return false;
    }
    while (*r.pos == ' ' || *r.pos == '\t') r.pos++;
    const char *p = r.pos;
    char c = *p;
    if (c == '\0') {
        t->kind = EX_END;
        t->v.l = 0;
        return true;
    }
    // Picks the two-character operator when the next character completes it, else the
    // one-character one. Looking at p[1] stays within the text because p[0] is not the terminator.
    auto two = [&](char second, int64_t both, int64_t one) {
        if (p[1] == second) {
            set_op(t, both);
            r.pos += 2;
        } else {
            set_op(t, one);
            r.pos += 1;
        }
    };
    switch (c) {
    case '%': set_op(t, OP_MOD); r.pos++; return true;
    case '(': set_op(t, OP_LPAREN); r.pos++; return true;
    case ')': set_op(t, OP_RPAREN); r.pos++; return true;
    case '*': set_op(t, OP_MUL); r.pos++; return true;
    case '+': set_op(t, OP_ADD); r.pos++; return true;
    case ',': set_op(t, OP_COMMA); r.pos++; return true;
    case '-': set_op(t, OP_SUB); r.pos++; return true;
    case '/': set_op(t, OP_DIV); r.pos++; return true;
    case '[': set_op(t, OP_LBRACKET); r.pos++; return true;
    case ']': set_op(t, OP_RBRACKET); r.pos++; return true;
    case '^': set_op(t, OP_XOR); r.pos++; return true;
    case '~': set_op(t, OP_NOT); r.pos++; return true;
    case '!': two('=', OP_NE, OP_LNOT); return true;
    case '&': two('&', OP_LAND, OP_BAND); return true;
    case '|': two('|', OP_LOR, OP_BOR); return true;
    case '<':
        // "<<" is tested first and "<=" and "<" are left to the helper, which can tell only one
        // pair apart; '>' is handled likewise.
        if (p[1] == '<') {
            set_op(t, OP_SL);
            r.pos += 2;
        } else {
            two('=', OP_LE, OP_LT);
        }
        return true;
    case '>':
        if (p[1] == '=') {
            set_op(t, OP_GE);
            r.pos += 2;
        } else {
            two('>', OP_SR, OP_GT);
        }
        return true;
    case '=':
        if (p[1] == '=') {
            set_op(t, OP_EQ);
            r.pos += 2;
            return true;
        }
        ex_error(r.x, " =");
        return false;
    case ';': ex_error(r.x, "expr: ';' not implemented\n"); return false;
    case '$': return read_slot(r, t);
    case '"': return read_quoted(r, t);
    default: break;
    }
    // Numbers are tried before names, so a name cannot begin with a digit although it may contain
    // some.
    if ((c >= '0' && c <= '9') || c == '.') return read_number(r, t);
    const char *e = p;
    while (is_name_char(*e)) e++;
    if (e == p) {
        ex_error(r.x, "syntax error %s", p);
        return false;
    }
    r.names.emplace_back(p, size_t(e - p));
    t->kind = EX_NAME;
    t->v.name = r.names.back().c_str();
    r.pos = e;
    return true;
}

// ---- the matching pass ----------------------------------------------------------------------------

// Walks from n until the awaited closing operator (0: none, to the end);
// answers the closing node (or the end node), null after posting why.
ex_node *ex_match(t_expr *x, ex_node *n, int64_t awaited) {
    bool first = true;
    ex_node *prev = nullptr;
    for (;; n++) {
        switch (n->kind) {
        case EX_END:
            if (awaited) {
                ex_error(x, "open %s not matched", awaited == OP_RPAREN ? "parenthesis" : "bracket");
                return nullptr;
            }
            return n;
        case EX_OP: {
            int64_t op = n->v.l;
            // The awaited mark is recognised before the test for stray marks below, which rejects
            // every other closing one.
            if (awaited && op == awaited) return n;
            if (op == OP_RPAREN || op == OP_RBRACKET) {
                // A closing mark that closes nothing (or the other kind of group).
                ex_error(x, "parenthesis or brackets not matched");
                return nullptr;
            }
            // A minus is a sign at the start of the text or group, or after an operator other than
            // a closing mark. In 2*-3 it becomes OP_NEG; in (2)-3 it stays a subtraction because
            // prev is the closing parenthesis.
            if (op == OP_SUB && (first || (prev->kind == EX_OP && prev->v.l != OP_RPAREN &&
                                           prev->v.l != OP_RBRACKET)))
                n->v.l = OP_NEG;
            if (op == OP_LPAREN || op == OP_LBRACKET) {
                ex_node *close = ex_match(x, n + 1, op == OP_LPAREN ? OP_RPAREN : OP_RBRACKET);
                if (!close) return nullptr;
                n->kind = op == OP_LPAREN ? EX_LPAREN : EX_LBRACKET;
                n->v.link = close;
                // Continuing from the closing node skips what the recursive call has already
                // processed and makes that node prev for the next token.
                n = close;
            }
            break;
        }
        case EX_NAME: {
            // The following bracket has not been visited yet and is still an EX_OP, which is why
            // its operator code is tested and not its group kind. A name with neither '[' nor '('
            // after it has no meaning and is refused.
            ex_node *next = n + 1;
            const char *name = n->v.name;
            if (next->kind != EX_OP) {
                ex_error(x, "bad string \"%s\"", name);
                return nullptr;
            }
            if (next->v.l == OP_LBRACKET) {
                symbol *s = gensym(name);
                if (!s) {
                    ex_error(x, "problems with ex_getsym");
                    return nullptr;
                }
                n->kind = EX_TABLE;
                n->v.s = s;
            } else if (next->v.l == OP_LPAREN) {
                const ex_func *f = find_function(name);
                if (!f) {
                    ex_error(x, "function %s not found", name);
                    return nullptr;
                }
                n->kind = EX_FUNC;
                n->v.fn = f;
            } else {
                ex_error(x, "bad string \"%s\"", name);
                return nullptr;
            }
            break;
        }
        case EX_TABLE:
        case EX_FUNC:
        case EX_LPAREN:
        case EX_LBRACKET: ex_error(x, "ex_match: unexpected type, %ld", n->kind); return nullptr;
        default:
            if ((n->kind >= 10 && n->kind <= 15) || n->kind > 20) {
                ex_error(x, "ex_match: bad type\n");
                return nullptr;
            }
            break;
        }
        prev = n;
        first = false;
    }
}

// ---- the parser -----------------------------------------------------------------------------------

// The node after a group that starts at n (a bracket or parenthesis node).
ex_node *after_group(ex_node *n) { return n->v.link + 1; }

// Parses the inside of a group opened at open (its closing node made an end for the while).
ex_node *parse_inside(t_expr *x, ex_node *open, ex_node *out, long *argc);

// Writes the tokens from start to the next EX_END to out in prefix order and returns the next free
// place, or null on failure. It splits at the loosest operator, writes that, then handles both
// sides recursively: 1+2*3 splits at + and gives + 1 * 2 3. A non-null argc means a function's
// argument list, where commas and symbols are allowed.
ex_node *ex_parse(t_expr *x, ex_node *start, ex_node *out, long *argc) {
    if (start->kind == EX_END) return nullptr;
    // Counts operators and operands at this level; a group, a table with its index or a function
    // with its arguments is one item. So -(1+2) has two items, the shape of a unary operation.
    long items = 0;
    ex_node *lowest = nullptr;
    for (ex_node *n = start; n->kind != EX_END;) {
        switch (n->kind) {
        case EX_OP: {
            if (n->v.l == OP_COMMA && (!argc || items == 0 || n[1].kind == EX_END)) {
                ex_error(x, "illegal comma");
                return nullptr;
            }
            if (n[1].kind == EX_END) {
                ex_error(x, "missing operand");
                return nullptr;
            }
            // Less-or-equal makes the last of several equal operators win, which groups them from
            // the left: 8-3-2 splits at the second minus and is evaluated as (8-3)-2 = 3.
            if (!lowest || priority(n->v.l) <= priority(lowest->v.l)) lowest = n;
            items++;
            n++;
            break;
        }
        case EX_TABLE:
        case EX_SSLOT: {
            ex_node *open = n + 1;
            if (open->kind != EX_LBRACKET) {
                ex_error(x, "tables need left bracket");
                return nullptr;
            }
            // The table reference is the whole range, so it is written followed by its index
            // expression. Otherwise it is just one operand, stepped over here and written when a
            // recursive call reaches it alone.
            if (items == 0 && after_group(open)->kind == EX_END) {
                *out = *n;
                return parse_inside(x, open, out + 1, nullptr);
            }
            items++;
            n = after_group(open);
            break;
        }
        case EX_FUNC: {
            ex_node *open = n + 1;
            if (open->kind != EX_LPAREN) {
                ex_error(x, "ex_parse: no parenthesis\n");
                return nullptr;
            }
            if (items == 0 && after_group(open)->kind == EX_END) {
                // When the closing node directly follows the opening one the parentheses are
                // empty, which is refused because every function in the table takes at least one
                // argument.
                if (open + 1 == open->v.link) {
                    ex_error(x, "missing argument");
                    return nullptr;
                }
                *out = *n;
                long count = 0;
                ex_node *next = parse_inside(x, open, out + 1, &count);
                if (!next) return nullptr;
                // count holds the number of commas, one less than the number of arguments: max(1,
                // 2) has one comma and needs two.
                if (count + 1 != n->v.fn->args) {
                    ex_error(x, "function \"%s\" needs %ld arguments", n->v.fn->name, n->v.fn->args);
                    return nullptr;
                }
                return next;
            }
            items++;
            n = after_group(open);
            break;
        }
        case EX_SYMBOL:
        case EX_SYMSLOT:
            // Inside a nested group or a table index argc is null again, so a quoted symbol must
            // stand in the function's argument list itself, not in further parentheses.
            if (!argc) {
                ex_error(x, "symbols allowed for functions only");
                return nullptr;
            }
            [[fallthrough]];
        case EX_INT:
        case EX_FLOAT:
        case EX_ISLOT:
        case EX_FSLOT:
        case EX_SIGSLOT:
            if (items == 0 && n[1].kind == EX_END) {
                *out = *n;
                return out + 1;
            }
            items++;
            n++;
            break;
        case EX_LPAREN:
        case EX_LBRACKET:
            if (items == 0 && after_group(n)->kind == EX_END) {
                if (n + 1 == n->v.link) {
                    ex_error(x, "empty \"%s\"", n->kind == EX_LPAREN ? "()" : "[]");
                    return nullptr;
                }
                // Enclosing marks are dropped, since prefix order needs none. The contents are
                // parsed without argc, so a comma inside plain parentheses is illegal.
                return parse_inside(x, n, out, nullptr);
            }
            items++;
            n = after_group(n);
            break;
        default: ex_error(x, "ex_parse: type = 0x%lx\n", n->kind); return nullptr;
        }
    }
    if (!lowest) {
        ex_error(x, "missing operation");
        return nullptr;
    }
    if (items < 2) {
        ex_error(x, "missing operand");
        return nullptr;
    }
    // Two items must be a unary operator and its operand. The operator is written and the rest
    // parsed behind it, with argc passed on so that a symbol operand stays legal inside a function
    // call.
    if (items == 2) {
        if (lowest != start) {
            ex_error(x, "ex_parse: unary operator should be first");
            return nullptr;
        }
        if (!is_unary(lowest->v.l)) {
            ex_error(x, "not a unary operator");
            return nullptr;
        }
        *out = *lowest;
        return ex_parse(x, lowest + 1, out + 1, argc);
    }
    if (lowest == start) {
        ex_error(x, "missing operand");
        return nullptr;
    }
    if (lowest->v.l == OP_COMMA) {
        // argc cannot be null here, as the scan above refuses a comma without it. Commas are
        // counted and not written, so a function's arguments simply follow one another in the
        // output.
        ++*argc;
    } else {
        *out++ = *lowest;
    }
    // Both sides share one token array, so the operator is turned into an end node to stop the
    // parse of the left side. It is restored before any return, because the right side is parsed
    // next and a failed compile prints the tokens.
    ex_node saved = *lowest;
    lowest->kind = EX_END;
    ex_node *next = ex_parse(x, start, out, argc);
    *lowest = saved;
    if (!next) return nullptr;
    if (is_unary(lowest->v.l)) {
        // An operand, then a unary operator with its own operand: two
        // operands side by side (as in 2 ~3).
        ex_error(x, "missing operation");
        return nullptr;
    }
    // The right side begins where the left side's output stopped, which gives the prefix layout
    // operator, left, right.
    return ex_parse(x, lowest + 1, next, argc);
}

// The closing node serves as the end of the inner range and is then restored, so the outer scan
// can step over the group again. Returns what ex_parse returned for the inside.
ex_node *parse_inside(t_expr *x, ex_node *open, ex_node *out, long *argc) {
    ex_node *close = open->v.link;
    ex_node saved = *close;
    close->kind = EX_END;
    ex_node *next = ex_parse(x, open + 1, out, argc);
    *close = saved;
    return next;
}

// ---- evaluation -----------------------------------------------------------------------------------

constexpr long kMaxFunctionArgs = 10;

[[gnu::noinline]] ex_node *eval_table(t_expr *x, ex_node *node, ex_value *res) {
    symbol *name = nullptr;
    if (node->kind == EX_TABLE) {
        name = node->v.s;
    } else if (node->kind == EX_SSLOT) {
        long idx = long(node->v.l);
        const ex_value &slot = x->slots[idx];
        // expr_eval turns a slot without an argument into the integer 0, so the kind is checked
        // before its value is read as a symbol.
        name = slot.kind == EX_SSLOT ? slot.v.s : nullptr;
        if (!name) {
            ex_error(x, "no string for inlet %ld", idx);
            return nullptr;
        }
    } else {
        ex_error(x, "eval_tbl: bad type %ld", node->kind);
        return nullptr;
    }
    ex_value index{};
    // The index is evaluated before the table is looked up, so a store inside the index takes
    // effect before the element is read.
    ex_node *next = ex_eval(x, node + 1, &index);
    if (!next) return nullptr;
    table_view t = table_lookup(name);
    if (!t.found) {
        set_int(res, 0);
        ex_error(x, "no such table \"%s\"", name->name);
        return nullptr;
    }
    if (t.size == 0) {
        set_int(res, 0);
        return next;
    }
    if (index.kind == EX_INT) {
        // Index -1 yields the table's own name as a symbol, which is how a table can be passed on
        // to functions such as size. Other negative indexes read element 0. An empty table has
        // already given 0 above, even for -1.
        if (index.v.l == -1) {
            set_sym(res, name);
            return next;
        }
        set_int(res, t.data[table_index(index.v.l, t.size)]);
        return next;
    }
    if (index.kind == EX_FLOAT) {
        // The element at the truncated index, corrected by the fraction with
        // the difference to the next element taken in single precision.
        double xv = index.v.f;
        double whole = std::trunc(xv);
        long i = table_index(trunc64(xv), t.size);
        int64_t value = t.data[i];
        if (i != t.size - 1) {
            float diff = float(int64_t(t.data[i]) - int64_t(t.data[i + 1]));
            value += trunc64(double(diff) * (xv - whole));
        }
        set_int(res, value);
        return next;
    }
    ex_error(x, "bad argument for table \"%s\"", name->name);
    return nullptr;
}

// Applies a two-operand operator.
[[gnu::noinline]] bool apply_binary(t_expr *x, int64_t op, const ex_value &a, const ex_value &b, ex_value *r) {
    auto bad = [&](const ex_value &v) { return v.kind != EX_INT && v.kind != EX_FLOAT && v.kind != EX_SYMBOL; };
    if (bad(a)) {
        ex_error(x, "ex_eval(%d): bad left type %ld", int(op & 0xffff), a.kind);
        return false;
    }
    if (bad(b)) {
        ex_error(x, "ex_eval(%d): bad right type %ld", int(op & 0xffff), b.kind);
        return false;
    }
    // One float operand makes arithmetic and comparisons floating point, results included: 2 ==
    // 2.0 gives 1.0. Two symbols compare as integers, by address, so equal names compare equal.
    bool fl = is_float(a) || is_float(b);
    int64_t li = as_int(a), ri = as_int(b);
    double lf = as_float(a), rf = as_float(b);
    switch (op) {
    case OP_ADD: fl ? set_float(r, lf + rf) : set_int(r, wrap_add(li, ri)); return true;
    case OP_SUB: fl ? set_float(r, lf - rf) : set_int(r, wrap_sub(li, ri)); return true;
    case OP_MUL: fl ? set_float(r, lf * rf) : set_int(r, wrap_mul(li, ri)); return true;
    case OP_DIV:
        // Integer division truncates toward zero. A zero divisor is reported and replaced by 1, so
        // 7 / 0 gives 7 and the evaluation continues.
        if (!fl) {
            if (ri == 0) {
                ex_error(x, "divide by zero detected");
                ri = 1;
            }
            // The most negative integer over -1 has no integer value: it wraps.
            set_int(r, ri == -1 ? wrap_sub(0, li) : li / ri);
            return true;
        }
        if (rf == 0) {
            if (!is_float(a)) ex_error(x, "divide by zero detected");
            rf = 1;
        }
        set_float(r, lf / rf);
        return true;
    case OP_MOD:
        // Remainder works on truncated integers even for floats: 7.9 % 3 is 1. A divisor of -1 is
        // answered with 0 directly, since dividing the most negative integer by it would overflow.
        if (ri == 0) {
            ex_error(x, "divide by zero detected");
            ri = 1;
        }
        set_int(r, ri == -1 ? 0 : li % ri);
        return true;
    case OP_EQ: fl ? set_float(r, lf == rf ? 1.0 : 0.0) : set_int(r, li == ri); return true;
    case OP_NE: fl ? set_float(r, lf != rf ? 1.0 : 0.0) : set_int(r, li != ri); return true;
    case OP_LT: fl ? set_float(r, lf < rf ? 1.0 : 0.0) : set_int(r, li < ri); return true;
    case OP_LE: fl ? set_float(r, lf <= rf ? 1.0 : 0.0) : set_int(r, li <= ri); return true;
    case OP_GT: fl ? set_float(r, lf > rf ? 1.0 : 0.0) : set_int(r, li > ri); return true;
    case OP_GE: fl ? set_float(r, lf >= rf ? 1.0 : 0.0) : set_int(r, li >= ri); return true;
    // Both operands have been evaluated by now, so && and || do not skip the right side and a
    // store there runs in any case. They test the truncated integers, so 0.5 counts as 0.
    case OP_LAND: set_int(r, li && ri); return true;
    case OP_LOR: set_int(r, li || ri); return true;
    case OP_BAND: set_int(r, li & ri); return true;
    case OP_BOR: set_int(r, li | ri); return true;
    case OP_XOR: set_int(r, li ^ ri); return true;
    // The count is masked to 0..63 because larger shifts are undefined in C++: 1 << 64 gives 1.
    // Shifting left as unsigned avoids signed overflow, while the right shift keeps the sign.
    case OP_SL: set_int(r, int64_t(uint64_t(li) << (ri & 63))); return true;
    case OP_SR: set_int(r, li >> (ri & 63)); return true;
    default: ex_error(x, "ex_print: bad op 0x%p", reinterpret_cast<void *>(intptr_t(op))); return false;
    }
}

[[gnu::noinline]] bool apply_unary(t_expr *x, int64_t op, const ex_value &a, ex_value *r) {
    if (a.kind != EX_INT && a.kind != EX_FLOAT && a.kind != EX_SYMBOL) {
        ex_error(x, "ex_eval(%d): bad left type %ld", int(op & 0xffff), a.kind);
        return false;
    }
    switch (op) {
    case OP_NEG: is_float(a) ? set_float(r, -a.v.f) : set_int(r, wrap_sub(0, as_int(a))); return true;
    case OP_NOT: set_int(r, ~as_int(a)); return true;
    // A float is compared itself, not truncated, so !0.5 is 0. Operator ~ does truncate first:
    // ~1.9 is ~1, which is -2.
    case OP_LNOT: set_int(r, is_float(a) ? a.v.f == 0.0 : as_int(a) == 0); return true;
    default: ex_error(x, "ex_print: bad op 0x%p", reinterpret_cast<void *>(intptr_t(op))); return false;
    }
}

}  // namespace

namespace {

inline ex_node *eval_operand(t_expr *x, ex_node *node, ex_value *res);

// A function call: its arguments left to right into the cells, then the
// function. Kept out of ex_eval so that the recursive walk keeps a small frame.
[[gnu::noinline]] ex_node *eval_function(t_expr *x, ex_node *node, ex_value *res) {
    const ex_func *f = node->v.fn;
    if (!f) return nullptr;
    // Protects the fixed cells array below. A function with more arguments needs kMaxFunctionArgs
    // raised as well.
    if (f->args > kMaxFunctionArgs) {
        ex_error(x, "eval_func: asking too many arguments");
        return nullptr;
    }
    ex_value cells[kMaxFunctionArgs];
    ex_node *n = node + 1;
    for (long i = 0; i < f->args; i++) {
        // Each call returns the node after the argument it consumed, so the arguments are found
        // one after another without stored positions.
        n = eval_operand(x, n, &cells[i]);
        if (!n) return nullptr;
    }
    f->fn(f->args, cells, res, x);
    return n;
}

// A constant or a number slot read in place, else the recursive walk: most
// operands are leaves, and reading them here saves a call per operand.
inline ex_node *eval_operand(t_expr *x, ex_node *node, ex_value *res) {
    switch (node->kind) {
    case EX_INT: set_int(res, node->v.l); return node + 1;
    case EX_FLOAT: set_float(res, node->v.f); return node + 1;
    case EX_ISLOT:
        // The unsigned cast folds negative numbers into the same test. A bad slot number falls
        // through to ex_eval, which posts the error. These cases must agree with those in ex_eval.
        if (uint64_t(node->v.l) > 8) break;
        set_int(res, x->slots[node->v.l].v.l);
        return node + 1;
    case EX_FSLOT:
        if (uint64_t(node->v.l) > 8) break;
        set_float(res, x->slots[node->v.l].v.f);
        return node + 1;
    default: break;
    }
    return ex_eval(x, node, res);
}

// The common arithmetic of two numbers, done in place; false for anything else.
inline bool fast_binary(int64_t op, const ex_value &a, const ex_value &b, ex_value *r) {
    if (a.kind == EX_INT && b.kind == EX_INT) {
        // Division, comparisons and bit operators are left to apply_binary, which holds the zero
        // checks. What is done here must match apply_binary's results.
        switch (op) {
        case OP_ADD: set_int(r, wrap_add(a.v.l, b.v.l)); return true;
        case OP_SUB: set_int(r, wrap_sub(a.v.l, b.v.l)); return true;
        case OP_MUL: set_int(r, wrap_mul(a.v.l, b.v.l)); return true;
        default: return false;
        }
    }
    if ((a.kind == EX_FLOAT || a.kind == EX_INT) && (b.kind == EX_FLOAT || b.kind == EX_INT)) {
        double l = a.kind == EX_FLOAT ? a.v.f : double(a.v.l);
        double rr = b.kind == EX_FLOAT ? b.v.f : double(b.v.l);
        switch (op) {
        case OP_ADD: set_float(r, l + rr); return true;
        case OP_SUB: set_float(r, l - rr); return true;
        case OP_MUL: set_float(r, l * rr); return true;
        default: return false;
        }
    }
    return false;
}

}  // namespace

// Evaluates the one expression that starts at node and returns the node behind it, or null after a
// failure. For + 1 * 2 3 the first operand gives 1 and leaves the walk at *, whose call yields 6
// and stops at the end node; the sum is 7.
ex_node *ex_eval(t_expr *x, ex_node *node, ex_value *res) {
    switch (node->kind) {
    case EX_INT: set_int(res, node->v.l); return node + 1;
    case EX_FLOAT: set_float(res, node->v.f); return node + 1;
    case EX_SYMBOL: set_sym(res, node->v.s); return node + 1;
    case EX_ISLOT:
    case EX_FSLOT:
    case EX_SYMSLOT: {
        long idx = long(node->v.l);
        // slots has nine entries, 0 to 8, so the index is checked before it is used.
        if (idx < 0 || idx > 8) {
            ex_error(x, "ex_eval: inlet number not set\n");
            return nullptr;
        }
        const ex_value &slot = x->slots[idx];
        if (node->kind == EX_ISLOT)
            set_int(res, slot.v.l);
        else if (node->kind == EX_FSLOT)
            set_float(res, slot.v.f);
        else  // a slot reset to the integer 0 (or never set) holds no symbol: the empty one
            set_sym(res, slot.kind == EX_SSLOT && slot.v.s ? slot.v.s : gensym(""));
        return node + 1;
    }
    case EX_TABLE:
    case EX_SSLOT: return eval_table(x, node, res);
    case EX_FUNC: return eval_function(x, node, res);
    case EX_OP: {
        int64_t op = node->v.l;
        if (is_unary(op)) {
            // The end node has no operand to offer; testing for it keeps the walk from running
            // beyond the array.
            if (node[1].kind == EX_END) {
                ex_error(x, "ex_eval: not enough nodes 1\n");
                return nullptr;
            }
            ex_value a;
            ex_node *n = ex_eval(x, node + 1, &a);
            if (!n || !apply_unary(x, op, a, res)) return nullptr;
            return n;
        }
        if (node[1].kind == EX_END) {
            ex_error(x, "ex_eval: not enough nodes 2\n");
            return nullptr;
        }
        ex_value a, b;
        ex_node *n = eval_operand(x, node + 1, &a);
        if (!n) return nullptr;
        if (n->kind == EX_END) {
            ex_error(x, "ex_eval: not enough nodes 2\n");
            return nullptr;
        }
        n = eval_operand(x, n, &b);
        if (!n) return nullptr;
        // The quick path is tried first. On false it has not touched res, and apply_binary decides
        // with its full checks.
        if (fast_binary(op, a, b, res)) return n;
        return apply_binary(x, op, a, b, res) ? n : nullptr;
    }
    default: ex_error(x, "ex_eval: unexpected type %d", int(node->kind)); return nullptr;
    }
}

// The value is left in x->result for the caller. False means nothing has been compiled or the
// evaluation failed.
bool expr_eval_all(t_expr *x) {
    if (!x->nodes) return false;
    return ex_eval(x, x->nodes, &x->result) != nullptr;
}

// Returns the number of atoms produced: 0 for an end node, which clears the atom, and 1 otherwise.
// An unknown kind is posted and still yields the integer 0, and a null symbol becomes the empty
// one.
int extoa(const ex_value *v, atom *a) {
    switch (v->kind) {
    case EX_INT:
    case EX_ISLOT: atom_setlong(a, v->v.l); return 1;
    case EX_FLOAT:
    case EX_FSLOT: atom_setfloat(a, v->v.f); return 1;
    case EX_SYMBOL:
    case EX_SSLOT: atom_setsym(a, v->v.s ? v->v.s : gensym("")); return 1;
    case EX_END:
        a->tag = atomtype_nothing;
        a->value.l = 0;
        return 0;
    default:
        post("extoa: unknown expr type %ld", v->kind);
        atom_setlong(a, 0);
        return 1;
    }
}

// Accepts null and stops at the end node. A failed compile prints its tokens, which are still in
// written order with their closing marks; compiled nodes would come out in prefix order without
// brackets.
void ex_print(const ex_node *nodes) {
    std::string line;
    char buf[64];
    for (const ex_node *n = nodes; n && n->kind != EX_END; n++) {
        switch (n->kind) {
        case EX_INT: std::snprintf(buf, sizeof buf, "%" PRId64 " ", n->v.l); line += buf; break;
        case EX_FLOAT: std::snprintf(buf, sizeof buf, "%f ", n->v.f); line += buf; break;
        case EX_OP:
            if (const char *t = op_text(n->v.l)) {
                line += t;
            } else {
                error("ex_print: bad op 0x%lx", long(n->v.l));
            }
            break;
        case EX_NAME: line += n->v.name; line += ' '; break;
        case EX_TABLE: line += n->v.s->name; line += " \""; line += n->v.s->name; line += "\" "; break;
        case EX_FUNC: line += n->v.fn->name; line += ' '; break;
        case EX_SYMBOL: line += '"'; line += n->v.s->name; line += "\" "; break;
        case EX_SYMSLOT: std::snprintf(buf, sizeof buf, "\"$s%ld\" ", long(n->v.l)); line += buf; break;
        case EX_LPAREN: line += '('; break;
        case EX_LBRACKET: line += '['; break;
        case EX_ISLOT: std::snprintf(buf, sizeof buf, "$i%ld ", long(n->v.l)); line += buf; break;
        case EX_FSLOT: std::snprintf(buf, sizeof buf, "$f%ld ", long(n->v.l)); line += buf; break;
        case EX_SSLOT: std::snprintf(buf, sizeof buf, "$s%ld ", long(n->v.l)); line += buf; break;
        case EX_SIGSLOT: std::snprintf(buf, sizeof buf, "$~%ld ", long(n->v.l)); line += buf; break;
        default: error("ex_print: bad type 0x%lx", n->kind); break;
        }
    }
    post("%s", line.c_str());
}

// Joins the atoms into one text, each followed by a space. buf must hold 256 characters, 255 plus
// the terminator. Floats get six decimals, so 0.1234567 becomes 0.123457 before it is compiled.
void argstostr(long argc, const atom *argv, char *buf) {
    constexpr size_t kMax = 255;
    size_t len = 0;
    buf[0] = '\0';
    for (long i = 0; i < argc; i++) {
        const atom &a = argv[i];
        char num[64];
        std::string piece;
        switch (a.tag) {
        case atomtype_long:
        case atomtype_deflong:
            std::snprintf(num, sizeof num, "%lld ", static_cast<long long>(a.value.l));
            piece = num;
            break;
        case atomtype_float:
        case atomtype_deffloat:
            std::snprintf(num, sizeof num, "%f ", a.value.f);
            piece = num;
            break;
        case atomtype_sym: piece = std::string(a.value.s ? a.value.s->name : "") + " "; break;
        case atomtype_semi: piece = "; "; break;
        case atomtype_comma: piece = ", "; break;
        case atomtype_dollar: piece = "$ "; break;
        case atomtype_nothing:
        case atomtype_defsym: continue;
        default: post("argstostr: wrong type %ld", long(a.tag)); continue;
        }
        if (len + piece.size() > kMax) {
            // The piece that does not fit is copied as far as there is room, the text is
            // terminated, and the remaining atoms are dropped with an error.
            size_t room = kMax - len;
            std::memcpy(buf + len, piece.data(), room);
            len += room;
            buf[len] = '\0';
            error("expr: args truncated");
            return;
        }
        std::memcpy(buf + len, piece.data(), piece.size());
        len += piece.size();
        buf[len] = '\0';
    }
}

// Returns 0 on success and 1 on failure. The slots must be cleared beforehand. Nodes from an
// earlier compile are not released here, so call expr_free_nodes first when compiling a record
// again.
int expr_compile(t_expr *x, const char *text) {
    Reader r{x, text, {}};
    std::vector<ex_node> tokens;
    try {
        tokens.reserve(200);
        for (;;) {
            if (tokens.size() == tokens.capacity()) tokens.reserve(tokens.capacity() * 2);
            ex_node t{};
            if (!getoken(r, &t)) return 1;
            tokens.push_back(t);
            if (t.kind == EX_END) break;
        }
    } catch (const std::bad_alloc &) {
        ex_error(x, "out of memory");
        return 1;
    }
    r.pos = nullptr;
    // One output node per token is enough: each token is written at most once, brackets and commas
    // are dropped, and the place of the end token leaves room for the final end node.
    auto *out = static_cast<ex_node *>(sysmem_newptrclear(sizeof(ex_node) * tokens.size()));
    if (!out) {
        ex_error(x, "out of memory");
        return 1;
    }
    ex_node *end = nullptr;
    // After this pass no token refers to the reader's name texts any more: every name has become a
    // symbol or a function pointer, or the compile has failed. That lets the nodes outlive this
    // call.
    if (ex_match(x, tokens.data(), 0)) {
        end = ex_parse(x, tokens.data(), out, nullptr);
        if (!end) ex_print(tokens.data());
    }
    if (!end) {
        sysmem_freeptr(out);
        x->nodes = nullptr;
        return 1;
    }
    end->kind = EX_END;
    end->v.l = 0;
    x->nodes = out;
    return 0;
}

void expr_free_nodes(t_expr *x) {
    if (x->nodes) sysmem_freeptr(x->nodes);
    x->nodes = nullptr;
}

}  // namespace kiv

using namespace kiv;

// types, if given, must have room for nine atoms. Each tag receives 0 for an unused slot or 1 to 4
// for $i, $f, $s and $~. Null is returned, with the record freed, when the text does not compile.
void *expr_new(long argc, atom *argv, atom *types) {
    class_record *c = expr_class();
    auto *x = c ? static_cast<t_expr *>(object_alloc(c)) : nullptr;
    if (!x) return nullptr;
    char text[256];
    argstostr(argc, argv, text);
    // The reader treats kind 0 as a slot not mentioned so far, so the slots are cleared before
    // compiling.
    for (ex_value &s : x->slots) s = ex_value{};
    if (expr_compile(x, text)) {
        post("bad expression %s", text);
        object_free(x);
        return nullptr;
    }
    for (int k = 0; k < 9; k++) {
        if (!types) break;
        short t;
        switch (x->slots[k].kind) {
        case 0: t = 0; break;
        case EX_ISLOT: t = 1; break;
        case EX_FSLOT: t = 2; break;
        case EX_SSLOT: t = 3; break;
        case EX_SIGSLOT: t = 4; break;
        default:
            post("expr: bad type (%lx) inlet = %d", x->slots[k].kind, k + 1);
            object_free(x);
            return nullptr;
        }
        types[k].tag = t;
        types[k].value.l = 0;
    }
    return x;
}

// Returns 1 with the value in result, or 0 with result untouched; result may be null. An argument
// whose type does not fit its slot is ignored, and the slot keeps the value of an earlier call.
short expr_eval(void *o, long argc, atom *argv, atom *result) {
    class_record *c = expr_class();
    if (!o || !object_is_valid(o) || object_class(o) != c) {
        post("invalid object for expr_eval");
        return 0;
    }
    auto *x = static_cast<t_expr *>(o);
    for (long k = 0; k < 9; k++) {
        ex_value &slot = x->slots[k];
        if (k < argc) {
            const atom &a = argv[k];
            // EX_INT is accepted beside EX_ISLOT because the branch below turns a slot without an
            // argument into EX_INT, and an $i slot must still take integers on a later call.
            if (a.tag == atomtype_long && (slot.kind == EX_ISLOT || slot.kind == EX_INT))
                slot.v.l = a.value.l;
            else if (a.tag == atomtype_float && slot.kind == EX_FSLOT)
                slot.v.f = a.value.f;
            else if (a.tag == atomtype_sym && a.value.s && slot.kind == EX_SSLOT)
                slot.v.s = a.value.s;
        } else {
            slot.v.l = 0;
            slot.kind = EX_INT;
        }
    }
    if (!expr_eval_all(x)) return 0;
    if (result) extoa(&x->result, result);
    return 1;
}

// The expression language shared by the "expr" and "if" objects: the
// expression record, compiling a text into prefix-ordered nodes and
// evaluating them against nine input slots.
#pragma once

#include <cstdint>

#include "kiv/kiv.h"

namespace kiv {

// Node kinds (their numbers show in diagnostics).
enum ex_kind : long {
    EX_END = 0,
    EX_INT = 1,
    EX_FLOAT = 2,
    EX_OP = 3,
    EX_NAME = 4,
    EX_TABLE = 5,
    EX_FUNC = 6,
    EX_SYMBOL = 7,
    EX_SYMSLOT = 8,   // a quoted $s1 … $s9: the symbol held by the slot
    EX_LPAREN = 9,
    EX_LBRACKET = 16,
    EX_ISLOT = 17,
    EX_FSLOT = 18,
    EX_SSLOT = 19,
    EX_SIGSLOT = 20,
};

struct ex_func;

struct ex_node {
    union {
        int64_t l;
        double f;
        symbol *s;
        ex_node *link;
        const ex_func *fn;
        const char *name;  // a name, only between reading and matching
    } v;
    long kind;
};

// A slot's or result's value; the kind says how to read the 8 bytes.
struct ex_value {
    union {
        int64_t l;
        double f;
        symbol *s;
    } v;
    long kind;
};

// The record of the "expr" class. expr_new makes one without inlets or outlet.
struct t_expr {
    object_header ob;
    void *outlet;
    ex_node *nodes;      // compiled prefix order, ended by an EX_END node; null when compiling failed
    ex_value slots[9];
    ex_value result;
};

// Text from atoms as the compiler reads them (at most 255 characters; longer
// texts are cut with "expr: args truncated"). buf has 256 bytes.
void argstostr(long argc, const atom *argv, char *buf);
// Compiles text into x's node list; the slot kinds must be 0 before. 0 on success, 1 on failure.
int expr_compile(t_expr *x, const char *text);
// Evaluates the subtree at node into res; the node after it, or null on failure (posted).
ex_node *ex_eval(t_expr *x, ex_node *node, ex_value *res);
// Evaluates the whole node list into x->result; true on success.
bool expr_eval_all(t_expr *x);
// A result as an atom: 1 when converted, 0 for an empty result.
int extoa(const ex_value *v, atom *a);
// Posts a node list in readable form.
void ex_print(const ex_node *nodes);

// The "expr" class (registered on first use).
class_record *expr_class();
// Frees a record's node list.
void expr_free_nodes(t_expr *x);

}  // namespace kiv

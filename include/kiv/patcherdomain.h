/* Patcher domains: classes in a namespace of their own whose objects form a
   dependency graph mirrored from the patch cords. The functions plug-in
   libraries of such a family call. Usable from C. */
#ifndef KIV_PATCHERDOMAIN_H
#define KIV_PATCHERDOMAIN_H

#include "kiv/multigraph.h"
#include "kiv/types.h"

KIV_BEGIN_DECLS

/* Registers the class in the domain namespace (its box flag kept); 0. */
KIV_API long patcherdomain_class_register(symbol *domain, class_record *c);
/* Makes the domain's class factory (with a callback) and copies `newobj` and
   `comment` into the namespace once; the domain's `newobj` or `comment` class. */
KIV_API void *patcherdomain_namespace_init(symbol *domain, method callback);
/* count outlets (left to right, ended by null; null for count <= 0). */
KIV_API long patcherdomain_makeoutlets(void *x, long count, void ***outlets, symbol *type);
/* Proxies count - 1 down to 1 (rightmost first, ended by null; null for count < 2). */
KIV_API long patcherdomain_makeinlets(void *x, long count, void ***proxies, int32_t *where);
/* Grow or shrink from the right; deleting an outlet or inlet frees its cords. */
KIV_API long patcherdomain_outlets_resize(void *x, long newcount, void ***outlets, long oldcount, symbol *type);
KIV_API long patcherdomain_inlets_resize(void *x, long newcount, void ***proxies, long oldcount);
KIV_API long patcherdomain_freeoutlets(void *x, void **outlets);
KIV_API long patcherdomain_freeinlets(void *x, void **proxies);
/* A node of the graph of x's patcher for the domain (made with the first node). */
KIV_API multinode *patcherdomain_node_new(void *x, symbol *domain, long inlets, long outlets, multigraph **graph);
/* Removes and frees the node; the graph goes with its last node. */
KIV_API long patcherdomain_node_free(void *x, symbol *domain, multinode *node);
/* Default `patchlineupdate`: mirrors the cord into the graph; a cycle is refused with an error. */
KIV_API long patcherdomain_simple_patchlineupdate(void *x, void *cord, long kind, void *source, long outlet,
                                                  void *destination, long inlet);
/* Default connection test: 1 unless the cord would close a cycle. */
KIV_API long patcherdomain_simple_connectionaccept(void *source, void *destination, long outlet, long inlet);

KIV_END_DECLS

#endif

// The scriptable drawing context and its companion classes: scripts draw by
// messages into an image of their own or into the context an owner box hands
// over while it paints.
#pragma once

#include "kiv/jgraphics.h"
#include "kiv/types.h"

struct t_mgraphics {
    object_header ob;
    void *obex;
    long autosketch;
    long autopaint;
    long autofill;
    long relative_coords;
    jgraphics *g;                 // the current context ("jgraphics")
    jgraphics_surface *surface;   // own image, or null when attached
    void *owner;
    long size[2];
    void *view;
};

struct t_mgraphics_path {
    object_header ob;
    jgraphics_path *path;
};

struct t_mgraphics_pattern {
    object_header ob;
    t_jpattern *pattern;
};

struct t_jsvg;
struct t_jsvg_remap;

struct t_mgraphics_svg {
    object_header ob;
    void *obex;
    t_jsvg *svg;            // owned, or null
    t_jsvg_remap *remap;    // colour map, owned, or null
    long loaded;
};

namespace kiv {
// Registers "mgraphics" and its companions once (start-up, or first use).
void mgraphics_initclass();
// Lets the first lookup of one of those class names register them, when that
// comes before the start-up stage that does (a script making an `mgraphics`
// with object_new early).
void mgraphics_firstuse_install();
// A new path object taking over `path` (null when it cannot be made).
t_mgraphics_path *mgraphics_path_wrap(jgraphics_path *path);
// A new pattern object taking over `pattern`.
t_mgraphics_pattern *mgraphics_pattern_wrap(t_jpattern *pattern);
}  // namespace kiv

// Shared test helpers: kernel start-up once per binary and a sink that reads
// and clears what reached the console.
#pragma once

#include <string>
#include <vector>

#include "kiv/kiv.h"

namespace kiv::test {

struct Post {
    int kind;          // POSTKIND_*
    std::string text;  // as it reached the console
    void *object;      // the object the post was attributed to, or null
    std::string name;  // the name shown for the poster
};

// Drains the console's post queue and answers everything posted since the last drain.
std::vector<Post> drain_posts();

// Drains and discards.
void clear_posts();

// True when some drained post's text equals text exactly (and, if kind >= 0, has that kind).
bool has_post(const std::vector<Post> &posts, const std::string &text, int kind = -1);

// An attribute's value as text (its atoms written as a box shows them), or
// empty when the object has no such attribute.
std::string attr_text(void *object, const char *name);

}  // namespace kiv::test

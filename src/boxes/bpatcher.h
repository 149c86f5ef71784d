// The embedded patcher box `bpatcher` (see bpatcher.cpp).
#pragma once

namespace kiv {

// Registers the class (and the box-view record it needs); once.
void bpatcher_install();

}  // namespace kiv

// The category owners of files by kind (images, videos, snippets, audio
// files, plug-ins, collections), registered with the browser model's registry.
#pragma once

#include <string>

namespace kiv {

void audio_categoryowner_install();
void video_categoryowner_install();
void image_categoryowner_install();
void snippet_categoryowner_install();
void collections_categoryowner_install();
void plugin_categoryowner_install();
void fileowners_install();  // all six
void bbbang_install();

// The audio owner's duration table: milliseconds at a slider position 0..128
// (positions outside are clamped), and the text of a scale label there.
double audio_duration_at(long position);
std::string audio_scale_label(long position);
// Sets the audio owner's duration slider (positions 0..127).
void audio_categoryowner_setrange(void *owner, long lower, long upper);
// The audio owner's hidden preview patcher (player, output, sampler, position
// display and end detector), null until its first preview control (tests).
void *audio_categoryowner_preview(void *owner);
// The video owner's movie object (null before its first results view) and
// the movie its preview plays (tests).
void *video_categoryowner_movie(void *owner);
symbol *video_categoryowner_current(void *owner);

}  // namespace kiv

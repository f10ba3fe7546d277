#pragma once
// Streams for large answers to the page's schemes.
#include <gio/gio.h>

namespace mirelo::platform {

// WebKit reads an answer's stream 8 KiB at a time on the main loop. From a plain memory stream
// every piece is ready at once, so a large body keeps the loop busy until its last byte and
// input and painting wait. These streams hand over each piece at a priority below input, layout
// and painting, so the window keeps answering while a large body is read.
inline constexpr int kBodyPriority = G_PRIORITY_HIGH_IDLE + 30;

// Bodies from this size on go through a paced stream; smaller ones answer at once.
inline constexpr gsize kPacedFrom = 256 * 1024;

// A stream over `bytes` (referenced, never copied). With `share` it hands pieces over for part of
// every frame only: for a window that is shown and can take input; a window still hidden takes
// them as fast as they come.
GInputStream* paced_stream_new_from_bytes(GBytes* bytes, bool share = true);

// A stream reading `base` (referenced); its reads run as `base` runs them, off the main thread
// for files, and complete at the paced priority.
GInputStream* paced_stream_new_wrapping(GInputStream* base, bool share = true);

}  // namespace mirelo::platform

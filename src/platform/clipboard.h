#pragma once
// Any thread may call these: the desktop's clipboard is reached on the main
// thread, and a lock in clipboard.cpp guards the one in memory.
#include <string>
#include <string_view>

namespace orv {

// The desktop's clipboard text (SDL's), CP932 inside the engine. In test
// runs, or before the engine's video has started, a clipboard of the
// engine's own in memory stands in.
void PlatformSetClipboardText(std::string_view cp932);
// False when the clipboard holds no text.
bool PlatformGetClipboardText(std::string& cp932);

}  // namespace orv

// The picture of a window as the X server shows it (the screen, not the
// window's own drawing), taken by screenshot_window.sh and checked against
// what the window must show where.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace meterload::wine {

// What check_picture.sh must find in the picture of `window`: "size=WxH" (the
// window's size), then one "NAME=WxH+X+Y" strip, relative to the window's
// top-left corner, for each text it shows: the caption's text, each push
// button's face, the first line of text that an edit control shows, and
// each static text.
std::vector<std::string> PictureRegions(HWND window);

// Saves the picture of `window` as `unixFile` (PNG); false when no picture
// that passes the check could be taken (the last one is then kept beside it
// as NAME.rejected.png, with the reason in NAME.rejected.txt).
bool SaveWindowPicture(HWND window, const std::string& unixFile);

}  // namespace meterload::wine

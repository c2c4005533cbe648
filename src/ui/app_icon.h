#pragma once

#include <QIcon>

namespace tarvik {

// The program's icon, a silver disc, drawn from its SVG at 16 to 128 pixels.
QIcon AppIcon();

// The names the desktop knows the program by: the desktop entry's name
// (Wayland's app id), and the application name, which X11 gives windows as
// their class (the entry's StartupWMClass); where settings are kept. And the
// icon. Once the application object exists.
inline constexpr const char* kDesktopEntryName = "org.tarvik.Tarvik";
inline constexpr const char* kWindowClass = "tarvik";
void SetApplicationIdentity();

}  // namespace tarvik

#pragma once

#include <QIcon>

namespace tarvik {

// The program's icon, a silver disc, drawn from its SVG at 16 to 128 pixels.
QIcon AppIcon();

}  // namespace tarvik

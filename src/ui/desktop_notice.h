// A desktop notification (freedesktop notifications over the session bus),
// for a run that ends while the user is in another window.
#pragma once

#include <QString>

namespace tarvik {

// Sends `summary` and `body` to the desktop's notification service, without
// waiting for it; nothing where there is no session bus.
void NotifyDesktop(const QString& summary, const QString& body);

}  // namespace tarvik

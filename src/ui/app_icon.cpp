/*
 * Draws one SVG resource afresh at each icon size, and gives the application object that icon
 * along with its names.
 */
#include "ui/app_icon.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace tarvik {

QIcon AppIcon() {
  QSvgRenderer renderer(QStringLiteral(":/tarvik.svg"));
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64, 128}) {
    QPixmap pixmap(size, size);
    // A new pixmap's contents are undefined until filled.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    // Painting has to end before the pixmap is copied into the icon.
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

void SetApplicationIdentity() {
  QApplication::setDesktopFileName(kDesktopEntryName);
  QApplication::setOrganizationName("Tarvik");  // where the last folder used is kept
  QApplication::setApplicationName(kWindowClass);
  QApplication::setWindowIcon(AppIcon());
}

}  // namespace tarvik

/*
 * Paints with plain lines and fills in fixed colours, so the look does not depend on the widget
 * style. The two icons share TitleIcon, which prepares a transparent pixmap and a round-capped pen
 * and leaves the strokes to the callable it is given.
 */
#include "ui/xi/xi_decor.h"

#include <QPainter>
#include <QPixmap>

namespace tarvik::xi {

void Bevel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(QColor(0xA0, 0xA0, 0xA0));
  painter.drawLine(0, 0, width() - 1, 0);
  painter.setPen(Qt::white);
  painter.drawLine(0, 1, width() - 1, 1);
}

void DropHint::SetLit(bool lit) {
  lit_ = lit;
  update();
}

void DropHint::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), lit_ ? QColor(0xDD, 0xF3, 0xD2) : QColor(0xF7, 0xF7, 0xF7));
  const int r = width() - 1, b = height() - 1;
  painter.setPen(lit_ ? QColor(0x3C, 0x8C, 0x28) : QColor(0x80, 0x80, 0x80));
  painter.drawLine(0, 0, r, 0);
  painter.drawLine(0, 0, 0, b);
  painter.setPen(Qt::white);
  // Starts at 1 so that the top right and bottom left corner pixels keep the dark colour.
  painter.drawLine(1, b, r, b);
  painter.drawLine(r, 1, r, b);
}

namespace {

template <typename Draw>
QIcon TitleIcon(QColor colour, Draw draw) {
  QPixmap pixmap(16, 16);
  // A new pixmap holds undefined pixels until it is filled.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(colour, 2.5, Qt::SolidLine, Qt::RoundCap));
  draw(painter);
  return QIcon(pixmap);
}

}  // namespace

QIcon CloseIcon() {
  return TitleIcon(QColor(0xD0, 0x10, 0x10), [](QPainter& painter) {
    painter.drawLine(QPointF(4, 4), QPointF(12, 12));
    painter.drawLine(QPointF(12, 4), QPointF(4, 12));
  });
}

QIcon MinimizeIcon() {
  return TitleIcon(QColor(0x40, 0x44, 0x4C), [](QPainter& painter) { painter.drawLine(QPointF(4, 12), QPointF(12, 12)); });
}

}  // namespace tarvik::xi

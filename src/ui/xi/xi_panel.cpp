/*
 * Fills the panel from left to right and closes it with a one-pixel line on its last row, drawn
 * after the gradient so it stays visible.
 */
#include "ui/xi/xi_panel.h"

#include <QLinearGradient>
#include <QPainter>

namespace tarvik::xi {

Panel::Panel(QWidget* parent) : QWidget(parent) {}

void Panel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QLinearGradient gradient(0, 0, width(), 0);
  gradient.setColorAt(0, Qt::white);
  gradient.setColorAt(1, QColor(0xD4, 0xD6, 0xDC));
  painter.fillRect(rect(), gradient);
  painter.setPen(QColor(0xB0, 0xB3, 0xBA));
  painter.drawLine(0, height() - 1, width() - 1, height() - 1);
}

}  // namespace tarvik::xi

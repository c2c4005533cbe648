/*
 * Paints a push button whose look is worked out afresh at each repaint. The enter and leave
 * handlers record hover and ask for a repaint, and paintEvent takes its colours from FaceNow. The
 * pressed and enabled states come from the Qt base classes.
 */
#include "ui/xi/xi_button.h"

#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>

namespace tarvik::xi {

Button::Button(const QString& text, Scheme scheme, QWidget* parent)
    : QAbstractButton(parent), scheme_(scheme) {
  setText(text);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_Hover);
}

QSize Button::sizeHint() const { return {75, 21}; }

void Button::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // Presses, then releases a moment later, so the click can be seen; the key is consumed either
    // way and does not reach the parent.
    if (isEnabled()) animateClick();
    return;
  }
  QAbstractButton::keyPressEvent(event);  // Space presses it too
}

void Button::enterEvent(QEnterEvent* event) {
  hot_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void Button::leaveEvent(QEvent* event) {
  hot_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

Button::Face Button::FaceNow() const {
  Face face = scheme_ == Scheme::NeoSilver
                  ? Face{QColor(0xFF, 0xFF, 0xFF), QColor(0xC9, 0xCC, 0xD3), QColor(0x8A, 0x8F, 0x99)}
                  : Face{QColor(0xFF, 0xF6, 0xDE), QColor(0xE3, 0xBE, 0x73), QColor(0x9C, 0x7A, 0x3C)};
  // The first match wins: a disabled button ignores press and hover.
  if (!isEnabled()) {
    face.top = face.top.lighter(105);
    face.bottom = QColor(0xDD, 0xDD, 0xDD);
    face.border = QColor(0xAA, 0xAA, 0xAA);
  } else if (isDown()) {
    // Swapped, the light comes from below and the face looks pushed in.
    std::swap(face.top, face.bottom);
  } else if (hot_) {
    face.bottom = face.bottom.lighter(110);
  }
  return face;
}

void Button::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const Face face = FaceNow();
  QLinearGradient gradient(0, 0, 0, height());
  gradient.setColorAt(0, face.top);
  gradient.setColorAt(1, face.bottom);
  painter.fillRect(rect(), gradient);
  painter.setPen(face.border);
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
  painter.setPen(isEnabled() ? QColor(Qt::black) : QColor(0x80, 0x80, 0x80));
  painter.drawText(rect().translated(isDown() ? 1 : 0, isDown() ? 1 : 0), Qt::AlignCenter, text());
  if (hasFocus()) {
    // The focus ring: dotted, inside the border, dark enough on both faces.
    painter.setPen(QPen(QColor(0x20, 0x20, 0x20), 1, Qt::DotLine));
    // At a width of 75 the ring runs from x = 2 to 72, leaving two pixels free on both sides.
    painter.drawRect(rect().adjusted(2, 2, -3, -3));
  }
}

}  // namespace tarvik::xi

// A push button with a gradient face. It takes the keyboard focus by Tab or
// a click, shows it with a dotted ring, and Space, Enter or Return press it.
#pragma once

#include <QAbstractButton>
#include <QColor>

namespace tarvik::xi {

class Button : public QAbstractButton {
  Q_OBJECT

 public:
  enum class Scheme { NeoSilver, NeoDesert };

  Button(const QString& text, Scheme scheme, QWidget* parent = nullptr);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  struct Face {
    QColor top, bottom, border;
  };
  Face FaceNow() const;

  const Scheme scheme_;
  bool hot_ = false;  // the mouse is over the button
};

}  // namespace tarvik::xi

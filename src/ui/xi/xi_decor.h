// The window's own-drawn decorations: the separator's bevel, the drop hint,
// and the pictures of the title strip's buttons.
#pragma once

#include <QFrame>
#include <QIcon>

namespace tarvik::xi {

// A separator drawn as a lowered line along its top edge.
class Bevel : public QFrame {
 public:
  explicit Bevel(QWidget* parent) : QFrame(parent) {}

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The drop hint: a lowered panel whose edge reads as sunken on the body's
// colour (dark above and left, white below and right), lit up while a drag
// that the window would take hovers over it.
class DropHint : public QFrame {
 public:
  explicit DropHint(QWidget* parent) : QFrame(parent) {}
  void SetLit(bool lit);
  bool Lit() const { return lit_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool lit_ = false;
};

// The 16 x 16 pictures of the title strip's buttons: a red cross to close,
// a dark bar to minimize, drawn with the same pen.
QIcon CloseIcon();
QIcon MinimizeIcon();

}  // namespace tarvik::xi

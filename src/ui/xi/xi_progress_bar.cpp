/*
 * Draws a position against a range and tells screen readers the same percentage. SetPosition
 * stores the value, asks for a repaint and reports a changed percent; paintEvent then asks
 * FilledWidth, MarkOffset and Text for what to draw. For assistive tools, AccessibleFactory wraps
 * the bar in ProgressBarAccessible, which keeps no copy of the value and reads it from the bar on
 * each query. The percentage is a division by rangeEnd_, which therefore must not be zero.
 */
#include "ui/xi/xi_progress_bar.h"

#include <QAccessible>
#include <QAccessibleValueChangeEvent>
#include <QAccessibleWidget>
#include <QLinearGradient>
#include <QPainter>

namespace tarvik::xi {

ProgressBar::ProgressBar(std::uint64_t rangeEnd, bool showAboveRange, const Colors& colors,
                               QWidget* parent)
    : QWidget(parent), rangeEnd_(rangeEnd), showAboveRange_(showAboveRange), colors_(colors) {
  setFocusPolicy(Qt::NoFocus);
}

void ProgressBar::SetPosition(std::uint64_t position) {
  // Compared before position_ is overwritten. In a range of 1000, going from 371 to 379 stays at
  // 37 %, so the bar is repainted but no event is sent.
  const bool changed = Percent() != position * 100 / rangeEnd_;
  position_ = position;
  update();
  if (changed && QAccessible::isActive()) {
    QAccessibleValueChangeEvent event(this, QVariant::fromValue<qulonglong>(Percent()));
    QAccessible::updateAccessibility(&event);
  }
}

std::uint64_t ProgressBar::Percent() const { return position_ * 100 / rangeEnd_; }

QString ProgressBar::Text() const { return QString::asprintf("%lld %%", static_cast<long long>(Percent())); }

namespace {

// A progress bar as screen readers know it: its role, its name (the
// widget's accessible name), its value, and that value as the bar's text
// shows it ("37 %"), also as the read-only text of the control.
class ProgressBarAccessible : public QAccessibleWidget,
                                public QAccessibleValueInterface,
                                public QAccessibleTextInterface {
 public:
  explicit ProgressBarAccessible(ProgressBar* bar) : QAccessibleWidget(bar, QAccessible::ProgressBar) {}

  void* interface_cast(QAccessible::InterfaceType type) override {
    // The casts matter: each base sits at its own address within the object, and the caller gets
    // only a void pointer.
    if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  // The text: the bar's value in words, never selected, never edited.
  QString text(int startOffset, int endOffset) const override {
    // The end offset is exclusive: for "37 %", offsets 0 and 2 give "37".
    return Bar()->Text().mid(startOffset, endOffset - startOffset);
  }
  int characterCount() const override { return static_cast<int>(Bar()->Text().size()); }
  void selection(int, int* startOffset, int* endOffset) const override { *startOffset = *endOffset = 0; }
  int selectionCount() const override { return 0; }
  void addSelection(int, int) override {}
  void removeSelection(int) override {}
  void setSelection(int, int, int) override {}
  int cursorPosition() const override { return 0; }
  void setCursorPosition(int) override {}
  QRect characterRect(int) const override { return {}; }
  int offsetAtPoint(const QPoint&) const override { return -1; }
  void scrollToSubstring(int, int) override {}
  QString attributes(int, int* startOffset, int* endOffset) const override {
    *startOffset = 0;
    *endOffset = characterCount();
    return {};
  }
  QString text(QAccessible::Text type) const override {
    if (type == QAccessible::Value) return Bar()->Text();
    return QAccessibleWidget::text(type);
  }
  // Shown, not set: no one moves a bar.
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.readOnly = true;
    return state;
  }
  // The percent, not the raw position, so a range of 1000 fits the 0 to 100 scale too.
  QVariant currentValue() const override { return QVariant::fromValue<qulonglong>(Bar()->Percent()); }
  void setCurrentValue(const QVariant&) override {}  // read-only
  QVariant maximumValue() const override { return 100; }
  QVariant minimumValue() const override { return 0; }
  QVariant minimumStepSize() const override { return 1; }

 private:
  ProgressBar* Bar() const { return static_cast<ProgressBar*>(widget()); }
};

QAccessibleInterface* AccessibleFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("tarvik::xi::ProgressBar") && object && object->isWidgetType())
    return new ProgressBarAccessible(static_cast<ProgressBar*>(object));
  // Null tells Qt that this factory does not handle the class, so it goes on looking.
  return nullptr;
}

}  // namespace

void ProgressBar::InstallAccessibility() {
  // The static initializer runs once, so later calls install nothing.
  static const bool installed = [] {
    QAccessible::installFactory(AccessibleFactory);
    return true;
  }();
  (void)installed;
}

int ProgressBar::FilledWidth() const {
  const std::uint64_t end = ScaleEnd();
  // Positions are not clamped, so the fill is: with a range of 100 and an end of 110, position 150
  // fills the width while the text reads 150 %.
  if (position_ >= end) return InnerWidth();
  // Rounded to the nearest pixel, in integers: (2 p w + end) / (2 end).
  return static_cast<int>((2 * position_ * InnerWidth() + end) / (2 * end));
}

int ProgressBar::MarkOffset() const {
  if (!showAboveRange_) return -1;
  const std::uint64_t end = ScaleEnd();
  // The same rounding as the fill, so a position of exactly rangeEnd_ fills up to the mark: for
  // 100 of 110 over 220 pixels, (44000 + 110) / 220 = 200.
  return static_cast<int>((2 * rangeEnd_ * InnerWidth() + end) / (2 * end));
}

void ProgressBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect inner = rect().adjusted(1, 1, -1, -1);

  // The glass look: vertical gradients, lighter at the top.
  QLinearGradient background(inner.topLeft(), inner.bottomLeft());
  background.setColorAt(0, colors_.backgroundFrom);
  background.setColorAt(1, colors_.backgroundTo);
  painter.fillRect(inner, background);

  const int filled = FilledWidth();
  if (filled > 0) {
    QLinearGradient fill(inner.topLeft(), inner.bottomLeft());
    fill.setColorAt(0, colors_.filledFrom);
    fill.setColorAt(1, colors_.filledTo);
    painter.fillRect(QRect(inner.left(), inner.top(), filled, inner.height()), fill);
  }

  painter.setPen(colors_.frame);
  // With a one-pixel pen drawRect covers one pixel more than the rectangle's size, hence the -1.
  painter.drawRect(rect().adjusted(0, 0, -1, -1));

  // Drawn after the fill, which would otherwise cover it.
  const int mark = MarkOffset();
  if (mark >= 0) {
    painter.setPen(Qt::red);
    painter.drawLine(inner.left() + mark, inner.top(), inner.left() + mark, inner.bottom());
  }

  painter.setPen(Qt::black);
  painter.setFont(font());
  painter.drawText(rect(), Qt::AlignCenter, Text());
}

}  // namespace tarvik::xi

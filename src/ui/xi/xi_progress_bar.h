// A gradient progress bar with a range, a percentage text and, optionally,
// room to show values up to 10 % above the range.
#pragma once

#include <QColor>
#include <QWidget>
#include <cstdint>

namespace tarvik::xi {

class ProgressBar : public QWidget {
  Q_OBJECT

 public:
  struct Colors {
    QColor frame;
    QColor backgroundFrom, backgroundTo;
    QColor filledFrom, filledTo;
  };

  // `rangeEnd` is 100 or 1000. With `showAboveRange` the inner width stands
  // for 0 to rangeEnd + 10 %, and a red mark shows where the range ends.
  ProgressBar(std::uint64_t rangeEnd, bool showAboveRange, const Colors& colors,
                 QWidget* parent = nullptr);

  // Stored unchanged (nothing is clamped) and drawn at once.
  void SetPosition(std::uint64_t position);
  std::uint64_t Position() const { return position_; }

  // What the bar shows: "%d %%" of position x 100 / range end, without limit.
  QString Text() const;
  // Filled length in pixels inside the frame, rounded to the nearest pixel.
  int FilledWidth() const;
  // Where the red mark is drawn, in pixels inside the frame; -1 for none.
  int MarkOffset() const;
  // The number the text shows (percent of the range), for screen readers.
  std::uint64_t Percent() const;

  // Gives screen readers a progress bar with a name and a value ("37 %").
  static void InstallAccessibility();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int InnerWidth() const { return width() - 2; }
  std::uint64_t ScaleEnd() const { return showAboveRange_ ? rangeEnd_ + rangeEnd_ / 10 : rangeEnd_; }

  const std::uint64_t rangeEnd_;
  const bool showAboveRange_;
  const Colors colors_;
  std::uint64_t position_ = 0;
};

}  // namespace tarvik::xi

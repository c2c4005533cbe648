// A panel with a horizontal gradient face, from white to a light silver.
#pragma once

#include <QWidget>

namespace tarvik::xi {

class Panel : public QWidget {
  Q_OBJECT

 public:
  explicit Panel(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace tarvik::xi

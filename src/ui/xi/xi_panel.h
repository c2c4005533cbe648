// A panel with a horizontal gradient face, from white to a light silver.
#pragma once

#include <QWidget>

class TXiPanel : public QWidget {
  Q_OBJECT

 public:
  explicit TXiPanel(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

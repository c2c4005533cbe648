// A desktop notification (freedesktop notifications over the session bus),
// for a run that ends while the user is in another window.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <optional>

namespace tarvik {

class DesktopNotifier : public QObject {
  Q_OBJECT

 public:
  // `bus`: the session bus, or another connection for tests.
  explicit DesktopNotifier(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

  // Sends `summary` and `body` without waiting for the service; where it
  // shows actions, with "Open folder", which opens `folder`. Nothing where
  // there is no session bus.
  void Notify(const QString& summary, const QString& body, const QString& folder);

  // What "Open folder" does: the desktop's file manager by default.
  std::function<void(const QString& folder)> openFolder;

 private slots:
  void OnActionInvoked(uint id, const QString& action);
  void OnClosed(uint id, uint reason);

 private:
  void Send(const QString& summary, const QString& body, const QString& folder);

  QDBusConnection bus_;
  std::optional<bool> actions_;  // whether the service shows actions, once asked
  std::map<uint, QString> folders_;  // each notification shown, with its folder
};

}  // namespace tarvik

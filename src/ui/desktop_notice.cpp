/*
 * Shows a notification over D-Bus and ties its "Open folder" button to a folder. The service's
 * answer about its abilities is kept in actions_, and until there is one, Notify asks and sends
 * from the reply. Send files the folder in folders_ under the id that comes back, and the two
 * signal slots take it out again. The calls don't block, so replies and signals need a running
 * event loop.
 */
#include "ui/desktop_notice.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include "ui/app_icon.h"

namespace tarvik {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kOpenFolder = "open-folder";

}  // namespace

DesktopNotifier::DesktopNotifier(QDBusConnection bus, QObject* parent)
    : QObject(parent),
      openFolder([](const QString& folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); }),
      bus_(std::move(bus)) {
  if (!bus_.isConnected()) return;
  bus_.connect(kService, kPath, kInterface, "ActionInvoked", this, SLOT(OnActionInvoked(uint, QString)));
  bus_.connect(kService, kPath, kInterface, "NotificationClosed", this, SLOT(OnClosed(uint, uint)));
}

void DesktopNotifier::Notify(const QString& summary, const QString& body, const QString& folder) {
  if (!bus_.isConnected()) return;
  if (actions_) {
    Send(summary, body, folder);
    return;
  }
  // Asked once, without waiting: the window goes on meanwhile.
  const QDBusMessage ask = QDBusMessage::createMethodCall(kService, kPath, kInterface, "GetCapabilities");
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(ask), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, summary, body, folder] {
    const QDBusPendingReply<QStringList> reply = *watcher;
    // An error reply counts as no actions: the notice still goes out, without a button, and later
    // calls skip the question.
    actions_ = reply.isValid() && reply.value().contains("actions");
    watcher->deleteLater();
    Send(summary, body, folder);
  });
}

void DesktopNotifier::Send(const QString& summary, const QString& body, const QString& folder) {
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
  const QStringList actions =
      *actions_ && !folder.isEmpty() ? QStringList{kOpenFolder, "Open folder"} : QStringList{};
  const QVariantMap hints{{"desktop-entry", QString(kDesktopEntryName)}};
  // The argument types make up the call's signature, hence 0u and not 0. Zero replaces no earlier
  // notice, and -1 leaves the display time to the service.
  call << QString("Tarvik") << 0u << QString(kDesktopEntryName) << summary << body << actions << hints << -1;
  // Without a button there is no folder to remember, so the reply with the id isn't waited for.
  if (actions.isEmpty()) {
    bus_.send(call);
    return;
  }
  // The folder goes with the id the service gives the notification.
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, folder] {
    const QDBusPendingReply<uint> reply = *watcher;
    if (reply.isValid()) folders_[reply.value()] = folder;
    watcher->deleteLater();
  });
}

void DesktopNotifier::OnActionInvoked(uint id, const QString& action) {
  const auto shown = folders_.find(id);
  if (shown == folders_.end() || action != kOpenFolder) return;
  // Copied first, because erasing the entry destroys the string it holds.
  const QString folder = shown->second;
  folders_.erase(shown);
  if (openFolder) openFolder(folder);
}

void DesktopNotifier::OnClosed(uint id, uint) { folders_.erase(id); }

}  // namespace tarvik

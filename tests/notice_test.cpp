// The desktop notification of a long run, against a notification service
// of the test's own on a private session bus (the test runs under
// dbus-run-session): "Open folder" where the service shows actions, and the
// folder opened when the user picks it.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <QTest>
#include <QVariantMap>

#include "ui/desktop_notice.h"

namespace {

// A notification service as a desktop runs one: says which capabilities it
// has, numbers the notifications, and keeps what it was sent.
class FakeService : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  explicit FakeService(QStringList capabilities) : capabilities_(std::move(capabilities)) {}

  struct Shown {
    uint id;
    QString summary, body;
    QStringList actions;
  };
  std::vector<Shown> shown;

 public slots:
  QStringList GetCapabilities() { return capabilities_; }
  uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body,
              const QStringList& actions, const QVariantMap&, int) {
    shown.push_back({static_cast<uint>(shown.size() + 7), summary, body, actions});
    return shown.back().id;
  }

 private:
  QStringList capabilities_;
};

}  // namespace

class NoticeTest : public QObject {
  Q_OBJECT

 private slots:
  void aLongRunsNoticeOpensItsFolder_data() {
    QTest::addColumn<bool>("actions");
    QTest::newRow("a service with actions") << true;
    QTest::newRow("a service without") << false;
  }
  void aLongRunsNoticeOpensItsFolder() {
    QFETCH(bool, actions);
    QDBusConnection client = QDBusConnection::sessionBus();
    if (!client.isConnected()) QSKIP("no session bus: run under dbus-run-session");
    const QString name = QString("service-%1").arg(actions);
    QDBusConnection server = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
    FakeService service(actions ? QStringList{"body", "actions"} : QStringList{"body"});
    QVERIFY(server.registerObject("/org/freedesktop/Notifications", &service, QDBusConnection::ExportAllSlots));
    QVERIFY(server.registerService("org.freedesktop.Notifications"));

    tarvik::DesktopNotifier notifier(client);
    QStringList opened;
    notifier.openFolder = [&](const QString& folder) { opened << folder; };
    notifier.Notify("Tarvik", "game.iso: ISO file compression completed.", "/media/stick/ISO");
    QTRY_COMPARE(service.shown.size(), 1u);
    QCOMPARE(service.shown[0].body, QString("game.iso: ISO file compression completed."));
    QCOMPARE(service.shown[0].actions, (actions ? QStringList{"open-folder", "Open folder"} : QStringList{}));

    // The user picks an action: only "Open folder" of a notification of
    // this program opens, once.
    const auto invoke = [&](uint id, const QString& action) {
      QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/Notifications",
                                                       "org.freedesktop.Notifications", "ActionInvoked");
      signal << id << action;
      server.send(signal);
    };
    invoke(service.shown[0].id + 100, "open-folder");  // another program's
    invoke(service.shown[0].id, "default");
    invoke(service.shown[0].id, "open-folder");
    invoke(service.shown[0].id, "open-folder");
    QTest::qWait(300);
    QCOMPARE(opened, (actions ? QStringList{"/media/stick/ISO"} : QStringList{}));

    server.unregisterService("org.freedesktop.Notifications");
    QDBusConnection::disconnectFromBus(name);
  }
};

QTEST_GUILESS_MAIN(NoticeTest)

#include "notice_test.moc"

/*
 * Turns events that were acted on into one-line notification texts and shows them, at most one per
 * class per cooldown. handle filters the record, due applies the class's cooldown through the last
 * map, and notify hands the text to the delivery function when one was given, else to the session
 * bus's Notifications service. busChecked and busMissing, set by the first failed check or
 * delivery, make handle skip every later event.
 */
#include "outputs/notifier.h"

#include "outputs/record_text.h"

#ifdef SC_HAVE_DBUS
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>
#endif

#include <cmath>
#include <cstdio>
#include <iostream>

namespace classification {

#ifdef SC_HAVE_DBUS
namespace {
const char* kConnection = "soundclassifier-notifications";
}
#endif

MNotifier::MNotifier(const EventClasses& c, NotifyFunction d) : classes(c.byLabel()), deliver(std::move(d)) {}

MNotifier::~MNotifier() {
#ifdef SC_HAVE_DBUS
  // Only the bus path opens the named connection, and when the bus was missing it was already
  // closed by notifyByBus.
  if (!deliver && busChecked && !busMissing) QDBusConnection::disconnectFromBus(kConnection);
#endif
}

std::string MNotifier::text(const ClassifiedRecord& r) {
  char score[32];
  // A NaN or infinite score is shown as "unknown" instead of being printed.
  if (std::isfinite(r.score))
    std::snprintf(score, sizeof score, "%.2f", static_cast<double>(r.score));
  else
    std::snprintf(score, sizeof score, "unknown");
  return r.className + " at " + localClock(r.onsetTime) + " (score " + score + ")";
}

bool MNotifier::due(const ClassifiedRecord& r) {
  // A class id outside the label table never notifies.
  if (r.classId < 0 || r.classId >= static_cast<int>(classes.size())) return false;
  const double cooldown = classes[static_cast<size_t>(r.classId)].notifyCooldown;
  // A negative cooldown marks a class that does not notify.
  if (cooldown < 0) return false;
  const auto now = std::chrono::steady_clock::now();
  auto it = last.find(r.classId);
  // Example: cooldown 10 s, events at 0, 4 and 12 s: the first is shown, the second is counted as
  // suppressed, the third is shown because 12 − 0 ≥ 10; suppressed events do not move the window.
  if (it != last.end() && std::chrono::duration<double>(now - it->second).count() < cooldown) {
    ++suppressedCount;
    return false;
  }
  last[r.classId] = now;
  return true;
}

void MNotifier::handle(const ClassifiedRecord& r, bool acted) {
  // due() comes last, so only events that could have been shown are counted as suppressed.
  if (!acted || !r.known || busMissing || !due(r)) return;
  notify(text(r));
}

void MNotifier::notify(const std::string& summary) {
  if (deliver) {
    if (deliver(summary)) {
      ++sentCount;
    } else if (!busChecked) {
      busChecked = busMissing = true;
      std::cerr << "soundclassifier: notifications: no system tray to show them in; no notifications\n";
    }
    return;
  }
  if (notifyByBus(summary)) ++sentCount;
}

#ifdef SC_HAVE_DBUS
bool MNotifier::notifyByBus(const std::string& summary) {
  // A connection of our own, made on this thread at the first notification.
  QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnection);
  if (!busChecked) {
    busChecked = true;
    if (!bus.isConnected()) {
      busMissing = true;
      std::cerr << "soundclassifier: notifications: no D-Bus session bus (" +
                       bus.lastError().message().toStdString() + "); no desktop notifications\n";
      QDBusConnection::disconnectFromBus(kConnection);
      return false;
    }
  }
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                     "org.freedesktop.Notifications", "Notify");
  call << QString("soundclassifier") << 0u << QString("soundclassifier") << QString::fromStdString(summary)
       << QString() << QStringList() << QVariantMap() << -1;
  // Waits up to 3000 ms for the service's answer.
  const QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
  if (reply.type() == QDBusMessage::ErrorMessage) {
    const std::string name = reply.errorName().toStdString();
    // Each error name is written once; such errors do not stop later notifications.
    if (reported.insert(name).second)
      std::cerr << "soundclassifier: notifications: " + reply.errorMessage().toStdString() + " (" + name + ")\n";
    return false;
  }
  return true;
}
#else
bool MNotifier::notifyByBus(const std::string&) {
  if (!busChecked) {
    busChecked = busMissing = true;
    std::cerr << "soundclassifier: notifications: this build has no D-Bus; no notifications\n";
  }
  return false;
}
#endif

}  // namespace classification

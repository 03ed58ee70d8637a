// Notifications where there is no desktop bus (Windows): the system tray's
// balloon messages. The tray icon doubles as the capture's state: a green
// dot while listening, a grey one with a red bar when the microphone is
// lost, the same words in its tool tip.
#pragma once

#include <QIcon>
#include <QObject>
#include <QString>

#include <string>

class QSystemTrayIcon;

namespace classification {

class TrayNotifier : public QObject {
  Q_OBJECT

 public:
  explicit TrayNotifier(QObject* parent = nullptr);
  ~TrayNotifier() override;

  // From any thread, without waiting: the message is shown on the GUI
  // thread by the notifier living then. False when there is none or no tray
  // to show it in.
  static bool post(const std::string& summary);

  void setListening(bool listening);
  bool listening() const { return listening_; }
  bool available() const { return available_; }
  QString toolTip() const;
  QIcon currentIcon() const;
  // The last message shown and how many.
  const QString& lastMessage() const { return last_; }
  int shown() const { return shown_; }

 private:
  void show(const QString& summary);

  QSystemTrayIcon* icon;
  bool available_;
  bool listening_ = true;
  QString last_;
  int shown_ = 0;
};

}  // namespace classification

#pragma once
// The native end of one page's bridge: the object the page reaches through
// its QWebChannel as `bridge`. post(text) hands a request to the core;
// message(text) carries answers and callbacks to the page.
#include <QObject>
#include <QString>
#include <functional>

namespace quillmark::shell::qt {

class BridgeEndpoint : public QObject {
  Q_OBJECT
 public:
  using Receiver = std::function<void(const QString& message)>;
  BridgeEndpoint(Receiver receiver, QObject* parent);

  Q_INVOKABLE void post(const QString& message);

 signals:
  void message(const QString& text);

 private:
  Receiver receiver_;
};

}  // namespace quillmark::shell::qt

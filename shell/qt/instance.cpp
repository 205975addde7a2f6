/*
 * Keeps one running program per user and data folder by pairing a lock file with a local socket.
 * The constructor derives both names. claim takes the lock to decide the role. A primary then
 * calls listen once the toolkit runs, while a secondary calls message_primary, which reaches the
 * same socket name because it has the same user and folder. The destructor closes the server
 * before it releases the lock.
 */
#include "instance.hpp"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>

#if defined(__unix__)
#include <unistd.h>
#endif

#include "guard.hpp"

namespace quillmark::shell::qt {
namespace {

// The total time message_primary keeps retrying, and also the wait allowed for one write.
constexpr int kAnswerWaitMs = 10000;
// The connect timeout of each attempt, and the pause between attempts.
constexpr int kRetryMs = 100;

// Part of the socket name, so the programs of two users on one machine never reach each other.
QString user_id() {
#if defined(__unix__)
  return QString::number(getuid());
#else
  return qEnvironmentVariable("USERNAME");
#endif
}

}  // namespace

Instance::Instance(const InstanceOptions& options) {
  const QString folder = QString::fromStdString(options.data_folder.string());
  lock_path_ = QDir(folder).filePath(QStringLiteral("instance.lock"));
  // Hashes the cleaned absolute path, so one folder reached through different relative spellings
  // gives one channel. Twelve hex characters keep the socket name short.
  const QByteArray folder_hash =
      QCryptographicHash::hash(QDir::cleanPath(QDir(folder).absolutePath()).toUtf8(), QCryptographicHash::Sha256)
          .toHex()
          .left(12);
  // For example, name "app", uid 1000 and hash "3f2a…" give "app-1000-3f2a…".
  channel_ = QString::fromStdString(options.name) + QLatin1Char('-') + user_id() + QLatin1Char('-') +
             QString::fromLatin1(folder_hash);
}

Instance::~Instance() {
  server_.reset();
  if (lock_) lock_->unlock();
}

Result<InstanceRole> Instance::claim() {
  const QString folder = QFileInfo(lock_path_).absolutePath();
  if (!QDir().mkpath(folder)) return failure("the data folder " + folder.toStdString() + " cannot be created");
  lock_ = std::make_unique<QLockFile>(lock_path_);
  // Only a lock whose process is gone is stale; a live program's lock never ages.
  lock_->setStaleLockTime(0);
  if (lock_->tryLock(0)) return InstanceRole::primary;
  // LockFailedError means another live process holds the lock; any other error is reported rather
  // than treated as a role.
  if (lock_->error() == QLockFile::LockFailedError) return InstanceRole::secondary;
  return failure("the lock file " + lock_path_.toStdString() + " cannot be written");
}

Status Instance::message_primary(std::string_view message) {
  // A later start never runs the toolkit's loop; a core application of its
  // own gives the socket what it needs.
  std::unique_ptr<QCoreApplication> core;
  int argc = 1;
  char name[] = "instance";
  char* argv[] = {name, nullptr};
  // Made only when no application exists yet, and it is destroyed when the function returns.
  if (!QCoreApplication::instance()) core = std::make_unique<QCoreApplication>(argc, argv);

  QElapsedTimer waited;
  waited.start();
  QString last_error;
  // Each attempt uses a fresh socket. A failed connect or write pauses kRetryMs and tries again
  // until kAnswerWaitMs have passed since the first try.
  do {
    QLocalSocket socket;
    socket.connectToServer(channel_);
    if (socket.waitForConnected(kRetryMs)) {
      // The newline ends the message, because the primary reads whole lines. A message that
      // contains a newline therefore arrives as several messages.
      socket.write(QByteArray::fromStdString(std::string(message)) + '\n');
      if (socket.waitForBytesWritten(kAnswerWaitMs)) {
        socket.disconnectFromServer();
        return success();
      }
    }
    last_error = socket.errorString();
    QThread::msleep(kRetryMs);
  } while (waited.elapsed() < kAnswerWaitMs);
  return failure("the running program does not answer: " + last_error.toStdString());
}

Status Instance::listen(std::function<void(const std::string&)> receiver) {
  server_ = std::make_unique<QLocalServer>();
  // Restricts the socket to the same user.
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(channel_)) {
    // What a killed program left behind: this start holds the lock, so the
    // name is ours to take over.
    QLocalServer::removeServer(channel_);
    if (!server_->listen(channel_)) return failure("later starts cannot reach this one: " + server_->errorString().toStdString());
  }
  QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this, receiver] {
    guarded("a message from a later start", [&] {
      // Drains every pending connection; each socket deletes itself once the peer disconnects.
      while (QLocalSocket* socket = server_->nextPendingConnection()) {
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Only complete lines are handed on, each one trimmed; a partial line waits in the socket
        // for more data.
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, receiver] {
          guarded("a message from a later start", [&] {
            while (socket->canReadLine()) receiver(socket->readLine().trimmed().toStdString());
          });
        });
      }
    });
  });
  return success();
}

}  // namespace quillmark::shell::qt

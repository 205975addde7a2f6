/*
 * Saves every download the web profile announces straight into the user's Downloads folder,
 * without asking. take_downloads attaches one handler to the profile, and the handler runs take
 * inside guarded. take either picks a free name and accepts the download, or cancels it when the
 * folder cannot be made. One set of paths is shared by that handler and by each download's finish
 * hook. It holds the names of downloads still being written, so two downloads started together
 * never pick the same name.
 */
#include "downloads.hpp"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <memory>
#include <set>

#include "guard.hpp"
#include "quillmark/shell/diagnostics.hpp"
#include "quillmark/shell/file_names.hpp"

namespace quillmark::shell::qt {
namespace {

void take(QWebEngineDownloadRequest* download, const std::shared_ptr<std::set<QString>>& writing) {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (folder.isEmpty() || !QDir().mkpath(folder)) {
    report_line("a download was cancelled: the Downloads folder " + folder.toStdString() + " cannot be made");
    download->cancel();
    return;
  }
  const QDir dir(folder);
  // The suggested name, never a path.
  const QString suggested = QFileInfo(download->suggestedFileName()).fileName();
  // A candidate counts as taken if a file by that name exists, or if another download of this run
  // has already claimed it.
  const std::string name = free_file_name(suggested.toStdString(), [&](std::string_view candidate) {
    const QString path = dir.filePath(QString::fromUtf8(candidate.data(), static_cast<qsizetype>(candidate.size())));
    return QFileInfo::exists(path) || writing->count(path) > 0;
  });
  const QString path = dir.filePath(QString::fromStdString(name));
  // Claimed before accept(), so a download requested a moment later sees the name as taken even
  // though no file exists yet.
  writing->insert(path);
  // The download is the connection's context object, so the hook lives no longer than the
  // download. The path leaves the set once the download reports that it is finished.
  QObject::connect(download, &QWebEngineDownloadRequest::isFinishedChanged, download, [download, writing, path] {
    if (download->isFinished()) writing->erase(path);
  });
  download->setDownloadDirectory(folder);
  download->setDownloadFileName(QString::fromStdString(name));
  download->accept();
}

}  // namespace

void take_downloads(QWebEngineProfile* profile) {
  auto writing = std::make_shared<std::set<QString>>();
  QObject::connect(profile, &QWebEngineProfile::downloadRequested, profile,
                   [writing](QWebEngineDownloadRequest* download) {
                     guarded("saving a download", [&] { take(download, writing); });
                   });
}

}  // namespace quillmark::shell::qt

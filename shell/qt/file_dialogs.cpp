/*
 * Runs the platform file dialogs that answer a page's file choosers, and remembers what the user
 * picked so that later file-system access requests can be checked against it. choose resets that
 * memory and runs a modal QFileDialog shaped by the selection mode and by a name filter built from
 * the page's accepted types. It then records each selected path with whether it is a folder and
 * whether it was chosen for saving. answer grants a request only when its cleaned path, kind and
 * access match one of those records, so it relies on choose having run first.
 */
#include "file_dialogs.hpp"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>
#include <string>

#include "quillmark/shell/diagnostics.hpp"

namespace quillmark::shell::qt {
namespace {

// Absolute, with "." and ".." parts and doubled separators removed, so a path from the dialog and
// the same path from an access request compare equal as text.
QString clean(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

// Where a dialog opens when the page suggests no folder: the user's
// documents, else the home folder.
QString start_folder() {
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (!documents.isEmpty() && QFileInfo(documents).isDir()) return documents;
  return QDir::homePath();
}

}  // namespace

// For example, {".json"} gives the pattern "*.json" with the MIME database's comment as its
// description. An extension the database does not know, such as ".abc", is described as "ABC
// files". Entries with two different descriptions fall back to "Accepted files".
QString name_filter(const QStringList& accepted) {
  const QMimeDatabase mimes;
  QStringList patterns;
  QStringList descriptions;
  for (const QString& entry : accepted) {
    const QString type = entry.trimmed().toLower();
    if (type.isEmpty()) continue;
    // A wildcard anywhere means any file: no filter at all, even if other entries came before it.
    if (type == QLatin1String("*/*")) return {};
    if (type.startsWith(QLatin1Char('.'))) {
      patterns << QLatin1Char('*') + type;
      // The extension is looked up on a made-up file name; the default type means the database has
      // no name for it.
      const QMimeType mime = mimes.mimeTypeForFile(QStringLiteral("file") + type, QMimeDatabase::MatchExtension);
      descriptions << (mime.isDefault() ? type.mid(1).toUpper() + QObject::tr(" files") : mime.comment());
    } else if (type.endsWith(QLatin1String("/*"))) {
      const QString family = type.chopped(1);
      for (const QMimeType& mime : mimes.allMimeTypes())
        if (mime.name().startsWith(family)) patterns << mime.globPatterns();
      descriptions << QObject::tr("Accepted files");
    } else if (const QMimeType mime = mimes.mimeTypeForName(type); mime.isValid()) {
      patterns << mime.globPatterns();
      descriptions << mime.comment();
    }
  }
  patterns.removeDuplicates();
  descriptions.removeDuplicates();
  // Entries that were all unknown MIME names leave no pattern, and the dialog then shows every
  // file.
  if (patterns.isEmpty()) return {};
  const QString description = descriptions.size() == 1 ? descriptions.front() : QObject::tr("Accepted files");
  return description + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

QStringList FileChooser::choose(QWidget* parent, QWebEnginePage::FileSelectionMode mode,
                                const QStringList& old_files, const QStringList& accepted) {
  // Cleared first, so only the last dialog's choices can be granted later; a cancelled dialog
  // leaves none.
  chosen_.clear();
  QFileDialog dialog(parent);
  // Set before the switch so that the save case can move the dialog to the suggested folder
  // instead.
  dialog.setDirectory(start_folder());
  // A folder picker takes no type filter.
  const QString filter = mode == QWebEnginePage::FileSelectUploadFolder ? QString() : name_filter(accepted);
  if (!filter.isEmpty()) dialog.setNameFilter(filter);

  switch (mode) {
    case QWebEnginePage::FileSelectSave: {
      dialog.setWindowTitle(QObject::tr("Save File"));
      dialog.setAcceptMode(QFileDialog::AcceptSave);
      dialog.setFileMode(QFileDialog::AnyFile);
      const QFileInfo suggested(old_files.value(0));
      // Only an absolute suggestion whose folder exists moves the dialog; a bare name keeps the
      // start folder but is still filled in.
      if (suggested.isAbsolute() && QFileInfo(suggested.path()).isDir()) dialog.setDirectory(suggested.path());
      if (!suggested.fileName().isEmpty()) dialog.selectFile(suggested.fileName());
      // "*.json" -> "json": a name typed without it gets it.
      const qsizetype star = filter.indexOf(QLatin1String("*."));
      // The suffix ends at the first space or closing parenthesis, so only the first pattern
      // counts: "JSON (*.json *.geojson)" gives "json".
      if (star >= 0) {
        const QString rest = filter.mid(star + 2);
        dialog.setDefaultSuffix(rest.left(rest.indexOf(QRegularExpression(QStringLiteral("[ )]")))));
      }
      break;
    }
    case QWebEnginePage::FileSelectOpen:
      dialog.setWindowTitle(QObject::tr("Open File"));
      dialog.setFileMode(QFileDialog::ExistingFile);
      break;
    case QWebEnginePage::FileSelectOpenMultiple:
      dialog.setWindowTitle(QObject::tr("Open Files"));
      dialog.setFileMode(QFileDialog::ExistingFiles);
      break;
    case QWebEnginePage::FileSelectUploadFolder:
      dialog.setWindowTitle(QObject::tr("Choose Folder"));
      dialog.setFileMode(QFileDialog::Directory);
      dialog.setOption(QFileDialog::ShowDirsOnly);
      break;
  }
  // When the dialog is rejected, chosen_ stays empty and every later access request is refused.
  if (dialog.exec() != QDialog::Accepted) return {};

  QStringList files;
  for (const QString& file : dialog.selectedFiles()) {
    files << clean(file);
    // Each record carries the cleaned path, so answer() compares it against a path cleaned the
    // same way.
    chosen_.push_back(
        {files.back(), mode == QWebEnginePage::FileSelectUploadFolder, mode == QWebEnginePage::FileSelectSave});
  }
  return files;
}

void FileChooser::answer(QWebEngineFileSystemAccessRequest request) {
  // The engine gives the path as a URL without a scheme, or as a file URL.
  const QString path = clean(request.filePath().toString(QUrl::PreferLocalFile));
  const bool directory = request.handleType() == QWebEngineFileSystemAccessRequest::Directory;
  const bool write = request.accessFlags().testFlag(QWebEngineFileSystemAccessRequest::Write);
  // The kind must match exactly, and the path must match exactly, so a folder chosen for upload
  // grants nothing inside it. Write access needs a file chosen for saving, while read access is
  // granted for either kind of choice.
  for (const Chosen& chosen : chosen_) {
    if (chosen.path == path && chosen.directory == directory && (chosen.write || !write)) {
      request.accept();
      return;
    }
  }
  report_line(std::string("a page's request to ") + (write ? "write" : "read") + " " + path.toStdString() +
              " was refused: the user did not choose it for that");
  request.reject();
}

}  // namespace quillmark::shell::qt

#pragma once
// The page's file choosers, shown as the platform's file dialogs.
//
// FileChooser::choose() answers QWebEnginePage::chooseFiles():
// - FileSelectSave (the page's showSaveFilePicker): the save dialog with the
//   page's file type as its one filter and the suggested name filled in;
//   typing a name without the type's extension adds it; an existing file is
//   replaced only after the dialog's own question.
// - FileSelectOpen / FileSelectOpenMultiple (<input type=file>, the open
//   pickers): the open dialog, filtered as the page's accepted types say.
// - FileSelectUploadFolder: the folder dialog.
// A cancelled dialog answers nothing, which the page sees as an abort.
//
// FileChooser::answer() answers the page's requests for access to a file or
// folder (QWebEnginePage::fileSystemAccessRequested): granted only for what
// the user chose in the last dialog, and only for the access that dialog
// meant (write for a file chosen to save, read otherwise); every other
// request is refused, with one line on the standard error stream.
#include <QStringList>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEnginePage>
#include <vector>

class QWidget;

namespace quillmark::shell::qt {

// The dialog's name filter for the page's accepted types (".json",
// "application/json", "image/*"), or an empty text when they allow any file.
QString name_filter(const QStringList& accepted);

class FileChooser {
 public:
  QStringList choose(QWidget* parent, QWebEnginePage::FileSelectionMode mode, const QStringList& old_files,
                     const QStringList& accepted);
  void answer(QWebEngineFileSystemAccessRequest request);

 private:
  struct Chosen {
    QString path;
    bool directory;
    bool write;
  };
  std::vector<Chosen> chosen_;
};

}  // namespace quillmark::shell::qt

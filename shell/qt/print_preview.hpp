#pragma once
// The print dialog of a page: a preview of the page as it will be printed,
// at its own size, and the way on to the system's print dialog, where the
// user chooses the printer and the copies. The page size is the page's own
// and is not offered for change.
//
// exec() answers Accepted once the user has confirmed the system's print
// dialog (the printer given at construction then holds the choice), and
// Rejected when the user cancels the preview. Cancelling the system's
// print dialog goes back to the preview.
#include <QDialog>
#include <QImage>
#include <QSizeF>

class QPrinter;

namespace quillmark::shell::qt {

class PrintPreview final : public QDialog {
  Q_OBJECT
 public:
  // `page` is the page drawn at `page_mm` times the display's pixels per
  // millimetre and its device pixel ratio.
  PrintPreview(const QImage& page, QSizeF page_mm, QPrinter& printer, QWidget* parent);

  // The preview's logical size of one millimetre of the page.
  static constexpr double kPixelsPerMm = 96.0 / 25.4;

 private:
  void choose_printer();

  QPrinter& printer_;
};

}  // namespace quillmark::shell::qt

/*
 * Shows a modal preview with the page image at its real size and the page's millimetre dimensions,
 * and leads on to the system print dialog. The Print button calls choose_printer, which runs a
 * QPrintDialog on the caller's QPrinter. The preview accepts only once that dialog is accepted, so
 * cancelling the system dialog returns to the preview.
 */
#include "print_preview.hpp"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPixmap>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QVBoxLayout>

#include "guard.hpp"

namespace quillmark::shell::qt {

PrintPreview::PrintPreview(const QImage& page, QSizeF page_mm, QPrinter& printer, QWidget* parent)
    : QDialog(parent), printer_(printer) {
  setWindowTitle(tr("Print Preview"));
  setModal(true);

  auto* sheet = new QLabel(this);
  sheet->setPixmap(QPixmap::fromImage(page));
  sheet->setAlignment(Qt::AlignCenter);
  sheet->setFrameShape(QFrame::Box);
  sheet->setStyleSheet(QStringLiteral("QLabel { background: white; border: 1px solid #9aa5ab; }"));
  // The label is sized from page_mm rather than from the image, so a high-density image still
  // shows at logical millimetres; e.g. 210 mm at 96/25.4 pixels per mm truncates to 793, plus 2
  // for the border.
  sheet->setFixedSize(static_cast<int>(page_mm.width() * kPixelsPerMm) + 2,
                      static_cast<int>(page_mm.height() * kPixelsPerMm) + 2);

  auto* size = new QLabel(tr("%1 × %2 mm, printed at full size without margins")
                              .arg(page_mm.width(), 0, 'g', 4)
                              .arg(page_mm.height(), 0, 'g', 4),
                          this);
  size->setAlignment(Qt::AlignCenter);

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* print = buttons->addButton(tr("&Print…"), QDialogButtonBox::AcceptRole);
  buttons->addButton(QDialogButtonBox::Cancel);
  print->setDefault(true);
  print->setFocus();
  // The button box's accept signal does not close the preview: it opens the printer choice, and
  // only confirming that closes the preview.
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { guarded("the print dialog", [&] { choose_printer(); }); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(sheet, 0, Qt::AlignCenter);
  layout->addWidget(size);
  layout->addWidget(buttons);
  // A fixed size constraint keeps the window exactly as large as its contents, so the sheet cannot
  // be stretched away from its millimetre size.
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

void PrintPreview::choose_printer() {
  QPrintDialog dialog(&printer_, this);
  dialog.setOption(QAbstractPrintDialog::PrintToFile, true);
  dialog.setOption(QAbstractPrintDialog::PrintCollateCopies, true);
  // Selection, page range and current page choices are all turned off, so the whole document is
  // always printed.
  dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
  dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
  dialog.setOption(QAbstractPrintDialog::PrintCurrentPage, false);
  // Page size is hidden because the PDF already fixes the size of each page.
  dialog.setOption(QAbstractPrintDialog::PrintShowPageSize, false);
  if (dialog.exec() == QDialog::Accepted) accept();
}

}  // namespace quillmark::shell::qt

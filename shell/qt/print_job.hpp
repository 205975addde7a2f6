#pragma once
// Sending the engine's PDF of a page to the printer the user chose.
//
// print_document():
// - A printer set to print to a file (QPrinter::PdfFormat) gets the PDF
//   written to that file as it is.
// - A CUPS printer (wherever the build has CUPS) gets the PDF unchanged, as
//   vectors: the job asks for the page's own size (cups_media), no scaling
//   and the page placed at the sheet's top-left corner, and the copies the
//   user chose. A printer that is stopped gets no job.
// - Any other printer (a build without CUPS) gets each page drawn at the
//   printer's full resolution onto a page of the PDF's own size, no margins.
// Every failure comes back as a Status whose text tells the user what went
// wrong; nothing throws.
#include <QByteArray>
#include <QString>

#include "quillmark/shell/backend.hpp"
#include "quillmark/shell/result.hpp"

class QPrinter;

namespace quillmark::shell::qt {

Status print_document(const QByteArray& pdf, QPrinter& printer, const PrintSetup& page, const QString& title);

// Draws every page of `pdf` onto `printer` at its full resolution; the
// printer's page takes each page's size, with no margins.
Status print_raster(const QByteArray& pdf, QPrinter& printer);

}  // namespace quillmark::shell::qt

/*
 * Delivers a finished PDF to the printer a QPrinter names, by one of three routes in
 * print_document. A QPrinter in PdfFormat gets the bytes written to its output file by write_file.
 * A CUPS build sends the same bytes as a PDF job through send_to_cups. Any other build draws each
 * page with print_raster onto the QPrinter. send_to_cups finds the queue and refuses a stopped
 * printer, then creates the job with its options and streams the document in the create, start,
 * write and finish order the CUPS calls need. Every route reports a problem as a Status failure
 * with text meant for the user.
 */
#include "print_job.hpp"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfDocument>
#include <QPrinter>
#include <cmath>
#include <memory>
#include <string>

#if defined(QUILLMARK_HAVE_CUPS)
#include <cups/cups.h>
#endif

#include "quillmark/shell/print_media.hpp"

namespace quillmark::shell::qt {
namespace {

// Truncate matters: without it, a shorter PDF written over an older, longer file would keep the
// old file's tail and make a broken document.
Status write_file(const QByteArray& pdf, const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
    return failure("the file " + path.toStdString() + " cannot be written: " + file.errorString().toStdString());
  // A short write or a failed flush counts as failure, so a half-written PDF is never reported as
  // done; the QFile closes on every return path when it goes out of scope.
  if (file.write(pdf) != pdf.size() || !file.flush())
    return failure("the file " + path.toStdString() + " could not be written whole: " +
                   file.errorString().toStdString());
  return success();
}

#if defined(QUILLMARK_HAVE_CUPS)

// Deleter for the unique_ptr below: cupsGetNamedDest returns a single destination, hence the count
// of 1.
struct DestFree {
  void operator()(cups_dest_t* dest) const { cupsFreeDests(1, dest); }
};

// Owns a CUPS option array and frees it once in the destructor; copying is deleted because two
// copies would both free the same array.
class Options {
 public:
  Options() = default;
  Options(const Options&) = delete;
  Options& operator=(const Options&) = delete;
  ~Options() { cupsFreeOptions(count_, options_); }
  // cupsAddOption may reallocate the array and returns the new count, so count_ and options_ are
  // both updated from the one call.
  void add(const char* name, const std::string& value) { count_ = cupsAddOption(name, value.c_str(), count_, &options_); }
  int count() const { return count_; }
  cups_option_t* data() const { return options_; }

 private:
  int count_ = 0;
  cups_option_t* options_ = nullptr;
};

// Read right after a failed CUPS call; a null or empty message becomes a fixed sentence, so the
// user's text never ends in a bare colon.
std::string last_error() {
  const char* text = cupsLastErrorString();
  return text && *text ? text : "the printing system did not say why";
}

Status send_to_cups(const QByteArray& pdf, const QString& printer_name, int copies, const PrintSetup& page,
                    const QString& title) {
  // "queue/instance": the instance only names a set of the user's own
  // defaults; the job goes to the queue, with this job's options only.
  const QByteArray queue = printer_name.section(QLatin1Char('/'), 0, 0).toUtf8();
  // An empty name, or one that starts with '/', leaves no queue part and is refused before CUPS is
  // asked.
  if (queue.isEmpty()) return failure("no printer is chosen");
  // The instance argument is nullptr, so CUPS is asked for the bare queue and none of an
  // instance's saved defaults come along.
  std::unique_ptr<cups_dest_t, DestFree> dest(cupsGetNamedDest(CUPS_HTTP_DEFAULT, queue.constData(), nullptr));
  if (!dest) return failure("the printer " + queue.toStdString() + " cannot be reached: " + last_error());
  // A stopped printer would keep the cheque in its queue and print it
  // whenever it is started again, maybe much later.
  if (const char* state = cupsGetOption("printer-state", dest->num_options, dest->options);
      state && std::string(state) == "5") {
    // The printer's own state message, when it has one, is added after a colon so the user sees
    // why it stopped.
    const char* why = cupsGetOption("printer-state-message", dest->num_options, dest->options);
    return failure("the printer " + queue.toStdString() + " is stopped" +
                   (why && *why ? std::string(": ") + why : std::string()));
  }

  Options options;
  // These options fix the geometry: media names the page's own size, and no scaling with top-left
  // placement keeps the PDF's points one-to-one with the sheet.
  options.add("media", cups_media(page));
  options.add("print-scaling", "none");
  options.add("position", "top-left");
  // A copy count below 1 is sent as 1, so an accepted job always prints at least once.
  options.add("copies", std::to_string(copies < 1 ? 1 : copies));

  const QByteArray name = title.toUtf8();
  // Job creation, document start, data write and document finish must run in this order on the
  // same default connection; a job id of 0 means no job was created.
  const int job = cupsCreateJob(CUPS_HTTP_DEFAULT, queue.constData(), name.constData(), options.count(), options.data());
  if (job == 0) return failure("the printer " + queue.toStdString() + " took no job: " + last_error());
  // Once a job exists, any later failure cancels it, so no empty or partial job is left waiting in
  // the queue.
  auto abandon = [&](const std::string& why) {
    cupsCancelJob2(CUPS_HTTP_DEFAULT, queue.constData(), job, 0);
    return failure("the printer " + queue.toStdString() + " did not get the page: " + why);
  };
  // The final argument 1 marks this as the job's last document, so the job closes once
  // cupsFinishDocument succeeds.
  if (cupsStartDocument(CUPS_HTTP_DEFAULT, queue.constData(), job, name.constData(), CUPS_FORMAT_PDF, 1) !=
      HTTP_STATUS_CONTINUE)
    return abandon(last_error());
  if (cupsWriteRequestData(CUPS_HTTP_DEFAULT, pdf.constData(), static_cast<std::size_t>(pdf.size())) !=
      HTTP_STATUS_CONTINUE)
    return abandon(last_error());
  // Only IPP_STATUS_OK counts as delivered: the job has then been handed to the queue, which is
  // not the same as printed.
  if (cupsFinishDocument(CUPS_HTTP_DEFAULT, queue.constData()) != IPP_STATUS_OK) return abandon(last_error());
  return success();
}

#endif

}  // namespace

// The PDF bytes are rendered through QPdfDocument. The buffer it reads from is a local that stays
// open until the function returns, so it outlives every render call.
Status print_raster(const QByteArray& pdf, QPrinter& printer) {
  QBuffer buffer;
  buffer.setData(pdf);
  if (!buffer.open(QIODevice::ReadOnly)) return failure("the page cannot be read back");
  QPdfDocument document;
  document.load(&buffer);
  if (document.status() != QPdfDocument::Status::Ready || document.pageCount() < 1)
    return failure("the page cannot be read back");

  // Full page puts the painter's origin at the paper's corner rather than the printable area's,
  // matching the zero margins set for each page.
  printer.setFullPage(true);
  QPainter painter;
  for (int index = 0; index < document.pageCount(); ++index) {
    const QSizeF points = document.pagePointSize(index);
    // Each page gets a layout of its own exact size in points, so a document with pages of
    // different sizes keeps each size instead of taking the first page's.
    const QPageLayout layout(QPageSize(points, QPageSize::Point, QString(), QPageSize::ExactMatch),
                             QPageLayout::Portrait, QMarginsF(0, 0, 0, 0));
    if (!printer.setPageLayout(layout)) return failure("the printer does not take a page of this size");
    // The layout is set before begin() for the first page and before newPage() for every later
    // one, because a page's size is fixed when that page starts.
    if (index == 0) {
      if (!painter.begin(&printer)) return failure("the printer cannot be opened");
    } else if (!printer.newPage()) {
      return failure("the printer took no further page");
    }
    // Pixels are points times dots per inch over 72; e.g. a 612 × 792 point page at 600 dpi
    // renders as 5100 × 6600 pixels, which fills the sheet at the printer's resolution.
    const double dpi = printer.resolution();
    const QSize pixels(static_cast<int>(std::lround(points.width() * dpi / 72.0)),
                       static_cast<int>(std::lround(points.height() * dpi / 72.0)));
    const QImage image = document.render(index, pixels);
    if (image.isNull()) return failure("the page could not be drawn for the printer");
    painter.drawImage(QRectF(QPointF(0, 0), QSizeF(pixels)), image);
  }
  if (!painter.end()) return failure("the printer did not finish the page");
  return success();
}

Status print_document(const QByteArray& pdf, QPrinter& printer, const PrintSetup& page, const QString& title) {
  // A print-to-file choice in the dialog sets PdfFormat; the engine's PDF already is the wanted
  // file, so it is saved unchanged.
  if (printer.outputFormat() == QPrinter::PdfFormat) {
    if (printer.outputFileName().isEmpty()) return failure("no file is chosen to print to");
    return write_file(pdf, printer.outputFileName());
  }
#if defined(QUILLMARK_HAVE_CUPS)
  return send_to_cups(pdf, printer.printerName(), printer.copyCount(), page, title);
#else
  // The printer's driver makes the copies the user chose.
  (void)page;
  // The document name becomes the spooled job's title, as the job name does on the CUPS path.
  printer.setDocName(title);
  return print_raster(pdf, printer);
#endif
}

}  // namespace quillmark::shell::qt

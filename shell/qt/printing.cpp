/*
 * Carries a page's print request from the web engine to the printer as a chain of steps, each one
 * deferred to Qt's event loop through later(). requested() checks the page's origin and the busy_
 * flag, and may wait on the gate's durability check. begin() then tells the page to start,
 * capture() has the engine render a PDF at the setup's size, and choose() shows the preview and
 * system dialogs before print_document sends the PDF. finish() or refuse() clears busy_ and
 * answers the page through call_page. QPointer copies let each asynchronous callback notice when
 * the PagePrinter has been destroyed in the meantime.
 */
#include "printing.hpp"

#include <QBuffer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfDocument>
#include <QPrinterInfo>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWidget>
#include <cmath>
#include <string>

#include "guard.hpp"
#include "print_job.hpp"
#include "print_preview.hpp"
#include "quillmark/shell/bridge.hpp"
#include "quillmark/shell/diagnostics.hpp"

namespace quillmark::shell::qt {
namespace {

// An exact-match size in millimetres with zero margins keeps the engine and the printer from
// putting a nearby standard paper size in its place.
QPageLayout page_layout(const PrintSetup& setup) {
  return QPageLayout(QPageSize(QSizeF(setup.page_width_mm, setup.page_height_mm), QPageSize::Millimeter, QString(),
                               QPageSize::ExactMatch),
                     QPageLayout::Portrait, QMarginsF(0, 0, 0, 0));
}

// The first page of `pdf`, drawn for the preview; null when it cannot be.
QImage preview_image(const QByteArray& pdf, const PrintSetup& setup, double device_pixel_ratio) {
  QBuffer buffer;
  buffer.setData(pdf);
  if (!buffer.open(QIODevice::ReadOnly)) return {};
  QPdfDocument document;
  document.load(&buffer);
  if (document.status() != QPdfDocument::Status::Ready || document.pageCount() < 1) return {};
  // Scale is logical pixels per mm times the device ratio; e.g. 210 mm at ratio 2 gives 1587
  // pixels, and setting the ratio on the image makes it paint at about 793.5 logical pixels.
  const double scale = PrintPreview::kPixelsPerMm * device_pixel_ratio;
  QImage image = document.render(0, QSize(static_cast<int>(std::lround(setup.page_width_mm * scale)),
                                          static_cast<int>(std::lround(setup.page_height_mm * scale))));
  image.setDevicePixelRatio(device_pixel_ratio);
  return image;
}

}  // namespace

// One finished print's result; error is read only when kind is failed.
struct PagePrinter::Outcome {
  enum class Kind { printed, cancelled, failed };
  Kind kind;
  std::string error;
};

PagePrinter::PagePrinter(QWebEnginePage* page, QWidget* window, AppOrigin origin, PrintSetup setup,
                         std::optional<PrintGate> gate)
    : QObject(page), page_(page), window_(window), origin_(std::move(origin)), setup_(setup), gate_(std::move(gate)) {
  // The engine asks while the page waits for its answer: the print itself
  // runs once the engine has been answered.
  connect(
      page_, &QWebEnginePage::printRequested, this,
      [this] { guarded("a print request", [&] { requested(); }); }, Qt::QueuedConnection);
}

PagePrinter::~PagePrinter() = default;

void PagePrinter::requested() {
  // The address is checked on every request, because the page may have navigated away since the
  // PagePrinter was made.
  const std::string address = page_->url().toString(QUrl::FullyEncoded).toStdString();
  if (!is_app_address(address, origin_)) {
    report_line("a print request was refused: the page is not at the application origin");
    call_page(QStringLiteral("end({error: 'printing is refused for a page outside the application'})"));
    return;
  }
  // A second request while one runs is dropped without an answer, so only the running print ever
  // calls end().
  if (busy_) {
    report_line("a print request was refused: a print runs already");
    return;
  }
  busy_ = true;
  // busy_ is set before either branch, so a print is exclusive with or without a gate.
  if (!gate_) return begin();
  // What the page stored before it asked must be durable first.
  QPointer<PagePrinter> self(this);
  // The probe's answer becomes text for the gate; the check may answer later, so self is checked
  // again before going on.
  page_->runJavaScript(QString::fromStdString(gate_->probe), QWebEngineScript::MainWorld, [self](const QVariant& mark) {
    if (!self) return;
    self->later([self, text = mark.toString().toStdString()] {
      self->gate_->check(text, [self](Status allowed) {
        if (!self) return;
        // Only a passing Status goes on to begin(); a refusal clears busy_ through refuse().
        if (allowed)
          self->begin();
        else
          self->refuse(allowed.error());
      });
    });
  });
}

void PagePrinter::begin() {
  QPointer<PagePrinter> self(this);
  // The trailing true gives the script a plain value to return, and capture waits for this
  // callback so the page's begin handler has run before the engine makes the PDF.
  page_->runJavaScript(QStringLiteral("window.__QUILLMARK_PRINT__ && window.__QUILLMARK_PRINT__.begin(); true"),
                       QWebEngineScript::MainWorld, [self](const QVariant&) {
                         if (self) self->later([self] { self->capture(); });
                       });
}

void PagePrinter::refuse(const std::string& why) {
  busy_ = false;
  report_line("a print was refused: " + why);
  call_page(QStringLiteral("abort()"));
}

void PagePrinter::capture() {
  QPointer<PagePrinter> self(this);
  page_->printToPdf(
      [self](const QByteArray& pdf) {
        // An empty array here means the engine made no PDF, which choose() reports as a failure.
        if (self) self->later([self, pdf] { self->choose(pdf); });
      },
      page_layout(setup_));
}

// The step is queued with this object as its context, so it is dropped if the PagePrinter is
// deleted before the loop reaches it.
void PagePrinter::later(std::function<void()> step) {
  // The engine's callbacks run inside its own tasks, where a dialog's event
  // loop would hold up the engine (and the page) until it closes: every step
  // runs from Qt's event loop instead.
  QMetaObject::invokeMethod(
      this, [step = std::move(step)] { guarded("printing the page", step); }, Qt::QueuedConnection);
}

void PagePrinter::choose(const QByteArray& pdf) {
  if (pdf.isEmpty()) return finish({Outcome::Kind::failed, "the page could not be made ready for printing"});
  // Checked before any dialog, so a machine with no printer at all fails with a clear message
  // instead of opening an empty print dialog.
  if (QPrinterInfo::availablePrinterNames().isEmpty())
    return finish({Outcome::Kind::failed, "no printer is set up on this computer"});
  // window_ is a QPointer and is null once the window is gone; a ratio of 1 then draws the preview
  // at logical size.
  const double ratio = window_ ? window_->devicePixelRatioF() : 1.0;
  const QImage image = preview_image(pdf, setup_, ratio);
  if (image.isNull()) return finish({Outcome::Kind::failed, "the page could not be made ready for printing"});

  // The QPrinter is made once and reused, but its layout is set again for each print because
  // print_raster changes it page by page.
  if (!printer_) printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
  printer_->setPageLayout(page_layout(setup_));
  printer_->setFullPage(true);
  const QString title = page_->title().isEmpty() ? QStringLiteral("Page") : page_->title();
  printer_->setDocName(title);

  QPointer<PagePrinter> self(this);
  PrintPreview preview(image, QSizeF(setup_.page_width_mm, setup_.page_height_mm), *printer_, window_);
  // exec() runs a nested event loop in which this object may be destroyed, so self is checked
  // before any member is touched.
  const int answer = preview.exec();
  if (!self) return;
  // Any answer other than Accepted, including the preview's Cancel, counts as cancelled.
  if (answer != QDialog::Accepted) return finish({Outcome::Kind::cancelled, {}});
  Status printed = print_document(pdf, *printer_, setup_, title);
  if (!printed) return finish({Outcome::Kind::failed, printed.error()});
  finish({Outcome::Kind::printed, {}});
}

void PagePrinter::finish(const Outcome& outcome) {
  // busy_ is cleared first, so the next request is taken once this one has ended, whatever the
  // outcome.
  busy_ = false;
  QJsonObject result;
  switch (outcome.kind) {
    case Outcome::Kind::printed: result.insert(QStringLiteral("printed"), true); break;
    case Outcome::Kind::cancelled: result.insert(QStringLiteral("cancelled"), true); break;
    case Outcome::Kind::failed: result.insert(QStringLiteral("error"), QString::fromStdString(outcome.error)); break;
  }
  // The outcome reaches the page as compact JSON, e.g. end({"printed":true}) or
  // end({"cancelled":true}).
  call_page(QStringLiteral("end(%1)").arg(QString::fromUtf8(QJsonDocument(result).toJson(QJsonDocument::Compact))));
  // Only a failure is logged and shown in a message box; printed and cancelled end quietly.
  if (outcome.kind != Outcome::Kind::failed) return;
  report_line("printing failed: " + outcome.error);
  QMessageBox::warning(window_, tr("Printing failed"),
                       tr("Nothing was printed: %1.\n\nCheck the printer and print again.")
                           .arg(QString::fromStdString(outcome.error)));
}

void PagePrinter::call_page(const QString& call) {
  // The existence test turns the call into a no-op on a page without the print script, instead of
  // a script error.
  page_->runJavaScript(QStringLiteral("window.__QUILLMARK_PRINT__ && window.__QUILLMARK_PRINT__.") + call,
                       QWebEngineScript::MainWorld);
}

}  // namespace quillmark::shell::qt

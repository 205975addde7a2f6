#pragma once
// The program's own printing of one page (PageSetup::printing).
//
// The engine's print path does not serve a cheque: window.print() raises
// `afterprint` before anything is printed, and the engine prints a raster of
// a mis-sized page. So the page's print script (shell/scripts/print.js) turns
// window.print() into the engine's print request, and this object answers it:
//
// 1. A request counts only while the page is at the application origin, and
//    only one print runs at a time. A refused request is reported on the
//    standard error stream; a page elsewhere also has its print ended with
//    the refusal as error.
// 2. Where the page's storage is kept (PageSetup::print_gate), the print waits
//    until what the page stored before asking (the cheque's record) is
//    durable; when it cannot be made so, the print ends here: nothing is
//    printed, the page gets no `afterprint` (its form keeps its values), and
//    the page has been told why.
//    begin: the page raises `beforeprint` (unless window.print() did).
// 3. The engine makes the page into a PDF of the page's own size
//    (QWebEnginePage::printToPdf, vectors and text).
// 4. The preview dialog, then the system's print dialog (printer, copies);
//    with no printer set up at all, the print fails here instead.
// 5. The PDF goes to the chosen printer (print_job.hpp).
// 6. end: the page raises `afterprint`, exactly once, after the dialog has
//    closed: printed, cancelled or failed. A failure is also shown to the
//    user in a message box; the page keeps what it recorded.
#include <QObject>
#include <QPointer>
#include <QPrinter>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "quillmark/shell/backend.hpp"

class QWebEnginePage;
class QWidget;

namespace quillmark::shell::qt {

class PagePrinter final : public QObject {
  Q_OBJECT
 public:
  // Prints `page`, whose window is `window`, for the page at `origin`.
  PagePrinter(QWebEnginePage* page, QWidget* window, AppOrigin origin, PrintSetup setup,
              std::optional<PrintGate> gate);
  ~PagePrinter() override;

 private:
  struct Outcome;
  void requested();
  void begin();
  void refuse(const std::string& why);
  void capture();
  void choose(const QByteArray& pdf);
  void finish(const Outcome& outcome);
  void call_page(const QString& call);
  void later(std::function<void()> step);

  QWebEnginePage* page_;
  QPointer<QWidget> window_;
  AppOrigin origin_;
  PrintSetup setup_;
  std::optional<PrintGate> gate_;
  bool busy_ = false;
  // Kept between prints, so the next print starts with the user's last choice.
  std::unique_ptr<QPrinter> printer_;
};

}  // namespace quillmark::shell::qt

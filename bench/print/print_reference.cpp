// The bare engine's own print to PDF of the interface document: the reference
// of the print benchmark (bench/print/print.bench.mjs). A plain web view loads
// the document, runs the given script (which fills the cheque and its print
// elements; window.print does nothing here) and then prints the page to PDF
// with QWebEnginePage::printToPdf `runs` times, one after the other.
//   print_reference <index.html> <runs> <script>
// Prints one line per run, "printToPdf <milliseconds> <bytes>".
#include <QApplication>
#include <QElapsedTimer>
#include <QPageLayout>
#include <QPageSize>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <cstdio>
#include <functional>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: print_reference <index.html> <runs> <script>\n");
    return 2;
  }
  QApplication app(argc, argv);
  const int runs = QString::fromLocal8Bit(argv[2]).toInt();
  const QString script = QString::fromUtf8(argv[3]);

  QWebEngineView view;
  QWebEnginePage* page = view.page();
  QWebEngineScript stub;
  stub.setSourceCode(QStringLiteral("window.print = () => {};"));
  stub.setInjectionPoint(QWebEngineScript::DocumentCreation);
  stub.setWorldId(QWebEngineScript::MainWorld);
  page->scripts().insert(stub);
  const QPageLayout layout(QPageSize(QSizeF(178, 90), QPageSize::Millimeter, QString(), QPageSize::ExactMatch),
                           QPageLayout::Portrait, QMarginsF(0, 0, 0, 0));

  int done = 0;
  QElapsedTimer clock;
  std::function<void()> next = [&] {
    if (done == runs) {
      app.quit();
      return;
    }
    clock.start();
    page->printToPdf(
        [&](const QByteArray& pdf) {
          std::printf("printToPdf %.1f %lld\n", static_cast<double>(clock.nsecsElapsed()) / 1e6,
                      static_cast<long long>(pdf.size()));
          std::fflush(stdout);
          ++done;
          QTimer::singleShot(0, &app, next);
        },
        layout);
  };
  QObject::connect(page, &QWebEnginePage::loadFinished, &app, [&](bool ok) {
    if (!ok) {
      std::fprintf(stderr, "the document did not load\n");
      app.exit(1);
      return;
    }
    page->runJavaScript(script, QWebEngineScript::MainWorld, [&](const QVariant&) { QTimer::singleShot(0, &app, next); });
  });
  view.resize(1020, 750);
  view.show();
  page->load(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1])));
  return app.exec();
}

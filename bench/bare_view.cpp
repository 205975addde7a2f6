// The benchmarks' baseline for the program's start and memory: a bare
// QWebEngineView, with Qt's defaults throughout, showing one document from a
// file at the program's window size.
//   tellora_bare_view <file>
#include <QApplication>
#include <QUrl>
#include <QWebEngineView>
#include <cstdio>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QStringList args = QApplication::arguments();
  if (args.size() != 2) {
    std::fputs("usage: tellora_bare_view <file>\n", stderr);
    return 2;
  }
  QWebEngineView view;
  view.resize(1020, 750);
  view.load(QUrl::fromLocalFile(args.at(1)));
  view.show();
  return QApplication::exec();
}

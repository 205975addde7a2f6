// A test tool: a small window that starts dragging the file or address named
// on its command line as soon as the mouse is pressed on it, so a test can
// drop a real file or link on the program's window (xdotool moves and
// releases the mouse). Prints the drop's outcome when the drag ends.
#include <QApplication>
#include <QDrag>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <cstdio>

namespace {

class Source : public QLabel {
 public:
  explicit Source(QString file) : QLabel(QStringLiteral("drag source")), file_(std::move(file)) {
    setWindowTitle(QStringLiteral("drag source"));
    setFixedSize(120, 80);
  }

 protected:
  void mousePressEvent(QMouseEvent*) override {
    auto* mime = new QMimeData();
    mime->setUrls({file_.contains(QStringLiteral("://")) ? QUrl(file_) : QUrl::fromLocalFile(file_)});
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    const Qt::DropAction done = drag->exec(Qt::CopyAction);
    fprintf(stderr, "drag ended: %d\n", int(done));
  }

 private:
  QString file_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) return 2;
  Source source(QString::fromLocal8Bit(argv[1]));
  source.move(0, 0);
  source.show();
  return app.exec();
}

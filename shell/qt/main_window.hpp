#pragma once
// One window of the program: a top-level widget holding a web view whose
// page runs the program's page scripts and talks to the core through its
// bridge endpoint. Close requests go to the core's window-event handlers,
// which may keep the window (the close is then ignored). The page's file
// choosers are the platform's dialogs (file_dialogs.hpp); a page that the
// program prints (PageSetup::printing) gets its PagePrinter (printing.hpp).
// The page's channel carries two objects: `bridge` (bridge requests and their
// answers) and `storage` (the storage script's changes and the keeper's
// answers, storage_keeper.hpp).
#include <QPointer>
#include <QWebEnginePage>
#include <QWidget>
#include <functional>
#include <string>

#include "file_dialogs.hpp"
#include "quillmark/shell/backend.hpp"

class QWebEngineProfile;
class QWebEngineView;

namespace quillmark::shell::qt {

class BridgeEndpoint;

class Page : public QWebEnginePage {
  Q_OBJECT
 public:
  // `view` shows the page and owns it.
  Page(QWebEngineProfile* profile, QWidget* view);

 protected:
  QStringList chooseFiles(FileSelectionMode mode, const QStringList& old_files,
                          const QStringList& accepted_mime_types) override;

 private:
  QWidget* view_;
  FileChooser files_;
};

class MainWindow : public QWidget {
  Q_OBJECT
 public:
  using EventSink = std::function<void(const std::string& label, WindowEvent& event)>;
  using MessageSink = std::function<void(const Sender& sender, const std::string& message)>;

  MainWindow(const WindowOptions& options, const PageSetup& setup, const AppOrigin& origin, QWebEngineProfile* profile,
             EventSink events, MessageSink bridge_messages, MessageSink storage_messages);
  ~MainWindow() override;

  const std::string& label() const { return label_; }
  Page* page() const { return page_; }
  // Gives `message` to the page on `channel`.
  void deliver(const QString& message, PageChannel channel);
  // Replaces the page script named `name` for the documents to come.
  void set_script(const QString& name, const QString& source);
  // Shows the window; a minimized window stays minimized.
  void show_window();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  std::string label_;
  bool zoom_hotkeys_ = false;
  bool restored_by_system_ = false;
  EventSink events_;
  QWebEngineView* view_ = nullptr;
  Page* page_ = nullptr;
  BridgeEndpoint* endpoint_ = nullptr;
  BridgeEndpoint* storage_ = nullptr;
};

}  // namespace quillmark::shell::qt

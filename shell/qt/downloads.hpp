#pragma once
// The pages' downloads (QWebEngineProfile::downloadRequested): saved in the
// user's Downloads folder (QStandardPaths::DownloadLocation, on Linux
// XDG_DOWNLOAD_DIR) under the name the page suggests, without a question.
// An existing file is never overwritten, nor a file another download of
// this run is still writing: the name then gets a number (free_file_name:
// "name (1).json"). A download that cannot be saved is cancelled, with one
// line on the standard error stream.
class QWebEngineProfile;

namespace quillmark::shell::qt {

void take_downloads(QWebEngineProfile* profile);

}  // namespace quillmark::shell::qt

# The page scripts the shell puts into every page of the program, in the order
# it puts them there. This list is the only place that names them: the
# generator embeds each file and writes quillmark/page_scripts.hpp, which gives
# every text by name, all of them in this order and the global API scripts in
# this order; the native and page tests take their expectations from here.
#
# One script per line:  NAME  KIND  FILE
#   NAME  a C++ identifier; the text is quillmark::page_scripts::NAME
#   KIND  global  one of the global API scripts that the application context
#                 carries (AppContext::global_scripts); the global API script
#                 itself comes first, the plug-ins' API scripts, named after
#                 their plug-in, follow
#         shell   one of the shell's own page scripts
#   FILE  the script, relative to the project root
#
# To add a script, add its line where the shell puts it into the page;
# nothing else needs to change. The plug-ins' own init scripts (link opener,
# notification shim, alert shim) follow the global API scripts in the order
# the plug-ins are registered.
set(QUILLMARK_PAGE_SCRIPTS
  bridge_core   shell   shell/scripts/bridge-core.js
  global_api    global  shell/scripts/global-api.js
  autostart     global  shell/scripts/autostart.js
  dialog        global  shell/scripts/dialog.js
  fs            global  shell/scripts/fs.js
  log           global  shell/scripts/log.js
  notification  global  shell/scripts/notification.js
  shell         global  shell/scripts/shell.js
  link_opener   shell   shell/scripts/link-opener.js
  notification_shim  shell  shell/scripts/notification-shim.js
  alert_shim    shell   shell/scripts/alert-shim.js
  drag_region   shell   shell/scripts/drag-region.js
  print         shell   shell/scripts/print.js
  storage_journal  shell  shell/scripts/storage-journal.js
)

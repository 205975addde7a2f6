// The alert shim (page script of the "dialog" plug-in): the page's alert and
// confirm go to the native-dialog service. alert(message) sends
// "plugin:dialog|message" and returns at once; confirm(message) sends
// "plugin:dialog|confirm" and gives back the answer's promise.
(() => {
  'use strict';
  const ipc = window.__BRIDGE_IPC__;
  if (!ipc) return;
  const text = (message) => (message === undefined ? '' : String(message));

  window.alert = function alert(message) {
    ipc.invoke('plugin:dialog|message', { message: text(message) }).catch((error) => {
      console.error(`alert failed: ${error}`);
    });
  };
  window.confirm = function confirm(message) {
    return ipc.invoke('plugin:dialog|confirm', { message: text(message) });
  };
})();

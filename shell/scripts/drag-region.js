// The drag-region script: a left press on an element marked data-drag-region
// (the element itself, not its ancestors; any value but "false") moves the
// frameless window: a single press hands it to the system's move loop
// ("plugin:window|start_dragging"), a double press asks for
// "plugin:window|internal_toggle_maximize". The press does nothing else: no
// text selection, no other handler sees it.
(() => {
  'use strict';
  const ipc = window.__BRIDGE_IPC__;
  if (!ipc) return;

  function onPress(event) {
    const target = event.target;
    if (!(target instanceof Element)) return;
    const region = target.getAttribute('data-drag-region');
    if (region === null || region === 'false') return;
    if (event.button !== 0 || (event.detail !== 1 && event.detail !== 2)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    const cmd = event.detail === 1 ? 'plugin:window|start_dragging' : 'plugin:window|internal_toggle_maximize';
    ipc.invoke(cmd).catch((error) => {
      console.error(`Moving the window failed: ${error}`);
    });
  }

  window.addEventListener('mousedown', onPress, true);
})();

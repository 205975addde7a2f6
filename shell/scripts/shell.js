// Page API of the link-opening service: __BRIDGE__.shell.
// Added only when the bridge's page API (__BRIDGE__) exists; the namespace cannot be
// replaced.
(() => {
  'use strict';
  const bridge = window.__BRIDGE__;
  if (!bridge || Object.prototype.hasOwnProperty.call(bridge, 'shell')) return;
  const invoke = (cmd, args) => bridge.core.invoke(cmd, args);

  const api = {
    // Opens a web, mail or telephone address with the system's default handler.
    open: (path, openWith) => invoke('plugin:shell|open', openWith === undefined ? { path } : { path, with: openWith }),
  };
  Object.defineProperty(bridge, 'shell', { value: Object.freeze(api), enumerable: true });
})();

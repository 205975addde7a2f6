// Page API of the native-dialog service: __BRIDGE__.dialog.
// Added only when the bridge's page API (__BRIDGE__) exists; the namespace cannot be
// replaced.
(() => {
  'use strict';
  const bridge = window.__BRIDGE__;
  if (!bridge || Object.prototype.hasOwnProperty.call(bridge, 'dialog')) return;
  const invoke = (cmd, args) => bridge.core.invoke(cmd, args);

  const api = {
    message: (message, options = {}) => invoke('plugin:dialog|message', { ...options, message: String(message) }),
    ask: (message, options = {}) => invoke('plugin:dialog|ask', { ...options, message: String(message) }),
    confirm: (message, options = {}) => invoke('plugin:dialog|confirm', { ...options, message: String(message) }),
    open: (options = {}) => invoke('plugin:dialog|open', { options }),
    save: (options = {}) => invoke('plugin:dialog|save', { options }),
  };
  Object.defineProperty(bridge, 'dialog', { value: Object.freeze(api), enumerable: true });
})();

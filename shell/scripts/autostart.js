// Page API of the start-at-log-on service: __BRIDGE__.autostart.
// Added only when the bridge's page API (__BRIDGE__) exists; the namespace cannot be
// replaced.
(() => {
  'use strict';
  const bridge = window.__BRIDGE__;
  if (!bridge || Object.prototype.hasOwnProperty.call(bridge, 'autostart')) return;
  const invoke = (cmd, args) => bridge.core.invoke(cmd, args);

  const api = {
    enable: () => invoke('plugin:autostart|enable'),
    disable: () => invoke('plugin:autostart|disable'),
    isEnabled: () => invoke('plugin:autostart|is_enabled'),
  };
  Object.defineProperty(bridge, 'autostart', { value: Object.freeze(api), enumerable: true });
})();

// Page API of a logging service: __BRIDGE__.log, one command per log line.
// Added only when the bridge's page API (__BRIDGE__) exists; the namespace cannot be
// replaced.
(() => {
  'use strict';
  const bridge = window.__BRIDGE__;
  if (!bridge || Object.prototype.hasOwnProperty.call(bridge, 'log')) return;
  const invoke = (cmd, args) => bridge.core.invoke(cmd, args);

  const line = (level) => (message, options = {}) =>
    invoke('plugin:log|log', { ...options, level, message: String(message) });
  const api = { trace: line(1), debug: line(2), info: line(3), warn: line(4), error: line(5) };
  Object.defineProperty(bridge, 'log', { value: Object.freeze(api), enumerable: true });
})();

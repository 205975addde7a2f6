// Page API of the file-system service: __BRIDGE__.fs (reading, and making folders).
// Added only when the bridge's page API (__BRIDGE__) exists; the namespace cannot be
// replaced.
(() => {
  'use strict';
  const bridge = window.__BRIDGE__;
  if (!bridge || Object.prototype.hasOwnProperty.call(bridge, 'fs')) return;
  const invoke = (cmd, args) => bridge.core.invoke(cmd, args);

  const api = {
    exists: (path, options) => invoke('plugin:fs|exists', { path, options }),
    mkdir: (path, options) => invoke('plugin:fs|mkdir', { path, options }),
    readDir: (path, options) => invoke('plugin:fs|read_dir', { path, options }),
    readFile: (path, options) => invoke('plugin:fs|read_file', { path, options }),
    readTextFile: (path, options) => invoke('plugin:fs|read_text_file', { path, options }),
    // Resolves to an async iterable of the file's lines; the service answers each
    // "next" with the following line, or null at the end.
    async readTextFileLines(path, options) {
      const rid = await invoke('plugin:fs|read_text_file_lines', { path, options });
      return {
        [Symbol.asyncIterator]() {
          return {
            async next() {
              const line = await invoke('plugin:fs|read_text_file_lines_next', { rid });
              return line === null ? { done: true, value: undefined } : { done: false, value: line };
            },
          };
        },
      };
    },
  };
  Object.defineProperty(bridge, 'fs', { value: Object.freeze(api), enumerable: true });
})();

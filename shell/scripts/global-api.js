// The bridge's page API: window.__BRIDGE__, one namespace per service of the shell.
//
// Every operation sends one bridge command "plugin:<service>|<command>" through
// window.__BRIDGE_IPC__.invoke (the shell's bridge core script) and returns its promise:
// fulfilled with the command's result, rejected with the error text. Where a namespace
// simply mirrors its service, it has one function per command, named in camelCase
// (`set_icon` -> `setIcon`), that takes the command's argument object.
//
// Plug-in scripts run after this one and add their own namespaces.
(() => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__BRIDGE__')) return;

  let mockHandler = null;

  function invoke(cmd, args = {}, options) {
    if (mockHandler) return Promise.resolve().then(() => mockHandler(cmd, args, options));
    const ipc = window.__BRIDGE_IPC__;
    if (!ipc) return Promise.reject(new Error('the bridge is not available'));
    return ipc.invoke(cmd, args, options);
  }

  // An id under which the shell calls `callback` back (listeners).
  function transformCallback(callback, once = false) {
    const ipc = window.__BRIDGE_IPC__;
    if (!ipc || typeof ipc.transformCallback !== 'function') {
      throw new Error('the bridge cannot call back into the page');
    }
    return ipc.transformCallback(callback, once);
  }

  const camel = (name) => name.replace(/_([a-z])/g, (_, c) => c.toUpperCase());

  // { camelName: (args) => invoke("plugin:<service>|<name>", {...fixed, ...args}) } for each name.
  function commands(service, names, fixed = {}) {
    const out = {};
    for (const name of names) {
      out[camel(name)] = (args = {}) => invoke(`plugin:${service}|${name}`, { ...fixed, ...args });
    }
    return out;
  }

  function currentLabel() {
    const label = window.__BRIDGE_IPC__?.metadata?.currentWindow?.label;
    if (typeof label !== 'string') throw new Error('the bridge does not name the current window');
    return label;
  }

  const WINDOW_COMMANDS = [
    'available_monitors', 'close', 'current_monitor', 'cursor_position', 'hide', 'inner_position', 'inner_size',
    'internal_toggle_maximize', 'is_always_on_top', 'is_closable', 'is_decorated', 'is_enabled', 'is_focused',
    'is_fullscreen', 'is_maximizable', 'is_maximized', 'is_minimizable', 'is_minimized', 'is_resizable', 'is_visible',
    'minimize', 'monitor_from_point', 'outer_position', 'outer_size', 'primary_monitor', 'scale_factor',
    'start_dragging', 'theme', 'title',
  ];
  const WEBVIEW_COMMANDS = ['internal_toggle_devtools', 'webview_position', 'webview_size'];

  const windowHandle = (label) => Object.freeze({ label, ...commands('window', WINDOW_COMMANDS, { label }) });
  const webviewHandle = (label) => Object.freeze({ label, ...commands('webview', WEBVIEW_COMMANDS, { label }) });

  class Resource {
    #rid;
    constructor(rid) { this.#rid = rid; }
    get rid() { return this.#rid; }
    close() { return invoke('plugin:resources|close', { rid: this.#rid }); }
  }

  class Size {
    constructor(width, height) { this.width = width; this.height = height; }
  }
  class Position {
    constructor(x, y) { this.x = x; this.y = y; }
  }
  class LogicalSize extends Size {
    toPhysical(scale) { return new PhysicalSize(this.width * scale, this.height * scale); }
  }
  class PhysicalSize extends Size {
    toLogical(scale) { return new LogicalSize(this.width / scale, this.height / scale); }
  }
  class LogicalPosition extends Position {
    toPhysical(scale) { return new PhysicalPosition(this.x * scale, this.y * scale); }
  }
  class PhysicalPosition extends Position {
    toLogical(scale) { return new LogicalPosition(this.x / scale, this.y / scale); }
  }

  const namespaces = {
    app: commands('app', [
      'bundle_type', 'identifier', 'name', 'register_listener', 'remove_listener', 'framework_version', 'version',
    ]),
    core: { invoke, transformCallback, Resource },
    dpi: { LogicalSize, PhysicalSize, LogicalPosition, PhysicalPosition },
    event: {
      emit: (event, payload) => invoke('plugin:event|emit', { event, payload }),
      emitTo: (target, event, payload) => invoke('plugin:event|emit_to', { target, event, payload }),
      // Resolves to a function that ends the listening.
      async listen(event, handler, target) {
        const eventId = await invoke('plugin:event|listen', { event, target, handler: transformCallback(handler) });
        return () => invoke('plugin:event|unlisten', { event, eventId });
      },
      unlisten: (event, eventId) => invoke('plugin:event|unlisten', { event, eventId }),
    },
    image: commands('image', ['from_bytes', 'from_path', 'new', 'rgba', 'size']),
    menu: commands('menu', [
      'append', 'create_default', 'get', 'insert', 'is_checked', 'is_enabled', 'items', 'new', 'popup', 'prepend',
      'remove', 'remove_at', 'set_accelerator', 'set_as_app_menu', 'set_as_help_menu_for_nsapp',
      'set_as_window_menu', 'set_as_windows_menu_for_nsapp', 'set_checked', 'set_enabled', 'set_icon', 'set_text',
      'text',
    ]),
    mocks: {
      // Answers every command with handler(cmd, args, options) instead of the shell.
      mockIPC(handler) { mockHandler = handler; },
      clearMocks() { mockHandler = null; },
    },
    path: commands('path', [
      'basename', 'dirname', 'extname', 'is_absolute', 'join', 'normalize', 'resolve', 'resolve_directory',
    ]),
    tray: commands('tray', [
      'get_by_id', 'new', 'remove_by_id', 'set_icon', 'set_icon_as_template', 'set_menu',
      'set_show_menu_on_left_click', 'set_temp_dir_path', 'set_title', 'set_tooltip', 'set_visible',
    ]),
    webview: {
      getCurrentWebview: () => webviewHandle(currentLabel()),
      getAllWebviews: async () => (await invoke('plugin:webview|get_all_webviews')).map(webviewHandle),
    },
    webviewWindow: {
      // The program's windows each hold one web view of the same label.
      getCurrentWebviewWindow() {
        const label = currentLabel();
        return Object.freeze({ ...webviewHandle(label), ...windowHandle(label) });
      },
    },
    window: {
      getCurrentWindow: () => windowHandle(currentLabel()),
      getAllWindows: async () => (await invoke('plugin:window|get_all_windows')).map(windowHandle),
    },
  };

  const bridge = {};
  for (const [name, value] of Object.entries(namespaces)) {
    Object.defineProperty(bridge, name, { value: Object.freeze(value), enumerable: true });
  }
  Object.defineProperty(window, '__BRIDGE__', { value: bridge, enumerable: false });
})();

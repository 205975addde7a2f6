// The notification shim (page script of the "notification" plug-in): the
// page's Notification is replaced by one built on the desktop-notification
// service. Its constructor sends "plugin:notification|notify" with the given
// options and the title; requestPermission() sends
// "plugin:notification|request_permission"; Notification.permission is
// read-only to the page and follows the service's answers.
(() => {
  'use strict';
  const ipc = window.__BRIDGE_IPC__;
  if (!ipc) return;
  let permission = 'default';

  const known = (value) => (value === 'granted' || value === 'denied' ? value : 'default');

  class Notification extends EventTarget {
    #options;
    constructor(title, options = {}) {
      super();
      if (title === undefined) throw new TypeError('Notification needs a title');
      this.#options = { ...options, title: String(title) };
      ipc.invoke('plugin:notification|notify', { options: this.#options }).catch((error) => {
        console.error(`Notification failed: ${error}`);
      });
    }
    get title() { return this.#options.title; }
    get body() { return this.#options.body ?? ''; }
    get icon() { return this.#options.icon ?? ''; }
    get tag() { return this.#options.tag ?? ''; }
    get data() { return this.#options.data ?? null; }
    close() {}

    static get permission() { return permission; }

    static requestPermission(callback) {
      return ipc.invoke('plugin:notification|request_permission').then((answer) => {
        permission = known(answer);
        if (typeof callback === 'function') callback(permission);
        return permission;
      });
    }
  }

  ipc.invoke('plugin:notification|is_permission_granted').then(
    (granted) => { if (granted === true) permission = 'granted'; },
    (error) => { console.error(`Reading the notification permission failed: ${error}`); },
  );
  Object.defineProperty(window, 'Notification', { value: Notification, writable: false, configurable: false });
})();

// Page API of the desktop-notification service: __BRIDGE__.notification.
// Added only when the bridge's page API (__BRIDGE__) exists; the namespace cannot be
// replaced.
(() => {
  'use strict';
  const bridge = window.__BRIDGE__;
  if (!bridge || Object.prototype.hasOwnProperty.call(bridge, 'notification')) return;
  const invoke = (cmd, args) => bridge.core.invoke(cmd, args);

  const command = (name) => (args = {}) => invoke(`plugin:notification|${name}`, args);
  const api = {
    isPermissionGranted: () => invoke('plugin:notification|is_permission_granted'),
    requestPermission: () => invoke('plugin:notification|request_permission'),
    // A text is the notification's title.
    sendNotification: (options) =>
      invoke('plugin:notification|notify', { options: typeof options === 'string' ? { title: options } : options }),
    batch: command('batch'),
    cancel: command('cancel'),
    checkPermissions: command('check_permissions'),
    createChannel: command('create_channel'),
    deleteChannel: command('delete_channel'),
    getActive: command('get_active'),
    getPending: command('get_pending'),
    listChannels: command('list_channels'),
    permissionState: command('permission_state'),
    registerActionTypes: command('register_action_types'),
    registerListener: command('register_listener'),
    removeActive: command('remove_active'),
    show: command('show'),
  };
  Object.defineProperty(bridge, 'notification', { value: Object.freeze(api), enumerable: true });
})();

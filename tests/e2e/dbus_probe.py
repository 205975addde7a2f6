"""Small D-Bus client for the end-to-end tests (Debian's python3 with python3-dbus).

    dbus_probe.py calls NAME PATH              the mock's call log: [[method, [args...]], ...]
    dbus_probe.py clear NAME PATH              empties the mock's call log
    dbus_probe.py has-name NAME                whether NAME has an owner on the session bus
    dbus_probe.py names PREFIX                 the bus names that begin with PREFIX
    dbus_probe.py item-properties NAME         a StatusNotifierItem's tooltip, status and icon sizes
    dbus_probe.py activate NAME                the item's Activate(0, 0): a left click on the icon
    dbus_probe.py secondary NAME               the item's SecondaryActivate(0, 0): a middle click
    dbus_probe.py menu NAME                    the item's menu: [{"id": n, "label": text}, ...]
    dbus_probe.py click NAME ID                chooses menu entry ID ("clicked")

Every answer is one line of JSON on the standard output.
"""
import json
import sys

import dbus


def plain(value):
    if isinstance(value, (dbus.String, dbus.ObjectPath, dbus.Signature)):
        return str(value)
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Byte, dbus.Int16, dbus.Int32, dbus.Int64, dbus.UInt16, dbus.UInt32, dbus.UInt64)):
        return int(value)
    if isinstance(value, dbus.Double):
        return float(value)
    if isinstance(value, (dbus.Array, dbus.Struct, list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, (dbus.Dictionary, dict)):
        return {str(k): plain(v) for k, v in value.items()}
    return value


def main(argv):
    bus = dbus.SessionBus()
    command = argv[1]
    if command == 'calls':
        mock = dbus.Interface(bus.get_object(argv[2], argv[3]), 'org.freedesktop.DBus.Mock')
        return [[str(method), plain(args)] for (_, method, args) in mock.GetCalls()]
    if command == 'clear':
        dbus.Interface(bus.get_object(argv[2], argv[3]), 'org.freedesktop.DBus.Mock').ClearCalls()
        return True
    if command == 'has-name':
        return bool(bus.name_has_owner(argv[2]))
    if command == 'names':
        return sorted(str(n) for n in bus.list_names() if str(n).startswith(argv[2]))
    item = bus.get_object(argv[2], '/StatusNotifierItem')
    if command == 'item-properties':
        props = dbus.Interface(item, 'org.freedesktop.DBus.Properties').GetAll('org.kde.StatusNotifierItem')
        tooltip = plain(props.get('ToolTip', ['', [], '', '']))
        return {
            'status': plain(props.get('Status', '')),
            'tooltip': tooltip[2] if len(tooltip) > 2 else '',
            'iconSizes': [[w, h] for (w, h, _) in plain(props.get('IconPixmap', []))],
            'menu': plain(props.get('Menu', '')),
        }
    if command == 'activate':
        dbus.Interface(item, 'org.kde.StatusNotifierItem').Activate(dbus.Int32(0), dbus.Int32(0))
        return True
    if command == 'secondary':
        dbus.Interface(item, 'org.kde.StatusNotifierItem').SecondaryActivate(dbus.Int32(0), dbus.Int32(0))
        return True
    menu = dbus.Interface(bus.get_object(argv[2], '/MenuBar'), 'com.canonical.dbusmenu')
    if command == 'menu':
        _, layout = menu.GetLayout(dbus.Int32(0), dbus.Int32(-1), dbus.Array([], signature='s'))
        entries = []
        for child in layout[2]:
            entry_id, properties = int(child[0]), plain(child[1])
            entries.append({'id': entry_id, 'label': properties.get('label', ''),
                            'type': properties.get('type', 'standard')})
        return entries
    if command == 'click':
        menu.Event(dbus.Int32(int(argv[3])), 'clicked', dbus.Int32(0, variant_level=1), dbus.UInt32(0))
        return True
    raise SystemExit(f'unknown command {command}')


if __name__ == '__main__':
    print(json.dumps(main(sys.argv)))

// A stand-in tray host on the session bus: the StatusNotifierWatcher that the
// program's tray icon registers with, and a reader and clicker of its menu
// (com.canonical.dbusmenu), as a desktop's panel would be.
import dbus from 'dbus-next';

const { Interface, ACCESS_READ } = dbus.interface;
const WATCHER = 'org.kde.StatusNotifierWatcher';

class Watcher extends Interface {
  constructor() {
    super(WATCHER);
  }
  get RegisteredStatusNotifierItems() {
    return [];
  }
  get IsStatusNotifierHostRegistered() {
    return true;
  }
  get ProtocolVersion() {
    return 0;
  }
}
Watcher.configureMembers({
  properties: {
    RegisteredStatusNotifierItems: { signature: 'as', access: ACCESS_READ },
    IsStatusNotifierHostRegistered: { signature: 'b', access: ACCESS_READ },
    ProtocolVersion: { signature: 'i', access: ACCESS_READ },
  },
  signals: {},
});

function plain(value) {
  return value instanceof dbus.Variant ? plain(value.value) : value;
}

export async function startTrayHost() {
  const bus = dbus.sessionBus();
  const items = [];
  const waiters = [];
  // Registration is handled by hand: the item's bus name is the caller's.
  bus.addMethodHandler((message) => {
    if (message.interface !== WATCHER || message.member !== 'RegisterStatusNotifierItem') return false;
    const [service] = message.body;
    const item = service.startsWith('/') ? { name: message.sender, path: service } : { name: service, path: '/StatusNotifierItem' };
    items.push(item);
    bus.send(dbus.Message.newMethodReturn(message, '', []));
    waiters.splice(0).forEach((resolve) => resolve(item));
    return true;
  });
  bus.export('/StatusNotifierWatcher', new Watcher());
  await bus.requestName(WATCHER, 0);

  return {
    async waitForItem(timeoutMs = 15000) {
      if (items.length > 0) return items[0];
      return Promise.race([
        new Promise((resolve) => waiters.push(resolve)),
        new Promise((_, reject) => setTimeout(() => reject(new Error('no tray item registered')), timeoutMs)),
      ]);
    },
    // The item's properties and its menu as [{id, label, enabled, separator, shortcut}], top to bottom.
    async readTray(item) {
      const itemObject = await bus.getProxyObject(item.name, item.path);
      const properties = itemObject.getInterface('org.freedesktop.DBus.Properties');
      const read = async (name) => plain(await properties.Get('org.kde.StatusNotifierItem', name));
      const menuPath = await read('Menu');
      const menuObject = await bus.getProxyObject(item.name, menuPath);
      const menu = menuObject.getInterface('com.canonical.dbusmenu');
      const [, layout] = await menu.GetLayout(0, -1, []);
      const entries = layout[2].map((child) => {
        const [id, props] = plain(child);
        const value = (key) => (key in props ? plain(props[key]) : undefined);
        return {
          id,
          label: value('label') ?? '',
          enabled: value('enabled') ?? true,
          separator: value('type') === 'separator',
          shortcut: value('shortcut') ?? [],
        };
      });
      return {
        id: await read('Id'),
        title: await read('Title'),
        entries,
        click: (entryId) => menu.Event(entryId, 'clicked', new dbus.Variant('s', ''), 0),
      };
    },
    close() {
      bus.disconnect();
    },
  };
}

// The program's top-level window as the X server sees it: find it by title,
// read whether it is mapped, and ask it to close as a window manager would
// (a WM_DELETE_WINDOW client message).
import x11 from 'x11';

const XA_WM_NAME = 39;
const ANY_PROPERTY_TYPE = 0;
const CLIENT_MESSAGE = 33;
export const IS_UNMAPPED = 0;
export const IS_VIEWABLE = 2;

export async function openDisplay() {
  const display = await new Promise((resolve, reject) =>
    x11.createClient((error, opened) => (error ? reject(error) : resolve(opened))),
  );
  const X = display.client;
  const root = display.screen[0].root;
  const call = (request, ...args) =>
    new Promise((resolve, reject) => X[request](...args, (error, reply) => (error ? reject(error) : resolve(reply))));

  return {
    async findWindow(title) {
      const tree = await call('QueryTree', root);
      for (const window of tree.children) {
        const name = await call('GetProperty', 0, window, XA_WM_NAME, ANY_PROPERTY_TYPE, 0, 256);
        if (name.data && name.data.toString() === title) return window;
      }
      return null;
    },
    async mapState(window) {
      return (await call('GetWindowAttributes', window)).mapState;
    },
    async requestClose(window) {
      const protocols = await call('InternAtom', false, 'WM_PROTOCOLS');
      const deleteWindow = await call('InternAtom', false, 'WM_DELETE_WINDOW');
      const event = Buffer.alloc(32);
      event[0] = CLIENT_MESSAGE;
      event[1] = 32; // format: 32-bit data
      event.writeUInt32LE(window, 4);
      event.writeUInt32LE(protocols, 8);
      event.writeUInt32LE(deleteWindow, 12);
      event.writeUInt32LE(0, 16); // CurrentTime
      X.SendEvent(window, false, 0, event);
    },
    close() {
      X.terminate();
    },
  };
}

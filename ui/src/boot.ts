// The page's entry. Its stylesheet paints the static frame of index.html; the
// app comes through a dynamic import, which the document's load does not wait
// for. WebKit shows nothing of a page until its first visually non-empty
// layout or the end of its load, and with the app as a module script of
// index.html that end came only after the whole bundle had been fetched,
// compiled and run.
import './index.css';

void import('./main');

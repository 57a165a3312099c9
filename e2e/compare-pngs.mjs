// Compares two folders of screenshots (e2e/capture-pages.mjs) pixel by pixel
// and prints, for each file, how many pixels differ and the box they lie in.
//   node e2e/compare-pngs.mjs BEFORE_DIR AFTER_DIR [LEFT,TOP,RIGHT,BOTTOM ...]
// Pixels inside the boxes given (such as the sidebar's live disk figures) are
// not compared. Exits 1 when a file differs or is missing from either side.
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { inflateSync } from 'node:zlib';

// 8-bit, non-interlaced greyscale, RGB or RGBA PNGs (what WebKit saves) as RGBA rows.
function decodePng(file) {
  const data = readFileSync(file);
  let offset = 8;
  let width = 0;
  let height = 0;
  let channels = 0;
  const idat = [];
  while (offset < data.length) {
    const length = data.readUInt32BE(offset);
    const type = data.toString('latin1', offset + 4, offset + 8);
    const body = data.subarray(offset + 8, offset + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      const [depth, colour, , , interlace] = body.subarray(8, 13);
      channels = { 0: 1, 2: 3, 4: 2, 6: 4 }[colour];
      if (depth !== 8 || interlace !== 0 || channels === undefined) throw new Error(`${file}: unsupported PNG layout`);
    } else if (type === 'IDAT') {
      idat.push(body);
    }
    offset += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const pixels = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y += 1) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x += 1) {
      const left = x >= channels ? pixels[y * stride + x - channels] : 0;
      const up = y > 0 ? pixels[(y - 1) * stride + x] : 0;
      const upLeft = y > 0 && x >= channels ? pixels[(y - 1) * stride + x - channels] : 0;
      let predictor = 0;
      if (filter === 1) predictor = left;
      else if (filter === 2) predictor = up;
      else if (filter === 3) predictor = (left + up) >> 1;
      else if (filter === 4) {
        const p = left + up - upLeft;
        const pa = Math.abs(p - left);
        const pb = Math.abs(p - up);
        const pc = Math.abs(p - upLeft);
        predictor = pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft;
      }
      pixels[y * stride + x] = (line[x] + predictor) & 0xff;
    }
  }
  return { width, height, channels, pixels };
}

function compare(beforeFile, afterFile, ignored) {
  const a = decodePng(beforeFile);
  const b = decodePng(afterFile);
  if (a.width !== b.width || a.height !== b.height) return `size ${a.width}x${a.height} -> ${b.width}x${b.height}`;
  let differing = 0;
  const box = { left: Infinity, top: Infinity, right: -1, bottom: -1 };
  for (let y = 0; y < a.height; y += 1) {
    for (let x = 0; x < a.width; x += 1) {
      const i = (y * a.width + x) * a.channels;
      const j = (y * b.width + x) * b.channels;
      let same = a.channels === b.channels;
      for (let c = 0; same && c < a.channels; c += 1) same = a.pixels[i + c] === b.pixels[j + c];
      if (same || ignored.some(([l, t, r, b]) => x >= l && x <= r && y >= t && y <= b)) continue;
      differing += 1;
      box.left = Math.min(box.left, x);
      box.top = Math.min(box.top, y);
      box.right = Math.max(box.right, x);
      box.bottom = Math.max(box.bottom, y);
    }
  }
  return differing === 0 ? 0 : `${differing} pixels in x ${box.left}-${box.right}, y ${box.top}-${box.bottom}`;
}

const [beforeDir, afterDir, ...boxes] = process.argv.slice(2);
const ignored = boxes.map((box) => box.split(',').map(Number));
if (!beforeDir || !afterDir) throw new Error('usage: compare-pngs.mjs BEFORE_DIR AFTER_DIR');
const names = [...new Set([...readdirSync(beforeDir), ...readdirSync(afterDir)])].filter((n) => n.endsWith('.png')).sort();
let failed = false;
for (const name of names) {
  let result;
  try {
    result = compare(join(beforeDir, name), join(afterDir, name), ignored);
  } catch (error) {
    result = error.code === 'ENOENT' ? 'missing on one side' : String(error.message);
  }
  if (result !== 0) failed = true;
  console.log(`${name}: ${result === 0 ? '0 pixels differ' : result}`);
}
process.exitCode = failed ? 1 : 0;

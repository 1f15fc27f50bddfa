#!/usr/bin/env node
// Draws resources/assets/app_icon.png: a terminal window with a prompt and an amber dot (a session
// that waits), 36 by 36 pixels, which the status item shows at 18 by 18 points on a 2x screen.
// Each pixel is sampled 8x8 times; the PNG is written by hand (zlib is Node's own).
//
//   node scripts/draw-app-icon.mjs [OUT.png]
import fs from "node:fs";
import zlib from "node:zlib";

const SIZE = 36;
const out = process.argv[2] || new URL("../resources/assets/app_icon.png", import.meta.url).pathname;

const ink = [43, 50, 69];     // the window and the prompt
const amber = [245, 158, 11]; // the waiting dot

function insideRoundedRect(x, y, x0, y0, x1, y1, r) {
  const cx = Math.min(Math.max(x, x0 + r), x1 - r);
  const cy = Math.min(Math.max(y, y0 + r), y1 - r);
  return (x - cx) ** 2 + (y - cy) ** 2 <= r * r && x >= x0 && x <= x1 && y >= y0 && y <= y1;
}
function nearSegment(x, y, ax, ay, bx, by, half) {
  const dx = bx - ax, dy = by - ay;
  const t = Math.max(0, Math.min(1, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)));
  return (x - ax - t * dx) ** 2 + (y - ay - t * dy) ** 2 <= half * half;
}
// The colour at a point, or null for transparent.
function colourAt(x, y) {
  if ((x - 28.5) ** 2 + (y - 7.5) ** 2 <= 5.2 ** 2) return amber;
  if ((x - 28.5) ** 2 + (y - 7.5) ** 2 <= 7.4 ** 2) return null;  // a gap around the dot
  const frame = insideRoundedRect(x, y, 2, 5, 34, 32, 5) && !insideRoundedRect(x, y, 5, 8, 31, 29, 2.5);
  const prompt = nearSegment(x, y, 10, 14, 16, 19, 1.6) || nearSegment(x, y, 16, 19, 10, 24, 1.6);
  const cursor = x >= 19 && x <= 26 && y >= 22.4 && y <= 25.6;
  return frame || prompt || cursor ? ink : null;
}

const rows = [];
for (let py = 0; py < SIZE; py++) {
  const row = Buffer.alloc(1 + SIZE * 4);
  for (let px = 0; px < SIZE; px++) {
    let r = 0, g = 0, b = 0, a = 0;
    const n = 8;
    for (let sy = 0; sy < n; sy++) {
      for (let sx = 0; sx < n; sx++) {
        const c = colourAt(px + (sx + 0.5) / n, py + (sy + 0.5) / n);
        if (c) { r += c[0]; g += c[1]; b += c[2]; a += 1; }
      }
    }
    const o = 1 + px * 4;
    if (a) { row[o] = Math.round(r / a); row[o + 1] = Math.round(g / a); row[o + 2] = Math.round(b / a); }
    row[o + 3] = Math.round((255 * a) / (n * n));
  }
  rows.push(row);
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const byte of buf) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}
const header = Buffer.alloc(13);
header.writeUInt32BE(SIZE, 0);
header.writeUInt32BE(SIZE, 4);
header[8] = 8;  // bits per channel
header[9] = 6;  // RGBA
const png = Buffer.concat([
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
  chunk("IHDR", header),
  chunk("IDAT", zlib.deflateSync(Buffer.concat(rows), { level: 9 })),
  chunk("IEND", Buffer.alloc(0)),
]);
fs.writeFileSync(out, png);
console.log(`${out}: ${SIZE}x${SIZE}, ${png.length} bytes`);

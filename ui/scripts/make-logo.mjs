// Draws Zuv's logo (480 x 480, 8-bit RGB, no alpha) into src/assets/generated/zuv-logo.png.
// The picture is made here rather than committed so the repository holds no binary files;
// the output depends only on this script, so every build gets the same bytes.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateSync } from 'node:zlib';

const SIZE = 480;
const SAMPLES = 4; // per axis, for smooth edges
const background = [0xf5, 0xf3, 0xef];
const accent = [0x3b, 0x59, 0x45];

// A disc with five rounded sound bars cut out of it.
const bars = [
  { x: 150, half: 40 },
  { x: 195, half: 78 },
  { x: 240, half: 112 },
  { x: 285, half: 78 },
  { x: 330, half: 40 },
].map((b) => ({ ...b, width: 13 }));

function inBar(x, y) {
  for (const b of bars) {
    const dx = Math.abs(x - b.x);
    if (dx > b.width) continue;
    const dy = Math.max(0, Math.abs(y - 240) - b.half);
    if (dx * dx + dy * dy <= b.width * b.width) return true;
  }
  return false;
}

function accentCoverage(px, py) {
  let hits = 0;
  for (let sy = 0; sy < SAMPLES; sy++) {
    for (let sx = 0; sx < SAMPLES; sx++) {
      const x = px + (sx + 0.5) / SAMPLES;
      const y = py + (sy + 0.5) / SAMPLES;
      const dx = x - 240;
      const dy = y - 240;
      if (dx * dx + dy * dy <= 196 * 196 && !inBar(x, y)) hits++;
    }
  }
  return hits / (SAMPLES * SAMPLES);
}

const rowBytes = 1 + SIZE * 3;
const raw = Buffer.alloc(rowBytes * SIZE);
for (let y = 0; y < SIZE; y++) {
  raw[y * rowBytes] = 0; // filter: none
  for (let x = 0; x < SIZE; x++) {
    const c = accentCoverage(x, y);
    for (let i = 0; i < 3; i++) {
      raw[y * rowBytes + 1 + x * 3 + i] = Math.round(background[i] * (1 - c) + accent[i] * c);
    }
  }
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
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}
const ihdr = Buffer.alloc(13);
ihdr.writeUInt32BE(SIZE, 0);
ihdr.writeUInt32BE(SIZE, 4);
ihdr[8] = 8; // bit depth
ihdr[9] = 2; // colour type: RGB
const png = Buffer.concat([
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
  chunk('IHDR', ihdr),
  chunk('IDAT', deflateSync(raw, { level: 9 })),
  chunk('IEND', Buffer.alloc(0)),
]);

const out = join(dirname(fileURLToPath(import.meta.url)), '..', 'src', 'assets', 'generated', 'zuv-logo.png');
mkdirSync(dirname(out), { recursive: true });
let current = null;
try {
  current = readFileSync(out);
} catch {
  // not drawn yet
}
if (!current || !current.equals(png)) writeFileSync(out, png);

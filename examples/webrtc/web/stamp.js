// Reads what the call host draws into its frames, from the RGBA pixels of a canvas: the stamp along
// the bottom (the frame's number and its capture time on the hub's monotonic clock) and how flat the
// privacy mask's blocks in the middle third are.
"use strict";

const Stamp = (() => {
  const kBlock = 8;
  const kNumberBits = 16;
  const kTimeBits = 48;
  const kCheckBits = 16;
  const kBits = kNumberBits + kTimeBits + kCheckBits;
  const kThreshold = Math.floor((16 + 235) / 2);

  // The luma of one pixel, on the studio range the host drew with.
  function luma(data, width, x, y) {
    const i = (y * width + x) * 4;
    return 16 + (65.481 * data[i] + 128.553 * data[i + 1] + 24.966 * data[i + 2]) / 255;
  }

  function band(width, height) {
    const perRow = Math.floor(width / kBlock);
    if (perRow === 0) return null;
    const rows = Math.ceil(kBits / perRow);
    const bandHeight = rows * kBlock;
    if (bandHeight > height) return null;
    return { y: Math.floor((height - bandHeight) / kBlock) * kBlock, perRow };
  }

  // 16-bit FNV-1a fold of the payload's eight bytes, low byte first.
  function checkOf(payload) {
    let hash = 2166136261;
    for (let byte = 0n; byte < 8n; ++byte) {
      hash = Math.imul(hash ^ Number((payload >> (8n * byte)) & 0xffn), 16777619) >>> 0;
    }
    return (hash ^ (hash >>> 16)) & 0xffff;
  }

  // {number, captureUs} from the band, or null when it is missing or its check fails.
  function read(image) {
    const { data, width, height } = image;
    const where = band(width, height);
    if (where === null) return null;
    let payload = 0n;
    let check = 0;
    for (let index = 0; index < kBits; ++index) {
      const x0 = (index % where.perRow) * kBlock;
      const y0 = where.y + Math.floor(index / where.perRow) * kBlock;
      let sum = 0;
      for (let y = y0 + kBlock / 4; y < y0 + (kBlock * 3) / 4; ++y) {
        for (let x = x0 + kBlock / 4; x < x0 + (kBlock * 3) / 4; ++x) sum += luma(data, width, x, y);
      }
      const bit = sum > kThreshold * (kBlock / 2) * (kBlock / 2);
      if (index < kNumberBits + kTimeBits) {
        if (bit) payload |= 1n << BigInt(index);
      } else if (bit) {
        check |= 1 << (index - kNumberBits - kTimeBits);
      }
    }
    if (checkOf(payload) !== check) return null;
    return { number: Number(payload & 0xffffn), captureUs: Number(payload >> BigInt(kNumberBits)) };
  }

  // The mean standard deviation of luma within 8-pixel blocks: over the mask's blocks (the middle
  // third, on even corners, as the mask lays them), and over as many blocks beside it, to the left.
  function maskFlatness(image) {
    const { data, width, height } = image;
    const x0 = Math.floor(width / 3) & ~1;
    const y0 = Math.floor(height / 3) & ~1;
    const size = Math.floor(width / 3);
    const rows = Math.floor(Math.floor(height / 3) / kBlock);
    const columns = Math.floor(size / kBlock);
    const blockDeviation = (bx, by) => {
      // One pixel in from each edge, where the codec's ringing is weakest.
      let sum = 0;
      let squares = 0;
      let count = 0;
      for (let y = by + 1; y < by + kBlock - 1; ++y) {
        for (let x = bx + 1; x < bx + kBlock - 1; ++x) {
          const v = luma(data, width, x, y);
          sum += v;
          squares += v * v;
          ++count;
        }
      }
      const mean = sum / count;
      return Math.sqrt(Math.max(squares / count - mean * mean, 0));
    };
    let inside = 0;
    let outside = 0;
    for (let r = 0; r < rows; ++r) {
      for (let c = 0; c < columns; ++c) {
        inside += blockDeviation(x0 + c * kBlock, y0 + r * kBlock);
        outside += blockDeviation(x0 - (c + 1) * kBlock, y0 + r * kBlock);
      }
    }
    const blocks = Math.max(rows * columns, 1);
    return { inside: inside / blocks, outside: outside / blocks };
  }

  return { read, maskFlatness };
})();

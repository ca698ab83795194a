// The WebAssembly module, loaded once when the package is imported, and the
// moves of text in and out of it. Every exported function of the module
// takes its input from one buffer (filled here before the call) and answers
// with a reply record that stays valid until the next call (src/wasm/reply.hpp).
import createOrvaleModule from '../wasm/zelvan_orvale.mjs';

const wasmUrl = new URL('../wasm/zelvan_orvale.wasm', import.meta.url);

async function wasmBytes() {
  if (typeof process === 'object' && process.versions?.node) {
    const { readFile } = await import('node:fs/promises');
    return readFile(wasmUrl);
  }
  const response = await fetch(wasmUrl);
  if (!response.ok) throw new Error(`cannot load ${wasmUrl}: HTTP ${response.status}`);
  return response.arrayBuffer();
}

const compiled = await WebAssembly.compile(await wasmBytes());
export const wasm = await createOrvaleModule({
  instantiateWasm(imports, receive) {
    WebAssembly.instantiate(compiled, imports).then((instance) => receive(instance, compiled));
    return {};
  },
});

/** Bytes of WebAssembly memory the module holds now. */
export function memoryBytes() {
  return wasm.HEAPU8.byteLength;
}

const encoder = new TextEncoder();
const decoder = new TextDecoder('utf-8', { ignoreBOM: true });

// Short texts, what a stream filter mostly gets, are copied byte by byte
// while they are ASCII; anything else goes through the encoder, which also
// replaces lone surrogates with U+FFFD.
const SHORT = 64;

function inputBuffer(capacity) {
  const pointer = wasm._orvale_js_input(capacity);
  if (pointer === 0) throw new RangeError('out of WebAssembly memory for the input');
  return pointer;
}

function encodeAt(text, pointer, capacity) {
  const heap = wasm.HEAPU8;
  if (text.length <= SHORT) {
    let i = 0;
    for (; i < text.length; i++) {
      const unit = text.charCodeAt(i);
      if (unit >= 0x80) break;
      heap[pointer + i] = unit;
    }
    if (i === text.length) return i;
  }
  return encoder.encodeInto(text, heap.subarray(pointer, pointer + capacity)).written;
}

/** Writes `texts` one after the other as the next call's input; returns their sizes in bytes. */
export function writeInput(...texts) {
  let capacity = 0;
  for (const text of texts) capacity += text.length * 3;
  const start = inputBuffer(capacity);
  let offset = 0;
  return texts.map((text) => {
    const size = encodeAt(text, start + offset, capacity - offset);
    offset += size;
    return size;
  });
}

function decode(pointer, size) {
  const heap = wasm.HEAPU8;
  if (size <= SHORT) {
    let text = '';
    for (let i = 0; i < size; i++) {
      const byte = heap[pointer + i];
      if (byte >= 0x80) return decoder.decode(heap.subarray(pointer, pointer + size));
      text += String.fromCharCode(byte);
    }
    return text;
  }
  return decoder.decode(heap.subarray(pointer, pointer + size));
}

/** A reply record: its status, its number and its texts (null where absent). */
export function readReply(pointer) {
  const words = wasm.HEAPU32;
  const base = pointer >>> 2;
  const slot = (index) => {
    const at = base + 2 + index * 3;
    return words[at + 2] ? decode(words[at], words[at + 1]) : null;
  };
  return { status: words[base], number: words[base + 1], slot };
}

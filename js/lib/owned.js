// Objects that hold WebAssembly memory: freed by free() (or
// [Symbol.dispose]()), or after the garbage collector collects them.

const dispose = Symbol.dispose ?? Symbol.for('Symbol.dispose');
const registries = new Map();  // release function -> its FinalizationRegistry

function registryOf(release) {
  let registry = registries.get(release);
  if (!registry) registries.set(release, (registry = new FinalizationRegistry(release)));
  return registry;
}

export class Owned {
  #handle;
  #release;

  /** Owns `handle`, which `release(handle)` frees. */
  constructor(handle, release) {
    this.#handle = handle;
    this.#release = release;
    registryOf(release).register(this, handle, this);
  }

  /** The handle; throws once the object was freed. */
  get handle() {
    if (this.#handle === 0) throw new Error(`the ${this.constructor.name} was freed`);
    return this.#handle;
  }

  /** Releases the memory now; the object cannot be used afterwards. Freeing twice is harmless. */
  free() {
    if (this.#handle === 0) return;
    registryOf(this.#release).unregister(this);
    this.#release(this.#handle);
    this.#handle = 0;
  }

  [dispose]() {
    this.free();
  }
}

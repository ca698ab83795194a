// zelvan-orvale: the library compiled to WebAssembly. Importing the package
// loads the module (top-level await), after which every function is
// synchronous.
export { OrvaleError, TemplateError } from './lib/errors.js';
export { renderFmt3, renderFmt4, renderFmt5 } from './lib/render.js';
export { Filter, FilterOptions } from './lib/filter.js';
export { parseVision } from './lib/vision.js';
export { ChatTemplate } from './lib/chat_template.js';

// renderFmt3, renderFmt4, renderFmt5: a configuration object (the JSON form of
// the render options, as the Python module's dicts) in, the prompt out.
import { checked, OrvaleError } from './errors.js';
import { readReply, wasm, writeInput } from './module.js';
import { ConversionFailure, jsonText } from './values.js';

/** The JSON text of a configuration, refusing what JSON cannot hold with an OrvaleError "Invalid config: ...". */
function configText(config) {
  if (typeof config !== 'object' || config === null || Array.isArray(config)) {
    throw new TypeError(`config must be an object, not ${config === null ? 'null' : Array.isArray(config) ? 'an array' : typeof config}`);
  }
  try {
    return jsonText(config);
  } catch (error) {
    if (error instanceof ConversionFailure) throw new OrvaleError('json', `Invalid config: ${error.describe()}`);
    throw error;
  }
}

function render(generation, config) {
  const [size] = writeInput(configText(config));
  return checked(readReply(wasm._orvale_js_render(generation, size))).slot(0);
}

export const renderFmt3 = (config) => render(3, config);
export const renderFmt4 = (config) => render(4, config);
export const renderFmt5 = (config) => render(5, config);

// Converts one document with the WebAssembly module into the three things
// the page shows: the HTML page, the text and the info record (as JSON),
// each the exact bytes the command writes. Used by the page's worker and by
// the tests under Node alike.

// ich6conv_format's values.
const ICH6_FORMATS = [["text", 1], ["html", 2], ["info", 3]];

// Starts a module; resolves to it. The module's code is embedded in this
// file, and with no fetch in its scope it decodes that code instead of
// requesting it as a data: URL, which the page's policy refuses.
function ich6StartModule() {
  return createIch6Module({ print() {}, printErr() {} });
}

// bytes: Uint8Array of the document; name: its file name. onProgress(f)
// gets the share done, 0..1. Resolves to { status, message, outputs } where
// status is "ok" or the reason (ich6web_status_key), message the
// library's own words, and outputs { text, html, info } of Uint8Array when
// status is "ok".
function ich6Convert(M, bytes, name, onProgress) {
  const nameLength = M.lengthBytesUTF8(name) + 1;
  const namePtr = M._malloc(nameLength);
  const dataPtr = M._malloc(Math.max(bytes.length, 1));
  if (!namePtr || !dataPtr) {
    M._free(namePtr);
    M._free(dataPtr);
    return { status: "no-memory", message: "out of memory", outputs: null };
  }
  M.stringToUTF8(name, namePtr, nameLength);
  M.HEAPU8.set(bytes, dataPtr);
  let pass = 0;
  M.ich6Progress = (done, total) => {
    if (onProgress) onProgress((pass + Math.min(done / total, 1)) / ICH6_FORMATS.length);
  };
  const job = M._ich6web_open(dataPtr, bytes.length, namePtr);
  const result = { status: "no-memory", message: "out of memory", outputs: null };
  if (job) {
    let status = M._ich6web_status(job);
    const outputs = {};
    for (const [key, format] of ICH6_FORMATS) {
      if (status !== 0) break;
      status = M._ich6web_convert(job, format);
      if (status === 0) {
        // A copy: the module's memory may move when it grows.
        const at = M._ich6web_output(job), size = M._ich6web_output_size(job);
        outputs[key] = M.HEAPU8.slice(at, at + size);
      }
      ++pass;
    }
    result.status = M.UTF8ToString(M._ich6web_status_key(status));
    result.message = M.UTF8ToString(M._ich6web_message(job));
    result.outputs = status === 0 ? outputs : null;
    M._ich6web_close(job);
  }
  M.ich6Progress = null;
  M._free(dataPtr);
  M._free(namePtr);
  return result;
}

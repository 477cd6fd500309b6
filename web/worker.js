// The conversion off the page's thread. Messages in: { id, name, bytes }
// (bytes an ArrayBuffer, handed over). Messages out: { id, progress } while
// converting, then { id, status, message, outputs }.
if (typeof importScripts === "function") {
  let modulePromise = null;
  self.onmessage = async (event) => {
    const { id, name, bytes } = event.data;
    try {
      modulePromise = modulePromise || ich6StartModule();
      const M = await modulePromise;
      const result = ich6Convert(M, new Uint8Array(bytes), name, (progress) => self.postMessage({ id, progress }));
      const transfer = result.outputs ? Object.values(result.outputs).map((o) => o.buffer) : [];
      self.postMessage({ id, ...result }, transfer);
    } catch (error) {
      // A module that stopped (out of memory, a fault) is not used again.
      modulePromise = null;
      self.postMessage({ id, status: "internal", message: String(error && error.message ? error.message : error),
                         outputs: null });
    }
  };
}

// Converts documents with the page's converter under Node, as the page's
// worker does: node node_convert.js ICH6_JS OUT_DIR FILE...
// For each FILE writes OUT_DIR/NAME.txt, NAME.html and NAME.json, or
// NAME.status holding the reason it was not converted.
"use strict";
const fs = require("fs");
const path = require("path");

const [, , converter, outDir, ...files] = process.argv;
const { ich6StartModule, ich6Convert } = require(path.resolve(converter))();

ich6StartModule().then((M) => {
  for (const file of files) {
    const name = path.basename(file);
    const r = ich6Convert(M, new Uint8Array(fs.readFileSync(file)), name, null);
    const out = path.join(outDir, name);
    if (r.status !== "ok") {
      fs.writeFileSync(out + ".status", r.status + ": " + r.message + "\n");
      continue;
    }
    fs.writeFileSync(out + ".txt", r.outputs.text);
    fs.writeFileSync(out + ".html", r.outputs.html);
    fs.writeFileSync(out + ".json", r.outputs.info);
  }
}, (error) => {
  console.error("node_convert: the module did not start: " + error);
  process.exit(1);
});

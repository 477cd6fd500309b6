# cmake -DMODULE=ich6-module.js -DSOURCE_DIR=web -DOUT_DIR=DIR -DFILES="a;b" -P assemble.cmake
# Writes DIR/ich6.js and copies the page's own files beside it.
#
# ich6.js defines one function, ich6Worker, holding the module, the
# conversion and the worker's message handling. The page starts a worker
# from that function's source (a blob: URL), which works from file://, where
# browsers refuse worker scripts from disk; Node calls it and takes the
# functions it returns. Its local `fetch` hides the browser's from the
# module, so the module decodes its embedded code instead of fetching it as
# a data: URL (which the page's policy refuses); its local `module`,
# `exports` and `define` keep the module from exporting itself in their
# place.
file(READ ${MODULE} module)
file(READ ${SOURCE_DIR}/convert.js convert)
file(READ ${SOURCE_DIR}/worker.js worker)
file(MAKE_DIRECTORY ${OUT_DIR})
file(WRITE ${OUT_DIR}/ich6.js.tmp
  "// Built from web/convert.js, web/worker.js and the WebAssembly module.\n"
  "globalThis.ich6Worker = function ich6Worker() {\n"
  "var fetch, module, exports, define;\n"
  "${module}\n${convert}\n${worker}\n"
  "return { ich6StartModule, ich6Convert };\n"
  "};\n"
  "if (typeof module === \"object\" && module.exports) module.exports = globalThis.ich6Worker;\n")
file(RENAME ${OUT_DIR}/ich6.js.tmp ${OUT_DIR}/ich6.js)
foreach(f ${FILES})
  configure_file(${SOURCE_DIR}/${f} ${OUT_DIR}/${f} COPYONLY)
endforeach()

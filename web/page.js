// The page: takes a document from the drop zone or the file picker, reads
// it, has the worker convert it, and shows the HTML page, the text and the
// info record. The body's data-state (idle, reading, converting, shown,
// failed) and data-status (the conversion's status) say where it is.
"use strict";

const $ = (id) => document.getElementById(id);

// What the reader is told when a document cannot be shown, by status.
const MESSAGES = {
  "not-document": "This file is not an Ichitaro 5/6 document.",
  "old-version": "This is an Ichitaro version 4 document. Only versions 5 and 6 can be read here.",
  "damaged": "This document is damaged or incomplete and cannot be read.",
  "rejected": "This document could not be read: the reader does not accept it.",
  "no-memory": "This document is too large to read in this browser.",
  "internal": "The document could not be read because of a fault in the reader.",
};

// The worker runs from a blob: URL made from the converter's own source,
// so that it starts from file:// too, where browsers load no worker script
// from disk.
function startWorker() {
  const source = "(" + globalThis.ich6Worker.toString() + ")();";
  return new Worker(URL.createObjectURL(new Blob([source], { type: "text/javascript" })));
}

let worker = null;
let current = 0;  // the id of the document last asked for; older answers are dropped
let shown = null; // { name, outputs } of the document on show

function setState(state, status) {
  document.body.dataset.state = state;
  if (status === undefined) delete document.body.dataset.status;
  else document.body.dataset.status = status;
}

function showProgress(label, share) {
  $("detail").textContent = "";
  $("message").textContent = label + " " + Math.floor(share * 100) + " %";
  const bar = $("progress");
  bar.hidden = false;
  bar.value = share;
}

// The reader's sentence first, the converter's own words below it.
function fail(name, status, detail) {
  $("progress").hidden = true;
  $("result").hidden = true;
  shown = null;
  $("message").textContent = (name ? name + ": " : "") + (MESSAGES[status] || MESSAGES.internal);
  $("detail").textContent = detail || "";
  setState("failed", status);
}

const utf8 = new TextDecoder("utf-8");

function show(name, outputs) {
  shown = { name, outputs };
  $("progress").hidden = true;
  $("message").textContent = "";
  $("name").textContent = name;
  $("text").textContent = utf8.decode(outputs.text);
  $("info").textContent = utf8.decode(outputs.info);
  $("result").hidden = false;
  // Shown once the frame has laid the page out.
  const frame = $("document");
  const id = current;
  frame.onload = () => {
    if (id === current) setState("shown", "ok");
  };
  frame.srcdoc = utf8.decode(outputs.html);
}

function open(file) {
  const id = ++current;
  setState("reading");
  showProgress("Reading " + file.name + "…", 0);
  const reader = new FileReader();
  reader.onprogress = (e) => {
    if (id === current && e.lengthComputable && e.total > 0) showProgress("Reading " + file.name + "…", e.loaded / e.total);
  };
  reader.onerror = () => {
    if (id === current) fail(file.name, "internal", "the browser could not read the file");
  };
  reader.onload = () => {
    if (id !== current) return;
    setState("converting");
    showProgress("Converting " + file.name + "…", 0);
    worker = worker || startWorker();
    worker.onmessage = (e) => {
      const m = e.data;
      if (m.id !== current) return;
      if (m.progress !== undefined) showProgress("Converting " + file.name + "…", m.progress);
      else if (m.status === "ok") show(file.name, m.outputs);
      else fail(file.name, m.status, m.message);
    };
    worker.onerror = (e) => {
      e.preventDefault();
      worker = null;
      if (id === current) fail(file.name, "internal", e.message);
    };
    worker.postMessage({ id, name: file.name, bytes: reader.result }, [reader.result]);
  };
  reader.readAsArrayBuffer(file);
}

// Saves exactly the bytes the converter produced, under the document's
// name with the format's extension.
function save(kind, extension, type) {
  if (!shown) return;
  const base = shown.name.replace(/\.[^.]*$/, "") || "document";
  const url = URL.createObjectURL(new Blob([shown.outputs[kind]], { type }));
  const a = document.createElement("a");
  a.href = url;
  a.download = base + extension;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

function selectTab(tab) {
  for (const t of document.querySelectorAll('[role="tab"]')) {
    const on = t === tab;
    t.setAttribute("aria-selected", String(on));
    t.tabIndex = on ? 0 : -1;
    $(t.getAttribute("aria-controls")).hidden = !on;
  }
}

function init() {
  $("file").addEventListener("change", (e) => {
    const file = e.target.files[0];
    if (file) open(file);
    e.target.value = "";
  });
  // The whole window takes a drop, so that a near miss does not make the
  // browser open the file itself.
  window.addEventListener("dragover", (e) => {
    e.preventDefault();
    document.body.classList.add("over");
  });
  window.addEventListener("dragleave", (e) => {
    if (e.relatedTarget === null) document.body.classList.remove("over");
  });
  window.addEventListener("drop", (e) => {
    e.preventDefault();
    document.body.classList.remove("over");
    const file = e.dataTransfer && e.dataTransfer.files[0];
    if (file) open(file);
  });
  const tabs = [...document.querySelectorAll('[role="tab"]')];
  for (const tab of tabs) {
    tab.addEventListener("click", () => selectTab(tab));
    tab.addEventListener("keydown", (e) => {
      const step = e.key === "ArrowRight" ? 1 : e.key === "ArrowLeft" ? -1 : 0;
      if (!step) return;
      const next = tabs[(tabs.indexOf(tab) + step + tabs.length) % tabs.length];
      selectTab(next);
      next.focus();
    });
  }
  $("save-html").addEventListener("click", () => save("html", ".html", "text/html;charset=utf-8"));
  $("save-text").addEventListener("click", () => save("text", ".txt", "text/plain;charset=utf-8"));
  if (typeof globalThis.ich6Worker !== "function") fail("", "internal", "ich6.js is missing beside the page");
}

init();

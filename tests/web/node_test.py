"""The page's converter (the WebAssembly module and its JavaScript) under
Node, on the writer's random documents, the bundled sample and the real
documents: the text, the HTML and the info record it gives must be the
bytes `ich6 text`, `ich6 html` and `ich6 info --json` print, and a
document the command refuses it refuses for the same reason.

Usage: node_test.py --tool ICH6 --web BUILD/wasm/page --sample SAMPLE.jbw [--samples DIR]
Exits 77 (skipped) without node or without the page's build."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))
# The status the converter gives for each refusing exit status of the command.
REFUSALS = {2: "not-document", 6: "old-version", 7: "damaged"}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--tool", required=True)
    p.add_argument("--web", required=True)
    p.add_argument("--sample", required=True)
    p.add_argument("--samples")
    args = p.parse_args()
    node = shutil.which("node") or shutil.which("nodejs")
    converter = os.path.join(args.web, "ich6.js")
    if node is None:
        print("SKIPPED: node is not installed; scripts/install-deps.sh --wasm installs it")
        return SKIP
    if not os.path.isfile(converter):
        print("SKIPPED: the page is not built (%s missing); scripts/build-web.sh builds it" % converter)
        return SKIP

    work = tempfile.mkdtemp(prefix="ich6-node-")
    try:
        docs, out = os.path.join(work, "docs"), os.path.join(work, "out")
        os.makedirs(docs)
        os.makedirs(out)
        tool = os.path.abspath(args.tool)

        # Random documents of both versions, every block size, with and
        # without the grammar's controls, small to a few hundred kilobytes.
        randoms = [(seed, size, version, block, plain)
                   for seed, (size, version, block, plain) in enumerate([
                       ("2k", "2", "512", False), ("8k", "3", "1024", False), ("40k", "2", "2048", False),
                       ("40k", "3", "512", True), ("300k", "3", "2048", False), ("1k", "2", "1024", True),
                       ("16k", None, None, False), ("64k", None, None, False)], start=1)]
        for seed, size, version, block, plain in randoms:
            cmd = [tool, "make", "--random", str(seed), "--size", size, "-o",
                   os.path.join(docs, "random%d.jbw" % seed)]
            if version:
                cmd += ["--version", version, "--block-size", block]
            if plain:
                cmd.append("--plain")
            subprocess.run(cmd, check=True)
        shutil.copy(args.sample, docs)
        if args.samples and os.path.isdir(args.samples):
            for name in sorted(os.listdir(args.samples)):
                if os.path.splitext(name)[1] in (".jaw", ".jbw", ".jtw", ".juw", ".jsw"):
                    shutil.copy(os.path.join(args.samples, name), docs)
        # Refused ones: plain text, and the sample cut short.
        with open(os.path.join(docs, "notes.jbw"), "w") as f:
            f.write("not a document\n")
        with open(args.sample, "rb") as f:
            whole = f.read()
        with open(os.path.join(docs, "cut.jbw"), "wb") as f:
            f.write(whole[:len(whole) // 2])

        names = sorted(os.listdir(docs))
        r = subprocess.run([node, os.path.join(HERE, "node_convert.js"), converter, out] +
                           [os.path.join(docs, n) for n in names])
        if r.returncode != 0:
            print("FAILED: node_convert.js exited with %d" % r.returncode)
            return 1

        failures, same, refused = [], 0, 0
        for name in names:
            text = subprocess.run([tool, "text", name], cwd=docs, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            if text.returncode in REFUSALS:
                refused += 1
                status_file = os.path.join(out, name + ".status")
                got = open(status_file).read() if os.path.exists(status_file) else "(converted)"
                if not got.startswith(REFUSALS[text.returncode] + ":"):
                    failures.append("%s: the command exits %d, the module says %s"
                                    % (name, text.returncode, got.strip()))
                continue
            if text.returncode != 0:
                failures.append("%s: ich6 text exited %d" % (name, text.returncode))
                continue
            for command, suffix in ((["text"], ".txt"), (["html"], ".html"), (["info", "--json"], ".json")):
                expected = subprocess.run([tool] + command + [name], cwd=docs, stdout=subprocess.PIPE,
                                          stderr=subprocess.DEVNULL).stdout
                path = os.path.join(out, name + suffix)
                got = open(path, "rb").read() if os.path.exists(path) else None
                if got != expected:
                    failures.append("%s: %s differs from ich6 %s" % (name, suffix, " ".join(command)))
                else:
                    same += 1
        for f in failures:
            print("FAILED: " + f)
        print("%d documents: %d outputs the same as the command's, %d refused for the same reason"
              % (len(names), same, refused))
        return 1 if failures or same == 0 or refused < 2 else 0
    finally:
        if not os.environ.get("ICH6_KEEP_NODE_TEST"):
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

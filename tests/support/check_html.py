"""Checks pages written by `ich6 html`: each must parse as HTML5 without a
single parse error, keep all its <style> elements in <head>, and define a
rule for every class and every run element (c-N) it uses. Prints one line
per problem and exits 1 if there is any.

Usage: /usr/bin/python3 check_html.py PAGE...
"""
import re
import sys

import html5lib

NS = "{http://www.w3.org/1999/xhtml}"


def problems(path):
    with open(path, "rb") as f:
        data = f.read()
    parser = html5lib.HTMLParser(strict=True, namespaceHTMLElements=True)
    try:
        root = parser.parse(data)
    except html5lib.html5parser.ParseError as e:
        return ["not valid HTML5: %s" % e]
    found = []
    head = root.find(NS + "head")
    css = ""
    for parent in root.iter():
        for child in parent:
            if child.tag == NS + "style":
                if parent is not head:
                    found.append("a <style> outside <head>, in <%s>" % parent.tag[len(NS):])
                css += child.text or ""
    # Selectors of the rules, outside the declaration blocks.
    selectors = re.sub(r"\{[^{}]*\}", " ", re.sub(r"\{[^{}]*\{[^{}]*\}[^{}]*\}", " ", css))
    classes = set(re.findall(r"\.([A-Za-z_][-A-Za-z0-9_]*)", selectors))
    elements = set(re.findall(r"(?<![-.#\w])(c-[0-9a-z]+)", selectors))
    for el in root.iter():
        if not isinstance(el.tag, str):
            continue
        name = el.tag[len(NS):] if el.tag.startswith(NS) else el.tag
        if name.startswith("c-") and name not in elements:
            found.append("<%s> has no rule" % name)
        for cls in (el.get("class") or "").split():
            if cls not in classes:
                found.append("class %s has no rule" % cls)
    return sorted(set(found))


def main():
    bad = 0
    for path in sys.argv[1:]:
        for p in problems(path):
            print("%s: %s" % (path, p))
            bad = 1
    return bad


if __name__ == "__main__":
    sys.exit(main())

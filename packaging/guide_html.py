#!/usr/bin/env python3
"""Makes one page of the guide an HTML page for the Windows zip, where no
Markdown viewer can be counted on:

    guide_html.py CMARK_GFM PAGE.md PAGE.html

cmark-gfm turns the GitHub-flavoured Markdown (tables among it) into
HTML; then each heading gets the id GitHub gives it, so that the links
to a part of a page (troubleshooting.md#exit-status) still lead there,
and each link to a page of the guide leads to its HTML page. The same
page gives the same bytes."""

import html
import re
import subprocess
import sys

HEADING = re.compile(r"<h([1-6])>(.*?)</h\1>", re.S)
LOCAL_PAGE = re.compile(r'href="(?![a-z][a-z0-9+.-]*:)([^"#]*)\.md(#[^"]*)?"')


def anchor(heading_html):
    """GitHub's id of a heading: its text in lower case, without what is
    neither a letter, a digit, a blank, a hyphen nor an underscore, blanks
    made hyphens."""
    text = html.unescape(re.sub(r"<[^>]+>", "", heading_html)).lower()
    text = "".join(c for c in text if c.isalnum() or c in " -_")
    return text.replace(" ", "-")


def with_ids(body):
    seen = {}

    def named(match):
        level, inner = match.group(1), match.group(2)
        base = anchor(inner)
        count = seen.get(base, 0)
        seen[base] = count + 1
        name = base if count == 0 else "%s-%d" % (base, count)
        return '<h%s id="%s">%s</h%s>' % (level, name, inner, level)

    return HEADING.sub(named, body)


def page(title, body):
    return ("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
            "<title>%s</title>\n</head>\n<body>\n%s</body>\n</html>\n" % (html.escape(title), body))


def main(argv):
    if len(argv) != 4:
        raise SystemExit(__doc__)
    cmark, source, output = argv[1:]
    with open(source, encoding="utf-8") as f:
        text = f.read()
    body = subprocess.run([cmark, "--extension", "table", "--extension", "autolink",
                           "--extension", "strikethrough", "--to", "html"],
                          input=text, capture_output=True, text=True, check=True).stdout
    body = LOCAL_PAGE.sub(lambda m: 'href="%s.html%s"' % (m.group(1), m.group(2) or ""), body)
    first = re.search(r"^#\s+(.*)$", text, re.M)
    title = first.group(1).strip() if first else "Varnock"
    with open(output, "w", encoding="utf-8", newline="\n") as f:
        f.write(page(title, with_ids(body)))


if __name__ == "__main__":
    main(sys.argv)

#!/usr/bin/python3
"""The equivalence report's rows laid out with ReportLab's canvas, for report_bench --reportlab.

reportlab_bench.py ROWS.csv OUT.pdf

ROWS.csv is what report_bench writes: a heading line of the statement's field names, then one
line a row (';' between cells, '"' quoting). The pages are laid out as the report's own PDF lays
them: A4 portrait, 12 mm margins, DejaVu Sans (the same font file, embedded), the title in 12 pt
bold with the date at its right and a rule below on every page, each main dish's caption in 9 pt
bold above the column headings, the rows in 9 pt in the report's seven columns (widths in the
report's proportions, a cell wrapped at word boundaries when it is wider than its column), a row
never split across pages, "Página n de m" in 8 pt at the foot and the count of equivalences at the
end. The pages are laid out once to know their count, then drawn, as the report does.

Prints "reportlab ms N pages P": the time from reading the CSV to the file closed.
"""

import csv
import sys
import time

try:
    from reportlab.lib.pagesizes import A4
    from reportlab.lib.units import mm
    from reportlab.lib.utils import simpleSplit
    from reportlab.pdfbase import pdfmetrics
    from reportlab.pdfbase.ttfonts import TTFont
    from reportlab.pdfgen import canvas
except ImportError:
    sys.stderr.write("ReportLab is not installed: apt-get install python3-reportlab\n")
    sys.exit(2)

FONTS = "/usr/share/fonts/truetype/dejavu/"
COLUMNS = [  # the report's columns: field, heading, width share
    ("NMORIGEM", "Origem", 6),
    ("CDPRATOEQUI", "Código", 5),
    ("NMPRATOEQUI", "Prato equivalente", 13),
    ("CDFILIAL", "Filial", 4),
    ("NMFILIAL", "Nome da filial", 9),
    ("CDSERVFILI", "Serv.", 3),
    ("NMSERVICO", "Serviço", 8),
]
TITLE = "Relatório de Pratos Equivalentes"
BODY, TITLE_SIZE, SMALL = 9, 12, 8
GAP, ROW_PAD, GROUP_GAP = 3, 1, 5


def line_spacing(size):
    return size * 1.17  # DejaVu Sans: ascent + descent over the em


def main():
    rows_file, out = sys.argv[1], sys.argv[2]
    pdfmetrics.registerFont(TTFont("DejaVuSans", FONTS + "DejaVuSans.ttf"))
    pdfmetrics.registerFont(TTFont("DejaVuSans-Bold", FONTS + "DejaVuSans-Bold.ttf"))

    start = time.perf_counter()
    with open(rows_file, newline="", encoding="utf-8") as f:
        reader = csv.reader(f, delimiter=";")
        names = next(reader)
        rows = list(reader)
    index = {name: i for i, name in enumerate(names)}
    code, name = index["CDPRATO"], index["NMPRATO"]
    fields = [index[c[0]] for c in COLUMNS]

    width, height = A4
    margin = 12 * mm
    left, right = margin, width - margin
    inner = right - left
    total = sum(c[2] for c in COLUMNS)
    xs, widths, x = [], [], 0.0
    for _, _, share in COLUMNS:
        xs.append(left + x)
        widths.append(inner * share / total - GAP)
        x += inner * share / total
    bottom = margin + line_spacing(SMALL) * 1.6  # footer below
    body = line_spacing(BODY)
    wrapped = [{} for _ in COLUMNS]  # a few names repeat on most rows

    def cells(row):
        out_cells = []
        for c, field in enumerate(fields):
            value = row[field]
            lines = wrapped[c].get(value)
            if lines is None:
                if pdfmetrics.stringWidth(value, "DejaVuSans", BODY) <= widths[c]:
                    lines = [value]
                else:
                    lines = simpleSplit(value, "DejaVuSans", BODY, widths[c]) or [""]
                if len(wrapped[c]) < 4096:
                    wrapped[c][value] = lines
            out_cells.append(lines)
        return out_cells

    date = time.strftime("%d/%m/%Y %H:%M")

    def lay_out(c, pages):
        """Lays every page out; draws when `c` is a canvas. Returns the page count."""
        page = 0
        y = None

        def new_page():
            nonlocal page, y
            if c is not None and page > 0:
                if pages:
                    footer = "Página %d de %d" % (page, pages)
                    c.setFont("DejaVuSans", SMALL)
                    c.drawRightString(right, margin, footer)
                c.showPage()
            page += 1
            top = height - margin
            if c is not None:
                c.setFont("DejaVuSans-Bold", TITLE_SIZE)
                c.drawString(left, top - TITLE_SIZE, TITLE)
                c.setFont("DejaVuSans", SMALL)
                c.drawRightString(right, top - TITLE_SIZE, date)
            y = top - line_spacing(TITLE_SIZE) - 2
            if c is not None:
                c.line(left, y, right, y)
            y -= 4

        def caption(text):
            nonlocal y
            if c is not None:
                c.setFont("DejaVuSans-Bold", BODY)
                c.drawString(left, y - BODY, text)
            y -= body + 2

        def headings():
            nonlocal y
            if c is not None:
                c.setFont("DejaVuSans-Bold", BODY)
                for k, column in enumerate(COLUMNS):
                    c.drawString(xs[k], y - BODY, column[1])
            y -= body + 2
            if c is not None:
                c.line(left, y, right, y)

        new_page()
        group = None
        for row in rows:
            lines = cells(row)
            need = max(len(l) for l in lines) * body + 2 * ROW_PAD
            text = "Prato principal: %s - %s" % (row[code], row[name])
            if text != group:
                if y - (GROUP_GAP + 2 * (body + 2) + need) < bottom:
                    new_page()
                else:
                    y -= GROUP_GAP
                group = text
                caption(text)
                headings()
            elif y - need < bottom:
                new_page()
                caption(text + " (cont.)")
                headings()
            if c is not None:
                c.setFont("DejaVuSans", BODY)
                for k, cell in enumerate(lines):
                    line_top = y - ROW_PAD
                    for part in cell:
                        c.drawString(xs[k], line_top - BODY, part)
                        line_top -= body
            y -= need
        if y - (GROUP_GAP + 2 + line_spacing(BODY)) < bottom:
            new_page()
        y -= GROUP_GAP
        if c is not None:
            c.line(left, y, right, y)
            c.setFont("DejaVuSans-Bold", BODY)
            c.drawString(left, y - 2 - BODY, "Equivalências: %d" % len(rows))
            footer = "Página %d de %d" % (page, pages)
            c.setFont("DejaVuSans", SMALL)
            c.drawRightString(right, margin, footer)
            c.showPage()
        return page

    pages = lay_out(None, 0)
    pdf = canvas.Canvas(out, pagesize=A4, pageCompression=1)
    pdf.setTitle(TITLE)
    lay_out(pdf, pages)
    pdf.save()
    elapsed = (time.perf_counter() - start) * 1000.0
    print("reportlab ms %.0f pages %d" % (elapsed, pages))


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Seeds for fuzz_xls_reader: small workbooks written by xlwt, then converted by gnumeric's
ssconvert (Excel 97 and 95) and LibreOffice, the reader's test fixtures (encrypted, shared
formulas), Excel 2.x-4.0 sheets made record by record, plus any .xls files given (ours);
each seed is the file's workbook stream (a bare file is its own), which the fuzz target
decodes.
    fuzz/make_xls_seeds.py OUT_DIR [OURS.xls ...]
"""
import datetime, os, shutil, subprocess, sys, tempfile
import xlwt
from xlrd.compdoc import CompDoc


def xlwt_book(path):
    book = xlwt.Workbook()
    sheet = book.add_sheet("Values")
    time = xlwt.easyxf(num_format_str="h:mm:ss.0000")
    date = xlwt.easyxf(num_format_str="YYYY-MM-DD")
    hours = xlwt.easyxf(num_format_str="[h]:mm:ss")
    sheet.write(0, 0, "text")
    sheet.write(0, 1, 42)
    sheet.write(0, 2, 3.25)
    sheet.write(0, 3, -1e-7)
    sheet.write(1, 0, datetime.time(10, 15, 30, 123400), time)
    sheet.write(1, 1, datetime.date(2024, 2, 29), date)
    sheet.write(1, 2, 1.5, hours)
    sheet.write(2, 0, True)
    sheet.write(2, 1, xlwt.Formula("B1*2"))
    sheet.write(2, 2, xlwt.Formula('"a"&"b"'))
    sheet.write(2, 3, xlwt.Formula("1/0"))
    sheet.write(3, 0, "\u263a \U0001F600 Zürich")
    sheet.write(4, 0, "x" * 300 + "\u00e9" * 20)
    sheet.write_merge(5, 6, 0, 1, "merged")
    sheet.col(0).width = 5000
    book.add_sheet("Empty")
    other = book.add_sheet("Third")
    other.write(0, 0, "third")
    book.save(path)


def stream(path):
    with open(path, "rb") as f:
        data = f.read()
    if not data.startswith(b"\xd0\xcf\x11\xe0"):
        return data
    doc = CompDoc(data)
    for name in ("Workbook", "WORKBOOK", "Book"):
        found = doc.get_named_stream(name)
        if found:
            return found
    raise SystemExit(path + ": no workbook stream")


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    work = tempfile.mkdtemp()
    made = {"xlwt.xls": os.path.join(work, "xlwt.xls")}
    xlwt_book(made["xlwt.xls"])
    if shutil.which("ssconvert"):
        target = os.path.join(work, "gnumeric.xls")
        subprocess.run(["ssconvert", "-T", "Gnumeric_Excel:excel_biff8", made["xlwt.xls"], target],
                       check=True, capture_output=True)
        made["gnumeric.xls"] = target
        target = os.path.join(work, "gnumeric-excel95.xls")
        subprocess.run(["ssconvert", "-T", "Gnumeric_Excel:excel_biff7", made["xlwt.xls"], target],
                       check=True, capture_output=True)
        made["gnumeric-excel95.xls"] = target
    if shutil.which("soffice"):
        lo = os.path.join(work, "lo")
        os.makedirs(lo)
        subprocess.run(["soffice", "-env:UserInstallation=file://" + work + "/profile",
                        "--headless", "--convert-to", "xls:MS Excel 97", "--outdir", lo,
                        made["xlwt.xls"]], check=True, capture_output=True,
                       env=dict(os.environ, HOME=work))
        made["libreoffice.xls"] = os.path.join(lo, "xlwt.xls")
    here = os.path.dirname(os.path.abspath(__file__))
    fixtures = os.path.join(here, "..", "tests", "workbook", "fixtures")
    for name in ("default_password.xls", "shared_formulas.xls"):
        made["fixture_" + name] = os.path.join(fixtures, name)
    sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
    import test_workbooks
    test_workbooks.write_old_sheets(work)
    for name in ("excel2.xls", "excel3.xls", "excel4.xls"):
        made[name] = os.path.join(work, name)
    for ours in sys.argv[2:]:
        made["ours_" + os.path.basename(ours)] = ours
    for name, path in made.items():
        with open(os.path.join(out, name.replace(".xls", ".biff")), "wb") as f:
            f.write(stream(path))
    shutil.rmtree(work)


main()

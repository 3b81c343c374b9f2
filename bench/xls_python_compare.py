#!/usr/bin/python3
"""The same full table as xls_bench.cpp, written with xlwt and read with xlrd.
    xls_python_compare.py              medians of 5 writes and reads
    xls_python_compare.py --write FILE one write, to time as a whole command
    xls_python_compare.py --read FILE  one read, to time as a whole command
(beside xls_once write|read FILE, under /usr/bin/time or any command timer)."""
import os, statistics, sys, tempfile, time
import xlrd, xlwt


def time_text(row, col):
    t = 360000000 + row * 2500 + col * 37
    return "%d:%02d:%02d.%04d" % (t // 36000000, t // 600000 % 60, t // 10000 % 60, t % 10000)


def texts():
    """The cells' texts, made before any timing, as FullTable() makes them for ours."""
    return [([time_text(row, col) for col in range(1, 11)],
             [" ", str(row % 10000), str(row % 10), " ", time_text(row, 0)])
            for row in range(1, 65537)]


def write(path, rows):
    book = xlwt.Workbook()
    pairing = book.add_sheet("DayTime")
    log = book.add_sheet("LastDetection")
    for row, (times, entry) in enumerate(rows):
        for col, text in enumerate(times):
            pairing.write(row, col, text)
        for col, text in enumerate(entry):
            log.write(row, col, text)
    book.save(path)


def read(path):
    book = xlrd.open_workbook(path)
    return sum(s.nrows for s in book.sheets())


if len(sys.argv) == 3 and sys.argv[1] == "--write":
    write(sys.argv[2], texts())
elif len(sys.argv) == 3 and sys.argv[1] == "--read":
    print(read(sys.argv[2]), "rows")
else:
    path = os.path.join(tempfile.mkdtemp(), "full.xls")
    writes, reads = [], []
    rows = texts()
    for _ in range(5):
        start = time.perf_counter(); write(path, rows); writes.append(time.perf_counter() - start)
        start = time.perf_counter(); read(path); reads.append(time.perf_counter() - start)
    print("xlwt write median %.0f ms" % (statistics.median(writes) * 1000))
    print("xlrd read median %.0f ms" % (statistics.median(reads) * 1000))

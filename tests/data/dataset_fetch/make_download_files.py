"""Writes the two small download files the data-set tests serve from 127.0.0.1.

Dev-only (needs xlwt, a writer of legacy .xls workbooks); the files it writes are
committed, so the tests themselves need only pandas' .xls reader.

    python tests/data/make_download_files.py
"""
import io
import os
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))

BIKE_COLUMNS = ["instant", "dteday", "season", "yr", "mnth", "hr", "holiday", "weekday", "workingday",
                "weathersit", "temp", "atemp", "hum", "windspeed", "casual", "registered", "cnt"]

CREDIT_COLUMNS = ["ID", "LIMIT_BAL", "SEX", "EDUCATION", "MARRIAGE", "AGE", "PAY_0", "PAY_2", "PAY_3", "PAY_4",
                  "PAY_5", "PAY_6", "BILL_AMT1", "BILL_AMT2", "BILL_AMT3", "BILL_AMT4", "BILL_AMT5", "BILL_AMT6",
                  "PAY_AMT1", "PAY_AMT2", "PAY_AMT3", "PAY_AMT4", "PAY_AMT5", "PAY_AMT6",
                  "default payment next month"]


def bike_rows():
    rows = []
    for i in range(6):
        rows.append([i + 1, f"2011-01-0{1 + i // 3}", 1, 0, 1, i % 24, 0, 6, 0, 1 + i % 3, 0.24 + i / 100,
                     0.2879, 0.81 - i / 50, 0.0 if i % 2 else 0.0896, 3 + i, 13 + 2 * i, 16 + 3 * i])
    return rows


def write_bike():
    text = ",".join(BIKE_COLUMNS) + "\n"
    text += "".join(",".join(str(v) for v in row) + "\n" for row in bike_rows())
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("Readme.txt", "A small stand-in for the bike sharing archive.\n")
        z.writestr("day.csv", "instant,cnt\n1,10\n")
        z.writestr("hour.csv", text)
    with open(os.path.join(HERE, "bike_sharing.zip"), "wb") as f:
        f.write(buf.getvalue())


# Rows chosen for the recodings and the amount transform: EDUCATION 3..6, MARRIAGE 2..3,
# PAY_x of -2, -1 and 2, amounts 0, 9, -99 and +-999.
CREDIT_ROWS = [
    [1, 20000, 2, 3, 2, 24, -2, -2, -1, 2, 0, -2, 0, 9, -99, 999, -999, 5, 0, 9, -99, 999, -999, 1, 1],
    [2, 120000, 2, 4, 3, 26, -1, 2, 0, 0, -2, 2, 3272, 3455, 3261, 0, 0, 2000, 0, 1000, 1000, 1000, 0, 2000, 1],
    [3, 90000, 1, 5, 1, 34, 0, 0, 0, 0, 0, 0, 29239, 14027, 13559, 14331, 14948, 15549, 1518, 1500, 1000, 1000,
     1000, 5000, 0],
    [4, 50000, 1, 6, 1, 37, 0, 0, 0, 0, 0, 0, 46990, 48233, 49291, 28314, 28959, 29547, 2000, 2019, 1200, 1100,
     1069, 1000, 0],
    [5, 50000, 2, 2, 0, 57, -1, 0, -1, 0, 0, 0, 8617, 5670, 35835, 20940, 19146, 19131, 2000, 36681, 10000, 9000,
     689, 679, 0],
]


def write_credit():
    import xlwt

    book = xlwt.Workbook()
    sheet = book.add_sheet("Data")
    # The first row is a provisional header, the second names the columns.
    sheet.write(0, 0, "")
    for j in range(1, len(CREDIT_COLUMNS) - 1):
        sheet.write(0, j, f"X{j}")
    sheet.write(0, len(CREDIT_COLUMNS) - 1, "Y")
    for j, name in enumerate(CREDIT_COLUMNS):
        sheet.write(1, j, name)
    for i, row in enumerate(CREDIT_ROWS):
        for j, v in enumerate(row):
            sheet.write(2 + i, j, v)
    book.save(os.path.join(HERE, "credit_clients.xls"))


if __name__ == "__main__":
    write_bike()
    write_credit()

/*
 * Turns a file path into the bytes of its workbook record stream and hands them to DecodeBiff.
 * WorkbookStream opens the file through libgsf and takes the compound file's workbook child from
 * WorkbookChild. When the file is no compound file, it takes the whole file instead, if
 * BareWorksheet accepts its first bytes. The stream is then read whole into a QByteArray, and one
 * over kMaxStream is refused. ReadXlsInto decodes it into any sink, and ReadXlsInProcess decodes
 * it into a WorkbookBuilder. Every failure leaves through Unreadable as an XlsError naming the
 * path, and gsf_init runs once per process before the first open.
 */
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-utils.h>
#include <QFile>
#include <QFileInfo>
#include <memory>
#include <mutex>

#include "workbook/BiffReader.h"
#include "workbook/XlsFile.h"

namespace harvel {
namespace {

// No workbook stream is larger: 65536 rows x 256 columns of LABELSST records.
constexpr gsf_off_t kMaxStream = gsf_off_t{512} << 20;

// Every refusal in this file comes through here, so each message has the same shape: the path,
// then the reason in parentheses.
[[noreturn]] void Unreadable(const QString& path, const char* why) {
    throw XlsError(QStringLiteral("%1 is not a readable workbook (%2)")
                       .arg(path, QLatin1String(why))
                       .toStdString());
}

// Lets std::unique_ptr drop a GObject reference, so each early return or throw below releases what
// libgsf handed out.
template <typename T>
struct Unref {
    void operator()(T* object) const { g_object_unref(object); }
};
template <typename T>
using GsfPtr = std::unique_ptr<T, Unref<T>>;

// The workbook stream of a compound file. Names there compare without regard to case,
// and a BIFF8 workbook is sometimes stored as "Book": the stream is known by its BOF, a
// BIFF8 one first, else an older one (Excel 5.0/95).
GsfPtr<GsfInput> WorkbookChild(GsfInfile* ole, const QString& path) {
    // Holds the first stream, named Workbook or Book, that passes the BOF test but not the BIFF8
    // one; a BIFF8 stream met later still wins over it.
    GsfPtr<GsfInput> older;
    const int children = gsf_infile_num_children(ole);
    for (int i = 0; i < children; ++i) {
        const char* name = gsf_infile_name_by_index(ole, i);
        const QString named = QString::fromUtf8(name != nullptr ? name : "");
        if (named.compare(QLatin1String("Workbook"), Qt::CaseInsensitive) != 0 &&
            named.compare(QLatin1String("Book"), Qt::CaseInsensitive) != 0) {
            continue;
        }
        GsfPtr<GsfInput> child(gsf_infile_child_by_index(ole, i));
        guint8 bof[6] = {};
        // A child that cannot be opened, is shorter than six bytes, cannot be read or cannot be
        // rewound is skipped; the rewind matters because WorkbookStream reads the stream again
        // from its current position.
        if (!child || gsf_input_size(child.get()) < 6 ||
            gsf_input_read(child.get(), sizeof bof, bof) == nullptr ||
            gsf_input_seek(child.get(), 0, G_SEEK_SET)) {
            continue;
        }
        const bool isBof = bof[0] == 0x09 &&
                           (bof[1] == 0x08 || bof[1] == 0x04 || bof[1] == 0x02 || bof[1] == 0x00);
        // Bytes 4 and 5 are taken as a little-endian 16-bit value, so bytes 00 06 give 0x0600.
        const int version = bof[4] | (bof[5] << 8);
        if (isBof && bof[1] == 0x08 && version == 0x0600) {
            return child;
        }
        if (isBof && !older) {
            older = std::move(child);
        }
    }
    if (!older) {
        Unreadable(path, "no workbook stream");
    }
    return older;
}

// Excel 2.x to 4.0 wrote a worksheet as a bare record stream: a BOF of theirs first.
bool BareWorksheet(GsfInput* input) {
    guint8 bof[4] = {};
    const bool read = gsf_input_read(input, sizeof bof, bof) != nullptr;
    // The seek back runs before the other tests, so the input is rewound even when the read
    // failed; the negation turns a successful seek into true.
    return !gsf_input_seek(input, 0, G_SEEK_SET) && read && bof[0] == 0x09 && bof[1] <= 0x04 &&
           bof[1] % 2 == 0 && bof[2] >= 4 && bof[2] <= 20 && bof[3] == 0;
}

}  // namespace

QByteArray WorkbookStream(const QString& path) {
    static std::once_flag once;
    std::call_once(once, [] { gsf_init(); });
    if (!QFileInfo(path).isFile()) {
        Unreadable(path, "no such file");
    }
    GsfPtr<GsfInput> input(gsf_input_stdio_new(QFile::encodeName(path).constData(), nullptr));
    if (!input) {
        Unreadable(path, "cannot be opened");
    }
    GsfPtr<GsfInput> stream;
    GsfPtr<GsfInfile> ole(gsf_infile_msole_new(input.get(), nullptr));
    if (ole) {
        stream = WorkbookChild(ole.get(), path);
    } else if (BareWorksheet(input.get())) {
        stream = std::move(input);
    } else {
        Unreadable(path, "not an Excel workbook");
    }
    const gsf_off_t size = gsf_input_size(stream.get());
    // A negative size from libgsf, or one over 512 MiB, ends the read before any memory is taken
    // for it.
    if (size < 0 || size > kMaxStream) {
        Unreadable(path, "workbook stream too large");
    }
    QByteArray bytes(static_cast<qsizetype>(size), Qt::Uninitialized);
    // An empty stream skips the read and yields an empty array.
    if (size > 0 && gsf_input_read(stream.get(), static_cast<size_t>(size),
                                   reinterpret_cast<guint8*>(bytes.data())) == nullptr) {
        Unreadable(path, "workbook stream cut off");
    }
    return bytes;
}

int ReadXlsInto(const QString& path, WorkbookSink& sink) {
    int version = 0;
    DecodeBiff(WorkbookStream(path), sink, &version);
    // Any version other than 8 counts as the older type, including 0 if the decoder leaves it
    // unset.
    return version == 8 ? kFileTypeExcel97 : kFileTypeExcelOld;
}

WorkbookData ReadXlsInProcess(const QString& path, int* fileType) {
    // The unreadable code is stored first, so an exception from ReadXlsInto leaves that code in
    // fileType.
    if (fileType != nullptr) {
        *fileType = kFileTypeUnreadable;
    }
    WorkbookBuilder builder;
    const int type = ReadXlsInto(path, builder);
    if (fileType != nullptr) {
        *fileType = type;
    }
    return builder.Take();
}

}  // namespace harvel

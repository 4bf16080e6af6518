// Packs the given files into one archive the way the collections do, so a driver script can
// measure its wall time and peak memory against another packer over the same files.
//
//   bench_zip <archive.zip> [file...]
#include "collect/zip.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: bench_zip <archive.zip> [file...]\n");
        return 2;
    }
    const kivo::collect::ZipResult result = kivo::collect::ZipPacker().pack(args.at(1), args.mid(2));
    std::printf("%d entries, %d skipped\n", result.entriesWritten, result.filesSkipped);
    return result.archiveCreated && result.filesSkipped == 0 ? 0 : 1;
}

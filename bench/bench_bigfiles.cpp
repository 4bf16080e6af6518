// Runs the big-file scan over a folder the way the scan button does, so a driver script can time
// it against `find <tree> -type f -size +10M` over the same tree.
//
//   bench_bigfiles <folder>
#include "diagnose/bigfiles.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: bench_bigfiles <folder>\n");
        return 2;
    }
    const kivo::diag::BigFileScan scan = kivo::diag::scanBigFiles(args.at(1));
    std::printf("%d files examined, %lld big\n", scan.count, static_cast<long long>(scan.bigFiles.size()));
    return 0;
}

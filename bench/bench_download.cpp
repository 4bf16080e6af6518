// Downloads one URL into a folder the way the tool's file downloads do, so a driver script can
// measure its wall time and peak memory against curl's command line on the same file.
//
//   bench_download <url> <folder>
#include "platform/net/httpdownload.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_download <url> <folder>\n");
        return 2;
    }
    kivo::HttpDownloader downloader(argv[2]);
    kivo::DownloadResult result;
    if (!downloader.downloadFile(argv[1], &result)) {
        std::fprintf(stderr, "download failed: status %d, error %u\n", downloader.lastStatus(),
                     downloader.lastError());
        return 1;
    }
    std::printf("%llu bytes, md5 %s\n", result.size, result.md5.c_str());
    return 0;
}

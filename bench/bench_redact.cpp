// Redacts a log file the way a package's text entries are redacted (streamed in 1 MiB pieces
// through one Redactor) and prints the throughput, so a driver script can report it. The file is
// read into memory first: only the redaction is timed.
//
//   bench_redact <file>
#include "collect/redact.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_redact <file>\n");
        return 2;
    }
    std::string text;
    if (std::FILE* in = std::fopen(argv[1], "rb")) {
        char buffer[1 << 16];
        while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, in))
            text.append(buffer, got);
        std::fclose(in);
    } else {
        std::fprintf(stderr, "bench_redact: cannot read %s\n", argv[1]);
        return 2;
    }

    // The values bench/run-redact writes into its generated logs.
    kivo::collect::RedactionValues values;
    values.userNames = {"alice"};
    values.homePaths = {"C:\\Users\\alice", "/home/alice"};
    values.hostNames = {"KIVO-PC", "kivo-pc.corp.example"};
    values.accountIds = {"10001", "20002", "30003"};
    values.keywords = {"Project Falcon"};
    kivo::collect::Redactor redactor(values);
    kivo::collect::Redactor::Stream stream(redactor);

    constexpr std::size_t kPiece = 1 << 20;
    std::string out;
    out.reserve(kPiece + kPiece / 4);
    std::size_t written = 0;
    const auto start = std::chrono::steady_clock::now();
    const std::clock_t startCpu = std::clock();
    for (std::size_t at = 0; at < text.size(); at += kPiece) {
        stream.write(std::string_view(text).substr(at, kPiece), out);
        written += out.size();
        out.clear();
    }
    stream.finish(out);
    written += out.size();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpuSeconds = static_cast<double>(std::clock() - startCpu) / CLOCKS_PER_SEC;

    std::string kinds;
    for (const std::string& kind : redactor.kinds())
        kinds += (kinds.empty() ? "" : ",") + kind;
    std::printf("input %.1f MB, output %.1f MB, %zu placeholders (%s)\n", text.size() / 1e6, written / 1e6,
                redactor.replacements().size(), kinds.c_str());
    // Processor time too: on a busy machine the wall time says more about the other processes.
    std::printf("processor time %.3f s (%.1f MB/s); wall %.3f s, %.1f MB/s\n", cpuSeconds,
                text.size() / 1e6 / cpuSeconds, seconds, text.size() / 1e6 / seconds);
    return 0;
}

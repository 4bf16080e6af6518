// One libFuzzer target; KIVO_FUZZ_TARGET names the parser it drives.
#include "fuzzentry.h"

#include <cstdio>
#include <cstdlib>

namespace {

const kivo::fuzz::Target& target()
{
    static const kivo::fuzz::Target* t = kivo::fuzz::findTarget(KIVO_FUZZ_TARGET);
    if (!t) {
        std::fprintf(stderr, "no fuzz entry named %s\n", KIVO_FUZZ_TARGET);
        std::abort();
    }
    return *t;
}

} // namespace

// libarchive sizes some buffers from the archive's header; an impossible size must come back as a
// failed allocation, which it reports as a broken archive, as malloc does outside the sanitizer.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}

// With KIVO_FUZZ_REACH set, says at exit how many extraction inputs got as far as an entry.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (std::getenv("KIVO_FUZZ_REACH")) {
        std::atexit([] {
            const kivo::fuzz::ExtractReach& r = kivo::fuzz::extractReach();
            std::fprintf(stderr, "extraction inputs: %zu, reaching entries: %zu\n", r.inputs,
                         r.reachedEntries);
        });
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A broken invariant is a finding like a crash.
    if (!target().run(data, size))
        std::abort();
    return 0;
}

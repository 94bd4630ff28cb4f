// Pushes 100 MB of synthetic child output through the log path the launcher uses for a child's
// pipes (Utf8ChunkDecoder + LogWriter::appendWaiting) and compares it with plain appends of the
// same bytes. Usage: bench_log_throughput [folder for the temporary files]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "log/chunk_decoder.h"
#include "log/log_writer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kTotalBytes = 100'000'000;
constexpr std::size_t kLargeChunk = 64 * 1024;
constexpr std::size_t kSmallChunk = 100;

// Whole lines like a web server's output: mostly ASCII of varied length, every eighth line with
// multi-byte characters, so some reads cut a character in two.
std::string makePattern() {
    const char* paths[] = {"/", "/api/klanten", "/api/bestellingen/export?jaar=2024",
                           "/static/app.js", "/api/producten?zoek=stoel&pagina=3"};
    const char* extras[] = {" klant=Café De Hoek bedrag=€ 12,50", " status=✓ klaar",
                            " reactie=😀 bedankt", " plaats=Zoë's bakkerij"};
    std::string pattern;
    unsigned seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    for (std::size_t line = 0; pattern.size() < 4 * 1024 * 1024; ++line) {
        pattern += "2024-05-01T12:" + std::to_string(10 + line % 50) + ":07.123Z info request " +
                   std::to_string(line) + " GET " + paths[next() % std::size(paths)] + " 200 " +
                   std::to_string(next() % 900) + " ms";
        pattern += std::string(next() % 40, '.');
        if (line % 8 == 0) {
            pattern += extras[next() % std::size(extras)];
        }
        pattern += '\n';
    }
    return pattern;
}

// The chunks of kTotalBytes, cycling through the pattern; calls use(chunk) for each.
template <typename Use>
void forEachChunk(const std::string& cyclic, std::size_t period, std::size_t chunkSize, Use use) {
    std::size_t offset = 0;
    for (std::size_t done = 0; done < kTotalBytes;) {
        const std::size_t size = std::min(chunkSize, kTotalBytes - done);
        use(std::string_view(cyclic).substr(offset, size));
        done += size;
        offset = (offset + size) % period;
    }
}

double seconds(Clock::duration elapsed) {
    return std::chrono::duration<double>(elapsed).count();
}

double megabytesPerSecond(double elapsedSeconds) {
    return kTotalBytes / 1e6 / elapsedSeconds;
}

long peakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double plainAppends(const fs::path& file, const std::string& cyclic, std::size_t period,
                    std::size_t chunkSize) {
    const auto start = Clock::now();
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) {
        std::perror("open");
        std::exit(1);
    }
    forEachChunk(cyclic, period, chunkSize, [fd](std::string_view chunk) {
        if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) {
            std::perror("write");
            std::exit(1);
        }
    });
    ::close(fd);
    return seconds(Clock::now() - start);
}

double throughLogWriter(const fs::path& file, const std::string& cyclic, std::size_t period,
                        std::size_t chunkSize) {
    kalvento::log::LogWriter writer("nl.kalvento.Kalvento.log");
    kalvento::log::Utf8ChunkDecoder decoder;
    const auto start = Clock::now();
    forEachChunk(cyclic, period, chunkSize, [&](std::string_view chunk) {
        if (auto message = decoder.messageFor(chunk)) {
            writer.appendWaiting(file, std::move(*message));
        }
    });
    if (auto rest = decoder.finish()) {
        writer.appendWaiting(file, std::move(*rest));
    }
    if (!writer.drain(std::chrono::minutes(5))) {
        std::fprintf(stderr, "the writer did not drain\n");
        std::exit(1);
    }
    return seconds(Clock::now() - start);
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    std::string folder = (base / "kalvento-bench-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path file = fs::path(folder) / "server.log";

    const std::string pattern = makePattern();
    const std::string cyclic = pattern + pattern.substr(0, kLargeChunk);

    utsname system{};
    ::uname(&system);
    std::printf("%ld CPUs, kernel %s\n", ::sysconf(_SC_NPROCESSORS_ONLN), system.release);
    std::printf("%zu bytes per run, files in %s\n", kTotalBytes, folder.c_str());
    std::printf("peak RSS before the runs: %ld KiB\n\n", peakRssKiB());
    for (const std::size_t chunkSize : {kLargeChunk, kSmallChunk}) {
        const double plain = plainAppends(file, cyclic, pattern.size(), chunkSize);
        fs::remove(file);
        const double logged = throughLogWriter(file, cyclic, pattern.size(), chunkSize);
        fs::remove(file);
        std::printf("%zu-byte chunks\n", chunkSize);
        std::printf("  plain appends:   %8.1f MB/s\n", megabytesPerSecond(plain));
        std::printf("  decoder + log:   %8.1f MB/s\n", megabytesPerSecond(logged));
        std::printf("  ratio log/plain: %8.2f\n", plain / logged);
        std::printf("  peak RSS so far: %ld KiB\n\n", peakRssKiB());
    }
    fs::remove_all(folder);
    return 0;
}

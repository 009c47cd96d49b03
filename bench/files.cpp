// The file manager's walks against the system's own tools, each run as a
// whole process on a generated tree of about 300,000 entries with a warm
// cache: search against `find -iname`, folder totals against
// `du -s --apparent-size`. Prints the medians and their ratios, and the peak
// memory of listing a folder of 200,000 entries.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Run {
    double ms;
    long peak_kib;
};

// Runs the program with its output to /dev/null; wall time and peak memory.
Run run(const std::vector<std::string>& argv) {
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "%s failed\n", argv[0].c_str());
    return {ms, usage.ru_maxrss};
}

double median_ms(const std::vector<std::string>& argv, int rounds = 7) {
    run(argv);  // warms the cache
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) times.push_back(run(argv).ms);
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void touch(const fs::path& path) {
    int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0) {
        static const char kBytes[] = "xxxxxx";  // 0 to 6 bytes, by the name's length
        if (write(fd, kBytes, path.native().size() % 7) < 0) std::perror("write");
        close(fd);
    }
}

void compare(const char* what, const std::vector<std::string>& ours, const std::vector<std::string>& theirs,
             const char* tool) {
    double a = median_ms(ours), b = median_ms(theirs);
    std::printf("%-8s ours %8.1f ms   %-28s %8.1f ms   ratio %.2f\n", what, a, tool, b, a / b);
}

}  // namespace

int main() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp ? tmp : "/tmp") + "/kolva-bench-files-XXXXXX";
    const fs::path root = mkdtemp(pattern.data());

    // 10 x 25 folders of 1,195 files: 299,010 entries, within the search's
    // budget, so that both walks see the whole tree. One name in 100 matches.
    const fs::path tree = root / "tree";
    for (int a = 0; a < 10; ++a)
        for (int b = 0; b < 25; ++b) {
            fs::path folder = tree / ("dir-" + std::to_string(a)) / ("Sub-" + std::to_string(b));
            fs::create_directories(folder);
            for (int f = 0; f < 1195; ++f)
                touch(folder / ((f % 100 == 7 ? "Report-MATCH-" : "file-") + std::to_string(f) + ".txt"));
        }
    const fs::path flat = root / "flat";
    fs::create_directories(flat);
    fs::create_directories(root / "empty");
    for (int f = 0; f < 200'000; ++f) touch(flat / ("entry-" + std::to_string(f) + ".dat"));

    const std::string runner = KOLVA_FILES_RUN;
    std::printf("file manager against the system's tools (median of 7 runs, warm cache)\n");
    compare("search", {runner, "search", tree, "match", "1000000"}, {"find", tree, "-iname", "*match*"},
            "find -iname '*match*'");
    compare("totals", {runner, "props", tree}, {"du", "-s", "--apparent-size", tree}, "du -s --apparent-size");
    run({runner, "list", flat});
    std::printf("list     200,000 entries: peak memory %ld KiB (an empty folder: %ld KiB)\n",
                run({runner, "list", flat}).peak_kib, run({runner, "list", root / "empty"}).peak_kib);
    fs::remove_all(root);
}

// A program for tests of what the shell starts: it writes how it was started
// to $TMPDIR/record, one item a line: its arguments from argv[0] on, then
// "exe=" where /proc/self/exe leads (what an AppImage reads to find itself),
// where its standard output and error go, and $KOLVA_E2E_MARKER. Written
// under another name and renamed, so a record that exists is whole.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace {

std::string link_of(const char* path) {
    char buffer[4096];
    const ssize_t n = readlink(path, buffer, sizeof buffer);
    return n < 0 ? std::string() : std::string(buffer, std::size_t(n));
}

}  // namespace

int main(int argc, char** argv) {
    const char* tmp = getenv("TMPDIR");
    const char* marker = getenv("KOLVA_E2E_MARKER");
    const std::string record = std::string(tmp ? tmp : "/tmp") + "/record";
    std::string text;
    for (int i = 0; i < argc; ++i) text += std::string(argv[i]) + "\n";
    text += "exe=" + link_of("/proc/self/exe") + "\n";
    text += "out=" + link_of("/proc/self/fd/1") + "\nerr=" + link_of("/proc/self/fd/2") + "\n";
    text += "marker=" + std::string(marker ? marker : "") + "\n";
    FILE* out = fopen((record + ".part").c_str(), "w");
    if (!out || fputs(text.c_str(), out) < 0 || fclose(out) != 0) return 1;
    return rename((record + ".part").c_str(), record.c_str()) == 0 ? 0 : 1;
}

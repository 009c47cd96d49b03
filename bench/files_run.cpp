// One file-manager walk or listing as a whole process, its JSON answer on
// standard output: `search ROOT QUERY LIMIT`, `props PATH` or `list PATH`.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "file_manager/entry.hpp"
#include "file_manager/walk.hpp"

int main(int argc, char** argv) {
    using namespace kolva::file_manager;
    const std::string mode = argc > 2 ? argv[1] : "";
    fw::Json answer;
    if (mode == "search" && argc == 5) {
        answer = search_json(search(argv[2], argv[3], std::strtoull(argv[4], nullptr, 10)));
    } else if (mode == "props" && argc == 3) {
        auto props = properties(argv[2]);
        if (!props) return 1;
        answer = properties_json(*props);
    } else if (mode == "list" && argc == 3) {
        auto listing = list_folder(argv[2]);
        if (!listing) return 1;
        answer = listing_json(*listing);
    } else {
        std::fprintf(stderr, "usage: %s search ROOT QUERY LIMIT | props PATH | list PATH\n", argv[0]);
        return 2;
    }
    const auto* text = fw::json_text_of(answer);
    return text && std::fwrite(text->data(), 1, text->size(), stdout) == text->size() ? 0 : 1;
}

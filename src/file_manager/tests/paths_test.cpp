// Path texts by components, and the numbered names of taken paths.
#include <gtest/gtest.h>

#include <optional>

#include "file_manager/change.hpp"
#include "file_manager/paths.hpp"

namespace {

using namespace kolva::file_manager;

TEST(FilePaths, ComponentsOfAPath) {
    struct Case {
        std::string path;
        std::optional<std::string> last, parent;
    };
    const std::optional<std::string> none;
    for (const auto& c : std::initializer_list<Case>{
             {"/", none, none},
             {"", none, none},
             {"/tmp/", "tmp", "/"},
             {"/tmp", "tmp", "/"},
             {"a", "a", ""},
             {"a/b//", "b", "a"},
             {"a/./b/.", "b", "a"},
             {"./a", "a", "."},
             {".", none, ""},
             {"a/..", none, "a"},
             {"//x", "x", "/"},
             {"/a/b/c.txt", "c.txt", "/a/b"},
         }) {
        auto last = last_component(c.path);
        auto parent = parent_of(c.path);
        EXPECT_EQ(last ? std::optional<std::string>(*last) : none, c.last) << c.path;
        EXPECT_EQ(parent ? std::optional<std::string>(*parent) : none, c.parent) << c.path;
    }
    EXPECT_EQ(join("/", "x"), "/x");
    EXPECT_EQ(join("/tmp/", "x"), "/tmp/x");
    EXPECT_EQ(join("", "x"), "x");
    EXPECT_EQ(with_name("/d/old.txt", "new"), "/d/new");
    EXPECT_EQ(with_name("old", "new"), "new");
}

TEST(FilePaths, InsideByComponents) {
    EXPECT_TRUE(starts_with_components("/a/b/c", "/a/b"));
    EXPECT_TRUE(starts_with_components("/a/b/", "/a/b"));
    EXPECT_TRUE(starts_with_components("/a//b/./c", "/a/b"));
    EXPECT_FALSE(starts_with_components("/a/bc", "/a/b"));
    EXPECT_FALSE(starts_with_components("a/b", "/a"));
    EXPECT_TRUE(same_components("/home/u/", "/home/./u"));
    EXPECT_FALSE(same_components("/home/u/x", "/home/u"));
}

TEST(FilePaths, Extensions) {
    EXPECT_EQ(extension("archive.tar.gz"), "gz");
    EXPECT_EQ(extension("notes."), "");
    EXPECT_EQ(extension(".bashrc"), std::nullopt);
    EXPECT_EQ(extension("png"), std::nullopt);
}

TEST(FilePaths, NumberedNames) {
    struct Case {
        std::string path, second;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"/d/report.pdf", "/d/report (2).pdf"},
             {"/d/Photos", "/d/Photos (2)"},
             {"/d/archive.tar.gz", "/d/archive.tar (2).gz"},
             {"/d/.bashrc", "/d/.bashrc (2)"},
             {"/d/notes.", "/d/notes (2)."},
             {"/d/Photos/", "/d/Photos (2)"},
             {"rel", "rel (2)"},
             {"/d/caf\xe9.txt", "/d/caf\uFFFD (2).txt"},
         }) {
        EXPECT_EQ(numbered_name(c.path, 2), c.second) << c.path;
    }
    EXPECT_EQ(numbered_name("/d/report.pdf", 9999), "/d/report (9999).pdf");
}

}  // namespace

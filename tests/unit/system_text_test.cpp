// Numbers, lines and fields as the kernel and outside programs write them,
// and the file reads: whole or only the start, bounded, never blocking.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "common/system_text.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

TEST(SystemText, Numbers) {
    struct Case {
        std::string_view text;
        std::optional<double> value;
    };
    for (const auto& c : std::initializer_list<Case>{{"0.52", 0.52},
                                                     {" 42 \n", 42},
                                                     {"\u00a0 42\u3000\u2028", 42},
                                                     {"+7.5", 7.5},
                                                     {"-3", -3},
                                                     {"1e3", 1000},
                                                     {".5", 0.5},
                                                     {"1e400", HUGE_VAL},
                                                     {"-1e400", -HUGE_VAL},
                                                     {"1e-400", 0.0},
                                                     {"inf", HUGE_VAL},
                                                     {"-Infinity", -HUGE_VAL},
                                                     {"[N/A]", std::nullopt},
                                                     {"-", std::nullopt},
                                                     {"+", std::nullopt},
                                                     {"+-1", std::nullopt},
                                                     {"", std::nullopt},
                                                     {"0,52", std::nullopt},
                                                     {"12abc", std::nullopt},
                                                     {"0x10", std::nullopt}}) {
        EXPECT_EQ(kolva::parse_number(c.text), c.value) << c.text;
    }
    EXPECT_TRUE(std::isnan(*kolva::parse_number("nan")));

    EXPECT_EQ(kolva::parse_u32("+12"), 12u);
    EXPECT_EQ(kolva::parse_u32("4294967295"), 4294967295u);
    for (std::string_view bad : {"4294967296", "+", "-", "-1", "", " 1", "1.0", "++1"})
        EXPECT_EQ(kolva::parse_u32(bad), std::nullopt) << bad;
    EXPECT_EQ(kolva::parse_u64("+1"), std::nullopt);

    EXPECT_EQ(kolva::saturating_u64(std::nan("")), 0u);
    EXPECT_EQ(kolva::saturating_u64(-5), 0u);
    EXPECT_EQ(kolva::saturating_u64(2.9), 2u);
    EXPECT_EQ(kolva::saturating_u64(1e30), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(kolva::saturating_mul(1ull << 40, 1ull << 40), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(kolva::saturating_sub(3, 5), 0u);
}

TEST(SystemText, LinesAndFields) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(kolva::split_lines("a\r\nb\n\nc"), (V{"a", "b", "", "c"}));
    EXPECT_EQ(kolva::split_lines("a\n"), (V{"a"}));
    EXPECT_EQ(kolva::split_lines(""), V{});
    EXPECT_EQ(kolva::split_lines("a\rb"), (V{"a\rb"}));  // only a carriage return before a line feed goes
    EXPECT_EQ(kolva::kernel_fields("  cron.service\tloaded  active \n"), (V{"cron.service", "loaded", "active"}));
    EXPECT_EQ(kolva::kernel_fields(" \t "), V{});
    // The kernel separates with ASCII white space only: other bytes are a
    // field's own, such as a mount point's no-break space.
    EXPECT_EQ(kolva::kernel_fields("/dev/sdb1 /media/a\u00a0b\u3000 ext4"), (V{"/dev/sdb1", "/media/a\u00a0b\u3000", "ext4"}));
    EXPECT_EQ(kolva::trim_kernel("\u00a0 1\n"), "\u00a0 1");
    EXPECT_EQ(kolva::join_path("/tmp/", "x"), "/tmp/x");
    EXPECT_EQ(kolva::join_path("/tmp", "x"), "/tmp/x");
}

TEST(SystemText, WholeReadsAndTheirBound) {
    const kolva::testing::TempDir temp("kolva-text-test");
    const fs::path& dir = temp.path();
    std::ofstream(dir / "small") << "Name=x\n";
    std::ofstream(dir / "limit") << std::string(100, 'x');
    std::ofstream(dir / "over") << std::string(101, 'x');
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink(dir / "small", dir / "link");

    EXPECT_EQ(kolva::read_regular_file(dir / "small"), "Name=x\n");
    EXPECT_EQ(kolva::read_regular_file(dir / "link"), "Name=x\n");
    EXPECT_EQ(kolva::read_regular_file(dir / "limit", 100)->size(), 100u);
    EXPECT_EQ(kolva::read_whole(dir / "limit", 100)->size(), 100u);
    EXPECT_EQ(kolva::read_regular_file(dir / "fifo"), std::nullopt);  // no writer: a blocking read would hang
    EXPECT_EQ(kolva::read_whole(dir / "fifo"), "");
    EXPECT_EQ(kolva::read_regular_file(dir), std::nullopt);
    EXPECT_EQ(kolva::read_regular_file(dir / "missing"), std::nullopt);
    // Kernel files report no size: they are read to their end.
    EXPECT_GT(kolva::read_whole("/proc/self/status")->size(), 0u);
    EXPECT_EQ(kolva::read_file(dir / "over", 10)->size(), 10u);  // only the start, when asked for

    // Past the bound nothing is read, not even a part, and the log says so.
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(kolva::read_regular_file(dir / "over", 100), std::nullopt);
    EXPECT_EQ(kolva::read_whole("/dev/zero", 1000), std::nullopt);  // a file without end
    fw::Fd folder(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::string out = "old";
    EXPECT_FALSE(kolva::read_whole_at(folder.get(), "over", out, 100));
    EXPECT_EQ(out, "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "read: " + (dir / "over").string() + " holds more than 100 bytes: left unread\n"
              "read: /dev/zero holds more than 1000 bytes: left unread\n"
              "read: " + (dir / "over").string() + " holds more than 100 bytes: left unread\n");
}

}  // namespace

// GPU samples: nvidia-smi's query and process monitor (a fake one on a private
// PATH printing the documented formats) and DRM card folders.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "common/system_text.hpp"
#include "fixture_tree.hpp"
#include "system_monitor/gpu.hpp"
#include "system_monitor/monitor.hpp"

namespace fs = std::filesystem;

namespace {

using kolva::system_monitor::MonitorState;
using kolva::system_monitor::SystemRoot;
using kolva::system_monitor::testing::FixtureTree;

TEST(Gpu, NvidiaQueryLines) {
    auto records = kolva::system_monitor::nvidia_records(
        "0, NVIDIA GeForce RTX 3080, 37, 2150, 10240, 61, 550.54.14, 00000000:01:00.0, 5, 12\r\n"
        "1, Tesla T4, [N/A], [N/A], [N/A], [N/A], 550.54.14, 00000000:02:00.0\n"
        "2, Quadro, 3, 1, 2, 40, 535, 00000000:03:00.0, 7\n"
        "NVIDIA-SMI has failed because it couldn't communicate with the NVIDIA driver.\n"
        "3, short, 1, 2\n"
        "\u00a04,\u3000Wide\u2003, 1 , 2, 3, 4,\u2028 535\u00a0, bus\u205f\n");
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0], (fw::Json{{"id", "nv0"},
                                    {"vendor", "nvidia"},
                                    {"name", "NVIDIA GeForce RTX 3080"},
                                    {"util", 37.0},
                                    {"engines", {{"3D", 37.0}, {"VideoEncode", 5.0}, {"VideoDecode", 12.0}}},
                                    {"ded_used", 2150.0 * 1048576},
                                    {"ded_total", 10240.0 * 1048576},
                                    {"temp", 61.0},
                                    {"driver", "550.54.14"},
                                    {"location", "00000000:01:00.0"}}));
    // The not-available marker, and lines of exactly 8 and 9 fields.
    EXPECT_EQ(records[1]["util"], 0.0);
    EXPECT_EQ(records[1]["engines"], (fw::Json{{"3D", 0.0}, {"VideoEncode", 0.0}, {"VideoDecode", 0.0}}));
    EXPECT_EQ(records[1]["ded_used"], 0.0);
    EXPECT_EQ(records[1]["ded_total"], 0.0);
    EXPECT_EQ(records[1]["temp"], nullptr);
    EXPECT_EQ(records[2]["engines"], (fw::Json{{"3D", 3.0}, {"VideoEncode", 7.0}, {"VideoDecode", 0.0}}));
    // Fields stand in Unicode white space.
    EXPECT_EQ(records[3]["id"], "nv4");
    EXPECT_EQ(records[3]["name"], "Wide");
    EXPECT_EQ(records[3]["util"], 1.0);
    EXPECT_EQ(records[3]["driver"], "535");
    EXPECT_EQ(records[3]["location"], "bus");
}

TEST(Gpu, ProcessMonitorKeepsEachProcesssHighestFigure) {
    fw::Json procs = fw::Json::object();
    kolva::system_monitor::add_process_utilisation(
        "# gpu         pid   type     sm    mem    enc    dec    command\n"
        "# Idx           #    C/G      %      %      %      %    name\n"
        "    0       1234     C     40      3      0      0    python\n"
        "    1       1234     C     65      1      0      0    python\n"
        "    1       1234     C     10      1      0      0    python\n"
        "    0       2000     G      -      -      -      -    Xorg\n"
        "    0      +3000     G    -5      -      -      -    neg\n"
        "    0       4000     G    nan     -      -      -    nan\n"
        "    0       abc      G     5      -      -      -    bad\n"
        "    0  4294967296    G     5      -      -      -    overflow\n"
        "    0       5000     G\n"
        "\u3000\u30000\u2003 6000\u00a0C\u2028\u2029 30\u205f-\n",
        procs);
    EXPECT_EQ(procs, (fw::Json{{"1234", 65.0}, {"3000", 0.0}, {"4000", 0.0}, {"6000", 30.0}}));
}

void write_cards(const FixtureTree& t) {
    t.folder("sys/devices/pci0000:00/0000:03:00.0");
    t.link("../../../devices/pci0000:00/0000:03:00.0", "sys/class/drm/card0/device");
    t.write("sys/devices/pci0000:00/0000:03:00.0/vendor", "0x1002\n");
    t.write("sys/devices/pci0000:00/0000:03:00.0/gpu_busy_percent", "12\n");
    t.write("sys/devices/pci0000:00/0000:03:00.0/mem_info_vram_used", "1073741824\n");
    t.write("sys/devices/pci0000:00/0000:03:00.0/mem_info_vram_total", "8589934592\n");
    t.write("sys/devices/pci0000:00/0000:03:00.0/hwmon/hwmon4/temp1_input", "52000\n");
    t.write("sys/class/drm/card1/device/vendor", "0x8086\n");  // no busy, memory or sensor files
    t.write("sys/class/drm/card2/device/vendor", "0x10de\n");  // NVIDIA: nvidia-smi's alone
    t.folder("sys/class/drm/card3/device");                    // vendor unreadable
    t.folder("sys/class/drm/card0-DP-1");
    t.folder("sys/class/drm/renderD128");
    t.write("sys/class/drm/version", "drm 1.1.0\n");
}

TEST(Gpu, DisplayCards) {
    FixtureTree t;
    write_cards(t);
    std::map<std::string, fw::Json> cards;
    for (const auto& card : kolva::system_monitor::display_cards(SystemRoot(t.root()))) cards[card["id"]] = card;
    ASSERT_EQ(cards.size(), 3u);
    EXPECT_EQ(cards["card0"], (fw::Json{{"id", "card0"},
                                        {"vendor", "0x1002"},
                                        {"name", "AMD Radeon"},
                                        {"util", 12.0},
                                        {"engines", {{"3D", 12.0}}},
                                        {"ded_used", 1073741824.0},
                                        {"ded_total", 8589934592.0},
                                        {"temp", 52.0},
                                        {"location", "0000:03:00.0"}}));
    EXPECT_EQ(cards["card1"]["name"], "Intel Graphics");
    for (const char* key : {"util", "ded_used", "ded_total", "temp"}) EXPECT_EQ(cards["card1"][key], nullptr) << key;
    EXPECT_EQ(cards["card1"]["engines"], (fw::Json{{"3D", nullptr}}));
    EXPECT_EQ(cards["card1"]["location"], "device");
    EXPECT_EQ(cards["card3"]["vendor"], "");
    EXPECT_EQ(cards["card3"]["name"], "GPU");
    EXPECT_FALSE(cards["card3"].contains("driver"));
}

class GpuSample : public ::testing::Test {
protected:
    // A fake nvidia-smi that logs its arguments and prints `query` for the
    // query and `pmon` for the process monitor.
    void nvidia_smi(const std::string& query, const std::string& pmon) {
        bin_.folder().write("query.txt", query);
        bin_.folder().write("pmon.txt", pmon);
        bin_.program("nvidia-smi",
                     "d=${0%/*}\n"
                     "echo \"$*\" >> \"$d/calls.log\"\n"
                     "case \"$1\" in pmon) cat \"$d/pmon.txt\";; *) cat \"$d/query.txt\";; esac\n");
    }
    std::string calls() const { return kolva::read_whole(bin_.folder().at("calls.log")).value_or(""); }

    kolva::system_monitor::testing::FakePrograms bin_;
};

TEST_F(GpuSample, NvidiaFirstThenTheCards) {
    nvidia_smi("0, RTX, 10, 1, 2, 50, 550, 00000000:01:00.0, 0, 0\n", "    0   321   C   33   1   0   0   app\n");
    FixtureTree machine;
    write_cards(machine);
    fw::Json sample = kolva::system_monitor::list_gpus(SystemRoot(machine.root()));
    ASSERT_EQ(sample["gpus"].size(), 4u);
    EXPECT_EQ(sample["gpus"][0]["id"], "nv0");
    EXPECT_EQ(sample["procs"], (fw::Json{{"321", 33.0}}));
    EXPECT_GT(sample["t"].get<std::uint64_t>(), 0u);
    EXPECT_EQ(calls(),
              "--query-gpu=index,name,utilization.gpu,memory.used,memory.total,temperature.gpu,driver_version,"
              "pci.bus_id,utilization.encoder,utilization.decoder --format=csv,noheader,nounits\n"
              "pmon -c 1 -s u\n");
}

TEST_F(GpuSample, WithoutNvidiaProcessorsThereIsNoProcessMonitor) {
    nvidia_smi("No devices were found\n", "    0   321   C   33   1   0   0   app\n");
    FixtureTree machine;
    fw::Json sample = kolva::system_monitor::list_gpus(SystemRoot(machine.root()));
    EXPECT_EQ(sample["gpus"], fw::Json::array());
    EXPECT_EQ(sample["procs"], fw::Json::object());
    EXPECT_EQ(calls().find("pmon"), std::string::npos);

    fs::remove(bin_.folder().at("nvidia-smi"));  // not installed at all
    EXPECT_EQ(kolva::system_monitor::list_gpus(SystemRoot(machine.root()))["gpus"], fw::Json::array());
}

// The cache is each monitor state's own: a state made after another has
// started its sampler samples its own machine, not the first one's.
TEST_F(GpuSample, EachMonitorStateSamplesItsOwnMachine) {
    nvidia_smi("No devices were found\n", "");
    FixtureTree amd, intel;
    amd.write("sys/class/drm/card0/device/vendor", "0x1002\n");
    intel.write("sys/class/drm/card0/device/vendor", "0x8086\n");
    MonitorState first{SystemRoot(amd.root())}, second{SystemRoot(intel.root())};

    const fw::Json seed{{"gpus", fw::Json::array()}, {"procs", fw::Json::object()}};
    auto sampled = [](const MonitorState& state) {
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
             std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
            fw::Json sample = kolva::system_monitor::latest_gpu_sample(state).value_or(fw::Json());
            if (sample.contains("t")) return sample;
        }
        return fw::Json();
    };
    EXPECT_EQ(kolva::system_monitor::latest_gpu_sample(first), seed);
    fw::Json sample = sampled(first);
    ASSERT_EQ(sample["gpus"].size(), 1u) << sample.dump();
    EXPECT_EQ(sample["gpus"][0]["name"], "AMD Radeon");

    EXPECT_EQ(kolva::system_monitor::latest_gpu_sample(second), seed);
    sample = sampled(second);
    ASSERT_EQ(sample["gpus"].size(), 1u) << sample.dump();
    EXPECT_EQ(sample["gpus"][0]["name"], "Intel Graphics");
    EXPECT_EQ(sampled(first)["gpus"][0]["name"], "AMD Radeon");
}

}  // namespace
